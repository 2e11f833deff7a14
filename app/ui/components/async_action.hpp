#pragma once
// Server work off the interface thread: one detached worker thread per call, the result
// handed back with ui::post and finished on the interface thread. Start it from the
// interface thread.
//
// Every worker thread of the desktop starts through launch_worker, which counts them so
// a test can wait until all have finished and their hand-backs have run. Owners that may
// go while a worker runs hold a WeakFactory (or a LivenessSource) and pass its handles
// along: a hand-back checks the handle instead of a raw pointer.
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

// ---- liveness ----

// A copyable weak handle on an owner's life: alive() is true until the owner's source
// is destroyed or revoked. Check it on the interface thread, where owners are destroyed.
// A default token is never alive.
class LivenessToken {
  public:
    LivenessToken() = default;
    explicit LivenessToken(std::weak_ptr<const void> anchor) : anchor_(std::move(anchor)) {}
    bool alive() const { return !anchor_.expired(); }

  private:
    std::weak_ptr<const void> anchor_;
};

// Held by an owner (as a member, declared last so it goes first); hands out tokens.
class LivenessSource {
  public:
    LivenessSource() : anchor_(std::make_shared<char>()) {}
    LivenessSource(const LivenessSource&) = delete;
    LivenessSource& operator=(const LivenessSource&) = delete;
    LivenessToken token() const { return LivenessToken(anchor_); }
    // Every token handed out so far goes dead; tokens taken later are alive again.
    void revoke() { anchor_ = std::make_shared<char>(); }

  private:
    std::shared_ptr<const void> anchor_;
};

// A weak handle that also reaches the owner: lock() gives it while it lives, else null.
// The shared pointer keeps the anchor, never the owner; do not keep it past the call.
template <class T>
class WeakHandle {
  public:
    WeakHandle() = default;
    explicit WeakHandle(std::weak_ptr<T> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<T> lock() const { return owner_.lock(); }
    bool alive() const { return !owner_.expired(); }
    LivenessToken token() const { return LivenessToken(std::weak_ptr<const void>(owner_)); }

  private:
    std::weak_ptr<T> owner_;
};

// A weak-pointer factory: a member of `T` pointing at its owner. Its handles die with
// it, or at revoke() (call that first in the owner's destructor when other members'
// destruction could run a hand-back).
template <class T>
class WeakFactory {
  public:
    explicit WeakFactory(T* owner) : owner_(owner), anchor_(make_anchor(owner)) {}
    WeakFactory(const WeakFactory&) = delete;
    WeakFactory& operator=(const WeakFactory&) = delete;
    WeakHandle<T> handle() const { return WeakHandle<T>(anchor_); }
    LivenessToken token() const { return handle().token(); }
    void revoke() { anchor_ = make_anchor(owner_); }

  private:
    static std::shared_ptr<T> make_anchor(T* owner) {
        // Aliasing: shares a private block's count but points at the owner, which it
        // does not own.
        return std::shared_ptr<T>(std::make_shared<char>(), owner);
    }
    T* owner_;
    std::shared_ptr<T> anchor_;
};

// ---- workers ----

// Runs `work` on a new detached thread (or inline, see InlineWorkers), counted until it
// returns. Exceptions thrown by `work` are caught and reported on stderr.
void launch_worker(std::function<void()> work);

// Launched workers whose thread has not yet returned.
int running_workers();

// Test seam, interface thread: processes events until every launched worker has returned
// and what each posted before it returned has run (a hand-back that launches another
// worker is waited for too). Without an interpreter it only waits for the threads.
// `guard_ms` only keeps a broken test from hanging; returns false when it ran out.
bool wait_for_workers(int guard_ms = 120000);

// Test seam: while one lives, launch_worker runs the work on the calling thread before
// returning (hand-backs still go through ui::post). Interface thread only.
class InlineWorkers {
  public:
    InlineWorkers();
    ~InlineWorkers();
    InlineWorkers(const InlineWorkers&) = delete;
    InlineWorkers& operator=(const InlineWorkers&) = delete;

  private:
    bool previous_;
};

namespace detail {
// Runs `work` on a worker; it returns the finisher of a success. Failures go to the
// options' on_error. Returns false (running nothing) when the button is busy.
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

// The same for an owner that may go meanwhile: once `owner` is dead the reply, success
// or error, is dropped (the button is still stopped when it exists).
template <class Operation, class OnSuccess>
bool run_background(LivenessToken owner, Operation operation, OnSuccess on_success,
                    BackgroundOptions options = {}) {
    using Result = std::invoke_result_t<Operation&>;
    if (options.on_error) {
        options.on_error = [owner,
                            on_error = std::move(options.on_error)](std::exception_ptr error) {
            if (owner.alive()) on_error(std::move(error));
        };
    }
    auto ok = std::make_shared<OnSuccess>(std::move(on_success));
    if constexpr (std::is_void_v<Result>) {
        return run_background(
            tk::Widget(), std::move(operation),
            [owner, ok] {
                if (owner.alive()) (*ok)();
            },
            std::move(options));
    } else {
        return run_background(
            tk::Widget(), std::move(operation),
            [owner, ok](Result result) {
                if (owner.alive()) (*ok)(std::move(result));
            },
            std::move(options));
    }
}

}  // namespace quilvane::ui::components
