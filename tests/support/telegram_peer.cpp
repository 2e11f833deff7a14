/*
 * Plays the Telegram Bot API from an HTTPS server inside the test process. The route handler turns
 * a POST to /bot<token>/<method> into a Call; answer() records it, offers it to the script and
 * otherwise replies from the stored bots and webhooks. Handlers run on the server's threads while
 * the test calls the public methods from its own, so mutex_ guards the maps, the call list, the
 * script and the message counter. A bot must be added before its token is used, or the usual
 * answer is 401.
 */
#include "tests/support/telegram_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/test_certificates.hpp"

namespace quilvane::testing {
namespace {

std::string ok(const Json& result) { return Json{{"ok", true}, {"result", result}}.dump(); }

std::string refused(int code, const std::string& description) {
    return Json{{"ok", false}, {"error_code", code}, {"description", description}}.dump();
}

// The reference leads into the process-wide certificate set, so the c_str() pointers the
// constructor takes from it stay valid. Each choice here must match the one in leaf_key(), or
// certificate and key would not belong together.
const std::string& leaf_cert(TelegramPeer::Leaf leaf) {
    const TestCertificates& c = test_certificates();
    return leaf == TelegramPeer::Leaf::Localhost   ? c.localhost_cert
           : leaf == TelegramPeer::Leaf::Untrusted ? c.untrusted_cert
                                                   : c.other_cert;
}

const std::string& leaf_key(TelegramPeer::Leaf leaf) {
    const TestCertificates& c = test_certificates();
    return leaf == TelegramPeer::Leaf::Localhost   ? c.localhost_key
           : leaf == TelegramPeer::Leaf::Untrusted ? c.untrusted_key
                                                   : c.other_key;
}

}  // namespace

TelegramPeer::TelegramPeer(Leaf leaf) : server_(leaf_cert(leaf).c_str(), leaf_key(leaf).c_str()) {
    server_.Post(R"(/bot([^/]+)/([A-Za-z]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     Call call;
                     call.token = request.matches[1];
                     call.method = request.matches[2];
                     call.content_type = request.get_header_value("Content-Type");
                     for (const auto& [name, part] : request.files) call.parts.push_back(part);
                     // The last argument turns exceptions off: a body that is not JSON gives a
                     // discarded value, which becomes null below.
                     call.body = Json::parse(request.body, nullptr, false);
                     if (call.body.is_discarded()) call.body = nullptr;
                     const Reply reply = answer(call);
                     // answer() has released mutex_ by now, so a slow reply holds up neither other
                     // calls nor the test's own queries.
                     if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
                     response.status = reply.status;
                     response.set_content(reply.body, "application/json");
                 });
    // Binding comes first so that port_ is known before the thread starts. The wait below then
    // ensures that the server is up when the constructor returns, and that stop() cannot come
    // before listening has begun.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TelegramPeer::~TelegramPeer() {
    server_.stop();
    thread_.join();
}

// Clients check the name "localhost" against the certificate, which is why the OtherName leaf
// fails here although its CA is trusted.
std::string TelegramPeer::origin() const { return "https://localhost:" + std::to_string(port_); }

const std::string& TelegramPeer::ca_file() { return test_certificates().ca_cert; }

integrations::JsonPost TelegramPeer::json_transport() {
    return integrations::json_transport({.ca_file = ca_file()});
}

integrations::MultipartPost TelegramPeer::multipart_transport() {
    return integrations::multipart_transport({.ca_file = ca_file()});
}

void TelegramPeer::add_bot(const std::string& token, Json identity) {
    // The id is the number before the colon: "123:abc" gives 123. A token that does not start with
    // a number makes stoll throw unless the identity brings its own id.
    if (!identity.contains("id")) identity["id"] = std::stoll(token.substr(0, token.find(':')));
    if (!identity.contains("is_bot")) identity["is_bot"] = true;
    std::lock_guard lock(mutex_);
    bots_[token] = std::move(identity);
}

void TelegramPeer::set_webhook(const std::string& bot_id, const std::string& url) {
    std::lock_guard lock(mutex_);
    hooks_[bot_id] = {url, ""};
}

std::string TelegramPeer::webhook(const std::string& bot_id) const {
    std::lock_guard lock(mutex_);
    auto it = hooks_.find(bot_id);
    return it == hooks_.end() ? "" : it->second.first;
}

std::string TelegramPeer::webhook_secret(const std::string& bot_id) const {
    std::lock_guard lock(mutex_);
    auto it = hooks_.find(bot_id);
    return it == hooks_.end() ? "" : it->second.second;
}

void TelegramPeer::script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<TelegramPeer::Call> TelegramPeer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int TelegramPeer::count(const std::string& method) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& call : calls_) n += call.method == method;
    return n;
}

void TelegramPeer::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

TelegramPeer::Reply TelegramPeer::answer(const Call& call) {
    Script script;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        // The script is copied and then run without the lock, so it may itself call count() or
        // set_webhook(); mutex_ is not recursive and would deadlock. The call is already recorded,
        // so scripted answers are counted too.
        script = script_;
    }
    if (script) {
        if (auto reply = script(call)) return *reply;
    }
    std::lock_guard lock(mutex_);
    auto bot = bots_.find(call.token);
    if (bot == bots_.end()) return {401, refused(401, "Unauthorized")};
    // Webhooks are kept by bot id, not by token: "123:abc" uses the key "123", the same one tests
    // pass to webhook().
    const std::string bot_id = call.token.substr(0, call.token.find(':'));
    // A null or array body is read as an empty object, because value() throws on anything else.
    // The reference keeps the temporary alive until the function returns.
    const Json& body = call.body.is_object() ? call.body : Json::object();
    if (call.method == "getMe") return {200, ok(bot->second)};
    if (call.method == "getWebhookInfo") {
        auto hook = hooks_.find(bot_id);
        return {200, ok({{"url", hook == hooks_.end() ? "" : hook->second.first},
                         {"has_custom_certificate", false},
                         {"pending_update_count", 0}})};
    }
    if (call.method == "setWebhook") {
        if (!body.contains("url") || !body["url"].is_string())
            return {400, refused(400, "Bad Request: bad webhook")};
        hooks_[bot_id] = {body["url"].get<std::string>(), body.value("secret_token", "")};
        return {200, ok(true)};
    }
    if (call.method == "deleteWebhook") {
        hooks_.erase(bot_id);
        return {200, ok(true)};
    }
    if (call.method == "sendMessage" || call.method == "sendPhoto") {
        std::string chat;
        if (body.contains("chat_id") && body["chat_id"].is_string()) chat = body["chat_id"];
        // A multipart upload has a null body and carries chat_id as a form part, so the parts are
        // searched as well.
        for (const auto& part : call.parts)
            if (part.name == "chat_id") chat = part.content;
        // Message ids run on across bots and chats: 100, then 101.
        return {200, ok({{"message_id", next_message_id_++}, {"chat", {{"id", chat}}}})};
    }
    return {404, refused(404, "Not Found")};
}

int refused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() then reads back. The socket
    // never listens and is closed before returning, so a connection finds nobody there.
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace quilvane::testing
