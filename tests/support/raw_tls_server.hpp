#pragma once
// A loopback HTTPS peer that writes its answers byte for byte (signed by the
// test CA, name "localhost"), for replies a ready-made server cannot send, such
// as interim 1xx answers before the final one. It takes one connection at a
// time and hands it to the handler; serves on its own thread until destroyed.
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quilvane::testing {

class RawTlsServer {
  public:
    class Connection {
      public:
        explicit Connection(SSL* ssl) : ssl_(ssl) {}
        // The request head up to and without its blank line; "" when the
        // client went away first.
        std::string read_head();
        // False once the client has gone.
        bool write(std::string_view bytes);

      private:
        SSL* ssl_;
    };
    using Handler = std::function<void(Connection&)>;

    explicit RawTlsServer(Handler handler);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    int port() const { return port_; }
    // Sends https://localhost (default port) to this server.
    std::vector<std::string> connect_to() const;
    // The value of header `name` (any case) in a request head, "" when absent.
    static std::string header(std::string_view head, std::string_view name);

  private:
    void serve();

    Handler handler_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quilvane::testing
