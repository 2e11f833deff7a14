/*
 * Keeps the cost side of a store's accounts: catalogue unit costs, corrections to the costs saved
 * on sold items, and business expenses. Input is checked before a connection is opened, and the
 * accounting tables are ensured before they are used. Statements are tied to the store id,
 * directly or through an order or product already matched to it. Corrections and expenses carry a
 * request id, so a repeated request answers from the row stored the first time instead of writing
 * again.
 */
#include "app/database/accounting_costs.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <set>
#include <vector>

#include "app/common/canonical_json.hpp"
#include "app/common/money.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/orders.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::accounting_repository {
namespace {

constexpr request_record::IdRule kRequestIdRule{.max_length = 200,
                                                .required = "A required value is missing.",
                                                .too_long = "A value is longer than allowed."};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Exactly YYYY-MM-DD and a day of the calendar (year 1 onwards).
bool is_calendar_date(std::string_view s) {
    // Length, dashes and digits are settled first, so the std::stoi calls below cannot throw.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    const int year = std::stoi(std::string(s.substr(0, 4)));
    const int month = std::stoi(std::string(s.substr(5, 2)));
    const int day = std::stoi(std::string(s.substr(8, 2)));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    // February gains a day in leap years: 2024-02-29 passes and 2023-02-29 does not.
    return day <= kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

// The calendar day in the server's local time zone, which can differ from the UTC day near
// midnight. It starts from now_epoch_seconds(), so a replaced process clock applies here too.
std::string local_date_today() {
    const std::time_t now = static_cast<std::time_t>(now_epoch_seconds());
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return buffer;
}

// Keeps a missing cost as JSON null, so it stays distinct from a cost of 0.
Record optional_double(const Value& v) {
    return v.is_null() ? Record(nullptr) : Record(v.as_double());
}

// Shared by a fresh correction and a replayed one, so both answers have the same shape;
// idempotent_replay is the opposite of changed.
Record correction_result(std::int64_t id, std::int64_t order_id, const std::string& reason,
                         Record changes, const std::string& created_at, bool changed) {
    return Record{{"correction_id", id},           {"order_id", order_id},     {"reason", reason},
                  {"changes", std::move(changes)}, {"created_at", created_at}, {"changed", changed},
                  {"idempotent_replay", !changed}};
}

}  // namespace

// Accepts a JSON integer, a float without a fraction such as 5.0, or a string of digits with
// blanks around it. Everything else, including null for a missing field, raises the same message.
std::int64_t whole_number(const Record& value) {
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX would turn negative in the conversion below.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            throw InvalidValue("Value must be a whole number.");
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Below 9e15 a double still holds every whole number exactly, so the cast cannot yield a
        // neighbouring id.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15) {
            return static_cast<std::int64_t>(d);
        }
    } else if (value.is_string() && text::is_valid_utf8(value.get<std::string>())) {
        const std::string s = text::trim(value.get<std::string>());
        std::string_view digits = s;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::int64_t parsed = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
            return parsed;
        }
    }
    throw InvalidValue("Value must be a whole number.");
}

// Reads and checks the whole list before touching the database, then applies it in one
// transaction, so one bad entry means no cost is changed.
void set_variant_costs(std::int64_t store_id, const Record& costs) {
    if (!costs.is_array() || costs.empty()) {
        throw InvalidValue("At least one product cost is required.");
    }
    std::vector<std::pair<std::int64_t, std::optional<double>>> entries;
    std::set<std::int64_t> named;
    for (const Record& entry : costs) {
        // An entry that is not an object is read as an empty one and so fails as a missing id. The
        // empty record is a named local because e may refer to it until the end of the loop body.
        const Record empty = Record::object();
        const Record& e = entry.is_object() ? entry : empty;
        const std::int64_t variant_id = whole_number(e.value("variant_id", Record()));
        if (!named.insert(variant_id).second) throw InvalidValue("A product option was repeated.");
        entries.emplace_back(variant_id, money(e.value("cost_price", Record()), "Unit cost", true));
    }
    ensure_accounting_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    for (const auto& [variant_id, cost] : entries) {
        const std::int64_t changed =
            c->execute(
                 "UPDATE product_variants SET cost_price = ? WHERE id = ? AND product_id IN"
                 " (SELECT id FROM products WHERE store_id = ? AND active = 1)",
                 {cost, variant_id, store_id})
                .rowcount();
        // No row matches when the option is unknown, belongs to another store or has an inactive
        // product. The throw comes before tx.commit(), so updates already made for earlier entries
        // are not committed.
        if (changed != 1) throw InvalidValue("Product option is not available in this Store.");
    }
    tx.commit();
}

