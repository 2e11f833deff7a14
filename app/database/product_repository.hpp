#pragma once
// A store's catalogue: products and their colour/size variants with stock, own
// price and unit cost. Writes run in one immediate transaction, never remove
// history (products and options are hidden, not deleted) and are idempotent by
// an optional request id remembered per store.
//
// Every function opens its own connection and is safe to call from any thread.
// Bad input raises InvalidValue with one English sentence before the database
// is touched; a failed write leaves the database as it was.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/database/value.hpp"

namespace quilvane::database::product_repository {

// A request id reused for another operation or payload, or whose recorded
// request no longer leads to a product.
QUILVANE_ERROR_KIND(ProductMutationConflict, Error);

// Loose input values as callers hand them over: numbers may come as JSON
// numbers or as text; null means absent.
struct VariantInput {
    Record name = nullptr;
    Record description = nullptr;
    Record price = nullptr;
    Record color = nullptr;
    Record size = nullptr;
    Record stock = nullptr;
    Record request_id = nullptr;  // null: no replay record
    Record cost_price = nullptr;  // null or "": no cost
};

// One product with its whole set of active options. Each entry of `variants`
// is an object with `variant_id` (absent/null/"" for a new option), `color`,
// `size`, `stock` and `cost_price`.
struct CatalogInput {
    Record product_id = nullptr;  // null or "": a new product
    Record name = nullptr;
    Record description = nullptr;
    Record price = nullptr;
    Record variants = nullptr;
    Record request_id = nullptr;
};

// Creates product_mutation_requests when the schema gate allows; else nothing.
void ensure_product_mutation_tables();

// One ProductVariantRow per active variant of each active product, ordered by
// lower-cased product name, size and colour (absent first).
Record list_product_variants(std::int64_t store_id = 1);

// The columns of a ProductVariantRow, in the order `visit_product_variants` hands them.
enum class VariantRowColumn : std::size_t {
    product_id,
    product_name,
    description,
    base_price,
    variant_id,
    sku,
    color,
    size,
    stock,
    cost_price,
    effective_price,
};

// The same rows as `list_product_variants`, handed to `visit` one at a time as
// they are read: for a caller that builds its own shape of each row.
void visit_product_variants(std::int64_t store_id,
                            const std::function<void(const RowReader&)>& visit);

// The rows `visit_product_variants` hands for one product of the store only.
void visit_product_variants_of(std::int64_t store_id, std::int64_t product_id,
                               const std::function<void(const RowReader&)>& visit);

// The VariantDetail of an active variant of an active product of the store.
std::optional<Record> get_variant_details(std::int64_t variant_id, std::int64_t store_id = 1);

// Adds one option, creating the product (or showing a hidden one) under the
// name, compared without letter case. Returns the new (or recorded) variant id.
std::int64_t create_product_variant(std::int64_t store_id, const VariantInput& input);

// Creates or replaces one product and its active options: unlisted options are
// hidden, hidden rows of a listed option are reused. Returns the product id.
std::int64_t save_product_catalog(std::int64_t store_id, const CatalogInput& input);

// Changes one option and its product's shared name, description and price;
// clears the option's own price. Returns the variant id.
std::int64_t update_product_variant(std::int64_t variant_id, std::int64_t store_id,
                                    const VariantInput& input);

// Hides a product with its variants and drops its sales-source mappings.
// True when it was shown, false when it was hidden already; "Product not
// found." when the store has no such product.
bool delete_product(std::int64_t store_id, std::int64_t product_id);

}  // namespace quilvane::database::product_repository
