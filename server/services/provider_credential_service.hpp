#pragma once
// ProviderCredentialService: the business services' one way to the provider
// secret store. Merchant administration (store, metadata, delete, rotate)
// authorizes the session for the store first; the runtime read needs no session
// but hands a secret out only for the store's current, CONNECTED channel account
// and its current credential reference. Changes and failed runtime reads are
// reported as security events.
//
// Holds no state of its own: safe to call from any number of threads when the
// secret store is. AuthenticationError and AuthorizationError pass unchanged;
// the secret store's errors pass unchanged from the merchant operations.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "server/security/provider_secret_store.hpp"

namespace quilvane::services {

// The refusal of get_for_runtime: "Provider credential is unavailable for this
// connection." (never the store's own message).
QUILVANE_ERROR_KIND(ProviderCredentialUnavailable, Error);
// "Credential rotation could not be completed safely."
QUILVANE_ERROR_KIND(CredentialRotationUnsafe, Error);

struct StoreCredentialRequest {
    std::int64_t store_id = 0;
    std::string channel;
    std::string external_account_id;
    std::string purpose;
    std::string secret_value;
    std::string idempotency_key;
    std::optional<std::int64_t> expires_at{};
};

struct RotateCredentialRequest {
    std::string secret_value;
    std::string idempotency_key;
    // Writes the given reference into the caller's row in place of the current
    // one; reports failure by throwing.
    std::function<void(const std::string& reference)> persist_reference;
    std::optional<std::int64_t> expires_at{};
};

struct RuntimeCredentialRequest {
    std::int64_t store_id = 0;
    std::string channel;
    std::string external_account_id;
    std::string purpose;
    std::string reference;
};

class ProviderCredentialService {
  public:
    ProviderCredentialService(std::shared_ptr<security::ProviderSecretStore> secret_store,
                              std::shared_ptr<const auth::MerchantAuthService> auth_service);

    // The scope of the secret store (InvalidValue "<field> is required.").
    static security::ProviderSecretScope scope(std::int64_t store_id, std::string_view channel,
                                               std::string_view external_account_id,
                                               std::string_view purpose);

    // Authorizes, stores (a repeat with the same value answers the same
    // reference) and emits "provider_credential_stored".
    security::ProviderSecretMetadata store_for_merchant(
        std::string_view session_token, const StoreCredentialRequest& request) const;

    // {status, expires_at (integer or null)}. No event.
    Record metadata_for_merchant(std::string_view session_token, std::string_view reference,
                                 const security::ProviderSecretScope& scope) const;

    // True when a secret was deleted, false when there was none; emits
    // "provider_credential_removed" ("removed" or "already_absent").
    bool delete_for_merchant(std::string_view session_token, std::string_view reference,
                             const security::ProviderSecretScope& scope) const;

    // Replaces the secret, switches the caller's row over through
    // persist_reference, then retires the old secret; compensates on failure
    // (CredentialRotationUnsafe when the old secret cannot be retired).
    security::ProviderSecretMetadata rotate_for_merchant(
        std::string_view session_token, std::string_view reference,
        const security::ProviderSecretScope& scope, const RotateCredentialRequest& request) const;

    // The secret text, only for the store's CONNECTED connection of this account
    // and its current reference; otherwise ProviderCredentialUnavailable.
    std::string get_for_runtime(const RuntimeCredentialRequest& request) const;

    const std::shared_ptr<security::ProviderSecretStore>& secret_store() const noexcept {
        return secret_store_;
    }

  private:
    std::shared_ptr<security::ProviderSecretStore> secret_store_;
    std::shared_ptr<const auth::MerchantAuthService> auth_;
};

}  // namespace quilvane::services
