#pragma once
// Sends texts and photos through a bot. Delivery problems never raise: every
// call answers a send result {status, external_message_id | error}, with
// RETRYABLE_FAILURE only when the message certainly was not delivered. Bad
// input raises before anything is sent. Holds only settings; safe to share
// across threads. Errors never hold the bot token or a request address.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/integrations/telegram_transport.hpp"

namespace quilvane::integrations {

inline constexpr std::string_view STATUS_SENT = "SENT";
inline constexpr std::string_view STATUS_RETRYABLE_FAILURE = "RETRYABLE_FAILURE";
inline constexpr std::string_view STATUS_DELIVERY_UNKNOWN = "DELIVERY_UNKNOWN";

// Gives a bot's token for its bot id; may raise when none is available.
using TelegramTokenProvider = std::function<std::string(const std::string& bot_id)>;

struct TelegramSendAdapterOptions {
    double timeout_seconds = 15;
    // The multipart transport; absent means photos cannot be sent.
    MultipartPost http_post_file{};
    // Bot API origin (https); empty means default_bot_api_origin().
    std::string api_origin{};
};

class TelegramSendApiAdapter {
  public:
    // WrongTypeError "token_provider must be callable." / "http_post must be
    // callable."; InvalidValue "timeout_seconds must be greater than 0."
    TelegramSendApiAdapter(TelegramTokenProvider token_provider, JsonPost http_post,
                           TelegramSendAdapterOptions options = {});

    // reply_markup, when given, must be an object (WrongTypeError otherwise).
    Record send_text(std::string_view bot_id, std::string_view chat_id, std::string_view text,
                     const std::optional<Json>& reply_markup = std::nullopt) const;
    Record send_photo(std::string_view bot_id, std::string_view chat_id,
                      std::string_view photo_path, std::string_view caption) const;

  private:
    // Given the checked token, builds the request (may refuse bad input) and
    // answers the call that sends it.
    using Prepare = std::function<std::function<Record()>(const std::string& token)>;
    Record deliver(const std::string& bot_id, const std::string& chat_id, const Prepare& prepare,
                   std::string_view unexpected_failure) const;

    TelegramTokenProvider token_provider_;
    JsonPost http_post_;
    MultipartPost http_post_file_;
    double timeout_seconds_;
    std::string origin_;
};

}  // namespace quilvane::integrations
