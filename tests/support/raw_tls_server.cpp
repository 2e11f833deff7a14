/*
 * Accepts TLS connections on a loopback port and passes them one after another to the handler on a
 * single background thread. The constructor has the certificate loaded and the socket listening
 * before that thread starts, so clients can connect as soon as it returns. The accept loop wakes
 * regularly to look at the stop flag, which lets the destructor join the thread before it releases
 * the socket and the TLS context.
 */
#include "tests/support/raw_tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include "tests/support/test_certificates.hpp"

namespace quilvane::testing {
namespace {

std::string lower(std::string_view s) {
    // The length stays the same, so positions found in the folded text also fit the original.
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string RawTlsServer::Connection::read_head() {
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n")) {
        // Reading single bytes leaves whatever follows the head unread in the TLS stream.
        if (SSL_read(ssl_, &c, 1) != 1) return "";
        head += c;
    }
    // Drops only the blank line; the last header keeps its line end, which header() looks for.
    head.resize(head.size() - 2);
    return head;
}

bool RawTlsServer::Connection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

RawTlsServer::RawTlsServer(Handler handler) : handler_(std::move(handler)) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_ ||
        SSL_CTX_use_certificate_chain_file(context_, test_certificates().localhost_cert.c_str()) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(context_, test_certificates().localhost_key.c_str(),
                                    SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("raw TLS server: certificate not loaded");
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port was left at zero, so the system picks a free one and getsockname() reports it.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("raw TLS server: no loopback port");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawTlsServer::~RawTlsServer() {
    stopping_ = true;
    // Waits for a running handler to return; the socket and context are in use until then.
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
}

std::vector<std::string> RawTlsServer::connect_to() const {
    return {"localhost:443:127.0.0.1:" + std::to_string(port_)};
}

std::string RawTlsServer::header(std::string_view head, std::string_view name) {
    // The leading line break ties the match to the start of a line, so asking for "Type" does not
    // find "Content-Type". The first match wins.
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string folded = lower(head);
    const std::size_t at = folded.find(wanted);
    if (at == std::string::npos) return "";
    std::size_t start = at + wanted.size();
    const std::size_t end = head.find("\r\n", start);
    while (start < end && head[start] == ' ') ++start;
    return std::string(head.substr(start, end - start));
}

void RawTlsServer::serve() {
    while (!stopping_) {
        pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
        // The 20 ms limit bounds how long an idle server takes to notice `stopping_`.
        if (::poll(&ready, 1, 20) <= 0) continue;
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0) continue;
        // A client that stops talking cannot hold the server past a test.
        const timeval limit{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, socket);
        if (SSL_accept(ssl) == 1) {
            // Borrows `ssl`, which is freed below, so a handler must not keep the connection.
            Connection connection(ssl);
            handler_(connection);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(socket);
    }
}

}  // namespace quilvane::testing
