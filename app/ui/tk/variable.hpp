#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "app/ui/tk/value.hpp"

namespace quilvane::ui::tk {

// A Tcl global variable with a unique name, unset when the last copy goes (on the UI
// thread, whichever thread lets it go).
class Variable {
  public:
    explicit Variable(std::string_view initial = "");
    const std::string& name() const;
    std::string get() const;
    void set(std::string_view value);
    // Calls `callback` after every write (from C++, Tcl or a widget) until the returned
    // handle is destroyed or the variable goes. Dropped on another thread, the trace stops
    // at once; it is removed and the callback released on the UI thread.
    class Trace {
      public:
        Trace() = default;
        Trace(Trace&&) noexcept;
        Trace& operator=(Trace&&) noexcept;
        ~Trace();
        void remove();
        struct State;

      private:
        friend class Variable;
        std::shared_ptr<State> state_;
    };
    [[nodiscard]] Trace on_write(Callback callback);
    // Calls `callback` before every read (from C++, Tcl or a widget), which may write the
    // variable to change what the read answers. While it runs, Tcl calls no trace of this
    // variable, so a write it makes reaches no on_write callback.
    [[nodiscard]] Trace on_read(Callback callback);

  private:
    Trace trace(int kind, Callback callback);
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::tk
