/*
 * Performs one HTTPS GET through libcurl and hands the answer to the caller's sink while it
 * arrives. get() sets up a fresh handle and a Transfer on its own stack, and libcurl passes that
 * Transfer to the three callbacks during curl_easy_perform. on_header gathers the header lines and
 * on_body forwards bytes, both going through send_head so the sink sees the head first;
 * on_progress polls the sink and watches for silence. Callbacks record why they stopped in the
 * Transfer, and get() turns that record or libcurl's result into an exception once the perform
 * call has returned.
 */
#include "app/desktop_updater/update_opener.hpp"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

namespace quilvane::desktop_updater {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Builds an owned libcurl list, copying each string; no lines give a null pointer, which get()
// relies on to tell whether there are redirections.
std::unique_ptr<curl_slist, SlistDeleter> make_list(const std::vector<std::string>& lines) {
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        // A failed append leaves the existing list untouched, so `list` still owns it and frees it
        // during the throw.
        if (!next) throw UpdateTransferError("libcurl could not build the request.");
        (void)list.release();
        // For a list that already has entries, append returns the same head. Without the release
        // first, reset would free the very list it is about to hold.
        list.reset(next);
    }
    return list;
}

std::string strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

// The state a transfer shares with libcurl's callbacks. A callback never lets
// an exception cross libcurl: it keeps it and stops the transfer.
struct Transfer {
    CURL* handle = nullptr;
    UpdateSink* sink = nullptr;
    UpdateHeaders headers;
    bool head_sent = false;
    std::exception_ptr failure;
    std::chrono::steady_clock::duration idle_limit{};
    std::chrono::steady_clock::time_point last_byte{};
    curl_off_t bytes_seen = 0;
    bool stalled = false;

    // Hands the head to the sink at most once. The flag is set before the call, so a head() that
    // throws is not called again; false means this call threw and `failure` is set.
    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        try {
            sink->head(static_cast<int>(status), headers);
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
        return true;
    }
};

// Returning anything but the byte count makes libcurl abort the transfer, so 0 is the stop signal
// here and in on_body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* pointer) {
    auto* transfer = static_cast<Transfer*>(pointer);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // A status line opens a new header block, so fields left from an earlier one must not mix with
    // it.
    if (line.starts_with("HTTP/")) {
        transfer->headers.clear();
        return bytes;
    }
    if (line == "\r\n" || line == "\n") {
        // An interim answer (103 Early Hints, say) is followed by the real one.
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status <= 199) {
            transfer->headers.clear();
            return bytes;
        }
        return transfer->send_head() ? bytes : 0;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer->headers.emplace_back(strip(line.substr(0, colon)), strip(line.substr(colon + 1)));
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* pointer) {
    auto* transfer = static_cast<Transfer*>(pointer);
    const std::size_t bytes = size * count;
    if (!transfer->send_head()) return 0;
    try {
        transfer->sink->body(std::string_view(data, bytes));
    } catch (...) {
        transfer->failure = std::current_exception();
        return 0;
    }
    return bytes;
}

// Called by libcurl at least once a second: lets the sink stop the transfer
// (a cancel), and stops one that has received nothing for the idle limit.
int on_progress(void* pointer, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(pointer);
    try {
        transfer->sink->poll();
    } catch (...) {
        transfer->failure = std::current_exception();
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Any change in the received count restarts the idle clock. With a limit of 60 s and the last
    // change seen at second 100, the first call at or after second 160 stops the transfer.
    if (received != transfer->bytes_seen) {
        transfer->bytes_seen = received;
        transfer->last_byte = now;
        return 0;
    }
    if (now - transfer->last_byte < transfer->idle_limit) return 0;
    transfer->stalled = true;
    return 1;
}

}  // namespace

CurlUpdateOpener::CurlUpdateOpener(CurlUpdateOpenerOptions options) : options_(std::move(options)) {
    // Global initialisation must run once per process, even when several threads construct openers
    // together.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlUpdateOpener::get(const std::string& url, const UpdateHeaders& headers,
                           const UpdateTimeouts& timeouts, UpdateSink& sink) const {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw UpdateTransferError("libcurl could not start a request.");
    CURL* h = handle.get();
    // Zero or negative values become 1 second: libcurl reads a connect timeout of 0 as its own
    // long default, and a zero idle limit would stop at the first quiet progress call.
    const long timeout = timeouts.idle_seconds < 1 ? 1L : static_cast<long>(timeouts.idle_seconds);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which is unsuitable when several threads run
    // requests.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    if (timeouts.total_seconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeouts.total_seconds));
    // A stretch of the whole timeout without a byte fails the request; a slow,
    // steady download does not.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    // The sink gets the body bytes as sent, even if the server applied a content encoding.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (!options_.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
        // Clears the default CA directory too, otherwise its certificates could be accepted beside
        // those in the file.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    // libcurl keeps only the pointer to a list, so this one and `header_list` must live until the
    // perform call ends.
    std::unique_ptr<curl_slist, SlistDeleter> connect_to = make_list(options_.connect_to);
    if (connect_to) {
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) lines.push_back(name + ": " + value);
    std::unique_ptr<curl_slist, SlistDeleter> header_list = make_list(lines);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

    Transfer transfer{.handle = h,
                      .sink = &sink,
                      .idle_limit = std::chrono::seconds(timeout),
                      .last_byte = std::chrono::steady_clock::now()};
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl_easy_perform(h);
    // The order matters: a stop by a callback also makes `result` an error, so the sink's own
    // exception and the stall are checked before libcurl's generic message.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (transfer.stalled) throw UpdateTransferError("The update server stopped sending.");
    if (result != CURLE_OK) throw UpdateTransferError(curl_easy_strerror(result));
    // Covers a successful transfer whose head no callback delivered; otherwise it does nothing.
    if (!transfer.send_head()) std::rethrow_exception(transfer.failure);
}

}  // namespace quilvane::desktop_updater
