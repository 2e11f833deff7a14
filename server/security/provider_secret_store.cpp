/*
 * Keeps provider credentials in process memory, each under a random reference and bound to one
 * scope of store, channel, account and purpose. Input is trimmed and checked for emptiness before
 * it is stored. A put records the value together with its metadata and remembers the scope and
 * idempotency key, so that a repeated put finds the first reference again. Reads, replacements and
 * deletions must present the scope the secret was stored with. The store's public operations take
 * one mutex, and the private helpers rely on the caller holding it.
 */
#include "server/security/provider_secret_store.hpp"

#include <utility>

#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"

namespace quilvane::security {
namespace {

// Emptiness is tested after trimming, so a value of blanks alone is rejected too, with the field's
// name in the message.
std::string required(std::string_view value, const char* field, bool lower) {
    std::string cleaned = lower ? text::lower(text::trim(value)) : text::trim(value);
    if (cleaned.empty()) throw InvalidValue(std::string(field) + " is required.");
    return cleaned;
}

std::string clean_key(std::string_view idempotency_key) {
    std::string key = text::trim(idempotency_key);
    if (key.empty()) throw InvalidValue("idempotency_key is required.");
    return key;
}

std::string clean_value(std::string_view secret_value) {
    std::string value = text::trim(secret_value);
    if (value.empty()) throw InvalidValue("secret_value is required.");
    return value;
}

}  // namespace

// Only the channel is lowercased: " WhatsApp " and "whatsapp" give the same scope, while account
// ids and purposes differing in case stay distinct. The store id is taken unchecked.
ProviderSecretScope::ProviderSecretScope(std::int64_t store_id, std::string_view channel,
                                         std::string_view external_account_id,
                                         std::string_view purpose)
    : store_id_(store_id),
      channel_(required(channel, "channel", true)),
      external_account_id_(required(external_account_id, "external_account_id", false)),
      purpose_(required(purpose, "purpose", false)) {}

Record ProviderSecretScope::to_record() const {
    Record out = Record::object();
    out["store_id"] = store_id_;
    out["channel"] = channel_;
    out["external_account_id"] = external_account_id_;
    out["purpose"] = purpose_;
    return out;
}

std::ostream& operator<<(std::ostream& out, const ProviderSecretScope& scope) {
    return out << "ProviderSecretScope(store_id=" << scope.store_id()
               << ", channel=" << scope.channel()
               << ", external_account_id=" << scope.external_account_id()
               << ", purpose=" << scope.purpose() << ")";
}

// The expiry second itself already counts as expired: with expires_at 100, now 99 gives stored and
// now 100 gives expired. Without an expiry the status is always stored.
std::string secret_status(std::optional<std::int64_t> expires_at, std::int64_t now) {
    return std::string(expires_at && *expires_at <= now ? SECRET_STATUS_EXPIRED
                                                        : SECRET_STATUS_STORED);
}

Record ProviderSecretMetadata::to_record() const {
    Record out = Record::object();
    out["reference"] = reference;
    out["scope"] = scope.to_record();
    out["status"] = status;
    out["expires_at"] = expires_at ? Json(*expires_at) : Json(nullptr);
    return out;
}

// Prints the reference and scope but never the secret, which is held beside the metadata and not
// in it.
std::ostream& operator<<(std::ostream& out, const ProviderSecretMetadata& metadata) {
    out << "ProviderSecretMetadata(reference=" << metadata.reference << ", " << metadata.scope
        << ", status=" << metadata.status << ", expires_at=";
    if (metadata.expires_at) {
        out << *metadata.expires_at;
    } else {
        out << "none";
    }
    return out << ")";
}

InMemorySecretStore::InMemorySecretStore(SecondsClock clock) : clock_(std::move(clock)) {}

// An empty clock falls back to the system time; a supplied one lets the caller decide when secrets
// expire.
std::int64_t InMemorySecretStore::now() const { return clock_ ? clock_() : now_epoch_seconds(); }

// The caller must hold mutex_ and keep it while using the returned reference, which points into
// secrets_.
const InMemorySecretStore::Held& InMemorySecretStore::held_in_scope(
    std::string_view reference, const ProviderSecretScope& scope) const {
    auto found = secrets_.find(reference);
    if (found == secrets_.end()) throw ProviderSecretMissing(kCredentialMissing);
    // A scope mismatch carries the same message as an unknown reference, but is thrown as
    // ProviderSecretError instead of ProviderSecretMissing.
    if (!(found->second.metadata.scope == scope)) throw ProviderSecretError(kCredentialMissing);
    return found->second;
}

// Runs with mutex_ already held, so that replace_secret can check and insert under a single lock.
ProviderSecretMetadata InMemorySecretStore::put_locked(std::string_view secret_value,
                                                       const ProviderSecretScope& scope,
                                                       std::string_view idempotency_key,
                                                       std::optional<std::int64_t> expires_at) {
    std::string value = clean_value(secret_value);
    auto pair = std::make_pair(scope, clean_key(idempotency_key));
    // A repeated key in the same scope with the same value returns the metadata first stored, and
    // the expires_at of the repeat is ignored. The same key with another value is a conflict, and
    // nothing changes.
    if (auto known = keys_.find(pair); known != keys_.end()) {
        auto held = secrets_.find(known->second);
        if (held != secrets_.end() && constant_time_equal(held->second.value, value)) {
            return held->second.metadata;
        }
        throw ProviderSecretError(kCredentialConflict);
    }
    std::string reference;
    do {
        reference = "pss_" + base64url_encode(random_bytes(32));
    } while (secrets_.count(reference) != 0);
    ProviderSecretMetadata metadata{reference, scope, std::string(SECRET_STATUS_STORED),
                                    expires_at};
    // The metadata is copied, not moved, because it is also the return value.
    secrets_.emplace(reference, Held{std::move(value), metadata});
    keys_.emplace(std::move(pair), reference);
    return metadata;
}

ProviderSecretMetadata InMemorySecretStore::put_secret(std::string_view secret_value,
                                                       const ProviderSecretScope& scope,
                                                       std::string_view idempotency_key,
                                                       std::optional<std::int64_t> expires_at) {
    std::lock_guard lock(mutex_);
    return put_locked(secret_value, scope, idempotency_key, expires_at);
}

std::string InMemorySecretStore::get_secret(std::string_view reference,
                                            const ProviderSecretScope& scope) {
    std::lock_guard lock(mutex_);
    const Held& held = held_in_scope(reference, scope);
    // Expiry is judged on each read; an expired secret is refused but stays in the map until it is
    // deleted.
    if (held.metadata.expires_at && *held.metadata.expires_at <= now()) {
        throw ProviderSecretError(kCredentialExpired);
    }
    return held.value;
}

ProviderSecretMetadata InMemorySecretStore::get_metadata(std::string_view reference,
                                                         const ProviderSecretScope& scope) {
    std::lock_guard lock(mutex_);
    ProviderSecretMetadata metadata = held_in_scope(reference, scope).metadata;
    // The stored status was fixed at put time, so it is worked out anew on the returned copy.
    metadata.status = secret_status(metadata.expires_at, now());
    return metadata;
}

bool InMemorySecretStore::delete_secret(std::string_view reference,
                                        const ProviderSecretScope& scope) {
    std::lock_guard lock(mutex_);
    auto found = secrets_.find(reference);
    if (found == secrets_.end()) return false;
    if (!(found->second.metadata.scope == scope)) throw ProviderSecretError(kCredentialMissing);
    // Copied before the erase, which destroys the key that found->first refers to.
    const std::string gone = found->first;
    secrets_.erase(found);
    // Dropping the idempotency entries lets the same key store a secret again, under a new
    // reference.
    for (auto it = keys_.begin(); it != keys_.end();) {
        it = it->second == gone ? keys_.erase(it) : std::next(it);
    }
    return true;
}

ProviderSecretMetadata InMemorySecretStore::replace_secret(std::string_view reference,
                                                           std::string_view secret_value,
                                                           const ProviderSecretScope& scope,
                                                           std::string_view idempotency_key,
                                                           std::optional<std::int64_t> expires_at) {
    std::lock_guard lock(mutex_);
    // Called only for its throw: the old reference must exist in this scope. The old secret then
    // stays readable under its own reference until delete_secret removes it.
    held_in_scope(reference, scope);
    return put_locked(secret_value, scope, idempotency_key, expires_at);
}

std::size_t InMemorySecretStore::active_reference_count() const {
    std::lock_guard lock(mutex_);
    // Expired secrets that were not deleted are counted too.
    return secrets_.size();
}

ProviderSecretReadinessProbe::ProviderSecretReadinessProbe(
    std::shared_ptr<ProviderSecretStore> secret_store)
    : store_(std::move(secret_store)) {}

bool ProviderSecretReadinessProbe::check() const noexcept {
    // A null store reports not ready. Since the method is noexcept, an exception escaping
    // health_check would terminate the process.
    return store_ != nullptr && store_->health_check();
}

}  // namespace quilvane::security

std::size_t std::hash<quilvane::security::ProviderSecretScope>::operator()(
    const quilvane::security::ProviderSecretScope& scope) const noexcept {
    std::size_t seed = std::hash<std::int64_t>{}(scope.store_id());
    for (const std::string* part :
         {&scope.channel(), &scope.external_account_id(), &scope.purpose()}) {
        // The shifted seed makes the result depend on field order, so swapping account id and
        // purpose normally changes the hash. Any field added to scope equality can be added here
        // as well, but a field that equality ignores must stay out.
        seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
