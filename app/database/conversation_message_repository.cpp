/*
 * Stores the messages of conversations and reads them back, one row for a message key within its
 * conversation. Input is checked first, then the table ensure runs, then a connection is opened;
 * the writes run inside a Transaction that is committed last, so a throw on the way keeps nothing.
 * Reads share one SELECT that joins the outbound queue and prefers the queue's status and external
 * id to the message's own. Recording a new message also refreshes the conversation's last-message
 * fields, while repeating a stored one leaves them alone.
 */
#include "app/database/conversation_message_repository.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/conversation_common.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::conversation_message_repository {
namespace {

// The UNIQUE pair lets a message key name one message per conversation, while another conversation
// may use the same key. Removing a queue row is declared to clear the link and keep the message,
// whose own status then shows again.
constexpr std::string_view kTable = R"sql(
    CREATE TABLE IF NOT EXISTS conversation_messages (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        channel TEXT NOT NULL,
        direction TEXT NOT NULL,
        message_key TEXT NOT NULL,
        source_event_id TEXT,
        outbound_message_id INTEGER REFERENCES outbound_messages(id) ON DELETE SET NULL,
        external_message_id TEXT,
        message_text TEXT NOT NULL,
        status TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (conversation_id, message_key)
    );
)sql";

// The history index covers both the conversation filter and the id order of the lists. The
// outbound index is unique but partial: a queue row can belong to one message at most, while any
// number of messages may have no link.
constexpr std::string_view kIndexes = R"sql(
    CREATE INDEX IF NOT EXISTS idx_conversation_messages_history
        ON conversation_messages(conversation_id, id);
    CREATE INDEX IF NOT EXISTS idx_conversation_messages_source
        ON conversation_messages(store_id, channel, source_event_id);
    CREATE UNIQUE INDEX IF NOT EXISTS idx_conversation_messages_outbound_link
        ON conversation_messages(outbound_message_id) WHERE outbound_message_id IS NOT NULL;
)sql";

// Every column of the message, with the queue row's status, external id and
// error where the message is linked to one.
constexpr std::string_view kSelect = R"sql(
    SELECT m.id, m.conversation_id, m.store_id, m.channel, m.direction, m.message_key,
           m.source_event_id, m.outbound_message_id,
           CASE WHEN o.external_message_id IS NOT NULL THEN o.external_message_id
                ELSE m.external_message_id END AS external_message_id,
           m.message_text,
           CASE WHEN o.id IS NOT NULL THEN o.status ELSE m.status END AS status,
           m.created_at, m.updated_at, o.last_error AS delivery_error
    FROM conversation_messages m
    LEFT JOIN outbound_messages o ON o.id = m.outbound_message_id
)sql";

using conversation_common::database_now;
using conversation_common::optional_text;
using conversation_common::required;

// Empty and missing source event ids are the same: none.
std::optional<std::string> event_of(const Value& v) {
    std::optional<std::string> text = v.optional_text();
    if (text && text->empty()) return std::nullopt;
    return text;
}

// A blank status becomes absent, not empty, so that the COALESCE in the update keeps the stored
// one; " sent " becomes "SENT".
std::optional<std::string> upper_status(const std::optional<std::string>& status) {
    std::optional<std::string> cleaned = optional_text(status);
    if (cleaned) return text::upper(*cleaned);
    return cleaned;
}

// Caps only the upper end, 5000 becoming 1000. Callers must refuse values below 1 beforehand,
// since SQLite reads a negative LIMIT as no limit.
std::int64_t clamp_limit(std::int64_t limit) { return std::min<std::int64_t>(limit, 1000); }

}  // namespace

void ensure_conversation_message_tables() {
    if (!legacy_schema_changes_allowed()) return;
    // The conversation and queue tables come first because the message table's foreign keys refer
    // to them.
    conversation_repository::ensure_conversation_tables();
    outbound_message_repository::ensure_outbound_message_tables();
    Connection c = get_connection();
    if (channel_common::schema_objects_present(
            *c, {"conversation_messages", "idx_conversation_messages_history",
                 "idx_conversation_messages_source", "idx_conversation_messages_outbound_link"})) {
        return;
    }
    c->executescript(kTable);
    // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so the column is added
    // separately. This has to precede the index script, which names outbound_message_id and would
    // fail without it.
    add_missing_columns(
        *c, "conversation_messages",
        {{"outbound_message_id", "INTEGER REFERENCES outbound_messages(id) ON DELETE SET NULL"}});
    c->executescript(kIndexes);
    c->commit();
}

