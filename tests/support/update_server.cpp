/*
 * Serves routes set by a test over HTTPS on loopback, with faults on request: cut or stalled
 * connections, slow sending and altered range answers. handle() records the request, copies the
 * route and settles under mutex_ whether this response will be cut, then sets the status and
 * headers. The body goes out later, piece by piece, through a provider that httplib calls after
 * handle() has returned, so the provider works on its own copies and a test may change routes
 * meanwhile. stopping_ breaks off waits at shutdown.
 */
#include "tests/support/update_server.hpp"

#include <algorithm>

#include "tests/support/test_certificates.hpp"

namespace quilvane::testing {
namespace {

constexpr std::size_t SEND_PIECE = 16 * 1024;

// The N of "bytes=N-", or nothing.
std::optional<std::int64_t> range_start(const std::string& header) {
    if (!header.starts_with("bytes=") || !header.ends_with("-")) return std::nullopt;
    // Drops the 6 characters of "bytes=" and the final dash: "bytes=100-" has 10 characters, so 3
    // are kept, "100". Forms such as "bytes=0-99" or "bytes=-" give nothing, and the whole body is
    // then sent.
    const std::string digits = header.substr(6, header.size() - 7);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(digits);
}

}  // namespace

UpdateServer::UpdateServer()
    : server_(test_certificates().localhost_cert.c_str(),
              test_certificates().localhost_key.c_str()) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
    // Must be set before stop(): a handler inside a long pause() would otherwise sleep to its end,
    // and the join would wait for it.
    stopping_ = true;
    server_.stop();
    thread_.join();
}

std::string UpdateServer::url(const std::string& path) { return "https://localhost" + path; }

std::vector<std::string> UpdateServer::connect_to() const {
    // The form is that of curl's connect-to entries: connections meant for localhost:443 go to the
    // real port, so url() needs no port number.
    return {"localhost:443:127.0.0.1:" + std::to_string(port_)};
}

const std::string& UpdateServer::ca_file() { return test_certificates().ca_cert; }

void UpdateServer::set_route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
    // A route set again starts with a fresh count of cuts.
    cuts_done_.erase(path);
}

std::vector<UpdateServer::Request> UpdateServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int UpdateServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                          [&](const Request& r) { return r.path == path; }));
}

void UpdateServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void UpdateServer::pause(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    // Sleeping in steps of 10 ms lets a long pause notice stopping_ soon.
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void UpdateServer::handle(const httplib::Request& request, httplib::Response& response) {
    // httplib would cut a 206 body again by the request's range; this server
    // answers ranges itself.
    const_cast<httplib::Request&>(request).ranges.clear();
    Route route;
    std::optional<std::int64_t> cut;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(
            {request.path, request.get_header_value("Range"), request.get_header_value("Accept"),
             request.get_header_value("Cache-Control"), request.get_header_value("User-Agent")});
        const auto found = routes_.find(request.path);
        if (found == routes_.end()) {
            response.status = 404;
            return;
        }
        route = found->second;
        // A negative cut_times cuts every response. With 2, the first two requests find counts 0
        // and 1 and are cut, and the third is whole.
        if (route.cut_after &&
            (route.cut_times < 0 || cuts_done_[request.path] < route.cut_times)) {
            ++cuts_done_[request.path];
            cut = route.cut_after;
        }
    }
    // A redirect goes before the route's status, content and range handling.
    if (route.redirect_to) {
        response.status = 302;
        response.set_header("Location", *route.redirect_to);
        return;
    }
    std::string body = route.content;
    response.status = route.status;
    const std::int64_t total = static_cast<std::int64_t>(body.size());
    const std::optional<std::int64_t> start = range_start(request.get_header_value("Range"));
    if (start && !route.ignore_range && route.status == 200) {
        if (*start >= total) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(total));
            return;
        }
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                 std::to_string(total - 1) + "/" +
                                                 std::to_string(total));
        body = body.substr(static_cast<std::size_t>(*start));
    }
    if (route.content_range) {
        // set_header adds to existing headers, so the computed one is removed first. An empty
        // override thus leaves the response without the header.
        response.headers.erase("Content-Range");
        if (!route.content_range->empty())
            response.set_header("Content-Range", *route.content_range);
    }

    // The body and the stalled flag are held by shared pointers because the provider is copied and
    // outlives this call; all copies must see the same flag.
    auto shared = std::make_shared<std::string>(std::move(body));
    const std::optional<std::chrono::milliseconds> stall = route.stall;
    const std::int64_t stall_after = route.stall_after;
    auto stalled = std::make_shared<bool>(false);
    // Sends from `offset`; false drops the connection (a cut, or after a stall).
    const std::optional<std::chrono::milliseconds> trickle = route.trickle;
    auto send = [this, shared, cut, stall, stall_after, stalled, trickle](std::size_t offset,
                                                                          httplib::DataSink& sink) {
        // Offsets count from the start of this response's body, after any range was applied: for a
        // request from byte 50, a cut after 100 falls at byte 150 of the content.
        const auto at = static_cast<std::int64_t>(offset);
        if (stall && !*stalled && at >= stall_after) {
            *stalled = true;
            pause(*stall);
            return false;
        }
        if (cut && at >= *cut) return false;
        // The piece is shortened to end exactly at the cut or stall point. With a cut after 20000,
        // the pieces are 16384 and 3616 bytes, and the next call drops the connection.
        std::size_t piece = std::min(SEND_PIECE, shared->size() - offset);
        if (cut) piece = std::min<std::size_t>(piece, static_cast<std::size_t>(*cut - at));
        if (stall && !*stalled && at < stall_after)
            piece = std::min<std::size_t>(piece, static_cast<std::size_t>(stall_after - at));
        if (trickle) piece = std::min<std::size_t>(piece, 1);
        if (piece > 0 && !sink.write(shared->data() + offset, piece)) return false;
        if (trickle) pause(*trickle);
        return true;
    };
    if (route.chunked) {
        response.set_chunked_content_provider(
            "application/octet-stream",
            [shared, send](std::size_t offset, httplib::DataSink& sink) {
                // A chunked response announces no length, so done() has to mark its end. The check
                // comes before send(), so a cut at or past the end has no effect.
                if (offset >= shared->size()) {
                    sink.done();
                    return true;
                }
                return send(offset, sink);
            });
    } else {
        // Here the full size is announced beforehand, so a cut leaves the client with fewer bytes
        // than promised.
        response.set_content_provider(
            shared->size(), "application/octet-stream",
            [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return send(offset, sink);
            });
    }
}

}  // namespace quilvane::testing
