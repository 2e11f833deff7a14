/*
 * Keeps the order tables, the rules for moving an order between statuses and the customer edits
 * allowed before shipping. update_order_status cleans its arguments, hashes the request and
 * ensures the tables, then hands over to move_once, which in one transaction either answers a
 * repeated request id from its record or makes the move with its stock, settlement, request record
 * and event. Both writers repeat a status condition in their UPDATE, so an order that no longer
 * meets it is refused rather than overwritten. Order creation shares ensure_order_tables and
 * request_lock_key.
 */
#include "app/database/orders.hpp"

#include <algorithm>
#include <string>

#include "app/common/canonical_json.hpp"
#include "app/common/text.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::orders {
namespace {

// Takes part in the digest, so a call without an operation and one that names this value are the
// same request.
constexpr std::string_view kDefaultOperation = "status_transition";
constexpr std::size_t kMaxRequestIdLength = 200;
constexpr std::size_t kMaxOperationLength = 100;

// IF NOT EXISTS leaves an existing table as it is, so a column added here must also go into the
// add_missing_columns calls to reach databases that already have the table. The request table is
// keyed by store and request id together, so two stores may use the same id.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS orders (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id),
        session_id TEXT,
        customer_name TEXT NOT NULL,
        phone TEXT NOT NULL,
        address TEXT NOT NULL,
        currency TEXT NOT NULL,
        total REAL NOT NULL,
        status TEXT NOT NULL DEFAULT 'CONFIRMED',
        source_event_id TEXT,
        source_payload_hash TEXT,
        channel_source_id INTEGER,
        channel TEXT,
        channel_account_id TEXT,
        source_type TEXT,
        source_id TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS order_items (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
        product_id INTEGER NOT NULL REFERENCES products(id),
        variant_id INTEGER NOT NULL REFERENCES product_variants(id),
        product_name TEXT NOT NULL,
        sku TEXT NOT NULL,
        color TEXT,
        size TEXT,
        quantity INTEGER NOT NULL,
        unit_price REAL NOT NULL,
        line_total REAL NOT NULL,
        unit_cost REAL,
        line_cost REAL
    );
    CREATE TABLE IF NOT EXISTS order_status_mutation_requests (
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
        operation TEXT NOT NULL,
        payload_hash TEXT NOT NULL,
        old_status TEXT NOT NULL,
        new_status TEXT NOT NULL,
        stock_restored INTEGER NOT NULL,
        changed INTEGER NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        PRIMARY KEY (store_id, request_id)
    );
    CREATE INDEX IF NOT EXISTS idx_orders_store ON orders(store_id);
    CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items(order_id);
)sql";

// Kept apart from kSchema because an existing orders table may gain source_event_id only in
// add_missing_columns, and the index cannot be built before that. Event 'e1' may occur once in
// store 1 and once in store 2; orders without an event id are not limited.
constexpr std::string_view kSourceEventIndex = R"sql(
    CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_store_source_event
        ON orders(store_id, source_event_id) WHERE source_event_id IS NOT NULL;
)sql";

// A stored " preparing " compares as PREPARING. Null becomes an empty status instead of an error.
std::string normalised_status(const Value& stored) {
    return text::upper(text::trim(stored.is_null() ? std::string() : stored.as_text()));
}

bool is_order_status(std::string_view status) {
    return std::find(ORDER_STATUSES.begin(), ORDER_STATUSES.end(), status) != ORDER_STATUSES.end();
}

// No id is allowed and means that the move is not recorded for replay; an id that is given has to
// be valid.
std::optional<std::string> clean_move_request_id(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    constexpr std::string_view kMessage = "A valid request_id is required.";
    std::string id = request_record::clean_request_id(
        *value, {.max_length = kMaxRequestIdLength, .required = kMessage, .too_long = kMessage});
    // The system's own event ids live in the same per-store key space.
    if (id.starts_with(ORDER_CREATED_EVENT_PREFIX) || id.starts_with(ORDER_STATUS_EVENT_PREFIX)) {
        throw InvalidValue(std::string(kMessage));
    }
    return id;
}

// Null and "" take the default, but "   " is refused, since it is not empty until it has been
// trimmed. The length limit applies to the trimmed text.
std::string clean_operation(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::string(kDefaultOperation);
    std::string trimmed = text::trim(*value);
    const std::size_t length = text::length(trimmed);
    if (length < 1 || length > kMaxOperationLength) {
        throw InvalidValue("A valid order operation is required.");
    }
    return trimmed;
}

