#pragma once
// The HTTP opener of the desktop updater: one HTTPS GET per call, streamed to
// a sink. The libcurl form speaks HTTPS only, always verifies the peer and its
// name, and never follows a redirect (a 3xx comes back as an answer).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane::desktop_updater {

// What stops a request from being answered: no connection, TLS refused, a
// stalled or timed-out transfer, an answer cut short. Not an UpdateError, so
// the service retries or reports it under its own message.
QUILVANE_ERROR_KIND(UpdateTransferError, Error);

using UpdateHeaders = std::vector<std::pair<std::string, std::string>>;

// Receives one answer. head() comes once, with the final status (never an
// interim 1xx), before any body byte; body() gets the bytes as they arrive;
// poll() comes often while the request runs, at least about once a second
// even while nothing arrives. An exception thrown by any of them stops the
// transfer and reaches the opener's caller unchanged.
class UpdateSink {
  public:
    virtual ~UpdateSink() = default;
    virtual void head(int status, const UpdateHeaders& headers) = 0;
    virtual void body(std::string_view bytes) = 0;
    virtual void poll() {}
};

struct UpdateTimeouts {
    // Bounds the connection and any stretch of that many seconds without a byte.
    int idle_seconds = 60;
    // Bounds the whole request when above 0. A small answer gets one, since a
    // byte now and then would keep the idle bound from ever ending it; a large
    // installer on a slow line gets none.
    int total_seconds = 0;
};

class UpdateOpener {
  public:
    virtual ~UpdateOpener() = default;
    // GETs `url` with `headers` within `timeouts`. Raises UpdateTransferError,
    // or what the sink raised. Safe to call from several threads at once.
    virtual void get(const std::string& url, const UpdateHeaders& headers,
                     const UpdateTimeouts& timeouts, UpdateSink& sink) const = 0;
};

struct CurlUpdateOpenerOptions {
    // A PEM file of the only CAs to trust; empty keeps libcurl's default trust.
    std::string ca_file{};
    // libcurl CONNECT_TO entries ("host:443:127.0.0.1:8123") that send a named
    // host to another address while the certificate is still checked for the
    // name; such connections bypass proxies. For loopback test servers.
    std::vector<std::string> connect_to{};
};

class CurlUpdateOpener final : public UpdateOpener {
  public:
    explicit CurlUpdateOpener(CurlUpdateOpenerOptions options = {});
    void get(const std::string& url, const UpdateHeaders& headers, const UpdateTimeouts& timeouts,
             UpdateSink& sink) const override;

  private:
    CurlUpdateOpenerOptions options_;
};

}  // namespace quilvane::desktop_updater
