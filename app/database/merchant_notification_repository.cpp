/*
 * Carries a new-order notice from an invite token to a delivery with a recorded outcome. Consuming
 * an invite links a chat as a destination, an order adds a pending event, fan_out_next_event turns
 * that event into a pending delivery for each eligible chat, and claim_next_delivery hands a
 * delivery to a sender as SENDING. The caller then reports through one of the mark functions,
 * which closes the delivery or puts it back in the queue. All shared state is in the database, so
 * concurrent callers are kept apart by row locks and by updates that name the status they expect
 * to find.
 */
#include "app/database/merchant_notification_repository.hpp"

#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/orders.hpp"

namespace quilvane::database::merchant_notification_repository {
namespace {

// The UNIQUE keys carry the protection against duplicates: one destination per store and chat, one
// event per store, type and order, one delivery per event and destination. The ON CONFLICT clauses
// further down name these same column lists, so a key and its statement must change together. The
// statements use IF NOT EXISTS, so the script can also run over a partly built schema.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS merchant_notification_invites (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        created_by_merchant_id INTEGER NOT NULL REFERENCES merchants(id),
        token_hash TEXT NOT NULL UNIQUE,
        destination_type TEXT NOT NULL DEFAULT 'PRIVATE',
        expires_at TEXT NOT NULL,
        consumed_at TEXT,
        revoked_at TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_notification_invites_store
        ON merchant_notification_invites(store_id, expires_at, consumed_at, revoked_at);
    CREATE TABLE IF NOT EXISTS merchant_notification_destinations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        telegram_user_id TEXT NOT NULL,
        telegram_chat_id TEXT NOT NULL,
        display_name TEXT,
        active INTEGER NOT NULL DEFAULT 1,
        activated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        deactivated_at TEXT,
        created_by_merchant_id INTEGER NOT NULL REFERENCES merchants(id),
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, telegram_chat_id)
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_notification_destinations_store
        ON merchant_notification_destinations(store_id, active, activated_at, id);
    CREATE TABLE IF NOT EXISTS merchant_notification_events (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
        event_type TEXT NOT NULL DEFAULT 'ORDER_CREATED',
        status TEXT NOT NULL DEFAULT 'PENDING',
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, event_type, order_id)
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_notification_events_queue
        ON merchant_notification_events(status, created_at, id);
    CREATE INDEX IF NOT EXISTS idx_merchant_notification_events_store
        ON merchant_notification_events(store_id, order_id, id);
    CREATE TABLE IF NOT EXISTS merchant_notification_deliveries (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        event_id INTEGER NOT NULL REFERENCES merchant_notification_events(id) ON DELETE CASCADE,
        destination_id INTEGER NOT NULL
            REFERENCES merchant_notification_destinations(id) ON DELETE CASCADE,
        status TEXT NOT NULL DEFAULT 'PENDING',
        attempts INTEGER NOT NULL DEFAULT 0,
        sending_started_at TEXT,
        sent_at TEXT,
        external_message_id TEXT,
        last_error TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (event_id, destination_id)
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_notification_deliveries_queue
        ON merchant_notification_deliveries(status, created_at, id);
)sql";

// Leaves out store_id, which consume_private_invite adds to its result by hand. The active column
// must stay in the list because destination_of reads it by name.
constexpr std::string_view kDestinationColumns =
    "id, telegram_user_id, telegram_chat_id, display_name, active, activated_at,"
    " deactivated_at, created_at, updated_at";

std::string iso_at(const std::optional<TimePoint>& now) { return iso_utc(now ? *now : now_utc()); }

// The column holds 0 or 1 as an integer, so the copied value is replaced by a real boolean before
// the record goes out.
Record destination_of(const Row& row) {
    Record record = row.to_record();
    record["active"] = row["active"].as_bool();
    return record;
}

// The fallback is used only when the caller gives no code. A given code is trimmed before the cut,
// so blanks around it do not use up the 120 limit.
std::string error_code_of(const std::optional<std::string>& given, std::string_view fallback) {
    std::string code = given ? text::trim(*given) : std::string(fallback);
    return text::cut(code, 120);
}

// Runs one guarded update and tells whether it changed exactly one row. The callers put the id and
// the expected state in the WHERE clause, so a missing row and a row in another state both change
// nothing and give false.
bool mark(std::string_view sql, const Params& params) {
    ensure_merchant_notification_tables();
    Connection c = get_connection();
    const std::int64_t changed = c->execute(sql, params).rowcount();
    c->commit();
    return changed == 1;
}

}  // namespace