// event_id is null when no status event belongs to the answer, as when the order already had the
// wanted status.
Record transition_result(std::int64_t order_id, std::string_view old_status,
                         std::string_view new_status, bool stock_restored, bool changed,
                         std::optional<std::int64_t> event_id) {
    return Record{
        {"order_id", order_id},     {"old_status", old_status},
        {"new_status", new_status}, {"stock_restored", stock_restored},
        {"changed", changed},       {"event_id", event_id ? Record(*event_id) : Record(nullptr)}};
}

// Gives each line's quantity back to its variant, only for variants of this
// store's products; relative updates keep concurrent stock changes.
void restore_stock(DatabaseConnection& c, std::int64_t store_id, std::int64_t order_id) {
    std::vector<Row> lines =
        c.execute("SELECT variant_id, quantity FROM order_items WHERE order_id = ? ORDER BY id",
                  {order_id})
            .fetchall();
    // With no lines there is nothing to give back, and the throw stops the cancellation before the
    // status is written.
    if (lines.empty()) throw OrderTransitionError("Cannot cancel an order without order items.");
    // The row holds variant then quantity, while the UPDATE binds quantity first. Two lines of 2
    // and 1 for a variant with stock 5 raise it to 7 and then 8.
    for (const Row& line : lines) {
        const std::int64_t changed =
            c.execute(
                 "UPDATE product_variants SET stock = stock + ? WHERE id = ?"
                 " AND product_id IN (SELECT id FROM products WHERE store_id = ?)",
                 {line[1].as_int(), line[0].as_int(), store_id})
                .rowcount();
        // No row matches when the variant is gone or its product is not this store's. The throw
        // leaves move_once uncommitted, so lines already restored are undone with it.
        if (changed != 1) {
            throw OrderTransitionError("Could not restore stock for one of the order items.");
        }
    }
}

// Declared ahead because update_order_status calls it; the definition further down, in the
// reopened unnamed namespace, is the same function.
Record move_once(std::int64_t order_id, const std::string& target, std::int64_t store_id,
                 const std::optional<request_record::Spec>& spec);

}  // namespace

// Compares exact text, so pass normalised statuses. The first row for `from` decides, only its
// first `count` targets are looked at, and a status without a row may move nowhere. move_once
// deals with an unchanged status before it asks.
bool status_transition_allowed(std::string_view from, std::string_view to) noexcept {
    for (const StatusTransitions& row : ALLOWED_STATUS_TRANSITIONS) {
        if (row.from != from) continue;
        for (std::size_t i = 0; i < row.count; ++i) {
            if (row.targets[i] == to) return true;
        }
        return false;
    }
    return false;
}

// The UPDATE in update_order_customer_details spells out the same three statuses in SQL; change
// both together.
bool customer_details_editable(std::string_view status) noexcept {
    return status == ORDER_STATUS_CONFIRMED || status == ORDER_STATUS_PREPARING ||
           status == ORDER_STATUS_READY_TO_SHIP;
}

// Gives an SQL expression to be placed in a statement, not a value to bind. SQLite's
// CURRENT_TIMESTAMP is UTC text such as 2024-01-31 09:05:00; the PostgreSQL form produces the same
// layout, so stored times compare correctly as text.
std::string_view database_now_sql(const DatabaseConnection& connection) noexcept {
    if (connection.backend() == "postgresql") {
        return "to_char(timezone('UTC', now()), 'YYYY-MM-DD HH24:MI:SS')";
    }
    return "CURRENT_TIMESTAMP";
}

// The scope keeps different kinds of request from waiting on each other:
// "order_source_event:4:abc" and "order_status_mutation:4:abc" are separate keys for one store and
// id.
std::string request_lock_key(std::string_view scope, std::int64_t store_id,
                             std::string_view request_id) {
    return std::string(scope) + ":" + std::to_string(store_id) + ":" + std::string(request_id);
}

void ensure_order_tables() {
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    // A read first: an ensure on a complete schema must not take the write lock.
    if (channel_common::schema_objects_present(
            *c, {"orders", "order_items", "order_status_mutation_requests", "idx_orders_store",
                 "idx_order_items_order", "idx_orders_store_source_event"})) {
        return;
    }
    c->executescript(kSchema);
    // Matters only for tables that were there before this call. The columns are added without a
    // default, so rows already stored read null in them, for example an unknown cost.
    add_missing_columns(*c, "order_items", {{"unit_cost", "REAL"}, {"line_cost", "REAL"}});
    add_missing_columns(*c, "orders",
                        {{"source_event_id", "TEXT"},
                         {"channel_source_id", "INTEGER"},
                         {"channel", "TEXT"},
                         {"channel_account_id", "TEXT"},
                         {"source_type", "TEXT"},
                         {"source_id", "TEXT"},
                         {"source_payload_hash", "TEXT"}});
    // Has to follow the column additions, since it indexes source_event_id.
    c->executescript(kSourceEventIndex);
    c->commit();
}

