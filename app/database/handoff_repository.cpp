/*
 * Opens, refreshes, lists and resolves the cases in which a person takes over a customer's
 * session. A store has at most one OPEN case per session: the partial unique index enforces it,
 * and upsert_open_handoff serializes openings so that a second one refreshes the first. Plain
 * reads use human_handoffs alone, while the case reads and the metrics also need the session's
 * conversation and an active channel account, so they can return fewer cases. Resolving either
 * fails on a second attempt (resolve_handoff) or answers through a stored request id
 * (resolve_handoff_idempotent). The upsert, the plain reads and resolve_handoff create no tables,
 * so ensure_handoff_tables has to come first on a new database.
 */
#include "app/database/handoff_repository.hpp"

#include <algorithm>
#include <string>

#include "app/common/canonical_json.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/conversation_common.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/ensured_schemas.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::handoff_repository {
namespace {

// The unique index covers OPEN rows only, so a session may gather many resolved cases beside its
// single open one. session_id has no foreign key, which means a case can exist without a
// conversation. Request ids are unique per store: two stores may use the same one.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS human_handoffs (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        session_id TEXT NOT NULL,
        customer_name TEXT,
        phone TEXT,
        reason TEXT NOT NULL,
        last_message TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'OPEN',
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        resolved_at TEXT
    );
    CREATE INDEX IF NOT EXISTS idx_handoffs_store_status
        ON human_handoffs(store_id, status, created_at);
    CREATE INDEX IF NOT EXISTS idx_handoffs_store_status_updated
        ON human_handoffs(store_id, status, updated_at);
    CREATE UNIQUE INDEX IF NOT EXISTS idx_handoffs_one_open_session
        ON human_handoffs(store_id, session_id) WHERE status = 'OPEN';
    CREATE TABLE IF NOT EXISTS handoff_resolution_requests (
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        handoff_id INTEGER NOT NULL REFERENCES human_handoffs(id) ON DELETE CASCADE,
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        operation TEXT NOT NULL,
        payload_hash TEXT NOT NULL,
        resolved INTEGER NOT NULL,
        changed INTEGER NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        PRIMARY KEY (store_id, request_id)
    );
)sql";

// Stored with each request and hashed into its payload, so changing this text would make repeats
// of already stored requests count as conflicts.
constexpr std::string_view kResolveOperation = "resolve_handoff";
constexpr std::string_view kInvalidResolve = "A valid handoff_id and request_id are required.";

// A case with its conversation, its active channel account and its source. What it
// reads of the conversation is all in the conversations' session-case index, so the
// cases, spread over all of a store's conversations, never read a conversation's row.
constexpr std::string_view kCaseSelect = R"sql(
    SELECT h.id AS handoff_id, h.customer_name, h.phone, h.reason, h.last_message, h.status,
           h.created_at, h.updated_at, c.id AS conversation_id, c.channel, c.conversation_type,
           c.source_type, s.display_name AS source_display_name,
           a.display_name AS channel_account_name, a.account_kind AS channel_account_kind
    FROM human_handoffs h
    JOIN conversations c ON c.store_id = h.store_id AND c.session_id = h.session_id
    JOIN channel_accounts a ON a.store_id = c.store_id AND a.channel = c.channel
         AND COALESCE(NULLIF(a.provider_account_id, ''), a.external_account_id)
             = c.channel_account_id
         AND a.active = 1
    LEFT JOIN channel_sources s ON s.store_id = c.store_id
         AND s.channel_account_record_id = a.id AND s.external_source_id = c.source_id
)sql";

// The case list and the metrics are read on every activity poll; once their
// tables are known to exist on this file their ensures (each with a connection
// of its own) are skipped, and a table gone missing is ensured again.
constexpr std::string_view kCaseSchema = "handoff_cases";
constexpr std::string_view kMetricsSchema = "handoff_metrics";

// Remembers the schema only after all three ensures return, so one that throws is tried again by
// the next call. Where schema changes are not allowed it returns without remembering, and the
// query runs against whatever tables exist.
void ensure_case_tables() {
    if (schema_ensured(kCaseSchema)) return;
    if (!legacy_schema_changes_allowed()) return;
    ensure_handoff_tables();
    conversation_repository::ensure_conversation_tables();
    channel_source_repository::ensure_channel_source_tables();
    remember_schema_ensured(kCaseSchema);
}