void ensure_merchant_notification_tables() {
    merchant_account_repository::ensure_merchant_auth_tables();
    orders::ensure_order_tables();
    // The gate comes after the two other ensures, so those run even when this function may not
    // create anything itself.
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    // Skips the script when the objects are already there. A new table or index has to be added to
    // this list as well as to kSchema; otherwise a database that has the nine listed names returns
    // here and does not get it.
    if (channel_common::schema_objects_present(
            *c, {"merchant_notification_invites", "merchant_notification_destinations",
                 "merchant_notification_events", "merchant_notification_deliveries",
                 "idx_merchant_notification_invites_store",
                 "idx_merchant_notification_destinations_store",
                 "idx_merchant_notification_events_queue", "idx_merchant_notification_events_store",
                 "idx_merchant_notification_deliveries_queue"})) {
        return;
    }
    c->executescript(kSchema);
    c->commit();
}

Record create_private_invite(std::int64_t store_id, std::int64_t merchant_id,
                             std::int64_t ttl_seconds, std::optional<TimePoint> now) {
    if (ttl_seconds < 60 || ttl_seconds > 3600) {
        throw InvalidValue("Invite lifetime is outside the allowed range.");
    }
    // One reading of the clock serves both created_at and expires_at, so they lie exactly
    // ttl_seconds apart; with the default of 900 that is fifteen minutes.
    const TimePoint at = now ? *now : now_utc();
    // 24 bytes encode to 32 characters, and since 24 is a multiple of three no padding is needed.
    const std::string token = base64url_encode(random_bytes(24));
    const std::string expires_at = iso_utc(at + std::chrono::seconds(ttl_seconds));
    ensure_merchant_notification_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // The row gets only the hash, so a lost token cannot be read back from the table and the
    // merchant needs a new invite.
    const std::int64_t id = insert_and_return_id(
        *c,
        "INSERT INTO merchant_notification_invites (store_id, created_by_merchant_id, token_hash,"
        " destination_type, expires_at, created_at) VALUES (?, ?, ?, 'PRIVATE', ?, ?)",
        {store_id, merchant_id, sha256_hex(token), expires_at, iso_utc(at)});
    tx.commit();
    return Record{
        {"id", id}, {"token", token}, {"destination_type", "PRIVATE"}, {"expires_at", expires_at}};
}

