/*
 * Keeps one connection row per store and channel, together with the single-use OAuth states and
 * the replayable disconnects around it. Writers clean their input first, then check and change
 * rows in one transaction and read the result back before the commit. Connecting makes one channel
 * account the store's active one, retires the others of that channel and links the connection to
 * it; disconnecting retires the active accounts and clears the link and the credential reference.
 * ProviderLock serialises work on one provider identity, within the process by a mutex and on
 * PostgreSQL also across processes. The repository functions do not take that lock themselves, so
 * a caller that needs it holds it around them.
 */
#include "app/database/channel_connection_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/common/base64.hpp"
#include "app/common/canonical_json.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"
#include "app/database/pinned_connection.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::channel_connection_repository {

using namespace channel_common;

namespace {

// Column list for read_connection. get_channel_connection spells out the same columns in its join
// and again in its copy loop, so a new column has to be added there too.
constexpr std::string_view kConnectionColumns =
    "id, store_id, channel, status, channel_account_record_id, credential_reference, "
    "connected_at, last_verified_at, last_error_code, created_at, updated_at";
// One message for unknown, expired, used and mismatched states, so the caller cannot tell from it
// which check failed.
constexpr std::string_view kStateRefused = "OAuth state is invalid, expired, or already used.";
constexpr std::string_view kDisconnectConflict =
    "Channel disconnect conflicts with an earlier request.";

// Trims and lower-cases, so " Shop " and "shop" reach the same rows and the same lock key. The
// code pattern is not checked here; only blank text is refused.
std::string clean_channel(std::string_view channel) {
    return text::lower(required_text(channel, "channel"));
}

// A given time replaces the clock, which lets a caller issue and consume a state at chosen epoch
// seconds.
std::int64_t now_or_clock(std::optional<std::int64_t> now) {
    return now ? *now : now_epoch_seconds();
}

// The table holds this digest and not the raw state, so issuing and looking up must both go
// through here. Trimming comes before hashing: a state that returns with a stray space at its end
// still finds its row.
std::string state_digest(std::string_view raw_state) {
    return sha256_hex(required_text(raw_state, "state"));
}

// Reads on the caller's connection, so inside an open transaction it sees the row just written and
// not yet committed. The record includes credential_reference, which get_channel_connection leaves
// out unless asked for it.
Record read_connection(DatabaseConnection& connection, std::int64_t store_id,
                       const std::string& channel) {
    auto row = connection
                   .execute(fmt::format("SELECT {} FROM channel_connections "
                                        "WHERE store_id = ? AND channel = ?",
                                        kConnectionColumns),
                            {Value(store_id), Value(channel)})
                   .fetchone();
    if (!row) throw Error("Channel connection was not written.");
    return row->to_record();
}

// ---- provider lock registry ----

std::mutex& registry_guard() {
    static std::mutex guard;
    return guard;
}

// One mutex per identity ever locked; entries are never removed, so references stay valid.
std::mutex& identity_mutex(const std::string& key) {
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard guard(registry_guard());
    auto& entry = registry[key];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

// Keys the current thread holds; a second take of one of them would deadlock.
std::set<std::string>& held_keys() {
    thread_local std::set<std::string> keys;
    return keys;
}

}  // namespace

// Members are released in reverse order: pinned connection, mutex, held mark.
struct ProviderLock::State {
    // Ties the entry in held_keys() to the lifetime of the lock, also when the constructor throws
    // halfway. Copying is deleted because the first copy destroyed would erase the key while the
    // lock is still held.
    struct HeldMark {
        explicit HeldMark(std::string k) : key(std::move(k)) { held_keys().insert(key); }
        ~HeldMark() { held_keys().erase(key); }
        HeldMark(const HeldMark&) = delete;
        HeldMark& operator=(const HeldMark&) = delete;
        std::string key;
    };
    std::string key;
    std::optional<HeldMark> mark;
    std::unique_lock<std::mutex> lock;
    // Set only on PostgreSQL; on another backend the process mutex is the whole lock.
    std::optional<PinnedConnection> pin;
    // True only between a confirmed advisory lock and the first attempt to release it.
    bool advisory_held = false;

