#pragma once
// The Bot API calls that connecting and disconnecting a bot needs (getMe,
// getWebhookInfo, setWebhook, deleteWebhook), with Telegram's refusals and
// transport failures sorted into three error kinds. Holds only settings; safe
// to share across threads.
#include <string>
#include <string_view>

#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/integrations/telegram_transport.hpp"

namespace quilvane::integrations {

// Telegram answered and refused, or answered with no valid identity or acceptance.
QUILVANE_ERROR_KIND(TelegramOnboardingRejected, Error);
// No request reached Telegram; nothing was sent.
QUILVANE_ERROR_KIND(TelegramOnboardingUnavailable, Error);
// The call may or may not have taken effect.
QUILVANE_ERROR_KIND(TelegramOnboardingOutcomeUnknown, Error);

// What onboarding needs of the Bot API; tests may supply their own.
class TelegramOnboardingProvider {
  public:
    virtual ~TelegramOnboardingProvider() = default;
    // The bot identity object (id, first_name, username, is_bot ...).
    virtual Record get_me(std::string_view bot_token) const = 0;
    // The webhook information object (url ...).
    virtual Record get_webhook_info(std::string_view bot_token) const = 0;
    virtual bool set_webhook(std::string_view bot_token, std::string_view url,
                             std::string_view secret_token) const = 0;
    virtual bool delete_webhook(std::string_view bot_token) const = 0;
};

struct TelegramOnboardingAdapterOptions {
    // Bot API origin (https); empty means default_bot_api_origin().
    std::string api_origin{};
};

class TelegramBotApiOnboardingAdapter final : public TelegramOnboardingProvider {
  public:
    // An empty transport or a time-out of 0 or less: InvalidValue "A valid
    // Telegram HTTP transport is required."
    explicit TelegramBotApiOnboardingAdapter(JsonPost http_post = json_transport(),
                                             double timeout_seconds = 15,
                                             TelegramOnboardingAdapterOptions options = {});

    Record get_me(std::string_view bot_token) const override;
    Record get_webhook_info(std::string_view bot_token) const override;
    bool set_webhook(std::string_view bot_token, std::string_view url,
                     std::string_view secret_token) const override;
    bool delete_webhook(std::string_view bot_token) const override;

  private:
    Record call(std::string_view bot_token, std::string_view method, const Record& payload) const;

    JsonPost http_post_;
    double timeout_seconds_;
    std::string origin_;
};

}  // namespace quilvane::integrations