std::optional<Record> consume_private_invite(const std::string& raw_token, const InviteUse& use) {
    const std::string token = text::trim(raw_token);
    const std::string user_id = text::trim(use.telegram_user_id);
    // In Telegram a private chat has the same id as its user, while a group has a different one,
    // so comparing the two trimmed ids is enough to tell them apart.
    const std::string chat_id = text::trim(use.telegram_chat_id);
    // Only the opener's own private chat can be linked.
    if (token.empty() || user_id.empty() || chat_id != user_id) return std::nullopt;
    std::optional<std::string> display_name =
        use.display_name ? std::optional(text::cut(text::trim(*use.display_name), 160))
                         : std::nullopt;
    // A name that is blank after trimming is stored as NULL, the same as a name that was not
    // given.
    if (display_name && display_name->empty()) display_name.reset();
    const TimePoint at = use.now ? *use.now : now_utc();
    const std::string now = iso_utc(at);

    ensure_merchant_notification_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // Looks the invite up by the hash of the presented token, the only form that is stored. Used
    // and revoked invites are filtered out here, so the caller cannot tell them from an unknown
    // token.
    std::optional<Row> invite =
        c->execute(
             "SELECT id, store_id, created_by_merchant_id, expires_at"
             " FROM merchant_notification_invites WHERE token_hash = ?"
             " AND destination_type = 'PRIVATE' AND consumed_at IS NULL AND revoked_at IS NULL " +
                 row_lock_clause(),
             {sha256_hex(token)})
            .fetchone();
    if (!invite) return std::nullopt;
    const std::optional<TimePoint> expires = parse_iso((*invite)[3].as_text());
    // An expiry that cannot be parsed counts as expired. The end itself is excluded: an invite
    // made at 12:00:00 for 900 seconds still works at 12:14:59 but not at 12:15:00.
    if (!expires || *expires <= at) return std::nullopt;
    const std::int64_t invite_id = (*invite)[0].as_int(), store_id = (*invite)[1].as_int();
    // Repeats the unused and unrevoked conditions, so if two callers have read the same open
    // invite, the second one changes no row and gets nothing. The invite is marked before the
    // destination is written, and both take effect with the same commit.
    if (c->execute("UPDATE merchant_notification_invites SET consumed_at = ? WHERE id = ?"
                   " AND consumed_at IS NULL AND revoked_at IS NULL",
                   {now, invite_id})
            .rowcount() != 1) {
        return std::nullopt;
    }
    // Linking a chat again revives its old row, which keeps its id, created_at and first
    // created_by_merchant_id. activated_at moves to now even if the chat was still active, so
    // events created before this moment and not yet fanned out will pass it by.
    c->execute(
        "INSERT INTO merchant_notification_destinations (store_id, telegram_user_id,"
        " telegram_chat_id, display_name, active, activated_at, deactivated_at,"
        " created_by_merchant_id, created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, NULL, ?, ?, ?)"
        " ON CONFLICT (store_id, telegram_chat_id) DO UPDATE SET"
        " telegram_user_id = excluded.telegram_user_id, display_name = excluded.display_name,"
        " active = 1, activated_at = excluded.activated_at, deactivated_at = NULL,"
        " updated_at = excluded.updated_at",
        {store_id, user_id, chat_id, display_name, now, (*invite)[2].as_int(), now, now});
    // Read back instead of built from the inputs, because after a conflict the id and created_at
    // are those of the older row. The upsert in this same transaction guarantees that the row is
    // there.
    std::optional<Row> row = c->execute("SELECT " + std::string(kDestinationColumns) +
                                            " FROM merchant_notification_destinations"
                                            " WHERE store_id = ? AND telegram_chat_id = ?",
                                        {store_id, chat_id})
                                 .fetchone();
    tx.commit();
    Record destination = destination_of(*row);
    destination["store_id"] = store_id;
    return destination;
}

Record list_destinations(std::int64_t store_id) {
    ensure_merchant_notification_tables();
    Connection c = get_connection();
    // Starting from an array makes a store without destinations give an empty list.
    Record list = Record::array();
    for (const Row& row : c->execute("SELECT " + std::string(kDestinationColumns) +
                                         " FROM merchant_notification_destinations"
                                         " WHERE store_id = ? ORDER BY active DESC, id",
                                     {store_id})) {
        list.push_back(destination_of(row));
    }
    return list;
}

bool deactivate_destination(std::int64_t store_id, std::int64_t destination_id,
                            std::optional<TimePoint> now) {
    const std::string at = iso_at(now);
    // The row is kept, because deleting it would cascade to its deliveries. Deliveries still
    // PENDING stay so, and claim_next_delivery passes over them while the chat is inactive;
    // linking the chat again makes them claimable. A second call finds active = 0, returns false
    // and leaves the first deactivated_at in place.
    return mark(
        "UPDATE merchant_notification_destinations SET active = 0, deactivated_at = ?,"
        " updated_at = ? WHERE id = ? AND store_id = ? AND active = 1",
        {at, at, destination_id, store_id});
}

