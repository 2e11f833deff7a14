#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {
namespace detail {
namespace {

std::atomic<unsigned long long> g_x_errors{0};

// Reports an error the first time its kind (error code and request) is seen: a refused
// pixmap brings errors on every later draw into it, which must not flood the log.
void report(Display* display, const XErrorEvent& e) {
    g_x_errors.fetch_add(1, std::memory_order_relaxed);
    static std::mutex mu;
    static std::set<std::pair<int, int>> seen;
    {
        std::lock_guard lock(mu);
        if (!seen.emplace(e.error_code, e.request_code).second) return;
    }
    char text[160] = {};
    XGetErrorText(display, e.error_code, text, sizeof text);
    std::fprintf(stderr,
                 "quilvane: the X server refused a request (%s; request %d.%d, resource 0x%lx); "
                 "going on. Later errors of this kind are not reported.\n",
                 text, static_cast<int>(e.request_code), static_cast<int>(e.minor_code),
                 static_cast<unsigned long>(e.resourceid));
    std::fflush(stderr);
}

// Xlib's own default prints the error and exits; Tk hands it every error that no Tk
// handler claims, so this one stands in its place.
int last_resort(Display* display, XErrorEvent* e) {
    report(display, *e);
    return 0;
}

int display_handler(ClientData, XErrorEvent* e) {
    // A BadWindow for a window Tk still knows is one being destroyed from outside: Tk
    // ignores those itself once no handler claims them.
    if (e->error_code == BadWindow && Tk_IdToWindow(e->display, e->resourceid) != nullptr) {
        return 1;
    }
    report(e->display, *e);
    return 0;
}

}  // namespace

void install_x_error_handler() { XSetErrorHandler(last_resort); }

void install_display_error_handler(Tcl_Interp* ip) {
    Tk_Window main = Tk_MainWindow(ip);
    if (main == nullptr) return;
    // Every error, request and minor code, for every request from now on. Handlers made
    // later (Tk's own, around requests that may fail) are asked first.
    Tk_CreateErrorHandler(Tk_Display(main), -1, -1, -1, display_handler, nullptr);
}

}  // namespace detail

unsigned long long x_errors_seen() { return detail::g_x_errors.load(std::memory_order_relaxed); }

}  // namespace quilvane::ui::tk
