#pragma once
// A loopback HTTPS merchant API for tests: serves every route the remote
// client uses by calling a MerchantClient (normally the in-process client on a
// test database) and wrapping its answer in the members the remote client
// reads; failures go out in the API's error envelope. TLS uses the localhost
// leaf of the throwaway test CA. The client is called on the server's threads,
// so it must be safe across threads (both clients are). Serves until destroyed;
// the client must outlive the peer. Error mapping: MerchantApiError keeps its
// status, code and request id; EmailVerificationRequired is the coded 403, other
// AuthenticationErrors 401, AuthorizationError 403, InvalidValue 400, NotFound
// 404, any other error 500; MerchantApiUnavailable is an empty 200 answer, which
// the remote client reads as an unreachable service.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "app/api/merchant_client.hpp"

namespace quilvane::testing {

class InProcessApiPeer {
  public:
    explicit InProcessApiPeer(api::MerchantClient& client);
    ~InProcessApiPeer();
    InProcessApiPeer(const InProcessApiPeer&) = delete;
    InProcessApiPeer& operator=(const InProcessApiPeer&) = delete;

    // "https://localhost:<port>".
    std::string base_url() const;
    // The CA that signs the peer's leaf.
    static const std::string& ca_file();

    // The in-process reset answers a bare true; the API wraps it in an object
    // under this member.
    static constexpr const char* RESET_ANSWER_MEMBER = "password_reset";

  private:
    void handle(const httplib::Request& request, httplib::Response& response);

    api::MerchantClient& client_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace quilvane::testing
