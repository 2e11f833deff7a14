#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "app/ui/tk/value.hpp"

namespace quilvane::ui::tk {

// Handle of a scheduled call; cancels it when destroyed (RAII) or on `cancel()`. Once
// either returns, on any thread, the call will not start; the scheduler's own clean-up
// (`cancel_fn`) then runs on the UI thread. A call already running is not interrupted.
class Timer {
  public:
    using Pending = std::shared_ptr<std::atomic<bool>>;
    Timer() = default;
    // `pending` is true until the call starts or is cancelled; the scheduler claims it
    // (exchange to false) before running the call.
    explicit Timer(std::function<void()> cancel_fn, Pending pending);
    Timer(Timer&&) noexcept;
    Timer& operator=(Timer&&) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();
    void cancel();
    bool pending() const;

  private:
    std::function<void()> cancel_;
    Pending pending_;
};

// Where timers come from; tests install a manual one to move time by hand.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual Timer after(int ms, Callback callback) = 0;
    virtual Timer after_idle(Callback callback) = 0;
};
// The Tk event loop's timers (the default).
std::shared_ptr<Scheduler> tk_scheduler();
// The scheduler `after`/`after_idle` use now.
std::shared_ptr<Scheduler> scheduler();
// Installs a scheduler for `after`/`after_idle`; returns the previous one.
std::shared_ptr<Scheduler> set_scheduler(std::shared_ptr<Scheduler> scheduler);

// Runs `callback` once after `ms` milliseconds on the UI thread, unless cancelled.
[[nodiscard]] Timer after(int ms, Callback callback);
// Runs `callback` once when the event loop is idle, unless cancelled.
[[nodiscard]] Timer after_idle(Callback callback);

}  // namespace quilvane::ui::tk
