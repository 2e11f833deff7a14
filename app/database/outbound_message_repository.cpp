/*
 * Keeps a durable queue of outgoing messages and moves each row through its delivery states inside
 * database transactions. Enqueuing inserts a PENDING row. A claim turns one PENDING or FAILED row
 * into SENDING and counts the attempt, and the worker's report then ends that claim as SENT,
 * FAILED or DELIVERY_UNKNOWN. FAILED rows return to the claimable set until their attempts reach
 * the caller's limit, while SENT and DELIVERY_UNKNOWN rows are not claimed again. Workers share no
 * memory state: the status column, tested again in the WHERE clause of each update, decides who
 * may change a row.
 */
#include "app/database/outbound_message_repository.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/orders.hpp"

namespace quilvane::database::outbound_message_repository {
namespace {

constexpr std::size_t kMaxErrorLength = 2000;

// The UNIQUE triple is also the conflict target of the insert in enqueue_outbound_message, so the
// two must name the same columns. Each statement carries IF NOT EXISTS, which lets the script run
// over a partly built schema.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS outbound_messages (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        channel TEXT NOT NULL,
        channel_account_id TEXT NOT NULL,
        recipient_id TEXT NOT NULL,
        target_id TEXT,
        source_event_id TEXT,
        dedupe_key TEXT NOT NULL,
        message_text TEXT NOT NULL,
        conversation_type TEXT NOT NULL DEFAULT 'direct',
        delivery_type TEXT NOT NULL DEFAULT 'direct_message',
        status TEXT NOT NULL DEFAULT 'PENDING',
        attempts INTEGER NOT NULL DEFAULT 0,
        sending_started_at TEXT,
        sent_at TEXT,
        external_message_id TEXT,
        last_error TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, channel, dedupe_key)
    );
    CREATE INDEX IF NOT EXISTS idx_outbound_messages_queue
        ON outbound_messages(status, channel, created_at);
    CREATE INDEX IF NOT EXISTS idx_outbound_messages_store
        ON outbound_messages(store_id, created_at);
)sql";

// An absent value is handed on as empty text, so required_text judges absent and empty input
// alike.
std::string required(const std::optional<std::string>& value, std::string_view name) {
    return channel_common::required_text(value.value_or(""), name);
}

// Codes are stored in lower case, so "Direct" and "direct" pass the same pairing check and fall
// under the same unique key and claim filters.
std::string required_code(const std::optional<std::string>& value, std::string_view name) {
    return text::lower(required(value, name));
}

// Lower-cases a filter the way enqueue lower-cases the stored code, otherwise the equality test in
// SQL would miss the row. An absent filter stays absent and adds no condition.
std::optional<std::string> optional_filter(const std::optional<std::string>& value) {
    std::optional<std::string> cleaned = channel_common::optional_text(value);
    if (cleaned) return text::lower(*cleaned);
    return cleaned;
}

// Expects codes already lower-cased and target_id already cleaned by optional_text. It runs before
// enqueue opens a connection, so a bad combination leaves no row: "direct_photo" with kind
// "direct" but no target_id raises, and so does "direct_message" with one. A new delivery type
// needs a branch here, or it ends in the final else.
void check_delivery_pairing(const std::string& delivery_type, const std::string& kind,
                            const std::optional<std::string>& target_id) {
    if (delivery_type == "direct_message" || delivery_type == "direct_message_with_photo_button") {
        if (kind != "direct" || target_id) {
            throw InvalidValue(delivery_type +
                               " delivery requires a direct conversation and no target_id.");
        }
    } else if (delivery_type == "direct_photo") {
        if (kind != "direct" || !target_id) {
            throw InvalidValue(
                "direct_photo delivery requires a direct conversation and image target_id.");
        }
    } else if (delivery_type == "private_transition" || delivery_type == "public_comment_reply") {
        if (kind != "comment" || !target_id) {
            throw InvalidValue(delivery_type +
                               " delivery requires a comment conversation and target_id.");
        }
    } else {
        throw InvalidValue("Unsupported delivery_type.");
    }
}

// A stored optional text as the enqueue compares it: empty counts as absent.
std::optional<std::string> present(const Value& v) {
    std::optional<std::string> text = v.optional_text();
    // Without this, a row holding '' would differ from an absent input, and a harmless repeat
    // would be refused as a collision.
    if (text && text->empty()) return std::nullopt;
    return text;
}

