/*
 * Keeps conversation rows and answers lookups on them with SQL on a connection taken per call.
 * Callers' text is checked first, then the tables are ensured, and only then is a connection taken
 * for the work itself, so bad input costs no database access. Writes run inside a Transaction that
 * rolls back unless commit is reached, which means a throw at any step in between leaves the row
 * untouched. Upsert fixes a row's identity and brings it out of the archive, touching fills in the
 * latest-message columns, and listing sorts by what touching wrote.
 */
#include "app/database/conversation_repository.hpp"

#include <algorithm>
#include <string>

#include "app/common/error.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/conversation_common.hpp"
#include "app/database/db.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::conversation_repository {
namespace {

// IF NOT EXISTS lets the script run again over a partly built schema, but it does not alter a
// table that is already there, so a new column here does not reach existing databases. A new index
// must also be named in ensure_conversation_tables, or a database holding the older objects
// returns early and does not get it.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS conversations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        channel TEXT NOT NULL,
        channel_account_id TEXT NOT NULL,
        external_customer_id TEXT NOT NULL,
        session_id TEXT NOT NULL UNIQUE,
        conversation_type TEXT NOT NULL DEFAULT 'direct',
        external_thread_id TEXT,
        source_type TEXT,
        source_id TEXT,
        customer_display_name TEXT,
        last_message_text TEXT,
        last_message_direction TEXT,
        last_message_at TEXT,
        archived INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE INDEX IF NOT EXISTS idx_conversations_store_activity
        ON conversations(store_id, archived, last_message_at);
    CREATE INDEX IF NOT EXISTS idx_conversations_store_inbox_order
        ON conversations(store_id, archived, last_message_at DESC, updated_at DESC, id DESC);
    CREATE INDEX IF NOT EXISTS idx_conversations_channel_account
        ON conversations(store_id, channel, channel_account_id);
    CREATE INDEX IF NOT EXISTS idx_conversations_customer
        ON conversations(store_id, channel, external_customer_id);
    CREATE INDEX IF NOT EXISTS idx_conversations_source
        ON conversations(store_id, channel, source_type, source_id);
    -- What a handoff case reads of its conversation (unique, as session_id alone is).
    CREATE UNIQUE INDEX IF NOT EXISTS idx_conversations_session_case
        ON conversations(session_id, store_id, channel, channel_account_id, conversation_type,
                         source_type, source_id);
)sql";

using conversation_common::database_now;
using conversation_common::optional_text;
using conversation_common::required;

// A missing channel is passed on as an empty string, so absent and empty input get the same answer
// from clean_code.
std::string clean_channel(const std::optional<std::string>& value) {
    return channel_common::clean_code(value.value_or(""), "channel", "Invalid channel.");
}

// The row must exist, because the fetch result is dereferenced without a check. The upsert meets
// this by calling it in the same transaction that has just inserted or updated the id.
Record read_by_id(DatabaseConnection& c, std::int64_t id) {
    return c.execute("SELECT * FROM conversations WHERE id = ?", {id}).fetchone()->to_record();
}

}  // namespace

// Blanks and case are forgiven before the comparison: " inbound " becomes "INBOUND" and passes,
// while "in" raises.
std::string clean_direction(std::string_view direction) {
    const std::string cleaned = text::upper(text::trim(direction));
    if (cleaned != DIRECTION_INBOUND && cleaned != DIRECTION_OUTBOUND) {
        throw InvalidValue("direction must be INBOUND or OUTBOUND.");
    }
    return cleaned;
}

// The channel account tables come first, since the upsert resolves its account through them. The
// presence check then spares the script and its commit on calls that find the schema complete.
void ensure_conversation_tables() {
    if (!legacy_schema_changes_allowed()) return;
    channel_account_repository::ensure_channel_account_tables();
    Connection c = get_connection();
    if (channel_common::schema_objects_present(
            *c, {"conversations", "idx_conversations_store_activity",
                 "idx_conversations_store_inbox_order", "idx_conversations_channel_account",
                 "idx_conversations_customer", "idx_conversations_source",
                 "idx_conversations_session_case"})) {
        return;
    }
    c->executescript(kSchema);
    c->commit();
}