    // Gives the advisory lock back. A connection that cannot say it did is
    // closed for good, since ending its session is what frees the lock then.
    void release_advisory() noexcept {
        if (!advisory_held) return;
        // Cleared before the attempt, so commit() followed by the destructor sends one unlock, and
        // a failed unlock is not tried again.
        advisory_held = false;
        DatabaseConnection& c = *pin->connection();
        try {
            // The body may have left a transaction open or failed, and PostgreSQL refuses further
            // statements in a failed one. The rollback clears that so the unlock can run; work the
            // body wanted to keep must be committed before this point.
            c.rollback();
            std::optional<Row> row =
                c.execute("SELECT pg_advisory_unlock(hashtextextended(?, 0))", {key}).fetchone();
            c.commit();
            // pg_advisory_unlock answers false when this session does not hold the lock. A false
            // or missing answer is treated like an error, and the connection is dropped.
            if (!row || !(*row)[0].as_bool()) pin->discard();
        } catch (const std::exception&) {
            pin->discard();
        }
    }
};

// The channel is trimmed and lower-cased, the provider id only trimmed, so ids that differ in case
// are different identities. For example " Shop " with " Ab1 " gives
// "quilvane:channel-account:shop:Ab1". Processes exclude each other only if they build the
// identical text.
std::string provider_lock_key(std::string_view channel, std::string_view external_account_id) {
    return fmt::format("quilvane:channel-account:{}:{}", clean_channel(channel),
                       required_text(external_account_id, "external_account_id"));
}

// Takes the lock in the order held check, mutex, pinned connection, advisory lock. The mutex comes
// before the connection so that threads of this process queue without each occupying a pooled
// connection. When a step throws, state_ is already built and its members undo what was taken so
// far.
ProviderLock::ProviderLock(std::string_view channel, std::string_view external_account_id)
    : state_(std::make_unique<State>()) {
    state_->key = provider_lock_key(channel, external_account_id);
    // Locking a std::mutex that the same thread already owns is undefined behaviour, so the repeat
    // is turned into an error before the mutex is touched. A different key on the same thread
    // passes this check.
    if (held_keys().count(state_->key)) {
        throw Error(
            "The channel account provider lock is already held by this thread; it is not "
            "re-entrant.");
    }
    std::mutex& mutex = identity_mutex(state_->key);
    state_->mark.emplace(state_->key);
    state_->lock = std::unique_lock(mutex);
    if (get_database_backend() == "postgresql") {
        // A session-level lock on a connection pinned to this thread: the body's
        // own calls run on that connection too, so a connect needs one pooled
        // connection, not two, and commits of its steps keep the lock.
        state_->pin.emplace();
        DatabaseConnection& c = *state_->pin->connection();
        try {
            // The void result of pg_advisory_lock stays inside the subquery and the outer row is a
            // plain 1. The key text is hashed to the 64-bit number the lock takes, and the unlock
            // must use the same expression and seed. Two keys that happen to share a hash would
            // merely wait for each other.
            c.execute("SELECT 1 FROM (SELECT pg_advisory_lock(hashtextextended(?, 0))) AS held",
                      {state_->key});
            // Ends the transaction the SELECT ran in; a session-level lock outlives it.
            c.commit();
        } catch (...) {
            // Whether the lock was taken is unknown: the session must not go back to the pool.
            state_->pin->discard();
            throw;
        }
        state_->advisory_held = true;
    }
}

// The advisory lock is given back first, while the pinned connection still exists; then the
// members of State let go of connection, mutex and mark.
ProviderLock::~ProviderLock() { state_->release_advisory(); }

// Gives back only the advisory lock, ahead of the destructor. The mutex, the held mark and the
// pinned connection stay until destruction, so this thread still cannot take the same key again
// and other threads of the process keep waiting.
void ProviderLock::commit() { state_->release_advisory(); }

const std::string& ProviderLock::key() const noexcept { return state_->key; }

// Each public function below runs this, directly or through the function it calls, before it opens
// its own transaction. The account tables come first because channel_connections refers to
// channel_accounts. The catalogue check makes the usual call return without a write transaction,
// and IF NOT EXISTS lets two callers that both find something missing run the statements one after
// the other.
void ensure_channel_connection_tables() {
    if (!legacy_schema_changes_allowed()) return;
    channel_account_repository::ensure_channel_account_tables();
    auto connection = get_connection();
    if (schema_objects_present(
            *connection, {"channel_connections", "channel_oauth_states",
                          "idx_channel_oauth_states_expiry", "channel_disconnect_requests"})) {
        return;
    }
    Transaction transaction(*connection);
    // UNIQUE (store_id, channel) is what the ON CONFLICT clauses of the upserts rely on; without
    // it those statements fail.
    connection->execute(R"(
        CREATE TABLE IF NOT EXISTS channel_connections (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            channel TEXT NOT NULL,
            status TEXT NOT NULL DEFAULT 'DISCONNECTED',
            channel_account_record_id INTEGER REFERENCES channel_accounts(id),
            credential_reference TEXT,
            connected_at TEXT,
            last_verified_at TEXT,
            last_error_code TEXT,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            UNIQUE (store_id, channel)
        ))");
    // Times here are epoch seconds as integers, unlike the text timestamps of the connections, so
    // expiry is a plain number comparison.
    connection->execute(R"(
        CREATE TABLE IF NOT EXISTS channel_oauth_states (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            state_hash TEXT NOT NULL UNIQUE,
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            merchant_subject TEXT NOT NULL,
            channel TEXT NOT NULL,
            expires_at INTEGER NOT NULL,
            consumed_at INTEGER,
            created_at INTEGER NOT NULL
        ))");
    connection->execute(
        "CREATE INDEX IF NOT EXISTS idx_channel_oauth_states_expiry "
        "ON channel_oauth_states(expires_at, consumed_at)");
    // The key leaves out the channel: a request id counts once per store, and using it again for
    // another channel meets the earlier row.
    connection->execute(R"(
        CREATE TABLE IF NOT EXISTS channel_disconnect_requests (
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            request_id TEXT NOT NULL,
            channel TEXT NOT NULL,
            payload_hash TEXT NOT NULL,
            result_json TEXT NOT NULL,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            PRIMARY KEY (store_id, request_id)
        ))");
    transaction.commit();
}

// Picks the account row in three steps: an active row with this identity in any store, else a
// retired row of this store, else a new one. An active row of another store stops the connect,
// while a retired row there does not. The chosen row becomes the only active account of the store
// and channel, and the connection is pointed at it. Everything shares one transaction, so an error
// leaves neither a half-switched account nor a stale link.
ConnectResult connect_channel_account(std::int64_t store_id, std::string_view channel,
                                      std::string_view external_account_id,
                                      std::string_view display_name, std::string_view account_kind,
                                      std::string_view credential_reference) {
    ensure_channel_connection_tables();
    const std::string code = clean_channel(channel);
    const std::string provider_id = required_text(external_account_id, "external_account_id");
    const std::string name = required_text(display_name, "display_name");
    const std::string kind = required_text(account_kind, "account_kind");
    const std::string reference = required_text(credential_reference, "credential_reference");

    auto connection = get_connection();
    Transaction transaction(*connection);
    if (!connection->execute("SELECT id FROM stores WHERE id = ? AND active = 1", {Value(store_id)})
             .fetchone()) {
        throw Error("Active Store not found.");
    }
    // The provider id appears twice because identity_predicate binds it twice.
    const Params identity{Value(code), Value(provider_id), Value(provider_id)};
    auto row = connection
                   ->execute(fmt::format(R"(SELECT id, store_id FROM channel_accounts
                                            WHERE channel = ? AND {} AND active = 1
                                            ORDER BY id DESC LIMIT 1 {})",
                                         identity_predicate(), row_lock_clause()),
                             identity)
                   .fetchone();
    if (row && (*row)["store_id"].as_int() != store_id) {
        throw Error("This channel account is already registered to another store.");
    }
    if (!row) {
        // Retiring rewrites the external id but keeps the provider id, so the identity predicate
        // still matches. If row 7 for provider id "42" was retired, its external id reads
        // "retired:7:42" while its provider id is still "42", and reconnecting "42" finds row 7
        // again.
        row = connection
                  ->execute(fmt::format(R"(SELECT id, store_id FROM channel_accounts
                                           WHERE store_id = ? AND channel = ? AND {}
                                             AND active = 0
                                           ORDER BY id DESC LIMIT 1 {})",
                                        identity_predicate(), row_lock_clause()),
                            {Value(store_id), Value(code), Value(provider_id), Value(provider_id)})
                  .fetchone();
    }
    std::int64_t account_id = 0;
    if (row) {
        account_id = (*row)["id"].as_int();
        // Writing both identity columns undoes the retired form and fills the provider column of
        // older rows. The row id and the merchant reference are not in the SET list, so they
        // survive a reconnect.
        connection->execute(
            R"(UPDATE channel_accounts
                               SET external_account_id = ?, provider_account_id = ?,
                                   display_name = ?, account_kind = ?, active = 1,
                                   updated_at = CURRENT_TIMESTAMP
                               WHERE id = ?)",
            {Value(provider_id), Value(provider_id), Value(name), Value(kind), Value(account_id)});
    } else {
        account_id = insert_channel_account(*connection, {.store_id = store_id,
                                                          .channel = code,
                                                          .provider_id = provider_id,
                                                          .account_kind = Value(kind),
                                                          .display_name = Value(name),
                                                          .merchant_ref = new_merchant_ref()});
    }
    // Runs after the chosen row is active and spares it by id. If store 3 had account 7 active and
    // now connects a new identity stored as row 9, row 7 is retired here and row 9 stays.
    connection->execute(fmt::format("UPDATE channel_accounts SET {} "
                                    "WHERE store_id = ? AND channel = ? AND active = 1 AND id <> ?",
                                    retire_set_clause()),
                        {Value(store_id), Value(code), Value(account_id)});
    // A connect starts afresh: connected_at is overwritten even if the row was already CONNECTED,
    // whereas upsert_channel_connection keeps the earlier time.
    connection->execute(R"(
        INSERT INTO channel_connections
            (store_id, channel, status, channel_account_record_id, credential_reference,
             connected_at, last_verified_at, last_error_code)
        VALUES (?, ?, 'CONNECTED', ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, NULL)
        ON CONFLICT (store_id, channel) DO UPDATE SET
            status = 'CONNECTED',
            channel_account_record_id = excluded.channel_account_record_id,
            credential_reference = excluded.credential_reference,
            connected_at = excluded.connected_at,
            last_verified_at = excluded.last_verified_at,
            last_error_code = NULL,
            updated_at = CURRENT_TIMESTAMP)",
                        {Value(store_id), Value(code), Value(account_id), Value(reference)});
    auto account_row =
        connection
            ->execute(fmt::format("SELECT {} FROM channel_accounts WHERE id = ?",
                                  channel_account_repository::detail::account_columns()),
                      {Value(account_id)})
            .fetchone();
    // Both records are read before the commit, so they show exactly what this transaction wrote.
    ConnectResult result{account_row->to_record(), read_connection(*connection, store_id, code)};
    transaction.commit();
    return result;
}

