/*
 * Keeps delivery agents, one shipment per order, and a log of order status events, all scoped by
 * store. A shipment save cleans and checks its input, hashes the cleaned payload and hands
 * apply_once two callbacks: one decodes a stored result, the other writes the shipment and returns
 * the result to store. Status events are keyed by request id and are written on the caller's
 * connection, while the other operations open their own. The public operations run the table
 * ensure first, except record_order_status_event, whose caller must have done so.
 */
#include "app/database/fulfillment_repository.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "app/common/canonical_json.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/orders.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::fulfillment_repository {
namespace {

// The keys carry rules the statements below rely on: order_id as primary key allows one shipment
// per order, and UNIQUE (store_id, request_id) allows one event per request. Both are ON CONFLICT
// targets, so dropping either would make its insert fail. Deleting an agent clears it from
// shipments and does not delete them.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS delivery_agents (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        name TEXT NOT NULL,
        phone TEXT,
        email TEXT,
        active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS order_fulfillments (
        order_id INTEGER PRIMARY KEY REFERENCES orders(id) ON DELETE CASCADE,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        delivery_agent_id INTEGER REFERENCES delivery_agents(id) ON DELETE SET NULL,
        carrier_name TEXT,
        tracking_number TEXT,
        tracking_url TEXT,
        estimated_delivery_on TEXT,
        notes TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS fulfillment_mutation_requests (
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
        payload_hash TEXT NOT NULL,
        result_json TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        PRIMARY KEY (store_id, request_id)
    );
    CREATE TABLE IF NOT EXISTS order_status_events (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        old_status TEXT,
        new_status TEXT NOT NULL,
        actor_type TEXT NOT NULL DEFAULT 'MERCHANT',
        outbound_message_id INTEGER REFERENCES outbound_messages(id) ON DELETE SET NULL,
        notification_state TEXT NOT NULL DEFAULT 'PENDING',
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, request_id)
    );
    CREATE INDEX IF NOT EXISTS idx_delivery_agents_store_active
        ON delivery_agents(store_id, active, id);
    CREATE INDEX IF NOT EXISTS idx_order_fulfillments_store
        ON order_fulfillments(store_id, order_id);
    CREATE INDEX IF NOT EXISTS idx_order_status_events_order
        ON order_status_events(store_id, order_id, id);
    CREATE INDEX IF NOT EXISTS idx_order_status_events_notification
        ON order_status_events(notification_state, id);
)sql";

// These names match the columns of the query in read_shipment, in the same order. The empty view
// and the decoding of stored results use this list too, so a new shipment field has to be added in
// all these places.
const std::initializer_list<std::string_view> kShipmentKeys = {
    "delivery_agent_id", "delivery_agent_name",   "carrier_name", "tracking_number",
    "tracking_url",      "estimated_delivery_on", "notes",        "updated_at"};

