#pragma once
// A recording loopback fake of the central merchant API. It serves HTTPS with
// a leaf of the throwaway test CA (or plain HTTP), records every request as it
// arrived (method, raw path and query, headers, body) and answers the canned
// reply a test set for the method and path, else the default reply (200 with
// "{}" until changed). Thread-safe; serves on its own thread until destroyed.
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::testing {

class MerchantApiPeer {
  public:
    struct Request {
        std::string method;
        std::string path;   // as sent, percent-escapes kept
        std::string query;  // after "?", as sent; "" without one
        std::string body;
        httplib::Headers headers;  // names compare without regard to case

        bool has_header(const std::string& name) const { return headers.count(name) > 0; }
        std::string header(const std::string& name) const;
        // The body parsed as JSON in member order; null when there is none.
        Record json() const;
    };
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
        std::vector<std::pair<std::string, std::string>> headers{};
    };

    // The leaf the peer presents; PlainHttp serves without TLS.
    enum class Leaf { Localhost, OtherName, Untrusted, PlainHttp };
    explicit MerchantApiPeer(Leaf leaf = Leaf::Localhost);
    ~MerchantApiPeer();
    MerchantApiPeer(const MerchantApiPeer&) = delete;
    MerchantApiPeer& operator=(const MerchantApiPeer&) = delete;

    // "https://localhost:<port>" (or "http://127.0.0.1:<port>" for PlainHttp).
    std::string base_url() const;
    int port() const { return port_; }
    // The CA that signs the trusted leaves.
    static const std::string& ca_file();

    // Replies for one method and path (the path without its query).
    void reply(const std::string& method, const std::string& path, Reply reply);
    void reply_json(const std::string& method, const std::string& path, int status,
                    const Record& body);
    void set_default(Reply reply);

    std::vector<Request> requests() const;
    // The last request; fails the test when none arrived.
    Request last() const;
    std::size_t count() const;
    void clear();

  private:
    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = true;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;  // "METHOD path"
    Reply default_reply_;
    std::vector<Request> requests_;
};

}  // namespace quilvane::testing