Record get_order_costs(std::int64_t store_id, std::int64_t order_id) {
    ensure_accounting_tables();
    Connection c = get_connection();
    std::optional<Row> order =
        c->execute("SELECT id, status, currency FROM orders WHERE id = ? AND store_id = ?",
                   {order_id, store_id})
            .fetchone();
    // This is the store check for the items as well, since their query filters by order id alone.
    if (!order) throw InvalidValue("Order not found.");
    // The left join keeps sold items whose catalogue option no longer exists; their
    // current_catalog_cost is null.
    Record items =
        c->execute(
             "SELECT oi.id AS order_item_id, oi.product_name, oi.sku, oi.color, oi.size,"
             " oi.quantity, oi.unit_cost, oi.line_cost,"
             " pv.cost_price AS current_catalog_cost"
             " FROM order_items oi LEFT JOIN product_variants pv ON pv.id = oi.variant_id"
             " WHERE oi.order_id = ? ORDER BY oi.id",
             {order_id})
            .to_records();
    Record corrections = Record::array();
    // Only the 20 newest corrections are returned, with the id deciding between equal timestamps.
    // The columns are read by position, so the SELECT list and the indexes below must change
    // together.
    for (const Row& row :
         c->execute("SELECT id, actor_merchant_id, reason, changes_json, created_at"
                    " FROM order_cost_corrections WHERE store_id = ? AND order_id = ?"
                    " ORDER BY created_at DESC, id DESC LIMIT 20",
                    {store_id, order_id})) {
        corrections.push_back(Record{{"id", row[0].as_int()},
                                     {"actor_merchant_id", row[1].as_int()},
                                     {"reason", row[2].as_text()},
                                     {"changes", Record::parse(row[3].as_text())},
                                     {"created_at", row[4].as_text()}});
    }
    return Record{{"order_id", (*order)[0].as_int()},
                  {"status", (*order)[1].as_text()},
                  {"currency", (*order)[2].as_text()},
                  {"items", std::move(items)},
                  {"corrections", std::move(corrections)}};
}