// "AND column = ?" for each filter that is set; the values go to `params`.
std::string filter_clause(const ClaimFilters& f, const std::optional<std::string>& channel,
                          const std::optional<std::string>& kind,
                          const std::optional<std::string>& delivery_type, Params& params) {
    // Each condition begins with " AND", so the result must follow an existing WHERE condition.
    // Values are appended in the order of their placeholders, after whatever the caller has
    // already put in `params`: store 7 with kind "direct" gives " AND store_id = ? AND
    // conversation_type = ?" and adds 7, then "direct".
    std::string clause;
    if (f.store_id) {
        clause += " AND store_id = ?";
        params.emplace_back(*f.store_id);
    }
    if (channel) {
        clause += " AND channel = ?";
        params.emplace_back(*channel);
    }
    if (kind) {
        clause += " AND conversation_type = ?";
        params.emplace_back(*kind);
    }
    if (delivery_type) {
        clause += " AND delivery_type = ?";
        params.emplace_back(*delivery_type);
    }
    return clause;
}

// The cut-off of stale claims as database time text, to the second, on both backends.
std::string stale_cutoff_sql(const DatabaseConnection& c) {
    // The fixed-width text sorts in time order, so a plain <= works as a time comparison. With 5
    // minutes, at 12:07:30 the cut-off is 12:02:30: a claim started at 12:02:30 is stale, one
    // started at 12:02:31 is not.
    const std::string minutes = std::to_string(STALE_SENDING_MINUTES);
    if (c.backend() == "postgresql") {
        return "to_char(timezone('UTC', now()) - interval '" + minutes +
               " minutes', 'YYYY-MM-DD HH24:MI:SS')";
    }
    return "strftime('%Y-%m-%d %H:%M:%S', 'now', '-" + minutes + " minutes')";
}

// Trimming comes before the emptiness test, so an error of blanks alone takes the fallback and
// last_error still says something.
std::string error_text(const std::optional<std::string>& error, std::string_view fallback) {
    std::string cleaned = text::trim(error.value_or(""));
    if (cleaned.empty()) return std::string(fallback);
    return text::cut(cleaned, kMaxErrorLength);
}

// Moves a SENDING row to `status` and copies the outcome onto linked events.
void report(std::int64_t message_id, std::string_view status, const Value& detail) {
    // ensure_outbound_message_tables works and commits on its own connection, so it runs before
    // the transaction below opens and not while that one holds locks.
    ensure_outbound_message_tables();
    fulfillment_repository::ensure_fulfillment_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now(orders::database_now_sql(*c));
    // Both variants hold exactly one placeholder, which keeps the parameter order status, detail,
    // id valid for either. Success clears last_error; the other outcomes leave sent_at and
    // external_message_id as they were.
    const std::string set_clause =
        status == STATUS_SENT ? "sent_at = " + now + ", external_message_id = ?, last_error = NULL"
                              : std::string("last_error = ?");
    const std::int64_t changed =
        c->execute("UPDATE outbound_messages SET status = ?, " + set_clause +
                       ", updated_at = " + now + " WHERE id = ? AND status = 'SENDING'",
                   {status, detail, message_id})
            .rowcount();
    // A report that comes after the claim was given up finds DELIVERY_UNKNOWN, changes 0 rows and
    // throws here, before the linked events are touched. An unknown id or a second report of the
    // same outcome ends the same way.
    if (changed != 1) throw Error("Outbound message is not currently sending.");
    // The row count is not checked, because a message need not have a linked event. Sharing the
    // transaction keeps message and events in agreement.
    c->execute("UPDATE order_status_events SET notification_state = ?, updated_at = " + now +
                   " WHERE outbound_message_id = ?",
               {status, message_id});
    tx.commit();
}

}  // namespace