// Cleans and checks the input, locks the conversation, verifies the queue link, then either
// completes the row already stored under the key or inserts a new one. Store and channel are taken
// from the conversation row, not from the caller.
Record record_conversation_message(const MessageInput& in) {
    const std::string session = required(in.session_id, "session_id");
    const std::string direction =
        conversation_repository::clean_direction(in.direction.value_or(""));
    const std::string key = required(in.message_key, "message_key");
    const std::string body = required(in.message_text, "message_text");
    const std::optional<std::string> event = optional_text(in.source_event_id);
    const std::optional<std::string> external = optional_text(in.external_message_id);
    const std::optional<std::string> status = upper_status(in.status);
    const std::optional<std::int64_t> link = in.outbound_message_id;
    if (link && *link < 1) throw InvalidValue("outbound_message_id must be greater than 0.");
    if (link && direction == conversation_repository::DIRECTION_INBOUND) {
        throw InvalidValue(
            "outbound_message_id can only be linked to an OUTBOUND conversation message.");
    }

    ensure_conversation_message_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // The lock clause belongs on this first read: where it takes a row lock, a second recorder for
    // the same conversation waits here, so the key lookup and the insert below cannot interleave
    // with its own.
    std::optional<Row> conversation =
        c->execute("SELECT id, store_id, channel FROM conversations WHERE session_id = ? " +
                       row_lock_clause(),
                   {session})
            .fetchone();
    if (!conversation) throw Error("Conversation not found.");
    const std::int64_t conversation_id = (*conversation)[0].as_int();
    const std::int64_t store_id = (*conversation)[1].as_int();
    const std::string channel = (*conversation)[2].as_text();

    if (link) {
        std::optional<Row> queued =
            c->execute(
                 "SELECT store_id, channel, source_event_id FROM outbound_messages"
                 " WHERE id = ?",
                 {*link})
                .fetchone();
        if (!queued) throw Error("Outbound message not found.");
        // The queue row must agree on store, channel and source event. event_of turns an empty
        // stored event into none, so it matches an input that gave no event.
        if ((*queued)[0].as_int() != store_id || (*queued)[1].as_text() != channel ||
            event_of((*queued)[2]) != event) {
            throw Error("Outbound message does not belong to this conversation event.");
        }
    }

    // One clock reading serves the message and the conversation, so created_at, updated_at and
    // last_message_at agree exactly for a new message.
    const std::string now = database_now(*c);
    std::optional<Row> stored =
        c->execute(
             "SELECT id, direction, message_text, source_event_id, outbound_message_id"
             " FROM conversation_messages WHERE conversation_id = ? AND message_key = ?",
             {conversation_id, key})
            .fetchone();
    std::int64_t id = 0;
    bool created = false;
    if (stored) {
        const Row& r = *stored;
        // A repeat must carry the same content as the stored row. The comparison uses cleaned
        // input, so " hi " recorded first and "hi" sent again under the same key count as the same
        // message.
        if (r[1].as_text() != direction || r[2].as_text() != body || event_of(r[3]) != event) {
            throw Error("Conversation message idempotency collision.");
        }
        // Only two different links collide. With 7 stored, 9 is refused, while 7 or no link
        // passes; with none stored, 9 is filled in below.
        const std::optional<std::int64_t> stored_link = r[4].optional_int();
        if (stored_link && link && *stored_link != *link) {
            throw Error("Conversation message Outbox link collision.");
        }
        id = r[0].as_int();
        // The COALESCE orders differ on purpose: a stored link wins over the given one, but a
        // given external id or status replaces the stored one. Absent values change nothing,
        // though updated_at still moves.
        c->execute(
            "UPDATE conversation_messages SET"
            " outbound_message_id = COALESCE(outbound_message_id, ?),"
            " external_message_id = COALESCE(CAST(? AS TEXT), external_message_id),"
            " status = COALESCE(CAST(? AS TEXT), status), updated_at = ? WHERE id = ?",
            {link, external, status, now, id});
    } else {
        id = insert_and_return_id(
            *c,
            "INSERT INTO conversation_messages (conversation_id, store_id, channel, direction,"
            " message_key, source_event_id, outbound_message_id, external_message_id,"
            " message_text, status, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {conversation_id, store_id, channel, direction, key, event, link, external, body,
             status, now, now});
        // Runs for a new message only, so a repeat cannot put an older text back as the latest.
        // Clearing archived brings an archived conversation back when a message arrives.
        c->execute(
            "UPDATE conversations SET last_message_text = ?, last_message_direction = ?,"
            " last_message_at = ?, updated_at = ?, archived = 0 WHERE id = ?",
            {body, direction, now, now, conversation_id});
        created = true;
    }
    // Reading back through the shared SELECT returns the queue's status for a linked message,
    // which may differ from the status passed in. It happens before the commit, so it sees this
    // transaction's own write.
    Record message = c->execute(conversation_common::concat({kSelect, " WHERE m.id = ?"}), {id})
                         .fetchone()
                         ->to_record();
    tx.commit();
    message["created"] = created;
    return message;
}

