#pragma once
// A page's periodic poll on the toolkit's timers: set_active(true) schedules the first
// poll one period later, set_active(false) cancels the pending one, at most one poll is
// scheduled at a time, a tick that finds the last poll still in flight starts none (it
// waits a period), and each poll schedules the next once it has finished while the page
// is still active. Polls show no error boxes, and a page repaints only when the
// signature of what it loaded has changed. Interface thread only.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/components/async_action.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

class PagePoller {
  public:
    // `poll` runs at each tick that finds no poll in flight; it starts the work and calls
    // finished() once its answer has been handled (whatever it was).
    PagePoller(int period_ms, std::function<void()> poll);
    PagePoller(const PagePoller&) = delete;
    PagePoller& operator=(const PagePoller&) = delete;

    void set_active(bool active);
    // Active, with the next poll `delay_ms` from now (replacing the pending one).
    void start_in(int delay_ms);
    // While active: the next poll `delay_ms` from now, replacing the pending one.
    void schedule(int delay_ms);
    // The poll in flight is done: the next one a period later while active.
    void finished();
    // Inactive and forgets the poll in flight, whose answer its owner must then drop
    // (a LoadGeneration does that).
    void reset();
    // True when `signature` differs from the last one seen (kept for the next call).
    bool answer_changed(const std::string& signature);
    // The next answer counts as changed.
    void forget_answer() { last_signature_.reset(); }

    // The common page poll: `load()` on a worker; then, on the interface thread while
    // `owner` lives, `repaint(answer)` when `signature(answer)` changed. A failure is
    // dropped silently. Either way the next poll is scheduled.
    template <class Load, class Signature, class Repaint>
    void run_load(LivenessToken owner, Load load, Signature signature, Repaint repaint) {
        using Answer = std::invoke_result_t<Load&>;
        run_background(
            owner, std::move(load),
            [this, signature = std::move(signature), repaint = std::move(repaint)](Answer answer) {
                if (answer_changed(signature(answer))) repaint(answer);
                finished();
            },
            BackgroundOptions{.on_error = [this](std::exception_ptr) { finished(); }});
    }

    bool active() const { return active_; }
    bool in_flight() const { return in_flight_; }
    bool scheduled() const { return timer_.pending(); }
    int period_ms() const { return period_ms_; }

  private:
    void tick();

    int period_ms_;
    std::function<void()> poll_;
    bool active_ = false;
    bool in_flight_ = false;
    std::optional<std::string> last_signature_;
    tk::Timer timer_;
    LivenessSource liveness_;  // last: the timer's call finds it gone first
};

}  // namespace quilvane::ui::components