// Needs no request id: repeating the same edit finds nothing to change and answers changed false.
// The values are stored as passed, without trimming.
Record update_order_customer_details(std::int64_t order_id, std::int64_t store_id,
                                     std::string_view customer_name, std::string_view phone,
                                     std::string_view address) {
    ensure_order_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    std::optional<Row> row = c->execute(
                                  "SELECT status, customer_name, phone, address FROM orders"
                                  " WHERE id = ? AND store_id = ? " +
                                      row_lock_clause(),
                                  {order_id, store_id})
                                 .fetchone();
    if (!row) throw OrderNotFoundError("Order not found.");
    const std::string status = normalised_status((*row)[0]);
    // Tested before the comparison below, so an order past these statuses is refused even when the
    // submitted details equal the stored ones.
    if (!customer_details_editable(status)) {
        throw OrderTransitionError(
            "Customer and delivery details can only be edited before the order is shipped.");
    }
    // The comparison is between optionals, so a null column differs from an empty string.
    const bool changed = (*row)[1].optional_text() != std::optional<std::string>(customer_name) ||
                         (*row)[2].optional_text() != std::optional<std::string>(phone) ||
                         (*row)[3].optional_text() != std::optional<std::string>(address);
    if (changed) {
        // The status condition repeats the test above at the moment of writing; no matching row
        // means that the order left the editable statuses, and the edit is dropped.
        const std::int64_t written =
            c->execute(
                 "UPDATE orders SET customer_name = ?, phone = ?, address = ?"
                 " WHERE id = ? AND store_id = ?"
                 " AND status IN ('CONFIRMED', 'PREPARING', 'READY_TO_SHIP')",
                 {customer_name, phone, address, order_id, store_id})
                .rowcount();
        if (written != 1) {
            throw OrderTransitionError(
                "Order status changed unexpectedly. Please refresh and try again.");
        }
    }
    tx.commit();
    return Record{{"order_id", order_id}, {"customer_name", customer_name},
                  {"phone", phone},       {"address", address},
                  {"status", status},     {"changed", changed}};
}

// Bad arguments are refused before a table is ensured or a connection opened. The target is
// trimmed and uppercased first, so " preparing " is accepted.
Record update_order_status(std::int64_t order_id, std::string_view new_status,
                           std::int64_t store_id, const StatusMoveOptions& options) {
    const std::string target = text::upper(text::trim(new_status));
    if (!is_order_status(target)) throw InvalidValue("Invalid order status: " + target);
    const std::optional<std::string> request_id = clean_move_request_id(options.request_id);
    const std::string operation = clean_operation(options.operation);
    // Built from the cleaned values, so "preparing" and "PREPARING" under one request id are a
    // repeat. Order 7 to PREPARING and then order 7 to CANCELLED under the same id give different
    // digests and end in the conflict error.
    const std::string digest = payload_digest(Record{{"store_id", store_id},
                                                     {"order_id", order_id},
                                                     {"operation", operation},
                                                     {"new_status", target}},
                                              JsonEscape::Ascii);

    ensure_order_tables();
    fulfillment_repository::ensure_fulfillment_tables();
    // Only a move to COMPLETED can reach settle_order_collection, so other moves skip this ensure.
    if (target == ORDER_STATUS_COMPLETED) accounting_repository::ensure_accounting_tables();

    std::optional<request_record::Spec> spec;
    if (request_id) {
        // Two orders matter here: move_once reads the request id as key[1], and its insert calls
        // pass their values in the sequence of `stored`.
        spec = request_record::Spec{
            .table = "order_status_mutation_requests",
            .key = {{"store_id", store_id}, {"request_id", *request_id}},
            .match = {{"operation", operation}, {"payload_hash", digest}},
            .stored = {"order_id", "old_status", "new_status", "stock_restored", "changed"},
            .raise_conflict =
                [] {
                    throw OrderMutationConflict("Order request conflicts with an earlier request.");
                },
            .lock_key = request_lock_key("order_status_mutation", store_id, *request_id)};
    }
    // For a recorded request, settle_failure sees the database error first; if it returns, the
    // original error still goes to the caller.
    try {
        return move_once(order_id, target, store_id, spec);
    } catch (const DatabaseError& failure) {
        if (spec) request_record::settle_failure(*spec, failure);
        throw;
    }
}

