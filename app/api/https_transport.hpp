#pragma once
// The transport of the remote merchant client: one HTTP(S) request per call,
// on a connection of its own. It knows nothing of routes, tokens or error
// envelopes; failure answers come back as a status with their body, and only
// what prevents an answer (no connection, TLS refused, time-out, a success body
// that is not JSON, an answer over the size cap) raises TransportFailure.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::api {

QUILVANE_ERROR_KIND(TransportFailure, Error);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct JsonAnswer {
    int status = 0;
    Record payload;  // the decoded body; an empty object for an unreadable failure body
};

struct ByteAnswer {
    int status = 0;
    std::string body;
    HeaderList headers;  // names as the server wrote them
};

// What the remote client needs of a transport; tests and the factory may hand
// it another one. Implementations must be safe to call from several threads.
class MerchantTransport {
  public:
    virtual ~MerchantTransport() = default;
    // Sends `json_body` (when given) as JSON; answers the status and decoded body.
    virtual JsonAnswer send(std::string_view method, std::string_view path,
                            const HeaderList& headers,
                            const std::optional<Record>& json_body) const = 0;
    // Sends no body; answers the status, the raw body and the answer's headers.
    virtual ByteAnswer send_bytes(std::string_view method, std::string_view path,
                                  const HeaderList& headers) const = 0;
};

// Answers larger than this fail: a hostile or broken peer cannot fill memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = 64u << 20;

// JSON text with non-ASCII written as \u escapes, ", " and ": " separators and
// the members in their given order.
std::string encode_json_ascii(const Record& value);

// The libcurl transport. The base address must be HTTPS, or plain HTTP on
// localhost, 127.0.0.1 or [::1] (InvalidValue "Remote Merchant API requires
// HTTPS except on the loopback interface."), with a host and neither query nor
// fragment (InvalidValue "A valid Merchant API base URL is required.").
// HTTPS is verified against the system trust; for the host "localhost" only,
// the CA file `ca_cert_path` (else MERCHANT_API_CA_CERT) is trusted besides it,
// and the name is pinned to 127.0.0.1 while the certificate is still checked
// for "localhost". An unreadable CA file fails construction. Redirects are
// never followed; loopback requests bypass proxies. Immutable after
// construction.
class HttpsJsonTransport final : public MerchantTransport {
  public:
    explicit HttpsJsonTransport(const Record& base_url, int timeout_seconds = 15,
                                std::optional<std::string> ca_cert_path = std::nullopt);
    ~HttpsJsonTransport() override;

    JsonAnswer send(std::string_view method, std::string_view path, const HeaderList& headers,
                    const std::optional<Record>& json_body) const override;
    ByteAnswer send_bytes(std::string_view method, std::string_view path,
                          const HeaderList& headers) const override;

    const std::string& base_url() const noexcept { return base_url_; }
    int timeout_seconds() const noexcept { return timeout_seconds_; }
    // True when requests are pinned to 127.0.0.1 (HTTPS on "localhost").
    bool pins_loopback() const noexcept { return !resolve_entry_.empty(); }
    // True when an extra CA file is trusted besides the system's.
    bool trusts_extra_ca() const noexcept { return !ca_bundle_.empty() || !extra_ca_file_.empty(); }

  private:
    struct Exchange;
    Exchange perform(std::string_view method, std::string_view path, const HeaderList& headers,
                     const std::string* body) const;

    std::string base_url_;
    int timeout_seconds_;
    bool loopback_ = false;
    std::string resolve_entry_;  // "localhost:<port>:127.0.0.1", or empty
    // The extra CA: as the CA file beside libcurl's certificate folder, or,
    // where libcurl has no folder, appended to its bundle. Both empty: libcurl's
    // own trust settings unchanged.
    std::string extra_ca_file_;
    std::string ca_bundle_;
};

}  // namespace quilvane::api