// Answers the raw state, which cannot be fetched again later because only its digest is stored.
// The state is bound to store, subject and channel, and consume_oauth_state demands the same
// three.
std::string issue_oauth_state(std::int64_t store_id, std::string_view merchant_subject,
                              std::string_view channel, const IssueStateOptions& options) {
    ensure_channel_connection_tables();
    const std::string subject = required_text(merchant_subject, "merchant_subject");
    const std::string code = clean_channel(channel);
    // Both limits are allowed: 60 and 1800 pass, 59 and 1801 raise.
    if (options.ttl_seconds < 60 || options.ttl_seconds > 1800) {
        throw InvalidValue("ttl_seconds must be between 60 and 1800.");
    }
    const std::int64_t now = now_or_clock(options.now);
    const std::string state = base64url_encode(random_bytes(32));

    auto connection = get_connection();
    Transaction transaction(*connection);
    if (!connection->execute("SELECT id FROM stores WHERE id = ? AND active = 1", {Value(store_id)})
             .fetchone()) {
        throw Error("Active store not found.");
    }
    // The expiry is the last valid second. Issued at 1000 with a lifetime of 600, the state
    // expires at 1600: consuming it at 1600 works and at 1601 is refused.
    connection->execute(R"(INSERT INTO channel_oauth_states
                               (state_hash, store_id, merchant_subject, channel, expires_at,
                                created_at)
                           VALUES (?, ?, ?, ?, ?, ?))",
                        {Value(state_digest(state)), Value(store_id), Value(subject), Value(code),
                         Value(static_cast<long long>(now + options.ttl_seconds)),
                         Value(static_cast<long long>(now))});
    transaction.commit();
    return state;
}

