#pragma once
// Channel connections: whether a store is connected to a channel, through which
// channel account and with which stored credential (only its reference; the
// secret never enters the database). Also the single-use authorization states
// of the sign-in redirect (stored as digests), idempotent disconnects and the
// per-identity provider lock. Every operation opens and closes its own
// connection and is safe to call from several threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::database::channel_connection_repository {

inline constexpr std::string_view CONNECTION_STATUSES[] = {"CONNECTED", "DISCONNECTED",
                                                           "NEEDS_ATTENTION"};

// A disconnect request id reused for another channel (or another payload).
QUILVANE_ERROR_KIND(ChannelDisconnectConflict, Error);

// Holds the provider lock of one channel account identity for its lifetime:
// an in-process mutex per identity and, on PostgreSQL, an advisory lock so other
// processes are serialised too. The advisory lock is held by the session of a
// connection pinned to this thread (pinned_connection.hpp), and the body's own
// database calls on this thread run on that connection while it is free, so a
// locked body needs no second pooled connection. Not re-entrant: taking the
// same identity again on the thread that holds it raises Error at once instead
// of deadlocking. The caller must not hold a database transaction while
// acquiring; a PostgreSQL lock waits for the pool as get_connection() does.
class ProviderLock {
  public:
    ProviderLock(std::string_view channel, std::string_view external_account_id);
    // Releases what commit() has not released yet.
    ~ProviderLock();
    ProviderLock(const ProviderLock&) = delete;
    ProviderLock& operator=(const ProviderLock&) = delete;
    // Gives the advisory lock back now; the mutex is released at scope end.
    void commit();
    // "quilvane:channel-account:<channel>:<provider id>".
    const std::string& key() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs body while the provider lock of the identity is held and releases it
// when the body returns or throws (the failure passes on).
template <class F>
std::invoke_result_t<F> channel_account_provider_lock(std::string_view channel,
                                                      std::string_view external_account_id,
                                                      F&& body) {
    ProviderLock lock(channel, external_account_id);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(body)();
        lock.commit();
    } else {
        auto result = std::forward<F>(body)();
        lock.commit();
        return result;
    }
}

// The lock key of an identity (cleaned channel and provider id).
std::string provider_lock_key(std::string_view channel, std::string_view external_account_id);

// Creates channel_connections, channel_oauth_states and channel_disconnect_requests
// (after the channel account ensure) when the schema gate allows.
void ensure_channel_connection_tables();

struct ConnectResult {
    Record account;
    Record connection;
};

// Binds the provider account and its credential reference to the store: revives
// or creates the store's row of the identity, retires the store's other accounts
// of the channel, and marks the connection CONNECTED. Raises Error "Active Store
// not found." and "This channel account is already registered to another store.".
ConnectResult connect_channel_account(std::int64_t store_id, std::string_view channel,
                                      std::string_view external_account_id,
                                      std::string_view display_name, std::string_view account_kind,
                                      std::string_view credential_reference);

struct IssueStateOptions {
    std::int64_t ttl_seconds = 600;
    std::optional<std::int64_t> now{};  // epoch seconds; the process clock when absent
};
// Issues a single-use state (43 URL-safe characters) bound to store, merchant and
// channel; only its SHA-256 digest is stored. Raises InvalidValue for a TTL outside
// 60..1800 and Error "Active store not found.".
std::string issue_oauth_state(std::int64_t store_id, std::string_view merchant_subject,
                              std::string_view channel, const IssueStateOptions& options = {});

// Consumes a valid state (unconsumed, expires_at >= now) bound to exactly this
// store, merchant and channel; returns store_id, merchant_subject and channel.
// Every refusal raises Error "OAuth state is invalid, expired, or already used.".
Record consume_oauth_state(std::string_view raw_state, std::int64_t store_id,
                           std::string_view merchant_subject, std::string_view channel,
                           std::optional<std::int64_t> now = std::nullopt);

// The store_id and merchant_subject of a valid state, without consuming it.
Record get_oauth_state_binding(std::string_view raw_state, std::string_view channel,
                               std::optional<std::int64_t> now = std::nullopt);

struct UpsertConnectionOptions {
    std::optional<std::int64_t> channel_account_record_id{};
    std::optional<std::string> credential_reference{};
    std::optional<std::string> error_code{};
};
// Writes the store's connection record for the channel; absent options clear
// their columns. Raises InvalidValue "Invalid connection status.", Error "Channel
// account tenant mismatch." and "Connected channel account must be active.".
Record upsert_channel_connection(std::int64_t store_id, std::string_view channel,
                                 std::string_view status,
                                 const UpsertConnectionOptions& options = {});

// The ChannelConnection (with the linked account's fields and credential_status),
// or nothing. credential_reference is only included when include_private.
std::optional<Record> get_channel_connection(std::int64_t store_id, std::string_view channel,
                                             bool include_private = false);

// DISCONNECTED with the account link, credential reference and error code cleared.
Record mark_channel_disconnected(std::int64_t store_id, std::string_view channel);

// NEEDS_ATTENTION with the error code, keeping link and reference. Raises Error
// "Store not found.".
Record mark_channel_attention(std::int64_t store_id, std::string_view channel,
                              std::string_view error_code);

// The stored ChannelDisconnectResult of the request id, or nothing; raises
// ChannelDisconnectConflict for a record of another channel or payload.
std::optional<Record> get_channel_disconnect_replay(std::int64_t store_id, std::string_view channel,
                                                    std::string_view request_id);

// Disconnects once per request id: retires the channel's active accounts of the
// store and clears the connection. Returns channel, status, changed and the
// underscore keys _credential_reference and _external_account_id (for the
// caller's clean-up; never shown to merchants). A replay returns the first result.
Record disconnect_channel_idempotent(std::int64_t store_id, std::string_view channel,
                                     std::string_view request_id);

}  // namespace quilvane::database::channel_connection_repository
