#pragma once
// The money side of orders: payment status and amounts, the courier collection
// settlement, and returns with refunds and restocking; also the accounting
// schema that costs, expenses and invoices share.
//
// Amounts pass money(): a JSON number or its decimal text (never a boolean,
// NaN or an infinity), rounded to two places from the double's exact value,
// never negative, -0.0 stored as 0.0. Amounts are compared in whole hundredths.
// Every function opens its own connection and is safe to call from any thread,
// except settle_order_collection, which runs on its caller's connection.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::accounting_repository {

inline constexpr std::array<std::string_view, 5> PAYMENT_STATUSES{
    "UNPAID", "PARTIALLY_PAID", "PAID", "PARTIALLY_REFUNDED", "REFUNDED"};

// Adds the cost columns to product_variants and order_items and creates the seven
// accounting tables with their indexes when the schema gate allows (after the
// order and merchant-account ensures, whose tables their keys name).
void ensure_accounting_tables();

// Trimmed text, none when blank; "A required value is missing." when required
// and blank, "A value is longer than allowed." beyond max_length code points.
std::optional<std::string> clean_text(const std::optional<std::string>& value,
                                      std::size_t max_length, bool required = false);

// The money validator. With allow_none, null or "" gives none. Otherwise
// "<label> must be a valid amount." / "<label> cannot be negative.".
std::optional<double> money(const Record& value, std::string_view label, bool allow_none = false);

// Amounts in whole hundredths, for comparisons that arithmetic must not perturb.
std::int64_t cents(double amount);

// OrderFinancials {payment_status, discount_amount, shipping_income,
// shipping_cost, other_cost, tax_amount, paid_amount}; "UNPAID" and zeros
// when the order has no row. On the caller's connection when one is given.
Record get_order_financials(std::int64_t store_id, std::int64_t order_id,
                            DatabaseConnection* connection = nullptr);

// The payment edit. Absent amounts count as 0; an amount given as null is not a
// valid amount.
struct FinancialsInput {
    std::optional<Record> payment_status{};
    std::optional<Record> discount_amount{};
    std::optional<Record> shipping_income{};
    std::optional<Record> shipping_cost{};
    std::optional<Record> other_cost{};
    std::optional<Record> tax_amount{};
    std::optional<Record> paid_amount{};
};
Record update_order_financials(std::int64_t store_id, std::int64_t order_id,
                               const FinancialsInput& input);

// Inside the caller's order transaction: marks the order PAID with its full
// payable amount and returns the OrderFinancials written. An order with a refund
// status is left as recorded and settles only when its paid amount and its refunds
// together reach the payable amount. Refusals are InvalidValue with the settlement's
// messages.
Record settle_order_collection(DatabaseConnection& connection, std::int64_t store_id,
                               std::int64_t order_id);

struct ReturnInput {
    Record items = nullptr;          // [{order_item_id, quantity}, ...]
    Record refund_amount = nullptr;  // null or "": the value of the returned items
    std::optional<std::string> reason{};
    bool restock = true;
    std::optional<std::string> request_id{};
};
// Records a return of a SHIPPED or COMPLETED order and returns OrderReturnResult
// {return_id, refund_amount, created}. A request id the store already used
// answers the first return with created false, whatever the repeat carries.
Record create_return(std::int64_t store_id, std::int64_t order_id, const ReturnInput& input);

// OrderReturnRecord list of the store (or one order), newest first.
Record list_returns(std::int64_t store_id, std::optional<std::int64_t> order_id = std::nullopt);

// The delivery charge a new order records, from the store's sales policy: its
// fee when the fee's currency is the order's and the subtotal is below the
// free-delivery threshold, else 0.
double policy_shipping_charge(std::int64_t store_id, double subtotal, std::string_view currency);

}  // namespace quilvane::database::accounting_repository