// Cleans and hashes the request first, then does the rest in one transaction: look for an earlier
// run, check the order, update the lines and store the correction. The item updates and their
// history row are therefore committed together.
Record correct_order_costs(std::int64_t store_id, std::int64_t order_id,
                           const CostCorrectionInput& input) {
    const std::string reason = *clean_text(input.reason, 500, true);
    const std::string request_id =
        request_record::clean_request_id(input.request_id.value_or(""), kRequestIdRule);
    if (!input.items.is_array() || input.items.empty()) {
        throw InvalidValue("At least one sold item cost is required.");
    }
    std::vector<std::pair<std::int64_t, double>> items;
    std::set<std::int64_t> named;
    for (const Record& entry : input.items) {
        const Record empty = Record::object();
        const Record& e = entry.is_object() ? entry : empty;
        const std::int64_t item_id = whole_number(e.value("order_item_id", Record()));
        // A repeated id would give one line two costs, with the result depending on their order.
        if (!named.insert(item_id).second) throw InvalidValue("A sold item was repeated.");
        items.emplace_back(item_id, *money(e.value("unit_cost", Record()), "Unit cost"));
    }
    // The hash is taken over items sorted by id, so a retry that lists items 7, 3 instead of 3, 7
    // still has the same digest. The unsorted list is kept for the updates, so the recorded
    // changes follow the caller's order.
    std::vector<std::pair<std::int64_t, double>> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    Record digest_items = Record::array();
    for (const auto& [id, cost] : sorted) {
        digest_items.push_back(Record{{"order_item_id", id}, {"unit_cost", cost}});
    }
    // Covers the order, items and reason but not the acting merchant. Changing these fields or the
    // escaping would give a retry a different hash from the one already stored for it.
    const std::string digest =
        payload_digest(Record{{"order_id", order_id}, {"items", digest_items}, {"reason", reason}},
                       JsonEscape::Unicode);

    // The actor names a merchant: this ensure also creates the merchant tables first.
    ensure_accounting_tables();
    // Store and request id find an earlier row, and the payload hash tells a true retry from the
    // same id used for different content.
    const request_record::Spec spec{
        .table = "order_cost_corrections",
        .key = {{"store_id", store_id}, {"request_id", request_id}},
        .match = {{"payload_hash", digest}},
        .stored = {"id", "order_id", "reason", "changes_json", "created_at"},
        .raise_conflict =
            [] {
                throw OrderCostCorrectionConflict(
                    "This cost correction conflicts with an earlier request.");
            },
        .lock_key = orders::request_lock_key("order_cost_correction", store_id, request_id),
        .written_by_change = true};
    try {
        Connection c = get_connection();
        Transaction tx(*c);
        // Looked up before the order is checked, so a retry gets its stored answer even if the
        // order was cancelled since. Without this, a plain retry would also find its costs already
        // saved and fail as having nothing to change.
        if (std::optional<Row> earlier = request_record::find(*c, spec)) {
            tx.commit();
            return correction_result((*earlier)["id"].as_int(), (*earlier)["order_id"].as_int(),
                                     (*earlier)["reason"].as_text(),
                                     Record::parse((*earlier)["changes_json"].as_text()),
                                     (*earlier)["created_at"].as_text(), false);
        }
        // The lock clause is on this read because the status must still hold when the costs are
        // written further down.
        std::optional<Row> order =
            c->execute(
                 "SELECT status FROM orders WHERE id = ? AND store_id = ? " + row_lock_clause(),
                 {order_id, store_id})
                .fetchone();
        if (!order) throw InvalidValue("Order not found.");
        // The stored status is trimmed and upper-cased first, so " cancelled " also counts as
        // cancelled.
        if (text::upper(text::trim((*order)[0].as_text())) == orders::ORDER_STATUS_CANCELLED) {
            throw InvalidValue("A cancelled order has no reportable product cost to correct.");
        }
        Record changes = Record::array();
        for (const auto& [item_id, unit_cost] : items) {
            std::optional<Row> line =
                c->execute(
                     "SELECT product_name, sku, quantity, unit_cost, line_cost FROM order_items"
                     " WHERE id = ? AND order_id = ? " +
                         row_lock_clause(),
                     {item_id, order_id})
                    .fetchone();
            // The query matches on order id too, so an item of another order ends the whole
            // correction here.
            if (!line) throw InvalidValue("A sold item does not belong to this order.");
            const Value& old_unit = (*line)[3];
            // A difference under 0.005 counts as no change: 12.503 against a saved 12.50 is
            // skipped. A line with no saved cost is always a change, even when the new cost is 0.
            if (!old_unit.is_null() && std::fabs(old_unit.as_double() - unit_cost) < 0.005) {
                continue;
            }
            const std::int64_t quantity = (*line)[2].as_int();
            // The product is rounded once per line, so rounding errors do not grow with the
            // quantity. Adding 0.0 turns a negative zero into plain zero.
            const double line_cost = round_money(unit_cost * static_cast<double>(quantity)) + 0.0;
            // Records the old costs, which the UPDATE below overwrites, so this entry is what
            // keeps them. Name and SKU are copied in to keep the entry readable by itself.
            changes.push_back(Record{{"order_item_id", item_id},
                                     {"product_name", (*line)[0].as_text()},
                                     {"sku", (*line)[1].as_text()},
                                     {"quantity", quantity},
                                     {"old_unit_cost", optional_double(old_unit)},
                                     {"new_unit_cost", unit_cost},
                                     {"old_line_cost", optional_double((*line)[4])},
                                     {"new_line_cost", line_cost}});
            c->execute("UPDATE order_items SET unit_cost = ?, line_cost = ? WHERE id = ?",
                       {unit_cost, line_cost, item_id});
        }
        // Reached with an empty list when each line was skipped as unchanged; no correction row is
        // written then.
        if (changes.empty()) {
            throw InvalidValue("Enter at least one cost that differs from the saved order cost.");
        }
        const std::int64_t id = insert_and_return_id(
            *c,
            "INSERT INTO order_cost_corrections (store_id, order_id, actor_merchant_id,"
            " request_id, payload_hash, reason, changes_json, changed)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
            {store_id, order_id, input.actor_merchant_id, request_id, digest, reason,
             changes.dump()});
        // The INSERT does not set created_at, so the value is read back. The first answer and a
        // later replay then show the same stored timestamp.
        const std::string created_at =
            c->execute("SELECT created_at FROM order_cost_corrections WHERE id = ?", {id})
                .fetchone()
                ->
                operator[](0)
                .as_text();
        tx.commit();
        return correction_result(id, order_id, reason, std::move(changes), created_at, true);
    } catch (const DatabaseError& failure) {
        // Runs before the failure goes any further; if it returns normally, the original error is
        // rethrown to the caller.
        request_record::settle_failure(spec, failure);
        throw;
    }
}

