/*
 * Turns a cart into a confirmed order within one transaction and reads such orders back.
 * create_order checks the cart and the calling thread's request scope, hashes the request when it
 * has an event id and ensures the tables; then, on one connection, it tests attribution, looks for
 * an earlier order, takes stock and writes the order with its financials, lines, event and notice
 * before a single commit. The hash stored with the order later tells a repeat from a different
 * order under the same event id. creation_result shapes both replays and
 * get_order_by_source_event, while get_customer_order builds a wider record from joined tables.
 */
#include "app/database/order_creation.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/common/canonical_json.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"
#include "app/database/accounting_costs.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/merchant_notification_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/request_record.hpp"
#include "app/sales/request_context.hpp"

namespace quilvane::database::orders {
namespace {

namespace context = sales::request_context;

// An id made only of spaces counts as absent, so callers have one case to test; create_order uses
// this to move on to the request scope's id.
std::optional<std::string> trimmed_id(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string id = text::trim(*value);
    if (id.empty()) return std::nullopt;
    return id;
}

// The context's source record id; nothing when it is no whole number.
std::optional<std::int64_t> source_record_id(const Record& source) {
    // A malformed id becomes nothing instead of an exception: the digest then holds null for it,
    // and check_attribution refuses the order with its own message.
    try {
        return accounting_repository::whole_number(source.value("source_record_id", Record()));
    } catch (const InvalidValue&) {
        return std::nullopt;
    }
}

// No source hashes as null rather than as an object of nulls, so an unattributed order and an
// attributed one with the same cart get different digests.
Record creation_digest_source(const std::optional<Record>& source) {
    if (!source) return nullptr;
    const std::optional<std::int64_t> id = source_record_id(*source);
    return Record{{"channel_source_id", id ? Record(*id) : Record(nullptr)},
                  {"channel", source->value("channel", Record())},
                  {"channel_account_id", source->value("channel_account_id", Record())},
                  {"source_type", source->value("source_type", Record())},
                  {"source_id", source->value("source_id", Record())}};
}

// Covers what makes two requests the same order. Product name, color and size are left out, so
// renaming a product between attempts still replays, while a changed unit price or address counts
// as a different order. Adding or dropping a field here changes the digest, and repeats of orders
// already stored would then be refused as collisions.
std::string creation_digest(const std::string& session_id, const Customer& customer,
                            const std::string& currency, const std::vector<CartLine>& cart,
                            const std::optional<Record>& source) {
    // Sorting makes the digest independent of cart order: variants 7, 3 and variants 3, 7 hash
    // alike. Lines are not merged, so one line of quantity 2 differs from two lines of quantity 1.
    // Pointers are sorted so that the caller's cart keeps its order.
    std::vector<const CartLine*> lines;
    for (const CartLine& line : cart) lines.push_back(&line);
    std::sort(lines.begin(), lines.end(), [](const CartLine* a, const CartLine* b) {
        return std::tie(a->variant_id, a->product_id, a->sku) <
               std::tie(b->variant_id, b->product_id, b->sku);
    });
    Record items = Record::array();
    for (const CartLine* line : lines) {
        items.push_back(Record{{"product_id", line->product_id},
                               {"variant_id", line->variant_id},
                               {"sku", line->sku},
                               {"quantity", line->quantity},
                               {"unit_price", line->unit_price}});
    }
    return payload_digest(
        Record{
            {"session_id", session_id},
            {"customer",
             {{"name", customer.name}, {"phone", customer.phone}, {"address", customer.address}}},
            {"currency", currency},
            {"items", std::move(items)},
            {"source", creation_digest_source(source)}},
        JsonEscape::Unicode);
}

// Needs a row whose channel_source_id is not null, which creation_result tests before calling.
Record attribution_of(const Row& row) {
    return Record{{"channel_source_id", row["channel_source_id"].as_int()},
                  {"channel", row["channel"].to_record_value()},
                  {"channel_account_id", row["channel_account_id"].to_record_value()},
                  {"source_type", row["source_type"].to_record_value()},
                  {"source_id", row["source_id"].to_record_value()}};
}

// Reports created as false because both callers pass an order that was already stored. The amounts
// come from that row, not from the repeated request.
Record creation_result(const Row& row) {
    Record result{{"order_id", row["id"].as_int()},
                  {"total", row["total"].as_double()},
                  {"currency", row["currency"].as_text()},
                  {"status", row["status"].as_text()},
                  {"created", false}};
    if (!row["channel_source_id"].is_null()) result["source_attribution"] = attribution_of(row);
    return result;
}

// Must list each column that creation_result and attribution_of read by name. source_payload_hash
// is here for create_order's replay test and does not reach the result.
constexpr std::string_view kResultColumns =
    "id, total, currency, status, source_payload_hash, channel_source_id, channel,"
    " channel_account_id, source_type, source_id";

// Runs within create_order's transaction and ahead of the replay lookup, so a repeat has to pass
// it as well.
void check_attribution(DatabaseConnection& c, std::int64_t store_id, const Record& source,
                       const std::vector<CartLine>& cart) {
    const std::optional<std::int64_t> id = source_record_id(source);
    // The test on id comes first, so *id is read only when there is one. The account is matched by
    // its provider id, or by its external id when the provider id is null or empty: provider ''
    // with external 'A7' matches 'A7', while provider 'P1' with external 'A7' matches only 'P1'.
    const bool trusted =
        id && c.execute(
                   "SELECT s.id FROM channel_sources s"
                   " JOIN channel_accounts a ON a.id = s.channel_account_record_id"
                   " WHERE s.id = ? AND s.store_id = ? AND s.active = 1 AND a.active = 1"
                   " AND a.channel = ?"
                   " AND COALESCE(NULLIF(a.provider_account_id, ''), a.external_account_id) = ?"
                   " AND s.source_type = ? AND s.external_source_id = ? " +
                       row_lock_clause(),
                   {*id, store_id, loose::text_at(source, "channel"),
                    loose::text_at(source, "channel_account_id"),
                    loose::text_at(source, "source_type"), loose::text_at(source, "source_id")})
                  .fetchone();
    if (!trusted) throw Error("Order source attribution is no longer valid.");
    // One product that is unmapped, inactive or of another store refuses the whole order. *id is
    // set here because an absent id has already thrown.
    for (const CartLine& line : cart) {
        if (!c.execute(
                  "SELECT 1 FROM channel_source_products m JOIN products p ON p.id = m.product_id"
                  " WHERE m.source_id = ? AND m.product_id = ? AND p.store_id = ?"
                  " AND p.active = 1",
                  {*id, line.product_id, store_id})
                 .fetchone()) {
            throw Error("Order contains a product outside its source mapping.");
        }
    }
}

}  // namespace

Record create_order(std::int64_t store_id, const std::string& session_id, const Customer& customer,
                    const std::vector<CartLine>& cart, const std::string& currency,
                    const std::optional<std::string>& given_event_id) {
    if (cart.empty()) throw Error("Cannot create an empty order.");
    // The quantity test also guards the stock update below: with -2, "stock >= -2" would hold and
    // "stock - -2" would add two pieces. isfinite catches NaN, which the comparison with 0 would
    // let through. A price of 0 is accepted.
    for (const CartLine& line : cart) {
        if (line.quantity < 1) throw Error("Order quantity must be at least 1.");
        if (!std::isfinite(line.unit_price) || line.unit_price < 0) {
            throw Error("Order unit price must be a finite amount of 0 or more.");
        }
    }
    // The caller's id wins and a blank one falls back to the request scope. With neither, there is
    // no digest and no replay lookup, so each call makes a new order.
    std::optional<std::string> event_id = trimmed_id(given_event_id);
    if (!event_id) event_id = trimmed_id(context::get_current_request_id());
    const std::optional<Record> source = context::get_current_source_context();
    // A context without a status reads as null here and is refused too.
    if (source && source->value("status", Record()) != "RESOLVED") {
        throw Error("Order source context is not resolved.");
    }
    const std::optional<std::string> digest =
        event_id ? std::optional(creation_digest(session_id, customer, currency, cart, source))
                 : std::nullopt;
    // Goods only: 2 at 150 and 1 at 80 give 380. The delivery charge is worked out from this sum
    // and stored apart, in order_financials, so neither orders.total nor the returned total
    // includes it.
    double total = 0;
    for (const CartLine& line : cart) total += static_cast<double>(line.quantity) * line.unit_price;

    // ensure_order_tables opens its own connection and may alter the schema, so the ensures run
    // before this call's transaction holds any locks.
    ensure_order_tables();
    accounting_repository::ensure_accounting_tables();
    const double delivery_charge =
        accounting_repository::policy_shipping_charge(store_id, total, currency);
    fulfillment_repository::ensure_fulfillment_tables();
    merchant_notification_repository::ensure_merchant_notification_tables();

    // tx is declared after the connection and therefore destroyed first, so a throw rolls back
    // while the connection still exists.
    Connection c = get_connection();
    Transaction tx(*c);
    if (source) check_attribution(*c, store_id, *source, cart);
    if (event_id) {
        // Two first creations of one source event queue here; the second replays.
        request_record::lock_key(*c, request_lock_key("order_source_event", store_id, *event_id));
        // Must follow the lock: a lookup made before it could miss an order that the other call is
        // about to commit.
        if (std::optional<Row> earlier =
                c->execute("SELECT " + std::string(kResultColumns) +
                               " FROM orders WHERE store_id = ? AND source_event_id = ? " +
                               row_lock_clause(),
                           {store_id, *event_id})
                    .fetchone()) {
            // digest is set whenever event_id is, so an order stored without a hash does not match
            // and is refused as a collision.
            if ((*earlier)["source_payload_hash"].optional_text() != digest) {
                throw Error(
                    "Order idempotency collision: the same source event attempted a different "
                    "order.");
            }
            // Returning here, before the stock loop, is what keeps a replay from taking stock a
            // second time.
            tx.commit();
            return creation_result(*earlier);
        }
    }
    // Test and deduction are one statement, so two orders cannot both take the last pieces: with
    // stock 3 and two orders of 2, the first leaves 1 and the second matches no row. A variant
    // that appears on two lines is deducted line by line.
    for (const CartLine& line : cart) {
        // The variant must be the line's product's, so a mismatched pair cannot
        // skip the stock rule or the source mapping.
        const std::int64_t taken =
            c->execute(
                 "UPDATE product_variants SET stock = stock - ? WHERE id = ? AND product_id = ?"
                 " AND product_id IN (SELECT id FROM products WHERE store_id = ?) AND stock >= ?",
                 {line.quantity, line.variant_id, line.product_id, store_id, line.quantity})
                .rowcount();
        // A zero count also means an unknown variant or one outside this store; these share the
        // stock message. The throw undoes what earlier lines took.
        if (taken != 1) {
            throw Error("Not enough stock for " + line.product_name + " " + line.size.value_or("") +
                        ".");
        }
    }
    // A source context passed the attribution check, so its record id is a whole number.
    const Value channel_source = source ? Value(source_record_id(*source)) : Value();
    // Without a source all five source columns are stored as null, and a null channel_source_id is
    // what makes creation_result leave the attribution out.
    const auto attribution = [&](const char* key) -> Value {
        return source ? Value(loose::text_at(*source, key)) : Value();
    };
    // The status is a literal here but ORDER_STATUS_CONFIRMED in the event and the result, so a
    // change has to cover both.
    const std::int64_t order_id = insert_and_return_id(
        *c,
        "INSERT INTO orders (store_id, session_id, customer_name, phone, address, currency, total,"
        " status, source_event_id, source_payload_hash, channel_source_id, channel,"
        " channel_account_id, source_type, source_id)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, 'CONFIRMED', ?, ?, ?, ?, ?, ?, ?)",
        {store_id, session_id, customer.name, customer.phone, customer.address, currency, total,
         event_id, digest, channel_source, attribution("channel"),
         attribution("channel_account_id"), attribution("source_type"), attribution("source_id")});
    c->execute(
        "INSERT INTO order_financials (order_id, store_id, payment_status, shipping_income)"
        " VALUES (?, ?, 'UNPAID', ?)",
        {order_id, store_id, delivery_charge});
    // The cost is copied into the line, so a later change of the variant's cost leaves this order
    // alone. The row is there to fetch because the stock update has just matched it. An unknown
    // cost keeps unit_cost and line_cost null rather than 0; with cost 40, price 100 and quantity
    // 3, line_total is 300 and line_cost 120.
    for (const CartLine& line : cart) {
        const std::optional<double> unit_cost =
            c->execute("SELECT cost_price FROM product_variants WHERE id = ?", {line.variant_id})
                .fetchone()
                ->
                operator[](0)
                .optional_double();
        const double quantity = static_cast<double>(line.quantity);
        c->execute(
            "INSERT INTO order_items (order_id, product_id, variant_id, product_name, sku, color,"
            " size, quantity, unit_price, line_total, unit_cost, line_cost)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {order_id, line.product_id, line.variant_id, line.product_name, line.sku, line.color,
             line.size, line.quantity, line.unit_price, quantity * line.unit_price, unit_cost,
             unit_cost ? std::optional(*unit_cost * quantity) : std::nullopt});
    }
    // Written on this connection so that the event and the order commit together. Status moves
    // refuse request ids with this prefix, so a merchant's id cannot clash with it.
    fulfillment_repository::record_order_status_event(
        *c, store_id, order_id,
        {.request_id = std::string(ORDER_CREATED_EVENT_PREFIX) + std::to_string(order_id),
         .new_status = std::string(ORDER_STATUS_CONFIRMED),
         .actor_type = "CUSTOMER",
         .notification_state = "SKIPPED"});
    merchant_notification_repository::add_order_created_event(*c, store_id, order_id, now_utc());
    tx.commit();