// Uses up a state once and answers what it was bound to. The caller supplies the store, subject
// and channel it expects; each must equal the stored value after cleaning, and the subject is
// compared with its case kept.
Record consume_oauth_state(std::string_view raw_state, std::int64_t store_id,
                           std::string_view merchant_subject, std::string_view channel,
                           std::optional<std::int64_t> now) {
    ensure_channel_connection_tables();
    const std::string digest = state_digest(raw_state);
    const std::string subject = required_text(merchant_subject, "merchant_subject");
    const std::string code = clean_channel(channel);
    const std::int64_t at = now_or_clock(now);

    auto connection = get_connection();
    Transaction transaction(*connection);
    auto row = connection
                   ->execute(fmt::format(R"(SELECT id, store_id, merchant_subject, channel,
                                                   expires_at, consumed_at
                                            FROM channel_oauth_states WHERE state_hash = ? {})",
                                         row_lock_clause()),
                             {Value(digest)})
                   .fetchone();
    // All checks come before the UPDATE, so an attempt with the wrong store, subject or channel
    // does not use the state up.
    if (!row || !(*row)["consumed_at"].is_null() || (*row)["expires_at"].as_int() < at ||
        (*row)["store_id"].as_int() != store_id ||
        (*row)["merchant_subject"].as_text() != subject || (*row)["channel"].as_text() != code) {
        throw Error(std::string(kStateRefused));
    }
    // The test for NULL is repeated in the UPDATE, so of two callers that both read the state as
    // unused only one changes a row. The other gets a row count of 0 and is refused.
    auto cursor = connection->execute(
        "UPDATE channel_oauth_states SET consumed_at = ? WHERE id = ? AND consumed_at IS NULL",
        {Value(static_cast<long long>(at)), (*row)["id"]});
    if (cursor.rowcount() != 1) throw Error(std::string(kStateRefused));
    transaction.commit();
    Record binding = Record::object();
    binding["store_id"] = store_id;
    binding["merchant_subject"] = subject;
    binding["channel"] = code;
    return binding;
}

