#pragma once
// HTTPS transport to the Telegram Bot API over libcurl: JSON POSTs and
// multipart POSTs with one file. Every failed exchange is sorted into one of two
// kinds: the request certainly did not leave (safe to repeat), or it may have
// reached Telegram (unsafe to repeat). An HTTP status of any kind, 3xx included
// (redirects are never followed), is an answer. Certificate verification is
// always on; verbose output always off. Stateless; each call opens its own
// connection, so one transport may serve many threads.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::integrations {

// The request certainly did not reach Telegram.
QUILVANE_ERROR_KIND(RequestNotSentError, Error);
// Telegram may have received the request; repeating it is unsafe.
QUILVANE_ERROR_KIND(DeliveryOutcomeUnknownError, Error);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

// The answer: {"status_code": int, "json": decoded body or null when the body is
// empty, not UTF-8 or not JSON}.
using JsonPost = std::function<Record(const std::string& url, const HttpHeaders& headers,
                                      const Record& json, double timeout_seconds)>;
using MultipartPost = std::function<Record(
    const std::string& url, const FormFields& fields, const std::string& file_field,
    const std::string& file_path, const std::string& content_type, double timeout_seconds)>;

struct TelegramTransportOptions {
    // PEM bundle of trusted CAs; empty means the system's bundle.
    std::string ca_file{};
};

// POSTs `json` (non-ASCII written as UTF-8). Raises only RequestNotSentError
// ("Unable to encode Telegram request." when the value cannot be encoded) or
// DeliveryOutcomeUnknownError.
Record post_json(const std::string& url, const HttpHeaders& headers, const Record& json,
                 double timeout_seconds, const TelegramTransportOptions& options = {});

// POSTs a multipart form: the text fields in order, then the file (read whole
// first; RequestNotSentError "Product image is unavailable for Telegram
// delivery." when it cannot be read). Names in part headers are cleaned of
// CR, LF, NUL and double quotation marks.
Record post_multipart_file(const std::string& url, const FormFields& fields,
                           const std::string& file_field, const std::string& file_path,
                           const std::string& content_type, double timeout_seconds,
                           const TelegramTransportOptions& options = {});

// The body a multipart POST sends, for the given boundary (file bytes given).
std::string multipart_body(const std::string& boundary, const FormFields& fields,
                           const std::string& file_field, const std::string& file_name,
                           const std::string& content_type, const std::string& file_bytes);

// A name fit for a quoted part-header value: CR, LF, NUL and '"' removed.
std::string clean_header_name(std::string_view name);

// The two transports bound to options (a test CA, for instance).
JsonPost json_transport(TelegramTransportOptions options = {});
MultipartPost multipart_transport(TelegramTransportOptions options = {});

}  // namespace quilvane::integrations
