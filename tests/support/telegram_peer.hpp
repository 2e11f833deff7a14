#pragma once
// A loopback fake of the Telegram Bot API over HTTPS, signed by the test CA.
// It keeps bots (token -> identity) and their webhooks, answers getMe,
// getWebhookInfo, setWebhook, deleteWebhook, sendMessage and sendPhoto as
// Telegram does, records every call, and lets a test replace any answer.
// Thread-safe; serves on its own threads until destroyed.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/record.hpp"
#include "app/integrations/telegram_transport.hpp"

namespace quilvane::testing {

class TelegramPeer {
  public:
    struct Call {
        std::string method;
        std::string token;
        Json body;  // the JSON body, or null (multipart and unparsable bodies)
        std::string content_type;
        httplib::MultipartFormDataItems parts;  // multipart uploads
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
    };
    // Answers a call in place of the fake's own behaviour; nothing means "as usual".
    using Script = std::function<std::optional<Reply>(const Call&)>;

    // Which leaf the peer presents: the trusted localhost one, one of the CA
    // nobody trusts, or a trusted one for another host name.
    enum class Leaf { Localhost, Untrusted, OtherName };
    explicit TelegramPeer(Leaf leaf = Leaf::Localhost);
    ~TelegramPeer();
    TelegramPeer(const TelegramPeer&) = delete;
    TelegramPeer& operator=(const TelegramPeer&) = delete;

    // "https://localhost:<port>": the Bot API origin to hand the adapters.
    std::string origin() const;
    // The CA that signs this peer's certificate.
    static const std::string& ca_file();
    // Transports that trust the test CA.
    static integrations::JsonPost json_transport();
    static integrations::MultipartPost multipart_transport();

    // Registers a bot whose getMe answers `identity` (id taken from the token
    // when the identity has none).
    void add_bot(const std::string& token, Json identity = Json::object());
    // Presets or reads a bot's webhook url ("" when none).
    void set_webhook(const std::string& bot_id, const std::string& url);
    std::string webhook(const std::string& bot_id) const;
    std::string webhook_secret(const std::string& bot_id) const;

    void script(Script script);
    std::vector<Call> calls() const;
    int count(const std::string& method) const;
    void clear_calls();

  private:
    Reply answer(const Call& call);

    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Json> bots_;                                  // token -> identity
    std::map<std::string, std::pair<std::string, std::string>> hooks_;  // bot id -> url, secret
    std::vector<Call> calls_;
    Script script_;
    std::int64_t next_message_id_ = 100;
};

// A loopback port on which nothing listens (connections are refused).
int refused_port();

}  // namespace quilvane::testing