// Writes the message's own columns. For a linked message, reads keep showing the queue's status,
// and the external id given here shows only while the queue row has none.
void update_conversation_message_status(std::string_view session_id, std::string_view message_key,
                                        std::string_view status,
                                        const std::optional<std::string>& external_message_id) {
    const std::string session = channel_common::required_text(session_id, "session_id");
    const std::string key = channel_common::required_text(message_key, "message_key");
    const std::string cleaned = text::upper(channel_common::required_text(status, "status"));
    const std::optional<std::string> external = optional_text(external_message_id);
    ensure_conversation_message_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    std::optional<Row> conversation =
        c->execute("SELECT id FROM conversations WHERE session_id = ?", {session}).fetchone();
    if (!conversation) throw Error("Conversation not found.");
    const std::string now = database_now(*c);
    const std::int64_t changed =
        c->execute(
             "UPDATE conversation_messages SET status = ?,"
             " external_message_id = COALESCE(CAST(? AS TEXT), external_message_id),"
             " updated_at = ? WHERE conversation_id = ? AND message_key = ?",
             {cleaned, external, now, (*conversation)[0].as_int(), key})
            .rowcount();
    // The conversation and key pair is unique, so the count is 0 or 1. Throwing before the commit
    // leaves an unknown key without effect.
    if (changed != 1) throw Error("Conversation message not found.");
    tx.commit();
}

// An unknown conversation and an unknown key both give nothing here, whereas the status update
// raises a separate error for each.
std::optional<Record> get_conversation_message(std::string_view session_id,
                                               std::string_view message_key) {
    const std::string session = channel_common::required_text(session_id, "session_id");
    const std::string key = channel_common::required_text(message_key, "message_key");
    ensure_conversation_message_tables();
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute(conversation_common::concat({kSelect,
                                                " JOIN conversations c ON c.id = m.conversation_id"
                                                " WHERE c.session_id = ? AND m.message_key = ?"}),
                   {session, key})
            .fetchone();
    if (!row) return std::nullopt;
    return std::move(*row).to_record();
}

Record list_conversation_messages(std::string_view session_id, std::int64_t limit) {
    const std::string session = channel_common::required_text(session_id, "session_id");
    if (limit < 1) throw InvalidValue("limit must be greater than 0.");
    ensure_conversation_message_tables();
    Connection c = get_connection();
    // For an unknown session the subquery yields NULL, which equals no conversation id, so the
    // result is an empty list and not an error.
    return c
        ->execute(conversation_common::concat({kSelect,
                                               " WHERE m.conversation_id = (SELECT id FROM"
                                               " conversations WHERE session_id = ?)"
                                               " ORDER BY m.id ASC LIMIT ?"}),
                  {session, clamp_limit(limit)})
        .to_records();
}

// Pages backwards through the history. To get the next older page, pass the smallest id of the
// page just returned as before_message_id; the comparison is strict, so that message is not
// repeated.
Record list_conversation_messages_for_store(std::int64_t store_id, std::int64_t conversation_id,
                                            std::int64_t limit,
                                            const std::optional<std::int64_t>& before_message_id) {
    if (conversation_id < 1 || limit < 1) {
        throw InvalidValue("conversation_id and limit must be greater than 0.");
    }
    if (before_message_id && *before_message_id < 1) {
        throw InvalidValue("before_message_id must be greater than 0.");
    }
    ensure_conversation_message_tables();
    std::string sql =
        conversation_common::concat({kSelect, " WHERE m.store_id = ? AND m.conversation_id = ?"});
    Params params{store_id, conversation_id};
    if (before_message_id) {
        sql += " AND m.id < ?";
        // Parameters bind by position, so the cursor must be appended before the limit, in the
        // order of the placeholders.
        params.emplace_back(*before_message_id);
    }
    sql += " ORDER BY m.id DESC LIMIT ?";
    params.emplace_back(clamp_limit(limit));
    Connection c = get_connection();
    Record page = c->execute(sql, params).to_records();
    // Descending order makes LIMIT pick the newest rows, and the reversal restores reading order.
    // With ids 1 to 5 and limit 2, the query gives 5, 4 and the caller gets 4, 5; with cursor 4
    // the caller gets 2, 3.
    std::reverse(page.begin(), page.end());
    return page;
}

}  // namespace quilvane::database::conversation_message_repository