// Finds the store and subject behind a state when the caller knows only the channel. It changes
// nothing and locks nothing, so the state may be used or expire right afterwards;
// consume_oauth_state remains the deciding step.
Record get_oauth_state_binding(std::string_view raw_state, std::string_view channel,
                               std::optional<std::int64_t> now) {
    ensure_channel_connection_tables();
    const std::string digest = state_digest(raw_state);
    const std::string code = clean_channel(channel);
    const std::int64_t at = now_or_clock(now);
    auto connection = get_connection();
    auto row = connection
                   ->execute(R"(SELECT store_id, merchant_subject FROM channel_oauth_states
                                WHERE state_hash = ? AND channel = ? AND consumed_at IS NULL
                                  AND expires_at >= ?)",
                             {Value(digest), Value(code), Value(static_cast<long long>(at))})
                   .fetchone();
    if (!row) throw Error(std::string(kStateRefused));
    Record binding = Record::object();
    binding["store_id"] = (*row)["store_id"].as_int();
    binding["merchant_subject"] = (*row)["merchant_subject"].as_text();
    return binding;
}

// Writes the connection row as given: the account link, credential reference and error code are
// replaced on conflict, so an option left absent clears its column and does not keep the old
// value. The status may come in any case, for example "connected", and is stored in upper case.
Record upsert_channel_connection(std::int64_t store_id, std::string_view channel,
                                 std::string_view status, const UpsertConnectionOptions& options) {
    ensure_channel_connection_tables();
    const std::string code = clean_channel(channel);
    const std::string state = text::upper(required_text(status, "status"));
    if (std::find(std::begin(CONNECTION_STATUSES), std::end(CONNECTION_STATUSES), state) ==
        std::end(CONNECTION_STATUSES)) {
        throw InvalidValue("Invalid connection status.");
    }
    const auto reference = optional_text(options.credential_reference);
    const auto error_code = optional_text(options.error_code);

    auto connection = get_connection();
    Transaction transaction(*connection);
    // An account may be linked only within its own store and channel, and a CONNECTED row needs an
    // active one. The row is read with the lock clause so the check and the write belong together.
    // Without an account id none of this is checked, even for CONNECTED.
    if (options.channel_account_record_id) {
        auto account =
            connection
                ->execute(fmt::format("SELECT store_id, channel, active FROM channel_accounts "
                                      "WHERE id = ? {}",
                                      row_lock_clause()),
                          {Value(*options.channel_account_record_id)})
                .fetchone();
        if (!account || (*account)["store_id"].as_int() != store_id ||
            (*account)["channel"].as_text() != code) {
            throw Error("Channel account tenant mismatch.");
        }
        if (state == "CONNECTED" && !(*account)["active"].as_bool()) {
            throw Error("Connected channel account must be active.");
        }
    }
    // The status is bound three times: once as the column and once for each CASE. On conflict
    // connected_at keeps its first value and last_verified_at moves with each CONNECTED write. A
    // row connected at 10:00 and written as CONNECTED at 12:00 keeps 10:00 and is verified at
    // 12:00; any other status leaves both times alone.
    connection->execute(
        R"(
        INSERT INTO channel_connections
            (store_id, channel, status, channel_account_record_id, credential_reference,
             connected_at, last_verified_at, last_error_code)
        VALUES (?, ?, ?, ?, ?,
                CASE WHEN ? = 'CONNECTED' THEN CURRENT_TIMESTAMP ELSE NULL END,
                CASE WHEN ? = 'CONNECTED' THEN CURRENT_TIMESTAMP ELSE NULL END, ?)
        ON CONFLICT (store_id, channel) DO UPDATE SET
            status = excluded.status,
            channel_account_record_id = excluded.channel_account_record_id,
            credential_reference = excluded.credential_reference,
            last_error_code = excluded.last_error_code,
            connected_at = CASE
                WHEN excluded.status = 'CONNECTED'
                     AND COALESCE(channel_connections.connected_at, '') = ''
                THEN excluded.connected_at ELSE channel_connections.connected_at END,
            last_verified_at = CASE
                WHEN excluded.status = 'CONNECTED' THEN excluded.last_verified_at
                ELSE channel_connections.last_verified_at END,
            updated_at = CURRENT_TIMESTAMP)",
        {Value(store_id), Value(code), Value(state), Value(options.channel_account_record_id),
         Value(reference), Value(state), Value(state), Value(error_code)});
    Record record = read_connection(*connection, store_id, code);
    transaction.commit();
    return record;
}