void ensure_outbound_message_tables() {
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    if (channel_common::schema_objects_present(
            *c,
            {"outbound_messages", "idx_outbound_messages_queue", "idx_outbound_messages_store"})) {
        // delivery_type stands for all the columns added below: once it exists, the function
        // returns without looking at the others. A column added to that list later must be tested
        // here too, or existing databases will never receive it.
        const std::vector<std::string> columns = table_columns(*c, "outbound_messages");
        if (std::find(columns.begin(), columns.end(), "delivery_type") != columns.end()) return;
    }
    c->executescript(kSchema);
    // CREATE TABLE IF NOT EXISTS leaves an older table unchanged, so its missing columns are added
    // separately. The NOT NULL ones carry defaults because existing rows need a value.
    add_missing_columns(*c, "outbound_messages",
                        {{"conversation_type", "TEXT NOT NULL DEFAULT 'direct'"},
                         {"target_id", "TEXT"},
                         {"delivery_type", "TEXT NOT NULL DEFAULT 'direct_message'"}});
    c->commit();
}

Record enqueue_outbound_message(const OutboundMessageInput& m) {
    const std::string channel = required_code(m.channel, "channel");
    const std::string account = required(m.channel_account_id, "channel_account_id");
    const std::string recipient = required(m.recipient_id, "recipient_id");
    const std::string message_text = required(m.message_text, "message_text");
    const std::string dedupe_key = required(m.dedupe_key, "dedupe_key");
    const std::string kind = required_code(m.conversation_type, "conversation_type");
    const std::string delivery_type = required_code(m.delivery_type, "delivery_type");
    const std::optional<std::string> target_id = channel_common::optional_text(m.target_id);
    const std::optional<std::string> source_event_id =
        channel_common::optional_text(m.source_event_id);
    check_delivery_pairing(delivery_type, kind, target_id);

    ensure_outbound_message_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // Inserting first lets the unique constraint settle a race between two senders, which a lookup
    // followed by an insert could not. The row count is 1 for a new row and 0 when the key already
    // exists.
    const bool created =
        c->execute(
             "INSERT INTO outbound_messages (store_id, channel, channel_account_id, recipient_id,"
             " target_id, source_event_id, dedupe_key, message_text, conversation_type,"
             " delivery_type, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'PENDING')"
             " ON CONFLICT (store_id, channel, dedupe_key) DO NOTHING",
             {m.store_id, channel, account, recipient, target_id, source_event_id, dedupe_key,
              message_text, kind, delivery_type})
            .rowcount() == 1;
    // Reading back by the key serves both cases, since a skipped insert yields no id.
    std::optional<Row> row =
        c->execute(
             "SELECT id, status, channel_account_id, recipient_id, message_text, source_event_id,"
             " conversation_type, target_id, delivery_type FROM outbound_messages"
             " WHERE store_id = ? AND channel = ? AND dedupe_key = ?",
             {m.store_id, channel, dedupe_key})
            .fetchone();
    if (!row) throw Error("Could not create or retrieve outbound message.");
    if (!created) {
        const Row& r = *row;
        // The indexes follow the SELECT list above, so change both together. Status is left out:
        // repeating a message already SENT is still a match and answers created false with status
        // SENT.
        const bool same = r[2].optional_text() == account && r[3].optional_text() == recipient &&
                          r[4].optional_text() == message_text &&
                          present(r[5]) == source_event_id && r[6].optional_text() == kind &&
                          present(r[7]) == target_id && r[8].optional_text() == delivery_type;
        if (!same) throw Error("Outbound dedupe key collision with different message data.");
    }
    tx.commit();
    return Record{
        {"id", (*row)[0].as_int()}, {"created", created}, {"status", (*row)[1].as_text()}};
}

