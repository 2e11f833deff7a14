/*
 * Carries out the Bot API calls through one private method, which cleans the token, posts the JSON
 * and turns the answer into either Telegram's result value or one of three errors. The errors
 * differ in whether Telegram may have acted, which a caller needs to know before repeating a
 * request. The public methods add the payload and check the shape of the result. Transport,
 * time-out and origin are settled in the constructor and not changed afterwards.
 */
#include "app/integrations/telegram_onboarding_adapter.hpp"

#include <cmath>

#include "app/integrations/telegram_formats.hpp"

namespace quilvane::integrations {
namespace {

constexpr std::string_view kUnconfirmed = "Telegram connection result could not be confirmed.";

bool integer_status(const Record& answer, std::int64_t& status) {
    if (!answer.is_object()) return false;
    auto it = answer.find("status_code");
    if (it == answer.end() || !it->is_number_integer()) return false;
    // Tested before the signed conversion: 18446744073709551615 would otherwise turn into -1.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > 1000) return false;
    status = it->get<std::int64_t>();
    return true;
}

}  // namespace

TelegramBotApiOnboardingAdapter::TelegramBotApiOnboardingAdapter(
    JsonPost http_post, double timeout_seconds, TelegramOnboardingAdapterOptions options)
    : http_post_(std::move(http_post)), timeout_seconds_(timeout_seconds) {
    // The finite test is needed for NaN, for which "<= 0" is false. The members are tested because
    // the parameter has already been moved from.
    if (!http_post_ || !std::isfinite(timeout_seconds_) || timeout_seconds_ <= 0)
        throw InvalidValue("A valid Telegram HTTP transport is required.");
    origin_ = options.api_origin.empty() ? default_bot_api_origin()
                                         : clean_bot_api_origin(options.api_origin);
}

Record TelegramBotApiOnboardingAdapter::call(std::string_view bot_token, std::string_view method,
                                             const Record& payload) const {
    // Kept outside the try block, so a malformed token reaches the caller as InvalidValue and not
    // as an unknown outcome.
    const std::string token = clean_bot_token(bot_token);
    Record answer;
    try {
        answer = http_post_(bot_method_url(origin_, token, method),
                            {{"Content-Type", "application/json"}}, payload, timeout_seconds_);
    } catch (const RequestNotSentError&) {
        // This handler must precede the general one, which would report an unsent request as an
        // unknown outcome.
        throw TelegramOnboardingUnavailable("Telegram could not be reached.");
    } catch (const std::exception&) {
        // Whatever else a transport raised, its text may name the address.
        throw TelegramOnboardingOutcomeUnknown(std::string(kUnconfirmed));
    }
    std::int64_t status = 0;
    if (!integer_status(answer, status))
        throw TelegramOnboardingOutcomeUnknown("Telegram returned an invalid response.");
    const auto body = answer.find("json");
    // Success takes a 2xx status and a JSON true in "ok"; the text "true" or the number 1 does not
    // count. A missing result becomes null, which the public methods refuse by their own type
    // checks.
    if (status >= 200 && status <= 299 && body != answer.end() && body->is_object()) {
        const auto ok = body->find("ok");
        if (ok != body->end() && ok->is_boolean() && ok->get<bool>()) {
            const auto result = body->find("result");
            return result == body->end() ? Record(nullptr) : *result;
        }
    }
    // A server error can follow a request that was already carried out, so 503 is unknown. A 401,
    // or a 200 with "ok" false, falls through to the refusal below.
    if (status >= 500) throw TelegramOnboardingOutcomeUnknown(std::string(kUnconfirmed));
    throw TelegramOnboardingRejected("Telegram rejected the bot connection request.");
}

Record TelegramBotApiOnboardingAdapter::get_me(std::string_view bot_token) const {
    Record result = call(bot_token, "getMe", Record::object());
    const auto is_bot = result.is_object() ? result.find("is_bot") : result.end();
    // The order matters: the iterator is read only once the object and the key are known to exist.
    if (!result.is_object() || is_bot == result.end() || !is_bot->is_boolean() ||
        !is_bot->get<bool>())
        throw TelegramOnboardingRejected("Telegram did not return a valid bot identity.");
    return result;
}

Record TelegramBotApiOnboardingAdapter::get_webhook_info(std::string_view bot_token) const {
    Record result = call(bot_token, "getWebhookInfo", Record::object());
    if (!result.is_object())
        throw TelegramOnboardingOutcomeUnknown("Telegram returned invalid webhook information.");
    return result;
}

bool TelegramBotApiOnboardingAdapter::set_webhook(std::string_view bot_token, std::string_view url,
                                                  std::string_view secret_token) const {
    Record payload = Record::object();
    payload["url"] = std::string(url);
    payload["secret_token"] = std::string(secret_token);
    payload["allowed_updates"] = Record::array({"message"});
    // Updates already waiting at Telegram are kept and will be delivered to the new webhook.
    payload["drop_pending_updates"] = false;
    Record result = call(bot_token, "setWebhook", payload);
    // Only a JSON true counts as acceptance. Everything else throws, so this method never returns
    // false.
    if (!(result.is_boolean() && result.get<bool>()))
        throw TelegramOnboardingRejected("Telegram did not accept the webhook.");
    return true;
}

bool TelegramBotApiOnboardingAdapter::delete_webhook(std::string_view bot_token) const {
    Record payload = Record::object();
    // Removing the webhook leaves waiting updates in Telegram's queue.
    payload["drop_pending_updates"] = false;
    Record result = call(bot_token, "deleteWebhook", payload);
    if (!(result.is_boolean() && result.get<bool>()))
        throw TelegramOnboardingRejected("Telegram did not remove the webhook.");
    return true;
}

}  // namespace quilvane::integrations
