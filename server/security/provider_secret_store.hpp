#pragma once
// Provider secrets (bot tokens, page tokens, SMTP passwords) live in a secret
// store, never in the database; the database keeps only the opaque reference the
// store hands out. Every operation names the scope the secret belongs to, and a
// secret is handed out only for exactly that scope. No store caches a secret.
//
// Failures: InvalidValue for refused input; ProviderSecretError for every
// operation failure, of the kind ProviderSecretMissing when no secret is held
// under the reference ("Credential is unavailable for this scope.", the same
// words as for a reference of another scope). No message ever holds a secret, a
// scope or a message of the backing service.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::security {

QUILVANE_ERROR_KIND(ProviderSecretError, Error);
// No secret is held under the reference (delete_secret then answers false).
QUILVANE_ERROR_KIND(ProviderSecretMissing, ProviderSecretError);
// Configuration, identity, dependency or login failure while building a store.
QUILVANE_ERROR_KIND(ProductionSecretStoreUnavailable, Error);

// Current time in whole Unix seconds.
using SecondsClock = std::function<std::int64_t()>;

// Who a secret belongs to: store (0 for the platform's own), channel (trimmed,
// lower-cased), provider account id and purpose (both trimmed). An empty field is
// refused with InvalidValue "<field> is required.", checked in that order.
// Immutable; equal when all four fields are equal; usable as a map key.
class ProviderSecretScope {
  public:
    ProviderSecretScope(std::int64_t store_id, std::string_view channel,
                        std::string_view external_account_id, std::string_view purpose);

    std::int64_t store_id() const noexcept { return store_id_; }
    const std::string& channel() const noexcept { return channel_; }
    const std::string& external_account_id() const noexcept { return external_account_id_; }
    const std::string& purpose() const noexcept { return purpose_; }

    // {store_id, channel, external_account_id, purpose}.
    Record to_record() const;

    friend bool operator==(const ProviderSecretScope& a, const ProviderSecretScope& b) {
        return a.key() == b.key();
    }
    friend bool operator<(const ProviderSecretScope& a, const ProviderSecretScope& b) {
        return a.key() < b.key();
    }

  private:
    std::tuple<std::int64_t, const std::string&, const std::string&, const std::string&> key()
        const noexcept {
        return {store_id_, channel_, external_account_id_, purpose_};
    }

    std::int64_t store_id_;
    std::string channel_;
    std::string external_account_id_;
    std::string purpose_;
};

std::ostream& operator<<(std::ostream& out, const ProviderSecretScope& scope);

inline constexpr std::string_view SECRET_STATUS_STORED = "STORED";
inline constexpr std::string_view SECRET_STATUS_EXPIRED = "EXPIRED";

// "EXPIRED" when expires_at is present and not later than now, else "STORED".
std::string secret_status(std::optional<std::int64_t> expires_at, std::int64_t now);

// What a store answers about a secret; never the secret itself.
struct ProviderSecretMetadata {
    std::string reference;
    ProviderSecretScope scope;
    std::string status;                      // "STORED" or "EXPIRED"
    std::optional<std::int64_t> expires_at;  // Unix seconds; absent: never expires

    // {reference, scope: {...}, status, expires_at (or null)}.
    Record to_record() const;
};

std::ostream& operator<<(std::ostream& out, const ProviderSecretMetadata& metadata);

// The messages every secret store refuses with.
inline constexpr const char* kCredentialConflict =
    "Credential write conflicts with an earlier request.";
inline constexpr const char* kCredentialMissing = "Credential is unavailable for this scope.";
inline constexpr const char* kCredentialExpired = "Credential is expired or unavailable.";

// The contract every secret store meets. Values are trimmed before they are
// stored; an empty value or idempotency key is refused.
class ProviderSecretStore {
  public:
    virtual ~ProviderSecretStore() = default;

