/*
 * Turns a text or a captioned photo into one Bot API request, and the outcome into a small status
 * record. send_text and send_photo check their arguments first, then hand deliver a prepare step
 * that takes the token, builds the URL and returns a closure that does the POST. deliver fetches
 * the token, runs prepare outside its try blocks so that input errors reach the caller, then runs
 * the closure and maps its answer or exception to a status. Nothing is retried here; the status
 * tells the caller whether repeating could deliver the message twice.
 */
#include "app/integrations/telegram_send_adapter.hpp"

#include <cmath>

#include "app/common/text.hpp"
#include "app/integrations/telegram_formats.hpp"

namespace quilvane::integrations {
namespace {

Record result_of(std::string_view status, std::string_view key, std::string value) {
    Record result = Record::object();
    result["status"] = std::string(status);
    result[std::string(key)] = std::move(value);
    return result;
}

Record failure(std::string_view status, std::string message) {
    return result_of(status, "error", std::move(message));
}

// Keeps the token out of any text handed back, whoever wrote that text.
std::string redact(std::string message, const std::string& token) {
    // An empty token matches at every position, so without this return the loop would insert the
    // mark forever.
    if (token.empty()) return message;
    for (auto at = message.find(token); at != std::string::npos; at = message.find(token, at))
        message.replace(at, token.size(), "[redacted]");
    return message;
}

// Checks the trimmed copy and returns it, so a value that trims to nothing is refused like an
// empty one.
std::string required(std::string_view value, std::string_view name) {
    std::string cleaned = text::trim(value);
    if (cleaned.empty()) throw InvalidValue(std::string(name) + " is required.");
    return cleaned;
}

std::string id_text(const Record& id) {
    // A string id is taken as it stands because dump() would put quotes around it; the number 7
    // becomes "7".
    if (id.is_string()) return id.get<std::string>();
    return id.dump();
}

// Folds ASCII capitals in the path only, so the suffix must be given in lower case: "A.JPG" ends
// with ".jpg" here.
bool ends_with_folded(std::string_view path, std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    std::string_view tail = path.substr(path.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

TelegramSendApiAdapter::TelegramSendApiAdapter(TelegramTokenProvider token_provider,
                                               JsonPost http_post,
                                               TelegramSendAdapterOptions options)
    : token_provider_(std::move(token_provider)),
      http_post_(std::move(http_post)),
      http_post_file_(std::move(options.http_post_file)),
      timeout_seconds_(options.timeout_seconds) {
    if (!token_provider_) throw WrongTypeError("token_provider must be callable.");
    if (!http_post_) throw WrongTypeError("http_post must be callable.");
    // NaN needs the isfinite test because NaN <= 0 is false. A missing file transport is accepted
    // here and reported by send_photo.
    if (!std::isfinite(timeout_seconds_) || timeout_seconds_ <= 0)
        throw InvalidValue("timeout_seconds must be greater than 0.");
    origin_ = options.api_origin.empty() ? default_bot_api_origin()
                                         : clean_bot_api_origin(options.api_origin);
}

Record TelegramSendApiAdapter::send_text(std::string_view bot_id, std::string_view chat_id,
                                         std::string_view text,
                                         const std::optional<Json>& reply_markup) const {
    const std::string bot = clean_bot_id(bot_id);
    const std::string chat = required(chat_id, "chat_id");
    const std::string body = required(text, "text");
    return deliver(
        bot, chat,
        [&](const std::string& token) {
            Record payload = Record::object();
            payload["chat_id"] = chat;
            payload["text"] = body;
            if (reply_markup) {
                // This runs inside deliver after the token was obtained, so without a usable token
                // the caller gets a failure record instead of this error.
                if (!reply_markup->is_object())
                    throw WrongTypeError("reply_markup must be a key-value object.");
                payload["reply_markup"] = Record(*reply_markup);
            }
            return [this, payload = std::move(payload),
                    url = bot_method_url(origin_, token, "sendMessage")]() {
                return http_post_(url, {{"Content-Type", "application/json"}}, payload,
                                  timeout_seconds_);
            };
        },
        "Unexpected Telegram transport failure.");
}

Record TelegramSendApiAdapter::send_photo(std::string_view bot_id, std::string_view chat_id,
                                          std::string_view photo_path,
                                          std::string_view caption) const {
    const std::string bot = clean_bot_id(bot_id);
    const std::string chat = required(chat_id, "chat_id");
    const std::string text = required(caption, "caption");
    // Bad arguments have already raised by now, and the token provider is not yet asked.
    if (!http_post_file_)
        return failure(STATUS_RETRYABLE_FAILURE, "Telegram photo transport is unavailable.");
    const std::string path(photo_path);
    // The type follows from the file name alone, not its bytes: "a.JPEG" gives image/jpeg, and a
    // name with neither ending is sent as image/png.
    const std::string type = ends_with_folded(path, ".jpg") || ends_with_folded(path, ".jpeg")
                                 ? "image/jpeg"
                                 : "image/png";
    return deliver(
        bot, chat,
        [&](const std::string& token) {
            return [this, chat, text, path, type,
                    url = bot_method_url(origin_, token, "sendPhoto")]() {
                return http_post_file_(url, {{"chat_id", chat}, {"caption", text}}, "photo", path,
                                       type, timeout_seconds_);
            };
        },
        "Unexpected Telegram photo transport failure.");
}

Record TelegramSendApiAdapter::deliver(const std::string& bot_id, const std::string& chat_id,
                                       const Prepare& prepare,
                                       std::string_view unexpected_failure) const {
    std::string token;
    try {
        token = clean_bot_token(token_provider_(bot_id), bot_id);
    } catch (...) {
        // Nothing has been sent yet, so a retry cannot duplicate the message. The provider's own
        // error text is dropped.
        return failure(STATUS_RETRYABLE_FAILURE, "Telegram bot credential is unavailable.");
    }
    // Building the request may refuse bad input; that raises to the caller.
    const auto send = prepare(token);
    Record answer;
    try {
        answer = send();
    } catch (const RequestNotSentError& e) {
        return failure(STATUS_RETRYABLE_FAILURE, redact(e.what(), token));
    } catch (const DeliveryOutcomeUnknownError& e) {
        return failure(STATUS_DELIVERY_UNKNOWN, redact(e.what(), token));
    } catch (...) {
        // An exception of unknown kind says nothing about how far the request got, so the outcome
        // counts as unknown, and its text is replaced by the fixed message.
        return failure(STATUS_DELIVERY_UNKNOWN, std::string(unexpected_failure));
    }
    if (!answer.is_object())
        return failure(STATUS_DELIVERY_UNKNOWN, "Invalid Telegram HTTP response.");
    const auto code = answer.find("status_code");
    // The unsigned limit is tested before the conversion to int64, where a huge value such as 2^63
    // would turn negative.
    if (code == answer.end() || !code->is_number_integer() ||
        (code->is_number_unsigned() && code->get<std::uint64_t>() > 100000))
        return failure(STATUS_DELIVERY_UNKNOWN, "Telegram response has no valid status code.");
    const std::int64_t status = code->get<std::int64_t>();
    const auto body_it = answer.find("json");
    // A missing body becomes null, so the is_object tests below cover both cases.
    const Record body = body_it == answer.end() ? Record(nullptr) : *body_it;
    if (status >= 200 && status <= 299) {
        if (body.is_object()) {
            const auto ok = body.find("ok");
            const auto result = body.find("result");
            // A 2xx status alone does not prove delivery: "ok" must be the boolean true and the
            // result must carry a message_id. With chat "55" and message_id 7 the identity is
            // "telegram:55:7".
            if (ok != body.end() && ok->is_boolean() && ok->get<bool>() && result != body.end() &&
                result->is_object()) {
                const auto message_id = result->find("message_id");
                if (message_id != result->end() && !message_id->is_null())
                    return result_of(STATUS_SENT, "external_message_id",
                                     "telegram:" + chat_id + ":" + id_text(*message_id));
            }
        }
        return failure(STATUS_DELIVERY_UNKNOWN,
                       "Telegram returned success without a valid message identity.");
    }
    std::string error = "Telegram HTTP " + std::to_string(status);
    if (body.is_object()) {
        const auto description = body.find("description");
        if (description != body.end() && description->is_string()) {
            // The trimmed view points into body, which outlives it. A blank or badly encoded
            // description is left out, and the error is then just "Telegram HTTP 403", for
            // example.
            std::string_view trimmed = text::trim_view(description->get_ref<const std::string&>());
            // Redacted before the cut: a cut through the token would leave a part
            // of it that no longer matches.
            if (!trimmed.empty() && text::is_valid_utf8(trimmed))
                error += ": " + text::cut(redact(std::string(trimmed), token), 500);
        }
    }
    // Covers the assembled message, after the description was already redacted on its own.
    error = redact(std::move(error), token);
    return failure(
        status >= 400 && status <= 499 ? STATUS_RETRYABLE_FAILURE : STATUS_DELIVERY_UNKNOWN,
        std::move(error));
}

}  // namespace quilvane::integrations
