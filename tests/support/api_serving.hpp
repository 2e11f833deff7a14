#pragma once
// The start and stop that the loopback merchant API fakes share: every method the
// API uses goes to one handler, on a free loopback port, served on a thread of the
// fake's own.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quilvane::testing {

using ApiHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Routes GET, POST, PUT, PATCH and DELETE of any path to `handler`, binds 127.0.0.1 on
// a free port, starts serving on `thread` and returns once the server runs. Answers the
// port; raises std::runtime_error "<who> could not bind" when no port is free.
inline int start_serving(httplib::Server& server, std::thread& thread, const ApiHandler& handler,
                         const std::string& who) {
    server.set_tcp_nodelay(true);  // headers and body go out without a delayed-ACK wait
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error(who + " could not bind");
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

// Stops the server and waits for its thread; no handler runs afterwards.
inline void stop_serving(httplib::Server& server, std::thread& thread) {
    server.stop();
    thread.join();
}

}  // namespace quilvane::testing