// Kept apart from the case schema because the metrics never read channel_sources and need not
// ensure it.
void ensure_metrics_tables() {
    if (schema_ensured(kMetricsSchema)) return;
    if (!legacy_schema_changes_allowed()) return;
    ensure_handoff_tables();
    conversation_repository::ensure_conversation_tables();
    remember_schema_ensured(kMetricsSchema);
}

}  // namespace

void ensure_handoff_tables() {
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    // Indexes are listed beside the tables so that a database holding the tables but lacking an
    // index still runs the script. An object added to kSchema must be named here too, or databases
    // that have all the others will never get it.
    if (channel_common::schema_objects_present(
            *c, {"human_handoffs", "handoff_resolution_requests", "idx_handoffs_store_status",
                 "idx_handoffs_store_status_updated", "idx_handoffs_one_open_session"})) {
        return;
    }
    c->executescript(kSchema);
    c->commit();
}

// Returns the id of the session's open case, whether it was just created or refreshed. The reason
// is trimmed and upper-cased before it is stored, because the metrics compare it exactly: "
// customer_request " is stored as CUSTOMER_REQUEST and counted there.
std::int64_t upsert_open_handoff(std::int64_t store_id,
                                 const std::optional<std::string>& session_id,
                                 const std::optional<std::string>& reason,
                                 const std::optional<std::string>& last_message,
                                 const std::optional<std::string>& customer_name,
                                 const std::optional<std::string>& phone) {
    const std::string session = conversation_common::required(session_id, "session_id");
    const std::string code = text::upper(text::trim(reason.value_or("")));
    if (code.empty()) throw InvalidValue("Handoff reason is required.");
    const std::string message = text::trim(last_message.value_or(""));
    if (message.empty()) throw InvalidValue("Last customer message is required.");

    Connection c = get_connection();
    Transaction tx(*c);
    // No OPEN row to lock yet: a concurrent opening waits here and then
    // refreshes the case the first one created.
    request_record::lock_key(*c, "handoff-open:" + std::to_string(store_id) + ":" + session);
    const std::string now = conversation_common::database_now(*c);
    // The key lock holds back other openings only; resolving does not take that key. Locking the
    // row as well keeps a resolve from closing the case between this read and the update. If the
    // resolve came first, no OPEN row is found and a new case is inserted.
    std::optional<Row> open =
        c->execute(
             "SELECT id FROM human_handoffs WHERE store_id = ? AND session_id = ?"
             " AND status = 'OPEN' " +
                 row_lock_clause(),
             {store_id, session})
            .fetchone();
    std::int64_t id = 0;
    if (open) {
        id = (*open)[0].as_int();
        // A missing name or phone keeps the stored value, while an empty string replaces it.
        // Reason and message are overwritten each time, and created_at stays at the first opening.
        c->execute(
            "UPDATE human_handoffs SET customer_name = COALESCE(CAST(? AS TEXT), customer_name),"
            " phone = COALESCE(CAST(? AS TEXT), phone), reason = ?, last_message = ?,"
            " updated_at = ? WHERE id = ?",
            {customer_name, phone, code, message, now, id});
    } else {
        id = insert_and_return_id(
            *c,
            "INSERT INTO human_handoffs (store_id, session_id, customer_name, phone, reason,"
            " last_message, status, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?, ?, 'OPEN', ?, ?)",
            {store_id, session, customer_name, phone, code, message, now, now});
    }
    tx.commit();
    return id;
}

// Needs no ORDER BY, since the unique index allows one OPEN row per store and session. A blank
// session_id raises nothing here, unlike in the upsert.
std::optional<Record> get_open_handoff_for_session(std::int64_t store_id,
                                                   std::string_view session_id) {
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute(
             "SELECT * FROM human_handoffs WHERE store_id = ? AND session_id = ?"
             " AND status = 'OPEN'",
             {store_id, text::trim(session_id)})
            .fetchone();
    if (!row) return std::nullopt;
    return std::move(*row).to_record();
}

// The status test inside the UPDATE makes check and change one step, so of two concurrent calls
// just one closes the case. The other changes 0 rows and gets the error, as does a wrong id or
// another store's case.
void resolve_handoff(std::int64_t handoff_id, std::int64_t store_id) {
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now = conversation_common::database_now(*c);
    const std::int64_t changed =
        c->execute(
             "UPDATE human_handoffs SET status = 'RESOLVED', resolved_at = ?,"
             " updated_at = ? WHERE id = ? AND store_id = ? AND status = 'OPEN'",
             {now, now, handoff_id, store_id})
            .rowcount();
    if (changed != 1) throw Error("Handoff was already resolved or no longer exists.");
    tx.commit();
}