// The field rule: trimmed text, "<name> is required." when required and empty,
// "<name> is too long." beyond the limit in code points, empty optional as none.
std::optional<std::string> field(const std::optional<std::string>& value, std::string_view name,
                                 std::size_t limit, bool required = false) {
    // Trimming comes before the length test, so spaces around a value do not count towards the
    // limit.
    std::string trimmed = text::trim(value.value_or(""));
    if (trimmed.empty()) {
        // A missing value and one of only spaces are treated alike: an error when required,
        // otherwise none, which is stored as null.
        if (required) throw InvalidValue(std::string(name) + " is required.");
        return std::nullopt;
    }
    if (text::length(trimmed) > limit) throw InvalidValue(std::string(name) + " is too long.");
    return trimmed;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes above 127 can be.
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// http or https (any case) with a non-empty host between "//" and the path.
bool valid_tracking_url(std::string_view url) {
    // The scheme is whatever stands before the first colon, so text without a colon is refused at
    // once.
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = lower_ascii(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    // The authority ends at the first slash, question mark or hash; with none of them, substr
    // takes the rest of the text.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Drops user information before the host. The last '@' is the divider, so an earlier one
    // counts as part of the user information.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // A bracketed IPv6 host contains colons itself, so it is taken out whole before the port rule
    // could cut it. A missing closing bracket is refused.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
    } else if (const std::size_t port = host.rfind(':'); port != std::string_view::npos) {
        // "host:80" becomes "host", while ":80" becomes empty and is refused below.
        host = host.substr(0, port);
    }
    return !host.empty();
}

// A calendar date in the form YYYY-MM-DD (year 0001 to 9999).
bool valid_iso_date(std::string_view s) {
    // The length and dash tests come first, so the fixed positions read below are in range.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    // Reads n digits from a position: for "2024-02-29", number(5, 2) gives 0 * 10 + 2 = 2. The
    // digit test above must have passed.
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years but 1900 is not, so "2024-02-29" is accepted and "1900-02-29"
    // is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= last;
}

// Accepts an agent id as null, text, integer or whole float, and gives none for null or blank
// text, which means no agent. Anything else reaches the throw at the end.
std::optional<std::int64_t> clean_agent_id(const Record& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) {
        const std::string trimmed = text::trim(value.get<std::string>());
        if (trimmed.empty()) return std::nullopt;
        std::int64_t parsed = 0;
        auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed);
        // The whole text must be consumed: " 42 " gives 42 after trimming, but "42a", "4.2" and a
        // number too large for 64 bits fall through to the error.
        if (ec == std::errc() && end == trimmed.data() + trimmed.size()) return parsed;
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 becomes 3 and 3.5 is refused. The bound lies below 2 to the 53rd, where a double
        // still holds every whole number exactly, and it keeps the cast in range.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15) {
            return static_cast<std::int64_t>(d);
        }
    }
    throw InvalidValue("delivery_agent_id must be a whole number.");
}

Record json_or_null(const std::optional<std::string>& v) {
    return v ? Record(*v) : Record(nullptr);
}

Record agent_record(const Row& row) {
    return Record{{"id", row["id"].as_int()},
                  {"name", row["name"].as_text()},
                  {"phone", json_or_null(row["phone"].optional_text())},
                  {"email", json_or_null(row["email"].optional_text())},
                  {"active", row["active"].as_bool()},
                  {"created_at", row["created_at"].as_text()},
                  {"updated_at", row["updated_at"].as_text()}};
}

// Gives an order without a shipment the same keys as a saved one, each null, so readers need no
// special case.
Record empty_shipment() {
    Record view = Record::object();
    for (std::string_view key : kShipmentKeys) view[std::string(key)] = nullptr;
    return view;
}

