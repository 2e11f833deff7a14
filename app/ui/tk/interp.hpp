#pragma once
// The process's one Tcl interpreter with Tk loaded, and what concerns the whole
// application: the event loop, the clipboard, X errors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/tk/value.hpp"

struct Tcl_Interp;

namespace quilvane::ui::tk {

// The process's one interpreter with Tk and ttk loaded and the "clam" theme in use.
class Interp {
  public:
    // Creates the interpreter on first call (that thread becomes the UI thread).
    // Throws NoDisplayError when no display can be opened.
    static Interp& instance();
    // True when the interpreter exists and has not been shut down.
    static bool alive();
    // True when called on the UI thread.
    static bool on_ui_thread();

    Tcl_Interp* raw() const { return interp_; }

    // Runs one command given as separate words; returns the UTF-8 result. A callback
    // among the words becomes a command kept for its slot (the words before it): a later
    // call with the same words deletes the earlier one; the rest go with the root window.
    std::string call(const std::vector<Value>& words);
    std::string call(std::initializer_list<Value> words) { return call(std::vector<Value>(words)); }
    // Same, result split as a Tcl list.
    std::vector<std::string> call_list(const std::vector<Value>& words);
    // Runs a fixed script written in this code base (never holding outside text).
    std::string eval_trusted(std::string_view script);
    // Splits and joins Tcl lists.
    std::vector<std::string> split_list(std::string_view list);
    std::string join_list(const std::vector<std::string>& items);

    // Event loop: runs until `quit()` or until the root window is destroyed.
    void mainloop();
    void quit();
    // Processes pending events without waiting (like `update`); returns the count handled.
    int update();
    void update_idletasks();
    // Processes one event, waiting for it when `wait`; returns whether one was handled.
    bool do_one_event(bool wait);
    // Processes events until `done()` or the timeout elapses; returns done().
    bool run_until(const std::function<bool()>& done, int timeout_ms);

    // Destroys the root window and stops `post` deliveries for good.
    void shutdown();

    // Application-wide bindings ("bind all"); binding again replaces the earlier one
    // unless `add`.
    void bind_all(std::string_view sequence, EventCallback callback, bool add = false);
    void unbind_all(std::string_view sequence);
    // Defines a virtual event by one or more physical sequences.
    void event_add(std::string_view virtual_event, const std::vector<std::string>& sequences);

    void bell();
    void clipboard_clear();
    void clipboard_append(std::string_view text);
    // The clipboard text, or nothing when it holds no text.
    std::optional<std::string> clipboard_get();

    // Global Tcl variables by name (the names that textvariable options hold).
    std::optional<std::string> get_var(std::string_view name);
    void set_var(std::string_view name, std::string_view value);

    // Theme of the ttk widgets: "clam" was chosen at start when available.
    std::string theme();
    // `ttk::style configure|map|layout|lookup ...` with the words given.
    std::string style(std::string_view subcommand, std::string_view style_name,
                      const Options& options = {});

    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

  private:
    Interp();
    Tcl_Interp* interp_ = nullptr;
    bool quit_ = false;
    friend struct InterpAccess;
};

// The interpreter (created on first use).
Interp& interp();

// X errors (a refused pixmap, a window gone) are reported on standard error, once per
// kind of error and request, and the program goes on: no X error ends the process. The
// count of errors seen so far (for tests and diagnostics). Interface thread only.
unsigned long long x_errors_seen();

}  // namespace quilvane::ui::tk
