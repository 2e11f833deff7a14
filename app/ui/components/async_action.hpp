#pragma once
// Server work off the interface thread: one detached worker thread per call, the result
// handed back with ui::post and finished on the interface thread. Start it from the
// interface thread.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/ui/components/modern_page.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

using ErrorCallback = std::function<void(std::exception_ptr)>;

struct BackgroundOptions {
    ErrorCallback on_error;               // none: a failure finishes with nothing
    std::optional<LoadingButton> button;  // its busy state guards against a second start
    std::string loading_text = "Loading...";
};

// The message of a caught error (what() of a std::exception, else a fixed text).
std::string error_message(const std::exception_ptr& error);

namespace detail {
// Runs `work` on a detached thread; it returns the finisher of a success. Failures go to
// the options' on_error. Returns false (running nothing) when the button is busy.
bool start_background(std::function<std::function<void()>()> work, BackgroundOptions options);
}  // namespace detail

// Runs `operation()` on a worker thread, then on the interface thread stops the button
// when it still exists and calls on_success(result) (or on_error with the exception).
// The callback runs even when `owner` was destroyed meanwhile: callers that may have
// gone check for themselves. Returns false, running nothing, when the button was busy.
template <class Operation, class OnSuccess>
bool run_background(const tk::Widget& owner, Operation operation, OnSuccess on_success,
                    BackgroundOptions options = {}) {
    (void)owner;  // results come back through ui::post, which needs no widget
    using Result = std::invoke_result_t<Operation&>;
    auto op = std::make_shared<Operation>(std::move(operation));
    auto ok = std::make_shared<OnSuccess>(std::move(on_success));
    return detail::start_background(
        [op, ok]() -> std::function<void()> {
            if constexpr (std::is_void_v<Result>) {
                (*op)();
                return [ok] { (*ok)(); };
            } else {
                auto result = std::make_shared<Result>((*op)());
                return [ok, result] { (*ok)(std::move(*result)); };
            }
        },
        std::move(options));
}

}  // namespace quilvane::ui::components