// Works in three stages: clean the input, confirm that the account belongs to the store, then
// insert or refresh under a lock on the session id. The first two finish before the transaction
// opens, so a refused call does not hold the write lock.
Record upsert_conversation(const ConversationInput& in) {
    const std::string channel = clean_channel(in.channel);
    const std::string account = required(in.channel_account_id, "channel_account_id");
    const std::string customer = required(in.external_customer_id, "external_customer_id");
    const std::string session = required(in.session_id, "session_id");
    // An omitted conversation_type is "direct" through the struct's default; one explicitly set to
    // nothing arrives at clean_code as an empty string.
    const std::string kind = channel_common::clean_code(
        in.conversation_type.value_or(""), "conversation_type", "Invalid conversation_type.");
    const std::optional<std::string> thread = optional_text(in.external_thread_id);
    const std::optional<std::string> source_type = optional_text(in.source_type);
    const std::optional<std::string> source_id = optional_text(in.source_id);
    const std::optional<std::string> name = optional_text(in.customer_display_name);

    ensure_conversation_tables();
    // No owner and a wrong owner are separate errors. If the account resolves to store 2 and the
    // input says store 1, the call stops at the tenant check, before any conversation is read.
    const std::optional<std::int64_t> owner =
        channel_account_repository::resolve_store_id_for_channel_account(channel, account);
    if (!owner) throw Error("Channel account is inactive or not registered.");
    if (*owner != in.store_id) throw Error("Channel account tenant mismatch.");

    Connection c = get_connection();
    Transaction tx(*c);
    // The first insert of a session id is serialised, so a racing caller
    // refreshes the winner's row instead of failing on the unique key.
    request_record::lock_key(*c, "conversation-session:" + session);
    // One timestamp serves the whole write, so a new row starts with created_at equal to
    // updated_at.
    const std::string now = database_now(*c);
    // On PostgreSQL the lock clause holds the found row until the transaction ends, so the
    // identity compared below cannot change before the update. On SQLite the clause is empty and
    // BEGIN IMMEDIATE already keeps other writers out. The space after the placeholder separates
    // it from the clause.
    std::optional<Row> existing =
        c->execute(
             "SELECT id, store_id, channel, channel_account_id, external_customer_id"
             " FROM conversations WHERE session_id = ? " +
                 row_lock_clause(),
             {session})
            .fetchone();
    std::int64_t id = 0;
    if (existing) {
        const Row& r = *existing;
        // The indexes follow the SELECT list above, so reordering those columns means changing
        // them here too. A mismatch in any one of the four refuses the call, and the Transaction
        // rolls back as the throw leaves.
        if (r[1].as_int() != in.store_id || r[2].as_text() != channel ||
            r[3].as_text() != account || r[4].as_text() != customer) {
            throw Error("Conversation session_id identity collision.");
        }
        id = r[0].as_int();
        // COALESCE keeps the stored value when the new one is NULL: a stored name "Ana" survives a
        // call without a name and is replaced by a call with "Bea". A refresh can therefore add or
        // change these four columns but not clear them. The CAST gives the placeholder a text type
        // even when it carries NULL. The type is overwritten outright, and an archived
        // conversation becomes active again.
        c->execute(
            "UPDATE conversations SET conversation_type = ?,"
            " external_thread_id = COALESCE(CAST(? AS TEXT), external_thread_id),"
            " source_type = COALESCE(CAST(? AS TEXT), source_type),"
            " source_id = COALESCE(CAST(? AS TEXT), source_id),"
            " customer_display_name = COALESCE(CAST(? AS TEXT), customer_display_name),"
            " archived = 0, updated_at = ? WHERE id = ?",
            {kind, thread, source_type, source_id, name, now, id});
    } else {
        // The latest-message columns are left NULL, so a new conversation sorts after those with
        // messages until touch_conversation_message fills them.
        id = insert_and_return_id(
            *c,
            "INSERT INTO conversations (store_id, channel, channel_account_id,"
            " external_customer_id, session_id, conversation_type, external_thread_id,"
            " source_type, source_id, customer_display_name, archived, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
            {in.store_id, channel, account, customer, session, kind, thread, source_type, source_id,
             name, now, now});
    }
    // Read back before the commit, so the record also holds columns this call did not set, such as
    // last_message_text, exactly as they stand in this transaction.
    Record record = read_by_id(*c, id);
    tx.commit();
    return record;
}

