#pragma once
// The cost side of the accounting repository: unit costs of catalogue options,
// the order cost view, audited and idempotent cost corrections, business
// expenses and the all-time accounting summary in the store's currency.
//
// Every function runs the accounting ensure, opens its own connection and is
// safe from any thread. Refusals raise InvalidValue with one English sentence
// (a reused correction request id: OrderCostCorrectionConflict); writes run in
// one immediate transaction, so a refusal leaves the database as it was.
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::database::accounting_repository {

QUILVANE_ERROR_KIND(OrderCostCorrectionConflict, Error);

// Sets or clears (cost_price null or "") the unit cost of options of the
// store's shown products, all or nothing. costs: [{variant_id, cost_price}].
void set_variant_costs(std::int64_t store_id, const Record& costs);

// OrderCostView {order_id, status, currency, items, corrections (20 newest)};
// InvalidValue "Order not found." for another store's order.
Record get_order_costs(std::int64_t store_id, std::int64_t order_id);

struct CostCorrectionInput {
    std::int64_t actor_merchant_id = 0;
    Record items = nullptr;  // [{order_item_id, unit_cost}]
    std::optional<std::string> reason{};
    std::optional<std::string> request_id{};
};
// Replaces the recorded costs of sold lines and stores the audit row. The same
// request id with the same payload answers the stored correction (changed
// false, idempotent_replay true); with another payload it raises the conflict.
Record correct_order_costs(std::int64_t store_id, std::int64_t order_id,
                           const CostCorrectionInput& input);

struct ExpenseInput {
    std::optional<std::string> category{};
    std::optional<std::string> description{};
    Record amount = nullptr;
    std::optional<std::string> occurred_on{};  // YYYY-MM-DD; absent: today's local date
    std::optional<std::string> request_id{};
};
// Inserts the expense and returns its id. A request id the store already used
// answers the earlier expense's id and writes nothing, whatever the repeat carries.
std::int64_t add_expense(std::int64_t store_id, const ExpenseInput& input);

// ExpenseRecord list, newest date first, then newest id; at most `limit`.
Record list_expenses(std::int64_t store_id, std::int64_t limit = 500);

// True when an expense of that store was deleted.
bool delete_expense(std::int64_t store_id, std::int64_t expense_id);

// AccountingSummary: counted orders are the store's non-cancelled orders in its
// currency (letter case ignored); money figures rounded once, at the end.
Record accounting_summary(std::int64_t store_id);

// A whole number from an integer, an integral float or its decimal text; other
// values raise InvalidValue "Value must be a whole number.".
std::int64_t whole_number(const Record& value);

namespace detail {
// The summary's one aggregate statement; it binds (store, currency) four times,
// the store, (store, currency) three times, then the store. For benchmarks.
const std::string& accounting_summary_statement();
}  // namespace detail

}  // namespace quilvane::database::accounting_repository
