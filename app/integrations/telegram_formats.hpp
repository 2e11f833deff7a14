#pragma once
// Telegram value formats: bot ids, bot tokens, webhook secrets, the credential
// JSON kept in the secret store for a connected bot, and Bot API method
// addresses. Pure functions, safe from any thread. No error message ever
// repeats the value it refused.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::integrations {

// A value of the wrong type (a reply markup that is no object, a transport that
// cannot be called).
QUILVANE_ERROR_KIND(WrongTypeError, Error);

// The trimmed bot id (1 to 20 digits, no leading zero); absent counts as empty.
// InvalidValue "Telegram bot_id must be a positive numeric identifier."
std::string clean_bot_id(const std::optional<std::string_view>& value);

// The trimmed token ("<bot id>:" and 20 or more of [A-Za-z0-9_-]).
// InvalidValue "Telegram bot token has an invalid format."; with an expected bot
// id (checked by clean_bot_id) that differs from the token's number:
// "Telegram bot token does not belong to this bot."
std::string clean_bot_token(const std::optional<std::string_view>& value,
                            const std::optional<std::string_view>& expected_bot_id = std::nullopt);

// The trimmed secret (1 to 256 of [A-Za-z0-9_-]).
// InvalidValue "Telegram webhook secret has an invalid format."
std::string clean_webhook_secret(const std::optional<std::string_view>& value);

// {"bot_id","bot_token","webhook_secret"} as compact JSON with sorted keys; both
// values checked first (their InvalidValue errors).
std::string encode_telegram_credentials(std::string_view bot_token,
                                        std::string_view webhook_secret);

struct TelegramCredentials {
    std::string bot_id;
    std::string bot_token;
    std::string webhook_secret;
};

// Prints the bot id only; the token and the secret are never shown.
std::ostream& operator<<(std::ostream& out, const TelegramCredentials& credentials);

// Decodes a stored credential JSON, optionally for one bot. Any flaw raises
// Error "Telegram credentials are unavailable." and reveals nothing of the value.
TelegramCredentials decode_telegram_credentials(
    const std::optional<std::string_view>& value,
    const std::optional<std::string_view>& expected_bot_id = std::nullopt);

// The Bot API origin used when none is given: TELEGRAM_BOT_API_ORIGIN, else
// Telegram's public endpoint.
std::string default_bot_api_origin();

// The origin trimmed and without a trailing "/"; it must be https with a host
// and nothing after it. InvalidValue "A valid Telegram Bot API origin is required."
std::string clean_bot_api_origin(std::string_view origin);

// "<origin>/bot<token>/<method>". The token's characters never need encoding.
std::string bot_method_url(std::string_view origin, std::string_view bot_token,
                           std::string_view method);

}  // namespace quilvane::integrations