// Includes cases that have no conversation or active account, which list_open_handoff_cases leaves
// out. The id settles the order of cases updated at the same time.
Record list_open_handoffs(std::int64_t store_id) {
    Connection c = get_connection();
    return c
        ->execute(
            "SELECT id, session_id, customer_name, phone, reason, last_message, status,"
            " created_at, updated_at FROM human_handoffs WHERE store_id = ? AND status = 'OPEN'"
            " ORDER BY updated_at DESC, id DESC",
            {store_id})
        .to_records();
}

// Finds a case in any status. Another store's id gives nullopt, just like an id that does not
// exist.
std::optional<Record> get_handoff_details(std::int64_t handoff_id, std::int64_t store_id) {
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT * FROM human_handoffs WHERE id = ? AND store_id = ?",
                   {handoff_id, store_id})
            .fetchone();
    if (!row) return std::nullopt;
    return std::move(*row).to_record();
}

Record list_open_handoff_cases(std::int64_t store_id, const std::optional<std::string>& search,
                               std::int64_t page, std::int64_t limit) {
    if (page < 1 || limit < 1) throw InvalidValue("page and limit must be greater than 0.");
    // Capped silently, and before the offset is computed, so pages stay contiguous: page 3 with
    // limit 1000 reads 250 rows from offset 500.
    limit = std::min<std::int64_t>(limit, 250);
    const std::optional<std::string> pattern = conversation_common::like_pattern(search);
    std::string sql =
        conversation_common::concat({kCaseSelect, " WHERE h.store_id = ? AND h.status = 'OPEN'"});
    Params params{store_id};
    if (pattern) {
        // AND binds tighter than OR, so without the parentheses a match on a later field would
        // bring in resolved cases and those of other stores.
        sql += " AND (";
        const char* fields[] = {"h.customer_name", "h.phone",        "h.reason",
                                "h.last_message",  "a.display_name", "s.display_name"};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i) sql += " OR ";
            // Only the fixed column names are joined into the SQL; the search text is bound, once
            // per field, to match the placeholders. ESCAPE names the backslash, so a % or _
            // preceded by one in the pattern matches literally.
            sql += std::string("LOWER(COALESCE(") + fields[i] + ", '')) LIKE LOWER(?) ESCAPE '\\'";
            params.emplace_back(*pattern);
        }
        sql += ")";
    }
    sql += " ORDER BY h.updated_at DESC, h.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back((page - 1) * limit);
    // The query may run a second time after the tables are ensured, so the lambda opens its own
    // connection and leaves sql and params unchanged.
    return retry_after_missing_table(kCaseSchema, ensure_case_tables, [&] {
        Connection c = get_connection();
        return c->query_records(sql, params);
    });
}

// Gives nullopt also when the case exists but its conversation or active channel account does not;
// get_handoff_details still finds such a case.
std::optional<Record> get_handoff_case(std::int64_t handoff_id, std::int64_t store_id,
                                       bool require_open) {
    std::string sql =
        conversation_common::concat({kCaseSelect, " WHERE h.id = ? AND h.store_id = ?"});
    if (require_open) sql += " AND h.status = 'OPEN'";
    return retry_after_missing_table(
        kCaseSchema, ensure_case_tables, [&]() -> std::optional<Record> {
            Connection c = get_connection();
            std::optional<Row> row = c->execute(sql, {handoff_id, store_id}).fetchone();
            if (!row) return std::nullopt;
            return std::move(*row).to_record();
        });
}

// The joins of the case list, counted over every OPEN case. Each case's conversation is
// looked up by its whole key in the session-case index, after the account: reading the
// conversations' rows instead made the count grow with the store, since the cases are
// spread over all of its conversations. SQLite keeps the order of a CROSS JOIN, which
// that lookup needs; PostgreSQL plans it as the inner join it is.
Record get_open_handoff_metrics(std::int64_t store_id) {
    // An aggregate without GROUP BY yields one row even when no case matches, so the fetched row
    // is dereferenced unchecked; COALESCE turns the null SUM of that situation into 0. Other
    // reasons count in the total alone: five cases with two takeovers and one customer request
    // give 5, 2 and 1.
    const Row row = retry_after_missing_table(kMetricsSchema, ensure_metrics_tables, [&] {
        Connection c = get_connection();
        return *c->execute(
                     R"sql(
        SELECT COUNT(*),
               COALESCE(SUM(CASE WHEN h.reason = 'MANUAL_TAKEOVER' THEN 1 ELSE 0 END), 0),
               COALESCE(SUM(CASE WHEN h.reason = 'CUSTOMER_REQUEST' THEN 1 ELSE 0 END), 0)
        FROM human_handoffs h
        CROSS JOIN channel_accounts a
        CROSS JOIN conversations c
        WHERE h.store_id = ? AND h.status = 'OPEN'
          AND a.store_id = h.store_id AND a.active = 1
          AND c.session_id = h.session_id AND c.store_id = a.store_id AND c.channel = a.channel
          AND c.channel_account_id
              = COALESCE(NULLIF(a.provider_account_id, ''), a.external_account_id))sql",
                     {store_id})
                    .fetchone();
    });
    return Record{{"open_cases", row[0].as_int()},
                  {"manual_takeovers", row[1].as_int()},
                  {"customer_requests", row[2].as_int()}};
}