// Answers the connection joined with its account, or nothing when the store has no row for the
// channel. The left join keeps a connection without an account; its account fields are then null.
std::optional<Record> get_channel_connection(std::int64_t store_id, std::string_view channel,
                                             bool include_private) {
    ensure_channel_connection_tables();
    const std::string code = clean_channel(channel);
    auto connection = get_connection();
    auto row = connection
                   ->execute(R"(SELECT c.id, c.store_id, c.channel, c.status,
                                       c.channel_account_record_id, c.credential_reference,
                                       c.connected_at, c.last_verified_at, c.last_error_code,
                                       c.created_at, c.updated_at,
                                       a.id AS account_id,
                                       a.provider_account_id AS account_provider_id,
                                       a.external_account_id AS account_external_id,
                                       a.display_name, a.account_kind,
                                       a.active AS account_active
                                FROM channel_connections c
                                LEFT JOIN channel_accounts a ON a.id = c.channel_account_record_id
                                WHERE c.store_id = ? AND c.channel = ?)",
                             {Value(store_id), Value(code)})
                   .fetchone();
    if (!row) return std::nullopt;
    Record record = Record::object();
    for (std::string_view column :
         {"id", "store_id", "channel", "status", "channel_account_record_id",
          "credential_reference", "connected_at", "last_verified_at", "last_error_code",
          "created_at", "updated_at"}) {
        // The reference itself is left out by default, but credential_status below still tells
        // whether one is stored.
        if (column == "credential_reference" && !include_private) continue;
        record[std::string(column)] = (*row)[column].to_json();
    }
    // Judged by the joined account's id, since provider_id_of needs a real row. It prefers the
    // provider column, so a retired account shows its provider id and not the "retired:" text.
    const bool linked = !(*row)["account_id"].is_null();
    record["external_account_id"] =
        linked
            ? Record(provider_id_of((*row)["account_provider_id"], (*row)["account_external_id"]))
            : Record(nullptr);
    record["display_name"] = (*row)["display_name"].to_json();
    record["account_kind"] = (*row)["account_kind"].to_json();
    record["account_active"] = (*row)["account_active"].to_json();
    const auto reference = (*row)["credential_reference"].optional_text();
    record["credential_status"] = reference && !reference->empty() ? "STORED" : "NOT_STORED";
    return record;
}

