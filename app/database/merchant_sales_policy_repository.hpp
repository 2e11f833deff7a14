#pragma once
// The store's sales policy document: what the AI sales agent may state to
// customers. Documents are validated and brought into one normal form, stored
// as canonical JSON (sorted keys, non-ASCII as itself) with a version that
// rises by one per change; a save carries the version the caller last read and
// a request id that is answered again from its record.
//
// Every function opens its own connection and is safe on any thread. Refusals
// are InvalidValue with one English sentence, raised before any write; a
// refused or failed save leaves the database as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::database::merchant_sales_policy_repository {

inline constexpr std::array<std::string_view, 9> POLICY_CATEGORIES{
    "delivery",   "returns",  "exchanges",    "warranty",        "payment",
    "promotions", "discount", "proof_claims", "service_promises"};
inline constexpr std::array<std::string_view, 3> WARRANTY_TYPES{"NONE", "STORE", "MANUFACTURER"};
inline constexpr std::array<std::string_view, 5> PAYMENT_METHODS{"COD", "CARD", "BANK_TRANSFER",
                                                                 "WALLET", "OTHER"};
inline constexpr std::array<std::string_view, 4> DISCOUNT_MODES{"NONE", "PROMOTION_ONLY", "HUMAN",
                                                                "APPROVED_RESPONSE"};
inline constexpr std::array<std::string_view, 5> PROOF_TYPES{
    "VERIFIED_REVIEW_SUMMARY", "COMPLETED_ORDER_COUNT", "TESTIMONIAL", "CERTIFICATION", "OTHER"};
inline constexpr std::string_view CLAIM_ID_PATTERN = "^[a-z0-9][a-z0-9_-]{0,63}$";

inline constexpr std::size_t MAX_SHORT_TEXT = 240;
inline constexpr std::size_t MAX_POLICY_TERM_TEXT = 250'000;
inline constexpr std::size_t MAX_CLAIM_TEXT = 8'000;
inline constexpr std::size_t MAX_LIST_ITEMS = 500;
inline constexpr std::size_t MAX_POLICY_JSON_CHARS = 1'000'000;

inline constexpr std::string_view UPDATE_OPERATION = "UPDATE_MERCHANT_SALES_POLICY";

QUILVANE_ERROR_KIND(MerchantSalesPolicyConflict, Error);
QUILVANE_ERROR_KIND(MerchantSalesPolicyRequestConflict, Error);

// Creates merchant_sales_policies and merchant_sales_policy_requests when the
// schema gate allows and no schema_migrations table exists.
void ensure_merchant_sales_policy_tables();

// The normal form and its canonical text. Numbers that are NaN, infinite or
// booleans are refused; -0.0 becomes 0.0. Touches no database.
std::pair<Json, std::string> normalize_merchant_sales_policy(const Json& policy);

// StoredSalesPolicy {store_id, version, policy, created_at, updated_at}, or nothing.
std::optional<Record> get_merchant_sales_policy(std::int64_t store_id);

// Saves without a request id; `expected_version` null skips the version test.
// Returns the StoredSalesPolicy with `changed`.
Record set_merchant_sales_policy(std::int64_t store_id, const Json& policy,
                                 const Json& expected_version = nullptr);

// Saves once per (store, request id): the StoredSalesPolicy with `changed`, or
// the first call's result for a replay. Raises MerchantSalesPolicyConflict on a
// stale version and MerchantSalesPolicyRequestConflict on a reused id.
Record set_merchant_sales_policy_idempotent(std::int64_t store_id, const Json& policy,
                                            const Json& expected_version,
                                            std::string_view request_id);

}  // namespace quilvane::database::merchant_sales_policy_repository
