#pragma once
// A loopback HTTPS release host for the desktop updater (signed by the test
// CA, name "localhost"): serves files by path, honours "bytes=N-" ranges, and
// can cut an answer short, answer a range with 200, send its own Content-Range,
// stream without a length, redirect, stall or trickle. Records every request.
// Thread-safe; serves on its own threads until destroyed.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quilvane::testing {

class UpdateServer {
  public:
    struct Request {
        std::string path;
        std::string range;  // the Range header, "" when absent
        std::string accept, cache_control, user_agent;
    };
    // How one path answers; every field but the content is a fault.
    struct Route {
        std::string content;
        int status = 200;
        bool ignore_range = false;                   // answer 200 with everything
        std::optional<std::string> content_range{};  // sent in place of the right one; "" for none
        bool chunked = false;                        // no Content-Length
        std::optional<std::int64_t> cut_after{};  // bytes of this answer, then the connection drops
        int cut_times = -1;                       // answers that are cut; -1: all
        std::optional<std::string> redirect_to{};          // 302 with this Location
        std::optional<std::chrono::milliseconds> stall{};  // silence after `stall_after` bytes
        std::int64_t stall_after = 0;
        std::optional<std::chrono::milliseconds> trickle{};  // one byte, then this silence
    };

    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    void set_route(const std::string& path, Route route);
    // Changes a route in place (the content stays unless the editor changes it).
    template <typename Edit>
    void edit_route(const std::string& path, Edit edit) {
        std::lock_guard lock(mutex_);
        edit(routes_[path]);
    }

    int port() const { return port_; }
    // https://localhost<path>: the port is the default one, which connect_to()
    // sends to this server.
    static std::string url(const std::string& path);
    std::vector<std::string> connect_to() const;
    static const std::string& ca_file();

    std::vector<Request> requests() const;
    int hits(const std::string& path) const;
    void clear_requests();

  private:
    void handle(const httplib::Request& request, httplib::Response& response);
    void pause(std::chrono::milliseconds duration) const;

    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> cuts_done_;
    std::vector<Request> requests_;
};

}  // namespace quilvane::testing
