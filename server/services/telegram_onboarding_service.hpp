#pragma once
// Connects a merchant's own Telegram bot to one store and disconnects it again.
// Connect checks the token with Telegram, derives the webhook address and secret,
// stores the credential, registers the webhook and binds the bot in the
// database; a failure after the credential was stored undoes the earlier steps
// and reports "telegram_connection_failed". Disconnect removes the webhook,
// disconnects idempotently by request id and retires the credential.
//
// Holds only settings after construction; safe to call from many threads. The
// serialized part of a connect runs under the bot's provider lock. Errors: the
// authentication service's, InvalidValue, TelegramConnectionInputError (safe to
// show), the adapter's kinds, the secret store's, and Error "Telegram bot
// connection could not be completed safely." after a compensated failure.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::auth {
class MerchantAuthService;
}
namespace quilvane::security {
class ProviderSecretStore;
}
namespace quilvane::integrations {
class TelegramOnboardingProvider;
}

namespace quilvane::services {

class ProviderCredentialService;

// A refusal whose message may be shown to the merchant unchanged.
QUILVANE_ERROR_KIND(TelegramConnectionInputError, Error);

struct TelegramOnboardingOptions {
    // Lets a disconnect proceed when the stored credential is unreadable
    // (staging clean-up); the credential is then left in the secret store.
    bool allow_orphaned_credential_recovery = false;
};

class TelegramOnboardingService {
  public:
    // public_base_url must be an https origin (no credentials, query, fragment or
    // path beyond "/"): InvalidValue "A valid HTTPS public origin is required."
    TelegramOnboardingService(std::shared_ptr<integrations::TelegramOnboardingProvider> provider,
                              std::shared_ptr<security::ProviderSecretStore> secret_store,
                              std::shared_ptr<const auth::MerchantAuthService> auth_service,
                              std::string_view public_base_url,
                              TelegramOnboardingOptions options = {});
    ~TelegramOnboardingService();

    // {status "CONNECTED", channel "telegram", display_name, account_kind "bot",
    // changed}; changed is false for an exact repeat (same token, store and
    // request id), which only calls getMe.
    Record connect(std::string_view session_token, std::int64_t store_id,
                   std::string_view bot_token, std::string_view request_id) const;

    // The repository's idempotent disconnect result {channel, status
    // "DISCONNECTED", changed, _credential_reference, _external_account_id}. An
    // absent or empty request id becomes "internal-" + 32 random URL-safe characters.
    Record disconnect(std::string_view session_token, std::int64_t store_id,
                      const std::optional<std::string>& request_id = std::nullopt) const;

    // The service's own credential service over the same store and authentication.
    const std::shared_ptr<ProviderCredentialService>& credentials() const noexcept {
        return credentials_;
    }
    // The checked public origin.
    const std::string& public_base_url() const noexcept { return public_base_url_; }

    // "<origin>/webhooks/telegram/<bot id>".
    std::string webhook_url(std::string_view bot_id) const;
    // The derived webhook secret: URL-safe Base64 (43 characters, unpadded) of
    // HMAC-SHA256 under the token over "<label>:<store id>:<request id>".
    static std::string webhook_secret(std::string_view bot_token, std::int64_t store_id,
                                      std::string_view request_id);
    // The name shown for a bot identity: "First (@user)", "First", "@user" or
    // "Telegram bot".
    static std::string display_name(const Record& identity);

  private:
    Record connect_locked(std::string_view session_token, std::int64_t store_id,
                          const std::string& bot_token, const std::string& request_id,
                          const std::string& bot_id, const Record& identity) const;

    std::shared_ptr<integrations::TelegramOnboardingProvider> provider_;
    std::shared_ptr<security::ProviderSecretStore> secret_store_;
    std::shared_ptr<const auth::MerchantAuthService> auth_service_;
    std::shared_ptr<ProviderCredentialService> credentials_;
    std::string public_base_url_;
    TelegramOnboardingOptions options_;
};

}  // namespace quilvane::services
