/*
 * Carries single HTTP requests to the merchant API through libcurl. The constructor does the
 * checking once: it splits the base address, refuses unsuitable ones and settles how an extra CA
 * is trusted. After that the object does not change, and each send or send_bytes call goes through
 * perform, which sets up a fresh curl handle, collects body and headers through callbacks and
 * returns them as an Exchange. send then decodes JSON, while send_bytes passes the raw answer on.
 */
#include "app/api/https_transport.hpp"
#include "app/common/capped_body.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "app/api/client_values.hpp"
#include "app/common/env.hpp"
#include "app/common/peer_json.hpp"
#include "app/common/text.hpp"

namespace quilvane::api {

struct HttpsJsonTransport::Exchange {
    long status = 0;
    std::string body;
    HeaderList headers;
};

namespace {

constexpr const char* NEEDS_HTTPS =
    "Remote Merchant API requires HTTPS except on the loopback interface.";
constexpr const char* BAD_BASE_URL = "A valid Merchant API base URL is required.";

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "127.0.0.1";
}

// The parts of a base address that the checks look at, split as a URL.
struct UrlParts {
    std::string scheme;
    std::string host;  // lower case, an IPv6 address without brackets
    std::string port;  // as written, possibly empty
    bool has_netloc = false;
    bool has_query = false;
    bool has_fragment = false;
    // Also set for a "[" without "]" and for text other than ":" after the "]".
    bool bad_port = false;
};

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(url[0]))) {
        const std::string_view scheme = url.substr(0, colon);
        const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
        if (valid) {
            parts.scheme = ascii_lower(scheme);
            url.remove_prefix(colon + 1);
        }
    }
    // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to
    // the fragment.
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
        parts.has_fragment = true;
        url = url.substr(0, hash);
    }
    if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
        parts.has_query = true;
        url = url.substr(0, question);
    }
    if (url.substr(0, 2) != "//") return parts;
    url.remove_prefix(2);
    std::string_view netloc = url.substr(0, url.find('/'));
    // Taken before the user part is removed, so "user@" alone has a netloc but an empty host. That
    // is why the constructor tests both.
    parts.has_netloc = !netloc.empty();
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) {
        netloc.remove_prefix(at + 1);
    }
    std::string_view port;
    if (!netloc.empty() && netloc.front() == '[') {
        const std::size_t close = netloc.find(']');
        if (close == std::string_view::npos) {
            parts.bad_port = true;
            return parts;
        }
        // For "[::1]:8443" the bracket closes at index 4, so three characters are taken, "::1",
        // and ":8443" remains for the port.
        parts.host = ascii_lower(netloc.substr(1, close - 1));
        std::string_view rest = netloc.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') parts.bad_port = true;
            port = rest.substr(1);
        }
    } else {
        const std::size_t port_colon = netloc.rfind(':');
        // Without a colon the position is npos and the whole netloc becomes the host.
        parts.host = ascii_lower(netloc.substr(0, port_colon));
        if (port_colon != std::string_view::npos) port = netloc.substr(port_colon + 1);
    }
    // The order matters: the length and digit tests keep std::stoi from throwing on overlong or
    // non-numeric text. An empty port, as in "host:", is accepted and means the default.
    if (!port.empty() &&
        (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
         std::stoi(std::string(port)) > 65535)) {
        parts.bad_port = true;
    }
    parts.port = std::string(port);
    return parts;
}

std::optional<std::string> read_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string content;
    char buffer[65536];
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart before the
    // file is closed. A partly read file counts as unreadable.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        content.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return content;
}

bool holds_certificate(const std::string& pem) {
    // The BIO reads the string's own memory without copying, so pem must stay alive until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    // Reads up to the first certificate in the PEM text, skipping blocks of other kinds. One is
    // enough for a yes.
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    const bool found = certificate != nullptr;
    X509_free(certificate);
    BIO_free(bio);
    return found;
}

// libcurl's default trust: the bundle file and the hashed certificate folder.
struct DefaultTrust {
    std::string bundle_path;
    std::string folder;
};

// Asks a fresh curl handle for its built-in trust locations. The strings belong to the handle, so
// they are copied before it is cleaned up.
DefaultTrust default_trust() {
    std::unique_ptr<CURL, void (*)(CURL*)> probe(curl_easy_init(), curl_easy_cleanup);
    DefaultTrust trust;
    char* value = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value) {
        trust.bundle_path = value;
    }
    // Reset so that the bundle path from the first query cannot be taken for the folder.
    value = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value) {
        std::error_code error;
        // A configured folder that does not exist counts as no folder, which sends the constructor
        // to the joined bundle instead. The error_code form keeps a failed lookup from throwing.
        if (std::filesystem::is_directory(value, error)) trust.folder = value;
    }
    return trust;
}

