#pragma once
// The customer-facing, read-only view of a store's catalogue for the sales
// agent: the public product code, recognising a product reference in a
// customer's message, a short product index, product details, and a local
// keyword search over Arabic and Latin text. Every query is limited to one
// store, its shown products and their active variants. Safe from any thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/product_code.hpp"
#include "app/common/record.hpp"

namespace quilvane::database::catalog {

using quilvane::catalog::PRODUCT_CODE_PREFIX;
using quilvane::catalog::product_public_code;

// Restricts an answer to these products when given (an empty list allows none).
using AllowedIds = std::optional<std::vector<std::int64_t>>;

// The reference text a message carries (public code, Telegram start payload,
// labelled code or SKU-like message), and the product id for a public code
// (none when its digits do not fit a product id).
struct ReferenceCandidate {
    std::string text;
    std::optional<std::int64_t> product_id;
    bool public_code = false;
};
std::optional<ReferenceCandidate> product_reference_candidate(std::string_view message);

// ProductReference {candidate, product, variant_id}; absent members are null.
Record resolve_product_reference(std::string_view message, std::int64_t store_id = 1,
                                 const AllowedIds& allowed = std::nullopt);

// CatalogIndexEntry {product_id, name, code} of shown products with an active
// variant, by lower-cased name then id; limit clamped to 1..20.
Record list_catalog_products(std::int64_t store_id = 1, std::int64_t limit = 8,
                             const AllowedIds& allowed = std::nullopt);

// Lower-cased, Arabic marks removed and letter forms folded, punctuation and
// symbols turned into single blanks, t-shirt spellings unified.
std::string normalize_text(std::string_view text);
// The normalised words of at least 2 characters that are not stop words.
std::set<std::string> useful_tokens(std::string_view text);

// StoreInfo {id, name, currency} of an active store, or nothing.
std::optional<Record> get_store_info(std::int64_t store_id = 1);
// CustomerProductDetails of a shown product of the store, or nothing.
std::optional<Record> get_product_details(std::int64_t product_id, std::int64_t store_id = 1);

// ProductSearchHit {product_id, name, score} with a score above 0, best first
// (equal scores by ascending id), at most `limit`.
Record search_products(std::string_view message, std::int64_t store_id = 1, std::int64_t limit = 3,
                       const AllowedIds& allowed = std::nullopt);

}  // namespace quilvane::database::catalog