// The left join keeps a shipment that has no agent and gives it a null agent name. Matching the
// store in the join also keeps another store's agent name out of the view.
std::optional<Record> read_shipment(DatabaseConnection& c, std::int64_t store_id,
                                    std::int64_t order_id) {
    std::optional<Row> row =
        c.execute(
             "SELECT f.delivery_agent_id, a.name AS delivery_agent_name, f.carrier_name,"
             " f.tracking_number, f.tracking_url, f.estimated_delivery_on, f.notes, f.updated_at"
             " FROM order_fulfillments f"
             " LEFT JOIN delivery_agents a ON a.id = f.delivery_agent_id AND a.store_id = "
             "f.store_id"
             " WHERE f.order_id = ? AND f.store_id = ?",
             {order_id, store_id})
            .fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

// Tests id and store together, so an order of another store looks the same as one that does not
// exist. With lock set, the row stays locked on PostgreSQL until the transaction ends; on SQLite
// the clause is empty.
bool order_in_store(DatabaseConnection& c, std::int64_t store_id, std::int64_t order_id,
                    bool lock = false) {
    return c
        .execute("SELECT id FROM orders WHERE id = ? AND store_id = ? " +
                     (lock ? row_lock_clause() : std::string()),
                 {order_id, store_id})
        .fetchone()
        .has_value();
}

// Replaces the order's shipment row and answers its view (inside the save's transaction).
Record write_shipment(DatabaseConnection& c, std::int64_t store_id, std::int64_t order_id,
                      std::optional<std::int64_t> agent_id, const Record& payload) {
    // Turns an absent or null payload field into SQL null and other values into text.
    auto text_of = [&](const char* key) {
        const Record* value = checked::find(payload, key);
        return value == nullptr || value->is_null() ? Value() : Value(checked::text(payload, key));
    };
    const Value carrier_name = text_of("carrier_name"),
                tracking_number = text_of("tracking_number"),
                tracking_url = text_of("tracking_url"),
                estimated = text_of("estimated_delivery_on"), notes = text_of("notes");
    // The lock comes before the agent check and the write, so saves for the same order on
    // PostgreSQL run one after another.
    if (!order_in_store(c, store_id, order_id, true)) throw NotFound("Order is not available.");
    // The agent is checked in the same transaction as the write. No agent is allowed and clears an
    // earlier assignment.
    if (agent_id) {
        const bool active_here =
            c.execute("SELECT id FROM delivery_agents WHERE id = ? AND store_id = ? AND active = 1",
                      {*agent_id, store_id})
                .fetchone()
                .has_value();
        if (!active_here)
            throw InvalidValue("Selected delivery agent is not active for this store.");
    }
    // This is an SQL expression, not a value, so it is joined into the statement text; bound as a
    // parameter it would be stored as plain text.
    const std::string now(orders::database_now_sql(c));
    // The update replaces the shipment fields as a whole: a save without carrier_name sets a
    // stored carrier to null. created_at is left out of the update list and so keeps the time of
    // the first save, while a first insert takes both timestamps from the column defaults.
    c.execute(
        "INSERT INTO order_fulfillments (order_id, store_id, delivery_agent_id, carrier_name,"
        " tracking_number, tracking_url, estimated_delivery_on, notes)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (order_id) DO UPDATE SET delivery_agent_id = excluded.delivery_agent_id,"
        " carrier_name = excluded.carrier_name, tracking_number = excluded.tracking_number,"
        " tracking_url = excluded.tracking_url,"
        " estimated_delivery_on = excluded.estimated_delivery_on, notes = excluded.notes,"
        " updated_at = " +
            now,
        {order_id, store_id, agent_id, carrier_name, tracking_number, tracking_url, estimated,
         notes});
    // Read back to pick up the agent's name from the join and the timestamp the database set.
    return *read_shipment(c, store_id, order_id);
}

}  // namespace

void ensure_fulfillment_tables() {
    // The event table's keys name orders and outbound_messages; on SQLite a
    // foreign key to a missing table fails every write to the events.
    orders::ensure_order_tables();
    outbound_message_repository::ensure_outbound_message_tables();
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    // The early return needs every table and index by name. An object added to kSchema must be
    // listed here too, or a database that already has the others would never get it.
    if (channel_common::schema_objects_present(
            *c, {"delivery_agents", "order_fulfillments", "fulfillment_mutation_requests",
                 "order_status_events", "idx_delivery_agents_store_active",
                 "idx_order_fulfillments_store", "idx_order_status_events_order",
                 "idx_order_status_events_notification"})) {
        return;
    }
    // Scripts run on SQLite only, so this has to stay behind the gate test above.
    c->executescript(kSchema);
    c->commit();
}

Record list_delivery_agents(std::int64_t store_id, bool include_inactive) {
    ensure_fulfillment_tables();
    Connection c = get_connection();
    // The id order matters even though the rows are sorted again: the stable sort keeps it for
    // agents with the same state and name.
    std::vector<Row> rows =
        c->execute(
             "SELECT id, name, phone, email, active, created_at, updated_at"
             " FROM delivery_agents WHERE store_id = ?" +
                 std::string(include_inactive ? "" : " AND active = 1") + " ORDER BY id",
             {store_id})
            .fetchall();
    // Byte order of names, the same on both backends whatever the server's collation.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // Active agents come first, then names by byte value, so "Zed" sorts before "adam" because
        // 'Z' is 90 and 'a' is 97.
        const bool a_active = a["active"].as_bool(), b_active = b["active"].as_bool();
        if (a_active != b_active) return a_active;
        return a["name"].as_text() < b["name"].as_text();
    });
    Record agents = Record::array();
    for (const Row& row : rows) agents.push_back(agent_record(row));
    return agents;
}