std::int64_t add_expense(std::int64_t store_id, const ExpenseInput& input) {
    const std::string category = *clean_text(input.category, 100, true);
    const std::optional<std::string> description = clean_text(input.description, 500);
    const double amount = *money(input.amount, "Expense amount");
    // A given date is only trimmed and then checked below; today's local date is used when the
    // field is absent, not when it is blank.
    const std::string occurred_on =
        input.occurred_on ? text::trim(*input.occurred_on) : local_date_today();
    if (!is_calendar_date(occurred_on)) throw InvalidValue("Expense date must use YYYY-MM-DD.");
    const std::string request_id =
        request_record::clean_request_id(input.request_id.value_or(""), kRequestIdRule);

    ensure_accounting_tables();
    // Keyed by request id alone: a repeat answers the first expense whatever it carries.
    const request_record::Spec spec{
        .table = "business_expenses",
        .key = {{"store_id", store_id}, {"request_id", request_id}},
        .stored = {"id"},
        .lock_key = orders::request_lock_key("business_expense", store_id, request_id),
        .written_by_change = true};
    // The first function answers a repeat from the stored row, the second inserts a new expense.
    // Both yield the expense id, so the caller gets the same result either way.
    return request_record::apply_once<std::int64_t>(
        spec, [](DatabaseConnection&, const Row& row) { return row["id"].as_int(); },
        [&](DatabaseConnection& c) {
            const std::int64_t id = insert_and_return_id(
                c,
                "INSERT INTO business_expenses (store_id, request_id, category, description,"
                " amount, occurred_on) VALUES (?, ?, ?, ?, ?, ?)",
                {store_id, request_id, category, description, amount, occurred_on});
            return request_record::Applied<std::int64_t>{id, {}};
        });
}

Record list_expenses(std::int64_t store_id, std::int64_t limit) {
    ensure_accounting_tables();
    Connection c = get_connection();
    // Newest dates come first, with the higher id first within a day. A negative limit becomes 0
    // and returns no rows, because a database such as SQLite reads a negative LIMIT as no limit at
    // all.
    return c
        ->execute(
            "SELECT id, category, description, amount, occurred_on, created_at"
            " FROM business_expenses WHERE store_id = ? ORDER BY occurred_on DESC, id DESC"
            " LIMIT ?",
            {store_id, std::max<std::int64_t>(limit, 0)})
        .to_records();
}

// The store id is part of the condition, so an expense of another store is left alone and reported
// as false, just like an unknown id or a second delete.
bool delete_expense(std::int64_t store_id, std::int64_t expense_id) {
    ensure_accounting_tables();
    Connection c = get_connection();
    const std::int64_t deleted =
        c->execute("DELETE FROM business_expenses WHERE id = ? AND store_id = ?",
                   {expense_id, store_id})
            .rowcount();
    // There is no Transaction object here, so the single DELETE is committed explicitly.
    c->commit();
    return deleted > 0;
}

}  // namespace quilvane::database::accounting_repository
