#pragma once
// Telegram as the onboarding service sees it, without the network: one bot, "Layla"
// (@layla_bot), whose token is refused or whose webhook set-up times out when a test
// says so. Safe across threads (the desktop connects on a worker).
#include <atomic>
#include <string_view>

#include "app/common/record.hpp"
#include "app/integrations/telegram_onboarding_adapter.hpp"

namespace quilvane::testing {

class ScriptedTelegram final : public integrations::TelegramOnboardingProvider {
  public:
    std::atomic<bool> reject_token{false};
    std::atomic<bool> fail_set_webhook{false};

    Record get_me(std::string_view) const override {
        if (reject_token) throw integrations::TelegramOnboardingRejected("Unauthorized");
        return {{"id", 123456789},
                {"is_bot", true},
                {"first_name", "Layla"},
                {"username", "layla_bot"}};
    }
    Record get_webhook_info(std::string_view) const override { return {{"url", ""}}; }
    bool set_webhook(std::string_view, std::string_view, std::string_view) const override {
        if (fail_set_webhook) throw integrations::TelegramOnboardingOutcomeUnknown("timed out");
        return true;
    }
    bool delete_webhook(std::string_view) const override { return true; }
};

}  // namespace quilvane::testing
