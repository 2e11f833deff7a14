/*
 * Checks and assembles the texts that identify a connected Telegram bot. The cleaners share one
 * pattern: trim the input, test it against fixed ASCII rules, then return the trimmed copy or
 * throw InvalidValue. Writing and reading the credential JSON both pass through the same cleaners,
 * so a stored record that breaks a format is refused on the way back. Addresses are built in two
 * steps: an origin is cleaned once, then joined with a token and a method name without further
 * checks.
 */
#include "app/integrations/telegram_formats.hpp"

#include "app/common/env.hpp"
#include "app/common/peer_json.hpp"
#include "app/common/text.hpp"

namespace quilvane::integrations {
namespace {

constexpr std::string_view kDefaultOrigin = "https://api.telegram.org";

// Compares bytes directly, so the locale plays no part and a byte of a multi-byte UTF-8 character
// is simply no digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

bool is_bot_id(std::string_view s) {
    // The empty test must come first, as front() needs a character. Refusing a leading zero gives
    // each id one spelling, so ids can be compared as text; "0" itself is refused too.
    if (s.empty() || s.size() > 20 || s.front() == '0') return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// True for an empty text, so callers test the length themselves.
bool all_token_chars(std::string_view s) {
    for (char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

// Trims without validating UTF-8, so a malformed value gets the format message.
std::string trimmed(const std::optional<std::string_view>& value) {
    return std::string(text::trim_view(value.value_or(std::string_view{})));
}

}  // namespace

std::string clean_bot_id(const std::optional<std::string_view>& value) {
    std::string id = trimmed(value);
    if (!is_bot_id(id))
        throw InvalidValue("Telegram bot_id must be a positive numeric identifier.");
    return id;
}

std::string clean_bot_token(const std::optional<std::string_view>& value,
                            const std::optional<std::string_view>& expected_bot_id) {
    std::string token = trimmed(value);
    auto colon = token.find(':');
    // In "12345:" plus 20 characters the colon is at 5, the id is "12345" and the rest starts at
    // 6. A second colon lands in the rest and fails there, since ':' is no token character.
    bool valid = colon != std::string::npos && is_bot_id(std::string_view(token).substr(0, colon));
    if (valid) {
        std::string_view rest = std::string_view(token).substr(colon + 1);
        valid = rest.size() >= 20 && all_token_chars(rest);
    }
    if (!valid) throw InvalidValue("Telegram bot token has an invalid format.");
    if (expected_bot_id) {
        std::string expected = clean_bot_id(expected_bot_id);
        // The part before the colon is compared with the whole expected id, so 123 does not match
        // 1234.
        if (token.compare(0, colon, expected) != 0 || colon != expected.size())
            throw InvalidValue("Telegram bot token does not belong to this bot.");
    }
    return token;
}

std::string clean_webhook_secret(const std::optional<std::string_view>& value) {
    std::string secret = trimmed(value);
    if (secret.empty() || secret.size() > 256 || !all_token_chars(secret))
        throw InvalidValue("Telegram webhook secret has an invalid format.");
    return secret;
}

std::string encode_telegram_credentials(std::string_view bot_token,
                                        std::string_view webhook_secret) {
    std::string token = clean_bot_token(bot_token);
    std::string secret = clean_webhook_secret(webhook_secret);
    // Keys in sorted order, every value plain ASCII: no escaping is ever needed.
    Record document = Record::object();
    // Taken from the checked token, which surely holds a colon, so the two fields cannot disagree.
    document["bot_id"] = token.substr(0, token.find(':'));
    document["bot_token"] = token;
    document["webhook_secret"] = secret;
    return document.dump();
}

TelegramCredentials decode_telegram_credentials(
    const std::optional<std::string_view>& value,
    const std::optional<std::string_view>& expected_bot_id) {
    try {
        // The text comes back from the secret store: a peer's answer like any other.
        const std::optional<Json> parsed = parse_peer_json(value.value_or(std::string_view{}));
        if (!parsed || !parsed->is_object()) throw InvalidValue("not an object");
        const Json& document = *parsed;
        // Returns a copy that lives until the end of the calling statement, long enough for the
        // cleaners, which take a view and return their own string.
        auto text_of = [&](const char* key) -> std::string {
            auto it = document.find(key);
            if (it == document.end() || !it->is_string()) throw InvalidValue("missing");
            return it->get<std::string>();
        };
        TelegramCredentials credentials;
        credentials.bot_id = clean_bot_id(text_of("bot_id"));
        if (expected_bot_id && clean_bot_id(expected_bot_id) != credentials.bot_id)
            throw InvalidValue("another bot");
        // The record's own id is the expected one here, so a bot_id of 123 beside a token starting
        // "124:" is refused.
        credentials.bot_token = clean_bot_token(text_of("bot_token"), credentials.bot_id);
        credentials.webhook_secret = clean_webhook_secret(text_of("webhook_secret"));
        return credentials;
    } catch (const std::exception&) {
        // The parser's message may quote the stored value; none of it leaves here.
        throw Error("Telegram credentials are unavailable.");
    }
}

std::ostream& operator<<(std::ostream& out, const TelegramCredentials& credentials) {
    return out << "TelegramCredentials(bot_id=" << credentials.bot_id
               << ", bot_token=<hidden>, webhook_secret=<hidden>)";
}

std::string default_bot_api_origin() {
    return clean_bot_api_origin(env_or("TELEGRAM_BOT_API_ORIGIN", std::string(kDefaultOrigin)));
}

std::string clean_bot_api_origin(std::string_view origin) {
    std::string value(text::trim_view(origin));
    while (!value.empty() && value.back() == '/') value.pop_back();
    constexpr std::string_view scheme = "https://";
    bool valid = value.size() > scheme.size() && value.compare(0, scheme.size(), scheme) == 0;
    if (valid) {
        std::string_view authority = std::string_view(value).substr(scheme.size());
        valid = authority.find_first_of("/?#@ \t\r\n") == std::string_view::npos &&
                authority.front() != ':';
    }
    if (!valid) throw InvalidValue("A valid Telegram Bot API origin is required.");
    return value;
}

// Plain joining: an origin that still ends in "/" would give a double slash. The result contains
// the token, so treat it as a secret.
std::string bot_method_url(std::string_view origin, std::string_view bot_token,
                           std::string_view method) {
    std::string url(origin);
    url += "/bot";
    url += bot_token;
    url += '/';
    url += method;
    return url;
}

}  // namespace quilvane::integrations