struct Collector {
    CappedBody body{.limit = MAX_ANSWER_BYTES};
    HeaderList headers;
};

// Called by libcurl for each header line, which is not null-terminated. It must return the full
// byte count even for lines it ignores, because any other number aborts the transfer. Only the
// first colon splits, so "X-Time: 10:30" gives the value "10:30", and the blank line that ends the
// headers is skipped.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* pointer) {
    auto* collector = static_cast<Collector*>(pointer);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.substr(0, 5) == "HTTP/") {
        collector->headers.clear();  // a new answer (after 100 Continue) starts over
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    auto strip = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() &&
               (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
            s.remove_suffix(1);
        }
        return std::string(s);
    };
    collector->headers.emplace_back(strip(line.substr(0, colon)), strip(line.substr(colon + 1)));
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool is_success(long status) { return status >= 200 && status < 300; }

// An empty result means there was no readable JSON; whether that is an error depends on the
// status, which send looks at.
std::optional<Record> parse_json(const std::string& body) {
    if (body.empty() || !text::is_valid_utf8(body)) return std::nullopt;
    return parse_peer_record(body);
}

void write_ascii_json(const Record& value, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += Record(key).dump(-1, ' ', true);
            out += ": ";
            write_ascii_json(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& member : value) {
            if (!first) out += ", ";
            first = false;
            write_ascii_json(member, out);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', true);
    }
}

}  // namespace

std::string encode_json_ascii(const Record& value) {
    std::string out;
    write_ascii_json(value, out);
    return out;
}

HttpsJsonTransport::HttpsJsonTransport(const Record& base_url, int timeout_seconds,
                                       std::optional<std::string> ca_cert_path)
    : timeout_seconds_(timeout_seconds) {
    static std::once_flag curl_ready;
    // libcurl's global setup has to be done before any handle is made, here or in perform.
    // call_once makes transports constructed at the same time wait for the first.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // perform joins address and path as plain text, so trailing slashes go now; otherwise a path
    // starting with "/" would give a doubled slash.
    std::string address = text::trim(to_text(base_url));
    while (!address.empty() && address.back() == '/') address.pop_back();
    const UrlParts parts = split_url(address);
    // Runs before the other address checks, so an empty address, having no scheme, reports the
    // HTTPS message and not the invalid address one.
    if (!(parts.scheme == "https" || (parts.scheme == "http" && is_loopback_host(parts.host)))) {
        throw InvalidValue(NEEDS_HTTPS);
    }
    if (!parts.has_netloc || parts.host.empty() || parts.has_query || parts.has_fragment ||
        parts.bad_port) {
        throw InvalidValue(BAD_BASE_URL);
    }
    if (timeout_seconds_ < 1) throw InvalidValue("timeout_seconds must be at least 1.");
    base_url_ = address;
    loopback_ = is_loopback_host(parts.host);

    if (parts.scheme == "https" && parts.host == "localhost") {
        resolve_entry_ =
            "localhost:" + (parts.port.empty() ? std::string("443") : parts.port) + ":127.0.0.1";
        // A path passed in wins even when it is blank, so passing "" switches off the environment
        // setting too.
        std::string ca_path =
            ca_cert_path ? text::trim(*ca_cert_path) : env_or("MERCHANT_API_CA_CERT", "");
        if (!ca_path.empty()) {
            const std::optional<std::string> extra = read_file(ca_path);
            if (!extra)
                throw TransportFailure("The Merchant API CA certificate file cannot be read.");
            // Checked now so that a wrong file fails construction with a clear message and not the
            // first request with a TLS error.
            if (!holds_certificate(*extra)) {
                throw TransportFailure(
                    "The Merchant API CA certificate file holds no certificate.");
            }
            const DefaultTrust trust = default_trust();
            if (!trust.folder.empty()) {
                // The system's certificates stay reachable through the folder,
                // so the file setting can name the extra CA alone.
                extra_ca_file_ = ca_path;
            } else {
                // With no folder, naming the extra CA alone would replace the default bundle, so
                // both are joined in memory. The line break keeps a bundle without a final newline
                // from running into the next BEGIN line.
                ca_bundle_ = read_file(trust.bundle_path).value_or("") + "\n" + *extra;
            }
        }
    }
}

HttpsJsonTransport::~HttpsJsonTransport() = default;