// Closes the case once per request id and keeps the outcome in handoff_resolution_requests. A
// repeat with the same ids is answered from that row instead of failing because the case is no
// longer open.
Record resolve_handoff_idempotent(std::int64_t handoff_id, std::int64_t store_id,
                                  std::string_view request_id) {
    const std::string id = request_record::clean_request_id(
        request_id, {.max_length = 200, .required = kInvalidResolve, .too_long = kInvalidResolve});
    if (handoff_id < 1) throw InvalidValue(std::string(kInvalidResolve));
    // The digest ties a request id to its case: reusing an id first sent for case 7 with case 8
    // yields another digest, and so the conflict error.
    const std::string digest = payload_digest(
        Json{{"handoff_id", handoff_id}, {"operation", kResolveOperation}, {"store_id", store_id}},
        JsonEscape::Ascii);
    ensure_handoff_tables();

    const request_record::Spec spec{
        .table = "handoff_resolution_requests",
        .key = {{"store_id", store_id}, {"request_id", id}},
        .match = {{"operation", kResolveOperation}, {"payload_hash", digest}},
        .stored = {"handoff_id", "conversation_id", "resolved", "changed"},
        .raise_conflict =
            [] {
                throw HandoffResolveConflict("Handoff request conflicts with an earlier request.");
            },
        .lock_key = "handoff-resolve:" + std::to_string(store_id) + ":" + id};
    const auto view = [](std::int64_t handoff, std::int64_t conversation, bool resolved,
                         bool changed) {
        return Record{{"handoff_id", handoff},
                      {"conversation_id", conversation},
                      {"resolved", resolved},
                      {"changed", changed}};
    };
    return request_record::apply_once<Record>(
        spec,
        [&](DatabaseConnection&, const Row& r) {
            // Built from the stored row, not from the case, so a replay reports changed as true,
            // just as the first call did.
            return view(r["handoff_id"].as_int(), r["conversation_id"].as_int(),
                        r["resolved"].as_bool(), r["changed"].as_bool());
        },
        [&](DatabaseConnection& c) {
            // The LEFT JOIN keeps a case without a conversation in the result, so it can be told
            // apart from a case that does not exist. The conversation is required because the
            // request row's conversation_id is NOT NULL.
            std::optional<Row> found =
                c.execute(
                     "SELECT h.status, c.id FROM human_handoffs h"
                     " LEFT JOIN conversations c ON c.store_id = h.store_id"
                     " AND c.session_id = h.session_id WHERE h.id = ? AND h.store_id = ?",
                     {handoff_id, store_id})
                    .fetchone();
            if (!found) throw HandoffNotFoundError("Handoff is not available.");
            if ((*found)[1].is_null()) {
                throw HandoffResolveRejected("Handoff conversation is not available.");
            }
            if ((*found)[0].as_text() != HANDOFF_STATUS_OPEN) {
                throw HandoffResolveRejected("Handoff is no longer open.");
            }
            const std::int64_t conversation = (*found)[1].as_int();
            const std::string now = conversation_common::database_now(c);
            // The status is tested again because the SELECT took no row lock: resolve_handoff, or
            // a call with another request id, may have closed the case since.
            const std::int64_t changed =
                c.execute(
                     "UPDATE human_handoffs SET status = 'RESOLVED', resolved_at = ?,"
                     " updated_at = ? WHERE id = ? AND store_id = ? AND status = 'OPEN'",
                     {now, now, handoff_id, store_id})
                    .rowcount();
            if (changed != 1) throw HandoffResolveRejected("Handoff state changed unexpectedly.");
            return request_record::Applied<Record>{view(handoff_id, conversation, true, true),
                                                   {handoff_id, conversation, 1, 1}};
        });
}

}  // namespace quilvane::database::handoff_repository