Record create_delivery_agent(std::int64_t store_id, const std::optional<std::string>& name,
                             const std::optional<std::string>& phone,
                             const std::optional<std::string>& email) {
    // Input is checked before the tables are ensured or a connection is opened, so a bad value
    // costs no database work.
    const std::optional<std::string> clean_name = field(name, "name", 120, true);
    const std::optional<std::string> clean_phone = field(phone, "phone", 50);
    const std::optional<std::string> clean_email = field(email, "email", 254);
    ensure_fulfillment_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::int64_t id = insert_and_return_id(
        *c,
        "INSERT INTO delivery_agents (store_id, name, phone, email, active) VALUES (?, ?, ?, ?, 1)",
        {store_id, clean_name, clean_phone, clean_email});
    // Reads the row inside the same transaction to return the timestamps that the column defaults
    // filled in.
    std::optional<Row> row =
        c->execute(
             "SELECT id, store_id, name, phone, email, active, created_at, updated_at"
             " FROM delivery_agents WHERE id = ?",
             {id})
            .fetchone();
    tx.commit();
    Record agent = agent_record(*row);
    // agent_record leaves store_id out, as the agent list does, so it is added here for the
    // creation answer.
    agent["store_id"] = (*row)["store_id"].as_int();
    return agent;
}

bool set_delivery_agent_active(std::int64_t store_id, std::int64_t agent_id, bool active) {
    ensure_fulfillment_tables();
    Connection c = get_connection();
    const std::int64_t changed =
        c->execute("UPDATE delivery_agents SET active = ?, updated_at = " +
                       std::string(orders::database_now_sql(*c)) + " WHERE id = ? AND store_id = ?",
                   {active, agent_id, store_id})
            .rowcount();
    // The update matches on id and store, so a count of 0 means an unknown agent or one of another
    // store. Setting the state an agent already has still matches its row and succeeds.
    if (changed != 1) {
        c->rollback();
        throw NotFound("Delivery agent is not available.");
    }
    c->commit();
    return true;
}

Record get_order_fulfillment(std::int64_t store_id, std::int64_t order_id) {
    ensure_fulfillment_tables();
    Connection c = get_connection();
    // A missing order raises, while an order that exists without a shipment answers with the empty
    // view.
    if (!order_in_store(*c, store_id, order_id)) throw NotFound("Order is not available.");
    std::optional<Record> view = read_shipment(*c, store_id, order_id);
    return view ? *view : empty_shipment();
}

// Events come oldest first. The order itself is not looked up, so an unknown order or one of
// another store gives an empty array and no error.
Record list_order_status_events(std::int64_t store_id, std::int64_t order_id) {
    ensure_fulfillment_tables();
    Connection c = get_connection();
    Record events = Record::array();
    for (const Row& row :
         c->execute("SELECT id, old_status, new_status, actor_type, notification_state,"
                    " outbound_message_id, created_at FROM order_status_events"
                    " WHERE store_id = ? AND order_id = ? ORDER BY id",
                    {store_id, order_id})) {
        events.push_back(row.to_record());
    }
    return events;
}