    // Stores a new secret. Idempotent per scope and idempotency key: the same
    // value again answers the same reference, another value raises
    // ProviderSecretError "Credential write conflicts with an earlier request."
    virtual ProviderSecretMetadata put_secret(
        std::string_view secret_value, const ProviderSecretScope& scope,
        std::string_view idempotency_key,
        std::optional<std::int64_t> expires_at = std::nullopt) = 0;

    // The secret text, when the reference exists in exactly this scope and has not
    // expired ("Credential is expired or unavailable." when it has).
    virtual std::string get_secret(std::string_view reference,
                                   const ProviderSecretScope& scope) = 0;

    // Metadata of a reference of this scope, status "STORED" or "EXPIRED".
    virtual ProviderSecretMetadata get_metadata(std::string_view reference,
                                                const ProviderSecretScope& scope) = 0;

    // True when the secret was deleted, false when the reference holds none.
    // A reference of another scope is refused (ProviderSecretError), never deleted.
    virtual bool delete_secret(std::string_view reference, const ProviderSecretScope& scope) = 0;

    // Requires the old reference in this scope, then stores the new value as
    // put_secret does (a new reference). The old secret stays until deleted.
    virtual ProviderSecretMetadata replace_secret(
        std::string_view reference, std::string_view secret_value, const ProviderSecretScope& scope,
        std::string_view idempotency_key,
        std::optional<std::int64_t> expires_at = std::nullopt) = 0;

    // Whether the central server may run on this store.
    virtual bool production_ready() const noexcept = 0;
    virtual bool staging_ready() const noexcept { return production_ready(); }

    // True when the backing service is reachable and this store is signed in.
    // Stores without a backing service answer false.
    virtual bool health_check() noexcept { return false; }
};

using SecretStore = ProviderSecretStore;

// Process-local store for checks: references "pss_" + 43 URL-safe Base64
// characters. Guarded by a mutex, so it may be shared by test threads.
class InMemorySecretStore final : public ProviderSecretStore {
  public:
    // clock: current Unix seconds; default wall-clock time.
    explicit InMemorySecretStore(SecondsClock clock = {});

    ProviderSecretMetadata put_secret(
        std::string_view secret_value, const ProviderSecretScope& scope,
        std::string_view idempotency_key,
        std::optional<std::int64_t> expires_at = std::nullopt) override;
    std::string get_secret(std::string_view reference, const ProviderSecretScope& scope) override;
    ProviderSecretMetadata get_metadata(std::string_view reference,
                                        const ProviderSecretScope& scope) override;
    bool delete_secret(std::string_view reference, const ProviderSecretScope& scope) override;
    ProviderSecretMetadata replace_secret(
        std::string_view reference, std::string_view secret_value, const ProviderSecretScope& scope,
        std::string_view idempotency_key,
        std::optional<std::int64_t> expires_at = std::nullopt) override;
    bool production_ready() const noexcept override { return false; }
    bool staging_ready() const noexcept override { return false; }

    // The number of stored values.
    std::size_t active_reference_count() const;

  private:
    struct Held {
        std::string value;
        ProviderSecretMetadata metadata;
    };
    const Held& held_in_scope(std::string_view reference, const ProviderSecretScope& scope) const;
    ProviderSecretMetadata put_locked(std::string_view secret_value,
                                      const ProviderSecretScope& scope,
                                      std::string_view idempotency_key,
                                      std::optional<std::int64_t> expires_at);
    std::int64_t now() const;

    SecondsClock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Held, std::less<>> secrets_;
    std::map<std::pair<ProviderSecretScope, std::string>, std::string> keys_;
};

// Health of the central server's secret store: true only when a store was given
// and its health_check answers true.
class ProviderSecretReadinessProbe {
  public:
    explicit ProviderSecretReadinessProbe(std::shared_ptr<ProviderSecretStore> secret_store);
    bool check() const noexcept;

  private:
    std::shared_ptr<ProviderSecretStore> store_;
};

}  // namespace quilvane::security

template <>
struct std::hash<quilvane::security::ProviderSecretScope> {
    std::size_t operator()(const quilvane::security::ProviderSecretScope& scope) const noexcept;
};
