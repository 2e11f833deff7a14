/*
 * Builds JSON and multipart bodies and sends each with a single blocking libcurl POST. Both public
 * senders prepare the whole body in memory and then call perform, which sets up a fresh handle,
 * runs the transfer and passes the status and body to answer_of. A failed transfer goes to
 * raise_failure, which picks the exception type from the curl code; problems found while preparing
 * the request raise RequestNotSentError. The two factory functions wrap the senders as callables
 * that own their options.
 */
#include "app/integrations/telegram_transport.hpp"
#include "app/common/capped_body.hpp"

#include <curl/curl.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "app/common/ids.hpp"
#include "app/common/peer_json.hpp"
#include "app/common/text.hpp"

namespace quilvane::integrations {
namespace {

// 8 MiB (8,388,608 bytes), the limit given to CappedBody for one answer.
constexpr std::size_t kMaxAnswer = 8u << 20;

constexpr std::string_view kNotSent = "Telegram connection failed before the request was sent.";
constexpr std::string_view kTransportFailed =
    "Telegram transport failed and delivery outcome is unknown.";
constexpr std::string_view kTimedOut = "Telegram request timed out; delivery outcome is unknown.";
constexpr std::string_view kUnexpected =
    "Unexpected Telegram transport failure; delivery outcome is unknown.";

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The explicit length 3 makes the NUL part of the searched set; a plain literal would end before
// it.
bool has_line_break(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// libcurl reads 0 as no time limit, so the result is at least 1: unusable values give 1, and
// rounding up turns 0.0004 s into 1 ms. 15 s gives 15000. The upper cap keeps the value within a
// 32-bit long.
long timeout_ms(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 1;
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2'000'000'000.0 ? 2'000'000'000L : static_cast<long>(ms);
}

// Sorts a failed transfer by how far it got: refused or unresolved means nothing
// left this machine; anything later may have reached Telegram.
[[noreturn]] void raise_failure(CURL* curl, CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_FAILED_INIT:
            throw RequestNotSentError(std::string(kNotSent));
        case CURLE_OPERATION_TIMEDOUT: {
            // A time-out before the connection (and its TLS session) stood is a
            // connect time-out; later, the request was out waiting for its answer.
            curl_off_t ready = 0;
            curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
            // Both cases raise the same exception type, so callers treat them alike; only the
            // message differs.
            if (ready == 0) throw DeliveryOutcomeUnknownError(std::string(kTransportFailed));
            throw DeliveryOutcomeUnknownError(std::string(kTimedOut));
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
        // A send or read error can strike after part of the request has gone out, so these codes
        // must not move to the group above.
        case CURLE_SEND_ERROR:
        case CURLE_READ_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            throw DeliveryOutcomeUnknownError(std::string(kTransportFailed));
        // Unlisted codes count as an unknown outcome. One of them is CURLE_WRITE_ERROR, which curl
        // reports when the write callback accepts fewer bytes than it was given.
        default:
            throw DeliveryOutcomeUnknownError(std::string(kUnexpected));
    }
}

// An undecodable body does not fail the call, so the status survives: a 502 with an HTML page
// gives {"status_code": 502, "json": null}.
Record answer_of(long status, const std::string& body) {
    Record answer = Record::object();
    answer["status_code"] = static_cast<std::int64_t>(status);
    std::optional<Record> decoded;
    if (!body.empty() && text::is_valid_utf8(body)) decoded = parse_peer_record(body);
    answer["json"] = decoded ? std::move(*decoded) : Record(nullptr);
    return answer;
}

// One POST with the given body. Verification on, redirects off, verbose off.
Record perform(const std::string& url, const HttpHeaders& headers, const std::string& body,
               double timeout_seconds, const TelegramTransportOptions& options) {
    // Threads making their first call together wait here until the one global setup is done.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add_header = [&](const std::string& line) {
        // On failure the old list is intact and still owned by list. On success curl returns the
        // head, which for a non-empty list is the pointer already held, so it must be released
        // before reset or the grown list would be freed.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) throw RequestNotSentError("Unable to encode Telegram request.");
        (void)list.release();
        list.reset(grown);
    };
    for (const auto& [name, value] : headers) {
        // A line break in a value would start a further header, and a NUL would cut the line short
        // at c_str().
        if (name.empty() || has_line_break(name) || has_line_break(value) ||
            name.find(':') != std::string::npos)
            throw RequestNotSentError("Unable to encode Telegram request.");
        add_header(name + ": " + value);
    }
    // A header with no value tells curl to leave it out, so it does not pause for a "100 Continue"
    // before sending a larger body.
    add_header("Expect:");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw RequestNotSentError(std::string(kNotSent));
    CURL* h = curl.get();
    CappedBody answer{.limit = kMaxAnswer};
    const long ms = timeout_ms(timeout_seconds);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host in the URL.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    // Keeps curl from using signals for its time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // This limit covers the whole transfer, connecting included, so the equal connect limit below
    // adds no extra time.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quilvane/1.0");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so body must live until the transfer ends. The
    // explicit size lets image bytes containing NUL go out whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The handle only borrows the list; list is declared before curl, so it is freed after the
    // handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_capped);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(h);
    // An HTTP error status still yields CURLE_OK, so 4xx and 5xx answers go on to answer_of.
    if (code != CURLE_OK) raise_failure(h, code);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return answer_of(status, answer.text);
}

}  // namespace

// A quotation mark would end the quoted name early and a line break would start a new header line;
// the name a"b.png becomes ab.png.
std::string clean_header_name(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    for (char c : name)
        if (c != '\r' && c != '\n' && c != '\0' && c != '"') cleaned += c;
    return cleaned;
}

Record post_json(const std::string& url, const HttpHeaders& headers, const Record& json,
                 double timeout_seconds, const TelegramTransportOptions& options) {
    std::string body;
    try {
        // dump() throws on a string that is not valid UTF-8. Nothing has been sent then, so it is
        // reported as not sent.
        body = json.dump();
    } catch (const std::exception&) {
        throw RequestNotSentError("Unable to encode Telegram request.");
    }
    return perform(url, headers, body, timeout_seconds, options);
}

// Each part is "--boundary", its headers, an empty line, the content and CRLF. Field values and
// file bytes go in unchanged, so the boundary must not occur in them.
std::string multipart_body(const std::string& boundary, const FormFields& fields,
                           const std::string& file_field, const std::string& file_name,
                           const std::string& content_type, const std::string& file_bytes) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + clean_header_name(name) + "\"\r\n\r\n";
        body += value;
        body += "\r\n";
    }
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + clean_header_name(file_field) +
            "\"; filename=\"" + clean_header_name(file_name) + "\"\r\n";
    body += "Content-Type: " + clean_header_name(content_type) + "\r\n\r\n";
    body += file_bytes;
    // The two hyphens after the boundary mark the end of the form.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