Record save_order_fulfillment(std::int64_t store_id, std::int64_t order_id,
                              const std::optional<std::string>& request_id,
                              const ShipmentInput& shipment) {
    const std::string clean_request_id = request_record::clean_request_id(request_id.value_or(""));
    const auto carrier_name = field(shipment.carrier_name, "carrier_name", 120);
    const auto tracking_number = field(shipment.tracking_number, "tracking_number", 120);
    const auto tracking_url = field(shipment.tracking_url, "tracking_url", 1000);
    // The limit of 10 is the length of YYYY-MM-DD: a longer text fails here as too long, a shorter
    // one such as "2024-1-5" fails the format test below.
    const auto estimated = field(shipment.estimated_delivery_on, "estimated_delivery_on", 10);
    const auto notes = field(shipment.notes, "notes", 2000);
    if (tracking_url && !valid_tracking_url(*tracking_url)) {
        throw InvalidValue("tracking_url must be a valid http or https URL.");
    }
    if (estimated && !valid_iso_date(*estimated)) {
        throw InvalidValue("estimated_delivery_on must use YYYY-MM-DD.");
    }
    const std::optional<std::int64_t> agent_id = clean_agent_id(shipment.delivery_agent_id);
    // Built from the cleaned values, so a repeat that differs only in surrounding spaces, or sends
    // the agent as "7" where it was 7, gives the same digest. The order id is part of it, so the
    // same request id used for another order gives a different one.
    const Record payload{{"store_id", store_id},
                         {"order_id", order_id},
                         {"delivery_agent_id", agent_id ? Record(*agent_id) : Record(nullptr)},
                         {"carrier_name", json_or_null(carrier_name)},
                         {"tracking_number", json_or_null(tracking_number)},
                         {"tracking_url", json_or_null(tracking_url)},
                         {"estimated_delivery_on", json_or_null(estimated)},
                         {"notes", json_or_null(notes)}};
    const std::string digest = payload_digest(payload, JsonEscape::Ascii);

    // The key holds the store id as well, so two stores may use the same request id without
    // meeting. The names in stored pair, in order, with the values the second callback returns.
    const request_record::Spec spec{
        .table = "fulfillment_mutation_requests",
        .key = {{"store_id", store_id}, {"request_id", clean_request_id}},
        .match = {{"payload_hash", digest}},
        .stored = {"order_id", "result_json"},
        .raise_conflict =
            [] { throw Error("Fulfillment request conflicts with an earlier request."); },
        .lock_key = orders::request_lock_key("fulfillment_mutation", store_id, clean_request_id)};

    ensure_fulfillment_tables();
    return request_record::apply_once<Record>(
        spec,
        [](DatabaseConnection&, const Row& row) {
            // A stored result is decoded from its JSON, so it shows the shipment as it was at that
            // save, not as later saves left it.
            return request_record::decode_result(row["result_json"].as_text(), kShipmentKeys);
        },
        [&](DatabaseConnection& connection) {
            Record view = write_shipment(connection, store_id, order_id, agent_id, payload);
            // The view must be turned into JSON before the next line moves it away.
            std::string stored = canonical_json(view, JsonEscape::Ascii);
            return request_record::Applied<Record>{std::move(view), {order_id, std::move(stored)}};
        });
}

// Writes on the caller's connection and does not commit, so the event is kept or undone together
// with the caller's transaction.
std::int64_t record_order_status_event(DatabaseConnection& connection, std::int64_t store_id,
                                       std::int64_t order_id, const StatusEventInput& event) {
    // The dereference holds because a required field either has a value or has already thrown.
    const std::string request_id = *field(event.request_id, "request_id", 200, true);
    // A repeated request id leaves the first event untouched, even if the new call carries other
    // statuses.
    connection.execute(
        "INSERT INTO order_status_events (store_id, order_id, request_id, old_status, new_status,"
        " actor_type, notification_state) VALUES (?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (store_id, request_id) DO NOTHING",
        {store_id, order_id, request_id, event.old_status, event.new_status, event.actor_type,
         event.notification_state});
    // The id is looked up by key because DO NOTHING returns no row on a repeat. If request "r1"
    // made event 7, a second call with "r1" also returns 7.
    std::optional<Row> row =
        connection
            .execute("SELECT id FROM order_status_events WHERE store_id = ? AND request_id = ?",
                     {store_id, request_id})
            .fetchone();
    if (!row) throw Error("Could not record the order status event.");
    return (*row)[0].as_int();
}

// Runs on its own connection and commits at once. The message id is always overwritten, so passing
// none clears a stored one, and an unknown event id changes nothing and raises no error.
void set_status_event_notification(std::int64_t event_id, std::string_view state,
                                   std::optional<std::int64_t> outbound_message_id) {
    ensure_fulfillment_tables();
    Connection c = get_connection();
    c->execute(
        "UPDATE order_status_events SET notification_state = ?, outbound_message_id = ?,"
        " updated_at = " +
            std::string(orders::database_now_sql(*c)) + " WHERE id = ?",
        {state, outbound_message_id, event_id});
    c->commit();
}

}  // namespace quilvane::database::fulfillment_repository
