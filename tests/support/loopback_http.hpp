#pragma once
// A plain-HTTP fake peer on a free loopback port, serving one handler on its
// own thread until the object goes away. Counts the requests it answered.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quilvane::testing {

class LoopbackHttp {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ++hits_;
            handler_(request, response);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackHttp() {
        server_.stop();
        thread_.join();
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int hits() const { return hits_.load(); }

  private:
    Handler handler_;
    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> hits_{0};
    std::thread thread_;
};

}  // namespace quilvane::testing