std::optional<Record> get_outbound_message_by_dedupe_key(std::int64_t store_id,
                                                         std::string_view channel,
                                                         std::string_view dedupe_key) {
    // Normalises as enqueue does: the channel is lower-cased, the dedupe key keeps its case.
    const std::string code = text::lower(channel_common::required_text(channel, "channel"));
    const std::string key = channel_common::required_text(dedupe_key, "dedupe_key");
    ensure_outbound_message_tables();
    Connection c = get_connection();
    std::optional<Row> row = c->execute(
                                  "SELECT * FROM outbound_messages"
                                  " WHERE store_id = ? AND channel = ? AND dedupe_key = ?",
                                  {store_id, code, key})
                                 .fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

std::optional<Record> get_outbound_message(std::int64_t message_id) {
    ensure_outbound_message_tables();
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT * FROM outbound_messages WHERE id = ?", {message_id}).fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

std::optional<Record> claim_next_outbound_message(const ClaimFilters& filters) {
    const std::optional<std::string> channel = optional_filter(filters.channel);
    const std::optional<std::string> kind = optional_filter(filters.conversation_type);
    const std::optional<std::string> delivery_type = optional_filter(filters.delivery_type);
    // attempts starts at 0, so a limit below 1 could match no row and would look like an empty
    // queue.
    if (filters.max_attempts < 1) throw InvalidValue("max_attempts must be at least 1.");

    ensure_outbound_message_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now(orders::database_now_sql(*c));

    Params recovery_params;
    const std::string recovery_filter =
        filter_clause(filters, channel, kind, delivery_type, recovery_params);
    // An interrupted send may have reached the customer, so the row becomes DELIVERY_UNKNOWN
    // rather than PENDING, which would let it be sent twice. A missing start time counts as stale.
    // The parentheses keep the status test and the filters applied to both sides of the OR.
    c->execute(
        "UPDATE outbound_messages SET status = 'DELIVERY_UNKNOWN',"
        " last_error = 'Delivery outcome unknown after worker interruption', updated_at = " +
            now +
            " WHERE status = 'SENDING' AND (sending_started_at IS NULL OR sending_started_at <= " +
            stale_cutoff_sql(*c) + ")" + recovery_filter,
        recovery_params);

    // The limit goes in first because "attempts < ?" precedes the filters: limit 5 and store 7
    // give {5, 7}.
    Params candidate_params{filters.max_attempts};
    const std::string candidate_filter =
        filter_clause(filters, channel, kind, delivery_type, candidate_params);
    // A FAILED row keeps its created_at, so it is retried ahead of newer messages. With limit 5, a
    // row at 4 attempts is claimed once more, becomes 5 and is then passed over.
    std::optional<Row> candidate =
        c->execute(
             "SELECT id FROM outbound_messages WHERE status IN ('PENDING', 'FAILED')"
             " AND attempts < ?" +
                 candidate_filter + " ORDER BY created_at ASC, id ASC LIMIT 1 " +
                 row_lock_clause(true),
             candidate_params)
            .fetchone();
    if (!candidate) {
        // Committing even with nothing to claim keeps the stale rows given up above.
        tx.commit();
        return std::nullopt;
    }
    const std::int64_t id = (*candidate)[0].as_int();
    // Counting the attempt at claim time means a worker that dies before reporting has still used
    // one. The repeated status test makes the update match nothing if the row is no longer
    // claimable.
    const std::int64_t claimed =
        c->execute(
             "UPDATE outbound_messages SET status = 'SENDING', attempts = attempts + 1,"
             " sending_started_at = " +
                 now + ", updated_at = " + now +
                 ", last_error = NULL WHERE id = ? AND status IN ('PENDING', 'FAILED')",
             {id})
            .rowcount();
    if (claimed != 1) throw Error("Could not claim outbound message.");
    // Read after the update and before the commit, so the caller sees SENDING and the raised
    // attempt count exactly as this claim wrote them.
    Record row =
        c->execute("SELECT * FROM outbound_messages WHERE id = ?", {id}).fetchone()->to_record();
    tx.commit();
    return row;
}

void mark_outbound_message_sent(std::int64_t message_id,
                                const std::optional<std::string>& external_message_id) {
    // The external id is optional; without one the row still becomes SENT, with a NULL
    // external_message_id.
    const std::optional<std::string> external = channel_common::optional_text(external_message_id);
    report(message_id, STATUS_SENT, Value(external));
}

void mark_outbound_message_failed(std::int64_t message_id,
                                  const std::optional<std::string>& error) {
    // FAILED makes the row claimable again while attempts remain, so it suits sends known not to
    // have gone out.
    report(message_id, STATUS_FAILED, Value(error_text(error, "Unknown send error")));
}

void mark_outbound_message_delivery_unknown(std::int64_t message_id,
                                            const std::optional<std::string>& error) {
    // Unlike FAILED, this outcome takes the row out of the claim query, so a message that may have
    // arrived is not sent again.
    report(message_id, STATUS_DELIVERY_UNKNOWN,
           Value(error_text(error, "Delivery outcome is unknown")));
}

}  // namespace quilvane::database::outbound_message_repository