// Neither ensures the tables nor commits, so the tables must already exist, and the event lasts
// only if the caller commits the order with it.
void add_order_created_event(DatabaseConnection& c, std::int64_t store_id, std::int64_t order_id,
                             TimePoint now) {
    const std::string at = iso_utc(now);
    c.execute(
        "INSERT INTO merchant_notification_events (store_id, order_id, event_type, status,"
        " created_at, updated_at) VALUES (?, ?, 'ORDER_CREATED', 'PENDING', ?, ?)"
        " ON CONFLICT (store_id, event_type, order_id) DO NOTHING",
        {store_id, order_id, at, at});
}

std::optional<Record> fan_out_next_event() {
    ensure_merchant_notification_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // The id settles the order of events with the same created_at.
    std::optional<Row> event = c->execute(
                                    "SELECT id, store_id, order_id, event_type, created_at"
                                    " FROM merchant_notification_events WHERE status = 'PENDING'"
                                    " ORDER BY created_at, id LIMIT 1 " +
                                        row_lock_clause(true),
                                    {})
                                   .fetchone();
    if (!event) return std::nullopt;
    const std::int64_t event_id = (*event)[0].as_int();
    const std::optional<TimePoint> created = parse_iso((*event)[4].as_text());
    // Recipients are those active at the order's creation, compared as times
    // (ISO texts with and without a fraction do not sort in time order).
    for (const Row& destination :
         c->execute("SELECT id, activated_at FROM merchant_notification_destinations"
                    " WHERE store_id = ? AND active = 1 ORDER BY id",
                    {(*event)[1].as_int()})) {
        const std::optional<TimePoint> activated = parse_iso(destination[1].as_text());
        // A chat activated at the very moment of the event is included: for an event at 10:00:00,
        // activation at 10:00:00 counts and at 10:00:01 does not. A time that cannot be parsed
        // excludes the chat, and an unreadable event time excludes all of them.
        if (!created || !activated || *activated > *created) continue;
        // Status and attempts are left to the column defaults, so a new delivery starts as PENDING
        // with 0 attempts.
        c->execute(
            "INSERT INTO merchant_notification_deliveries (event_id, destination_id)"
            " VALUES (?, ?) ON CONFLICT (event_id, destination_id) DO NOTHING",
            {event_id, destination[0].as_int()});
    }
    // Counted from the table and not in the loop, so deliveries that already existed and were
    // skipped by the conflict clause are included.
    const std::int64_t deliveries =
        c->execute("SELECT COUNT(*) FROM merchant_notification_deliveries WHERE event_id = ?",
                   {event_id})
            .fetchone()
            ->
            operator[](0)
            .as_int();
    // An event without recipients is completed too; otherwise it would stay the oldest pending one
    // and be picked again on each call. The status changes in the same transaction as the inserts,
    // so an event is not marked complete without its deliveries.
    c->execute("UPDATE merchant_notification_events SET status = 'FANOUT_COMPLETE', updated_at = " +
                   std::string(orders::database_now_sql(*c)) +
                   " WHERE id = ? AND status = 'PENDING'",
               {event_id});
    tx.commit();
    Record fan_out = event->to_record();
    fan_out["delivery_count"] = deliveries;
    return fan_out;
}

std::optional<Record> claim_next_delivery() {
    ensure_merchant_notification_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // The join on active is checked at claim time, so a chat switched off after the fan-out gets
    // no further messages from the queue.
    std::optional<Row> row =
        c->execute(
             "SELECT d.id, d.event_id, d.destination_id, d.attempts, t.telegram_chat_id,"
             " e.store_id, e.order_id FROM merchant_notification_deliveries d"
             " JOIN merchant_notification_destinations t ON t.id = d.destination_id"
             " JOIN merchant_notification_events e ON e.id = d.event_id"
             " WHERE d.status = 'PENDING' AND t.active = 1 ORDER BY d.created_at, d.id LIMIT 1 " +
                 row_lock_clause(true),
             {})
            .fetchone();
    if (!row) return std::nullopt;
    // This is an SQL expression chosen for the connection, not a time value, which is why it is
    // spliced into the statement and not bound as a parameter.
    const std::string now(orders::database_now_sql(*c));
    // The attempt is counted when the claim is made, so it counts whatever the outcome. A claimed
    // row is no longer PENDING and leaves SENDING only through the mark functions, so each claim
    // needs one of them afterwards.
    if (c->execute("UPDATE merchant_notification_deliveries SET status = 'SENDING',"
                   " attempts = attempts + 1, sending_started_at = " +
                       now + ", updated_at = " + now + " WHERE id = ? AND status = 'PENDING'",
                   {(*row)[0].as_int()})
            .rowcount() != 1) {
        return std::nullopt;
    }
    tx.commit();
    Record claim = row->to_record();
    // The row was read before the update and still holds the old count: a first claim reads 0 and
    // returns 1.
    claim["attempts"] = (*row)[3].as_int() + 1;
    return claim;
}