// Changes the connection row only. Accounts in channel_accounts stay active and no request id is
// recorded, unlike disconnect_channel_idempotent.
Record mark_channel_disconnected(std::int64_t store_id, std::string_view channel) {
    return upsert_channel_connection(store_id, channel, "DISCONNECTED");
}

// Sets the status and error code but leaves the account link, credential reference and times of an
// existing row in place. The store must exist but, unlike for a connect, need not be active.
// Without a row one is created in NEEDS_ATTENTION.
Record mark_channel_attention(std::int64_t store_id, std::string_view channel,
                              std::string_view error_code) {
    ensure_channel_connection_tables();
    const std::string code = clean_channel(channel);
    const std::string error = required_text(error_code, "error_code");
    auto connection = get_connection();
    Transaction transaction(*connection);
    if (!connection->execute("SELECT id FROM stores WHERE id = ?", {Value(store_id)}).fetchone()) {
        throw Error("Store not found.");
    }
    connection->execute(R"(
        INSERT INTO channel_connections (store_id, channel, status, last_error_code)
        VALUES (?, ?, 'NEEDS_ATTENTION', ?)
        ON CONFLICT (store_id, channel) DO UPDATE SET
            status = 'NEEDS_ATTENTION',
            last_error_code = excluded.last_error_code,
            updated_at = CURRENT_TIMESTAMP)",
                        {Value(store_id), Value(code), Value(error)});
    Record record = read_connection(*connection, store_id, code);
    transaction.commit();
    return record;
}