// Runs a single UPDATE without looking the row up first. As session_id is unique, the row count is
// 1 for a known session and 0 for an unknown one, and 0 throws before the commit.
void touch_conversation_message(std::string_view session_id, std::string_view message_text,
                                std::string_view direction) {
    const std::string session = channel_common::required_text(session_id, "session_id");
    const std::string body = channel_common::required_text(message_text, "message_text");
    const std::string dir = clean_direction(direction);
    ensure_conversation_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now = database_now(*c);
    const std::int64_t changed =
        c->execute(
             "UPDATE conversations SET last_message_text = ?, last_message_direction = ?,"
             " last_message_at = ?, updated_at = ? WHERE session_id = ?",
             {body, dir, now, now, session})
            .rowcount();
    if (changed != 1) throw Error("Conversation not found.");
    tx.commit();
}

// An unknown session is an ordinary empty result here, unlike in the two updating calls, which
// raise an error for it.
std::optional<Record> get_conversation_by_session_id(std::string_view session_id) {
    const std::string session = channel_common::required_text(session_id, "session_id");
    ensure_conversation_tables();
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT * FROM conversations WHERE session_id = ?", {session}).fetchone();
    if (!row) return std::nullopt;
    return std::move(*row).to_record();
}

Record list_store_conversations(std::int64_t store_id, const std::optional<std::string>& channel,
                                bool include_archived, std::int64_t limit) {
    std::optional<std::string> code;
    // No channel means no filter, whereas a channel that is given must pass the same cleaning as
    // on upsert, so that it compares equal to the stored code.
    if (channel) code = clean_channel(channel);
    // Zero and negative limits are refused, but large ones are quietly lowered: 900 runs as 500.
    if (limit < 1) throw InvalidValue("limit must be greater than 0.");
    limit = std::min<std::int64_t>(limit, 500);
    ensure_conversation_tables();
    // Placeholders are positional, so each value is appended in the order its "?" joins the text:
    // store, then the optional channel, then the limit. A new filter must keep the two in step.
    std::string sql = "SELECT * FROM conversations WHERE store_id = ?";
    Params params{store_id};
    if (code) {
        sql += " AND channel = ?";
        params.emplace_back(*code);
    }
    if (!include_archived) sql += " AND archived = 0";
    // The CASE puts rows without a message last on both backends, since PostgreSQL would otherwise
    // sort NULL first in descending order and SQLite last. The final id settles ties, which keeps
    // the order stable.
    sql +=
        " ORDER BY CASE WHEN last_message_at IS NULL THEN 1 ELSE 0 END,"
        " last_message_at DESC, updated_at DESC, id DESC LIMIT ?";
    params.emplace_back(limit);
    Connection c = get_connection();
    return c->execute(sql, params).to_records();
}

// The count covers matched rows, not changed values, so archiving an already archived conversation
// succeeds and still moves updated_at. A later upsert of the same session undoes the archiving.
void set_conversation_archived(std::string_view session_id, bool archived) {
    const std::string session = channel_common::required_text(session_id, "session_id");
    ensure_conversation_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now = database_now(*c);
    const std::int64_t changed =
        c->execute("UPDATE conversations SET archived = ?, updated_at = ? WHERE session_id = ?",
                   {archived ? 1 : 0, now, session})
            .rowcount();
    if (changed != 1) throw Error("Conversation not found.");
    tx.commit();
}

}  // namespace quilvane::database::conversation_repository