    // Has the same keys as creation_result; keep the two in step so that a first answer and its
    // replay differ only in created.
    Record result{{"order_id", order_id},
                  {"total", total},
                  {"currency", currency},
                  {"status", ORDER_STATUS_CONFIRMED},
                  {"created", true}};
    if (source) {
        result["source_attribution"] =
            Record{{"channel_source_id", channel_source.as_int()},
                   {"channel", loose::text_at(*source, "channel")},
                   {"channel_account_id", loose::text_at(*source, "channel_account_id")},
                   {"source_type", loose::text_at(*source, "source_type")},
                   {"source_id", loose::text_at(*source, "source_id")}};
    }
    return result;
}

// Goes by the id alone: there is no digest comparison and no fallback to the request scope, unlike
// create_order.
std::optional<Record> get_order_by_source_event(std::int64_t store_id,
                                                const std::optional<std::string>& source_event_id) {
    ensure_order_tables();
    const std::optional<std::string> event_id = trimmed_id(source_event_id);
    if (!event_id) return std::nullopt;
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT " + std::string(kResultColumns) +
                       " FROM orders WHERE store_id = ? AND source_event_id = ?",
                   {store_id, *event_id})
            .fetchone();
    if (!row) return std::nullopt;
    return creation_result(*row);
}