namespace {

// Names the same keys in the same order as disconnect() builds them; keep the two in step so that
// a replay looks like the first answer.
Record disconnect_result(const Row& recorded) {
    return request_record::decode_result(
        recorded["result_json"].as_text(),
        {"channel", "status", "changed", "_credential_reference", "_external_account_id"});
}

// Describes the stored request to request_record: store and request id find the row, channel and
// payload hash must then agree. If request "r1" disconnected channel "a" and comes back for
// channel "b", the row is found but does not match, which is the conflict. Changing the hashed
// fields would make records already stored mismatch their own repeats.
request_record::Spec disconnect_record(std::int64_t store_id, const std::string& channel,
                                       const std::string& request_id) {
    const std::string digest = payload_digest(
        Json{{"channel", channel}, {"operation", "disconnect_channel"}, {"store_id", store_id}},
        JsonEscape::Ascii);
    return {.table = "channel_disconnect_requests",
            .key = {{"store_id", store_id}, {"request_id", request_id}},
            .match = {{"channel", channel}, {"payload_hash", digest}},
            .stored = {"result_json"},
            .raise_conflict = [] {
                throw ChannelDisconnectConflict(std::string(kDisconnectConflict));
            }};
}

// Retires the channel's active accounts of the store and clears its connection;
// the result names what the connection held before.
Record disconnect(DatabaseConnection& connection, std::int64_t store_id,
                  const std::string& channel) {
    if (!connection.execute("SELECT id FROM stores WHERE id = ? AND active = 1", {Value(store_id)})
             .fetchone()) {
        throw Error("Active Store not found.");
    }
    // Lock the record first: a row lock cannot sit on the nullable side of the join.
    connection.execute(fmt::format("SELECT id FROM channel_connections "
                                   "WHERE store_id = ? AND channel = ? {}",
                                   row_lock_clause()),
                       {Value(store_id), Value(channel)});
    // Must run before the updates below, which clear the link and the reference that the result
    // reports.
    auto previous = connection
                        .execute(R"(SELECT c.status, c.credential_reference,
                                           a.id AS account_id, a.provider_account_id,
                                           a.external_account_id
                                    FROM channel_connections c
                                    LEFT JOIN channel_accounts a
                                        ON a.id = c.channel_account_record_id
                                    WHERE c.store_id = ? AND c.channel = ?)",
                                 {Value(store_id), Value(channel)})
                        .fetchone();
    const auto retired =
        connection
            .execute(fmt::format("UPDATE channel_accounts SET {} "
                                 "WHERE store_id = ? AND channel = ? AND active = 1",
                                 retire_set_clause()),
                     {Value(store_id), Value(channel)})
            .rowcount();
    // Also creates a DISCONNECTED row where none existed. connected_at and last_verified_at are
    // not touched and keep telling of the last connection.
    connection.execute(R"(
        INSERT INTO channel_connections (store_id, channel, status)
        VALUES (?, ?, 'DISCONNECTED')
        ON CONFLICT (store_id, channel) DO UPDATE SET
            status = 'DISCONNECTED',
            channel_account_record_id = NULL,
            credential_reference = NULL,
            last_error_code = NULL,
            updated_at = CURRENT_TIMESTAMP)",
                       {Value(store_id), Value(channel)});

    const std::string previous_status =
        previous ? (*previous)["status"].as_text() : std::string("DISCONNECTED");
    Record result = Record::object();
    result["channel"] = channel;
    result["status"] = "DISCONNECTED";
    // The retired count matters as well as the status: after mark_channel_disconnected the row
    // already says DISCONNECTED while an account may still be active, and retiring it counts as a
    // change. With no row and no active account the result is false.
    result["changed"] = previous_status != "DISCONNECTED" || retired > 0;
    // The connection row no longer holds this reference, so the result and its stored copy are
    // where a caller still finds it.
    result["_credential_reference"] =
        previous ? (*previous)["credential_reference"].to_json() : Json(nullptr);
    result["_external_account_id"] = previous && !(*previous)["account_id"].is_null()
                                         ? Json(provider_id_of((*previous)["provider_account_id"],
                                                               (*previous)["external_account_id"]))
                                         : Json(nullptr);
    return result;
}

}  // namespace

// Answers the recorded result of an earlier disconnect, or nothing if this request id has none; it
// does not disconnect. It uses the same record description as disconnect_channel_idempotent, so
// both look under the same key.
std::optional<Record> get_channel_disconnect_replay(std::int64_t store_id, std::string_view channel,
                                                    std::string_view request_id) {
    ensure_channel_connection_tables();
    const std::string code = clean_channel(channel);
    // A look-up only: a longer id than a disconnect takes simply has no record.
    const std::string id = request_record::clean_request_id(
        request_id, {.max_length = std::numeric_limits<std::size_t>::max()});
    auto connection = get_connection();
    std::optional<Row> recorded =
        request_record::peek(*connection, disconnect_record(store_id, code, id));
    if (!recorded) return std::nullopt;
    return disconnect_result(*recorded);
}

// Hands request_record the two ways to answer: decode the recorded result when the request was
// already applied, or disconnect now and record it. disconnect() opens and commits no transaction
// of its own and works on the connection passed in.
Record disconnect_channel_idempotent(std::int64_t store_id, std::string_view channel,
                                     std::string_view request_id) {
    ensure_channel_connection_tables();
    const std::string code = clean_channel(channel);
    const std::string id = request_record::clean_request_id(request_id);
    return request_record::apply_once<Record>(
        disconnect_record(store_id, code, id),
        [](DatabaseConnection&, const Row& recorded) { return disconnect_result(recorded); },
        [&](DatabaseConnection& connection) {
            Record result = disconnect(connection, store_id, code);
            // The JSON is made before the result is moved out in the next statement. Its one value
            // fills the single column listed as stored in disconnect_record.
            Params stored{Value(canonical_json(result, JsonEscape::Ascii))};
            return request_record::Applied<Record>{std::move(result), std::move(stored)};
        });
}

}  // namespace quilvane::database::channel_connection_repository