Record post_multipart_file(const std::string& url, const FormFields& fields,
                           const std::string& file_field, const std::string& file_path,
                           const std::string& content_type, double timeout_seconds,
                           const TelegramTransportOptions& options) {
    // A random boundary for each call makes a clash with the file's bytes practically impossible.
    const std::string boundary = "----Quilvane" + uuid4_hex();
    std::string bytes;
    std::string name;
    {
        std::error_code ec;
        const std::filesystem::path path(file_path);
        // With the error_code overload a failed lookup gives false instead of throwing, so missing
        // files, folders and lookup errors share one message.
        if (file_path.empty() || !std::filesystem::is_regular_file(path, ec))
            throw RequestNotSentError("Product image is unavailable for Telegram delivery.");
        std::ifstream in(path, std::ios::binary);
        if (!in) throw RequestNotSentError("Product image is unavailable for Telegram delivery.");
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            throw RequestNotSentError("Product image is unavailable for Telegram delivery.");
        // Only the last path component is sent: "/data/img/a.png" goes out as "a.png".
        name = path.filename().string();
    }
    const std::string body =
        multipart_body(boundary, fields, file_field, name, content_type, bytes);
    return perform(url, {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body,
                   timeout_seconds, options);
}

// The closure holds its own copy of the options, so the transport does not depend on the caller's
// object.
JsonPost json_transport(TelegramTransportOptions options) {
    return [options = std::move(options)](const std::string& url, const HttpHeaders& headers,
                                          const Record& json, double timeout_seconds) {
        return post_json(url, headers, json, timeout_seconds, options);
    };
}

MultipartPost multipart_transport(TelegramTransportOptions options) {
    return
        [options = std::move(options)](const std::string& url, const FormFields& fields,
                                       const std::string& file_field, const std::string& file_path,
                                       const std::string& content_type, double timeout_seconds) {
            return post_multipart_file(url, fields, file_field, file_path, content_type,
                                       timeout_seconds, options);
        };
}

}  // namespace quilvane::integrations