// The session filter stays in force when order_id is given, so an order of another conversation is
// not found even by its right id.
std::optional<Record> get_customer_order(std::int64_t store_id,
                                         const std::optional<std::string>& session_id,
                                         std::optional<std::int64_t> order_id) {
    ensure_order_tables();
    fulfillment_repository::ensure_fulfillment_tables();
    accounting_repository::ensure_accounting_tables();
    const std::string session = text::trim(session_id.value_or(""));
    if (session.empty()) return std::nullopt;
    Connection c = get_connection();
    // Values bind by position; the optional order id goes last because its condition is appended
    // to the end of the WHERE clause.
    Params params{store_id, session};
    std::string filter;
    if (order_id) {
        filter = " AND o.id = ?";
        params.emplace_back(*order_id);
    }
    // Left joins keep an order that has no fulfillment, agent, invoice or financials row yet; the
    // money columns then read as 0 and the payment as UNPAID.
    std::optional<Row> row =
        c->execute(
             "SELECT o.id, o.customer_name, o.phone, o.address, o.total, o.currency, o.status,"
             " o.created_at, f.delivery_agent_id, a.name AS delivery_agent_name, f.carrier_name,"
             " f.tracking_number, f.tracking_url, f.estimated_delivery_on, i.invoice_number,"
             " COALESCE(m.discount_amount, 0) AS discount_amount,"
             " COALESCE(m.shipping_income, 0) AS shipping_income,"
             " COALESCE(m.tax_amount, 0) AS tax_amount, COALESCE(m.paid_amount, 0) AS paid_amount,"
             " COALESCE(m.payment_status, 'UNPAID') AS payment_status"
             " FROM orders o"
             " LEFT JOIN order_fulfillments f ON f.order_id = o.id AND f.store_id = o.store_id"
             " LEFT JOIN delivery_agents a ON a.id = f.delivery_agent_id AND a.store_id = "
             "o.store_id"
             " LEFT JOIN invoices i ON i.order_id = o.id AND i.store_id = o.store_id"
             " LEFT JOIN order_financials m ON m.order_id = o.id AND m.store_id = o.store_id"
             " WHERE o.store_id = ? AND o.session_id = ?" +
                 filter + " ORDER BY o.id DESC LIMIT 1",
             params)
            .fetchone();
    if (!row) return std::nullopt;
    Record record = std::move(*row).to_record();
    // The 0 from COALESCE may arrive as an integer. Reading it as double gives the four amounts
    // one number type, and adding 0.0 turns -0.0 into 0.0.
    for (const char* amount : {"discount_amount", "shipping_income", "tax_amount", "paid_amount"}) {
        record[amount] = record[amount].get<double>() + 0.0;
    }
    // Filtering by order id is enough because the store and session were matched above. unit_cost
    // and line_cost are left out, so the customer's record does not show the merchant's costs.
    record["items"] = c->execute(
                           "SELECT product_name, sku, color, size, quantity, unit_price, line_total"
                           " FROM order_items WHERE order_id = ? ORDER BY id",
                           {record["id"].get<std::int64_t>()})
                          .to_records();
    return record;
}

}  // namespace quilvane::database::orders
