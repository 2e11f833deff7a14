#pragma once
// A page's periodic poll on the toolkit's timers: set_active(true) schedules the first
// poll one period later, set_active(false) cancels the pending one, at most one poll is
// scheduled at a time, a tick that finds the last poll still in flight starts none (it
// waits a period), and each poll schedules the next once its load has finished while the
// page is still active. Polls show no error boxes, and a page repaints only when the
// signature of what it loaded has changed. Interface thread only.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/components/async_action.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

class PagePoller;

// The end of one poll, handed to the poll, which passes it along with the load it starts.
// Calling it says that load has finished (its answer handled, dropped or failed). Copies
// share one end: the first call counts, later calls do nothing, and so does the end of a
// poll the poller has since forgotten (reset) or of a poller that is gone. When the last
// copy goes uncalled (the load was dropped on its way back), the poll ends all the same,
// on the interface thread. Call it on the interface thread; copies may be destroyed on
// any thread.
class PollDone {
  public:
    PollDone() = default;  // the end of no poll
    void operator()() const;

  private:
    friend class PagePoller;
    struct End {
        LivenessToken alive;  // the poller's
        PagePoller* poller = nullptr;
        std::uint64_t serial = 0;
        std::atomic<bool> ended{false};
        End(LivenessToken a, PagePoller* p, std::uint64_t s)
            : alive(std::move(a)), poller(p), serial(s) {}
        End(const End&) = delete;
        End& operator=(const End&) = delete;
        ~End();
    };
    explicit PollDone(std::shared_ptr<End> end) : end_(std::move(end)) {}
    std::shared_ptr<End> end_;
};

class PagePoller {
  public:
    // `poll` runs at each tick that finds no poll in flight; it starts the poll's load
    // and hands it the PollDone, which the load's completion calls. The poll is in
    // flight until then: a poll cannot end before its load.
    PagePoller(int period_ms, std::function<void(PollDone done)> poll);
    PagePoller(const PagePoller&) = delete;
    PagePoller& operator=(const PagePoller&) = delete;

    void set_active(bool active);
    // Active, with the next poll `delay_ms` from now (replacing the pending one).
    void start_in(int delay_ms);
    // While active: the next poll `delay_ms` from now, replacing the pending one.
    void schedule(int delay_ms);
    // Inactive and forgets the poll in flight, whose answer its owner must then drop
    // (a LoadGeneration does that); that poll's end then does nothing.
    void reset();
    // True when `signature` differs from the last one seen (kept for the next call).
    bool answer_changed(const std::string& signature);
    // The next answer counts as changed.
    void forget_answer() { last_signature_.reset(); }

    // The common page poll: `load()` on a worker; then, on the interface thread while
    // `owner` lives, `repaint(answer)` when `signature(answer)` changed. A failure is
    // dropped silently. Either way the poll ends with its load.
    template <class Load, class Signature, class Repaint>
    void run_load(PollDone done, LivenessToken owner, Load load, Signature signature,
                  Repaint repaint) {
        using Answer = std::invoke_result_t<Load&>;
        run_background(
            owner, std::move(load),
            [this, done, signature = std::move(signature),
             repaint = std::move(repaint)](Answer answer) {
                if (answer_changed(signature(answer))) repaint(answer);
                done();
            },
            BackgroundOptions{.on_error = [done](std::exception_ptr) { done(); }});
    }

    bool active() const { return active_; }
    bool in_flight() const { return in_flight_; }
    bool scheduled() const { return timer_.pending(); }
    int period_ms() const { return period_ms_; }

  private:
    friend class PollDone;
    void tick();
    // The poll numbered `serial` has ended: when it is the one in flight, the next
    // comes a period later while active.
    void finish(std::uint64_t serial);

    int period_ms_;
    std::function<void(PollDone)> poll_;
    bool active_ = false;
    bool in_flight_ = false;
    std::uint64_t serial_ = 0;  // of the poll in flight; advanced by each poll and reset
    std::optional<std::string> last_signature_;
    tk::Timer timer_;
    LivenessSource liveness_;  // last: the timer's call and a late end find it gone first
};

}  // namespace quilvane::ui::components