// Works on local objects and reads members without changing them, so concurrent calls do not share
// a handle. libcurl keeps pointers to several of the values set here, which therefore have to live
// until curl_easy_perform returns. Any HTTP status is a normal result; only a failed transfer
// throws.
HttpsJsonTransport::Exchange HttpsJsonTransport::perform(std::string_view method,
                                                         std::string_view path,
                                                         const HeaderList& headers,
                                                         const std::string* body) const {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw TransportFailure("libcurl could not start a request.");
    CURL* h = handle.get();
    const std::string url = base_url_ + std::string(path);
    const std::string verb(method);
    const long timeout_ms = static_cast<long>(timeout_seconds_) * 1000L;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // a bearer token must not travel on
    // Stops libcurl from using signals for time-outs, which would not work with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // This limit covers the whole transfer, connecting included, so with 15 seconds a call ends
    // after 15000 ms and not after twice that.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Lets libcurl refuse an answer whose announced length is over the cap; the capped body
    // applies the same limit to the bytes that arrive.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_ANSWER_BYTES));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quilvane/1.0");
    if (loopback_) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    if (!resolve_entry_.empty()) {
        resolve.reset(curl_slist_append(nullptr, resolve_entry_.c_str()));
        // libcurl does not copy the list, so its owner is declared outside the if and lives until
        // the request is done.
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    }
    // NOCOPY makes libcurl read the member in place, which holds because ca_bundle_ does not
    // change after construction. The cast is there because curl_blob takes a non-const pointer.
    curl_blob ca_blob{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_NOCOPY};
    if (!ca_bundle_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca_blob);
    if (!extra_ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, extra_ca_file_.c_str());

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
        if (!next) throw TransportFailure("libcurl could not build the request headers.");
        // For a non-empty list append returns the same head, so a reset without the release would
        // free the list just extended. When append fails, the old list is still owned and gets
        // freed.
        header_list.release();
        header_list.reset(next);
    };
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
        add_header(name + ": " + value);
        if (ascii_lower(name) == "content-type") has_content_type = true;
    }
    // A name with nothing after the colon removes a header libcurl would add itself, here the
    // "Expect: 100-continue" that can delay larger bodies.
    add_header("Expect:");

    if (verb == "GET" && body == nullptr) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // Setting POSTFIELDS turns the request into a POST; the custom verb keeps the method word
        // the caller asked for, such as PUT or DELETE.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
        if (body != nullptr || verb != "GET") {
            // A write without a body still says Content-Length: 0, but no type.
            static const std::string empty;
            const std::string& sent = body ? *body : empty;
            // The body is not copied either; it belongs to the caller or is the static empty
            // string. The explicit size lets it contain zero bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, sent.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
            // Suppresses the form type libcurl would send by default, so a caller sending JSON
            // must name Content-Type in its headers.
            if (!has_content_type) add_header("Content-Type:");
        }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    Collector collector;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_capped);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collector);

    const CURLcode result = curl_easy_perform(h);
    // Tested before the general result, because a body stopped at the cap would otherwise surface
    // as a plain write error.
    if (collector.body.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        throw TransportFailure("The Merchant API answer is too large.");
    }
    if (result != CURLE_OK) throw TransportFailure(curl_easy_strerror(result));
    Exchange exchange;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.status);
    exchange.body = std::move(collector.body.text);
    exchange.headers = std::move(collector.headers);
    return exchange;
}

// The status decides how an unreadable body is treated: a 200 with an HTML page raises
// TransportFailure, while a 502 with the same page returns 502 and an empty object, so the caller
// still sees the status.
JsonAnswer HttpsJsonTransport::send(std::string_view method, std::string_view path,
                                    const HeaderList& headers,
                                    const std::optional<Record>& json_body) const {
    std::optional<std::string> body;
    if (json_body) body = encode_json_ascii(*json_body);
    Exchange exchange = perform(method, path, headers, body ? &*body : nullptr);
    std::optional<Record> payload = parse_json(exchange.body);
    if (is_success(exchange.status)) {
        if (!payload) throw TransportFailure("The Merchant API answered without JSON.");
        return {static_cast<int>(exchange.status), std::move(*payload)};
    }
    return {static_cast<int>(exchange.status), payload ? std::move(*payload) : Record::object()};
}

// Does not look at the status: a failure answer comes back with its raw body and headers, and the
// caller must check the status before using the bytes as content.
ByteAnswer HttpsJsonTransport::send_bytes(std::string_view method, std::string_view path,
                                          const HeaderList& headers) const {
    Exchange exchange = perform(method, path, headers, nullptr);
    return {static_cast<int>(exchange.status), std::move(exchange.body),
            std::move(exchange.headers)};
}

}  // namespace quilvane::api