bool mark_delivery_sent(std::int64_t delivery_id, const std::string& external_message_id) {
    const std::string id = text::trim(external_message_id);
    ensure_merchant_notification_tables();
    // This connection serves only to pick the time expression. It is released before mark opens
    // its own, so the two are not held together.
    Connection probe = get_connection();
    const std::string now(orders::database_now_sql(*probe));
    probe.reset();
    // Clears the error left by an earlier failed attempt. A blank message id is stored as NULL and
    // does not stop the delivery from being marked SENT.
    return mark(
        "UPDATE merchant_notification_deliveries SET status = 'SENT',"
        " external_message_id = ?, sent_at = " +
            now + ", last_error = NULL, updated_at = " + now +
            " WHERE id = ? AND status = 'SENDING'",
        {id.empty() ? Value() : Value(id), delivery_id});
}

// With retry the row becomes PENDING again and keeps its attempts and created_at, so it returns to
// its old place ahead of newer deliveries and can be claimed at once. No limit on attempts is
// applied here; the caller decides by passing retry, for instance from the attempts value in the
// claim. Without retry FAILED is final, since claims take PENDING rows only.
bool mark_delivery_failed(std::int64_t delivery_id, bool retry,
                          const std::optional<std::string>& error_code) {
    ensure_merchant_notification_tables();
    Connection probe = get_connection();
    const std::string now(orders::database_now_sql(*probe));
    probe.reset();
    return mark(
        "UPDATE merchant_notification_deliveries SET status = ?, last_error = ?,"
        " sending_started_at = NULL, updated_at = " +
            now + " WHERE id = ? AND status = 'SENDING'",
        {retry ? "PENDING" : "FAILED", error_code_of(error_code, "delivery_failed"), delivery_id});
}

// For a send that may or may not have reached the chat. The state is not PENDING, so the delivery
// is not claimed again and cannot produce a second message. Unlike a failure, it keeps
// sending_started_at.
bool mark_delivery_unknown(std::int64_t delivery_id, const std::optional<std::string>& error_code) {
    ensure_merchant_notification_tables();
    Connection probe = get_connection();
    const std::string now(orders::database_now_sql(*probe));
    probe.reset();
    return mark(
        "UPDATE merchant_notification_deliveries SET status = 'DELIVERY_UNKNOWN',"
        " last_error = ?, updated_at = " +
            now + " WHERE id = ? AND status = 'SENDING'",
        {error_code_of(error_code, "delivery_outcome_unknown"), delivery_id});
}

std::optional<Record> get_order_notification_snapshot(std::int64_t store_id,
                                                      std::int64_t order_id) {
    ensure_merchant_notification_tables();
    Connection c = get_connection();
    // The store is part of the lookup, so an order of another store looks the same as one that
    // does not exist.
    std::optional<Row> order =
        c->execute(
             "SELECT id, customer_name, phone, address, currency, total, status, created_at"
             " FROM orders WHERE id = ? AND store_id = ?",
             {order_id, store_id})
            .fetchone();
    if (!order) return std::nullopt;
    Record snapshot = std::move(*order).to_record();
    // The order id alone is enough here, because the query above has already tied the order to the
    // store.
    snapshot["items"] = c->execute(
                             "SELECT product_name, color, size, quantity, unit_price, line_total"
                             " FROM order_items WHERE order_id = ? ORDER BY id",
                             {order_id})
                            .to_records();
    return snapshot;
}

}  // namespace quilvane::database::merchant_notification_repository
