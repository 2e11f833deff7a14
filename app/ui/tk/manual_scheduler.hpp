#pragma once
// A scheduler whose clock moves only when told, so a test can run a 10-second poll
// without waiting for it. Install it with set_scheduler(); UI thread only (a handle may
// still be dropped on another thread: its call stops at once, the entry goes later).
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::tk {

class ManualScheduler : public Scheduler, public std::enable_shared_from_this<ManualScheduler> {
  public:
    Timer after(int ms, Callback callback) override;
    Timer after_idle(Callback callback) override;

    // Moves the clock by `ms`, running every call that falls due, in time order (calls
    // scheduled while advancing run too when they fall inside the window). Idle calls
    // run first. Returns how many calls ran.
    int advance(int ms);
    // Runs the pending idle calls (and those they schedule).
    int run_idle();
    // Calls waiting to run, idle calls included.
    std::size_t pending() const { return timers_.size(); }
    std::int64_t now_ms() const { return now_; }
    // The delay of the next timer from now, or -1 when none waits.
    std::int64_t next_delay() const;

  private:
    using Key = std::pair<std::int64_t, std::uint64_t>;  // due time, then order of scheduling
    struct Entry {
        Callback fn;
        Timer::Pending pending;
        bool idle = false;
    };
    Timer add(std::int64_t due, Callback callback, bool idle);
    std::map<Key, Entry> timers_;
    std::int64_t now_ = 0;
    std::uint64_t seq_ = 0;
};

}  // namespace quilvane::ui::tk