namespace {

// A single attempt in one transaction. Each normal return commits first, and a throw on the way
// leaves no stock, settlement, record or event behind.
Record move_once(std::int64_t order_id, const std::string& target, std::int64_t store_id,
                 const std::optional<request_record::Spec>& spec) {
    Connection c = get_connection();
    Transaction tx(*c);
    if (spec) {
        // Comes before the order is read, so a repeat gets the recorded answer even if the order
        // has since moved on. The event is looked up by the same request id and is absent when the
        // first call changed nothing.
        if (std::optional<Row> record = request_record::find(*c, *spec)) {
            std::optional<Row> event =
                c->execute(
                     "SELECT id FROM order_status_events WHERE store_id = ? AND request_id = ?",
                     {store_id, spec->key[1].value})
                    .fetchone();
            tx.commit();
            return transition_result(
                (*record)["order_id"].as_int(), (*record)["old_status"].as_text(),
                (*record)["new_status"].as_text(), (*record)["stock_restored"].as_bool(),
                (*record)["changed"].as_bool(),
                event ? std::optional((*event)[0].as_int()) : std::nullopt);
        }
    }
    const std::optional<std::string> request_id =
        spec ? std::optional(spec->key[1].value.as_text()) : std::nullopt;

    std::optional<Row> order =
        c->execute("SELECT status FROM orders WHERE id = ? AND store_id = ? " + row_lock_clause(),
                   {order_id, store_id})
            .fetchone();
    if (!order) throw OrderNotFoundError("Order not found.");
    // The raw value is kept for the UPDATE's condition, which has to match the column's text
    // exactly; the normalised copy serves the comparisons and messages.
    const Value stored_status = (*order)[0];
    const std::string current = normalised_status(stored_status);

    // A second cancellation ends here, so stock is not given back twice. The request is still
    // recorded, which lets its repeat replay and makes its id conflict with a different move.
    if (current == target) {
        if (spec) request_record::insert(*c, *spec, {order_id, current, current, false, false});
        tx.commit();
        return transition_result(order_id, current, current, false, false, std::nullopt);
    }
    if (!status_transition_allowed(current, target)) {
        throw OrderTransitionError("Cannot change order status from " + current + " to " + target +
                                   ".");
    }
    // The settlement uses this transaction's connection, so it is undone if a later step fails.
    // Its refusal is rethrown with the same text as a transition error, so callers see one kind of
    // error for a move that is not possible.
    if (current == ORDER_STATUS_DELIVERED_PENDING_COLLECTION && target == ORDER_STATUS_COMPLETED) {
        try {
            accounting_repository::settle_order_collection(*c, store_id, order_id);
        } catch (const InvalidValue& refused) {
            throw OrderTransitionError(refused.what());
        }
    }
    bool stock_restored = false;
    if (target == ORDER_STATUS_CANCELLED) {
        restore_stock(*c, store_id, order_id);
        stock_restored = true;
    }
    // Writes only if the status is still the one read above. Otherwise no row matches, and the
    // throw also takes back the stock and settlement changes.
    const std::int64_t written =
        c->execute("UPDATE orders SET status = ? WHERE id = ? AND store_id = ? AND status = ?",
                   {target, order_id, store_id, stored_status})
            .rowcount();
    if (written != 1) {
        throw OrderTransitionError(
            "Order status changed unexpectedly. Please refresh and try again.");
    }
    if (spec) {
        request_record::insert(*c, *spec, {order_id, current, target, stock_restored, true});
    }
    // Without a request id the event gets a system one: for order 12 moving to PREPARING, the
    // prefix followed by "12:PREPARING". With a request id the event carries that id, and this is
    // how the replay branch finds it.
    const std::string event_request_id = request_id ? *request_id
                                                    : std::string(ORDER_STATUS_EVENT_PREFIX) +
                                                          std::to_string(order_id) + ":" + target;
    const std::int64_t event_id =
        fulfillment_repository::record_order_status_event(*c, store_id, order_id,
                                                          {.request_id = event_request_id,
                                                           .old_status = current,
                                                           .new_status = target,
                                                           .actor_type = "MERCHANT",
                                                           .notification_state = "PENDING"});
    tx.commit();
    return transition_result(order_id, current, target, stock_restored, true, event_id);
}

}  // namespace
}  // namespace quilvane::database::orders
