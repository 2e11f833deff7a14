/*
 * Keeps waiting calls in a map sorted by due time, then by order of scheduling, and runs them
 * inside `advance` or `run_idle`. An entry leaves the map before its call runs, so the call may
 * schedule or cancel others. The flag shared with the `Timer` is tested last: an entry whose flag
 * is already false is dropped and not counted.
 */
#include "app/ui/tk/manual_scheduler.hpp"

#include <algorithm>

namespace quilvane::ui::tk {

Timer ManualScheduler::add(std::int64_t due, Callback callback, bool idle) {
    const Key key{due, ++seq_};
    auto pending = std::make_shared<std::atomic<bool>>(true);
    timers_.emplace(key, Entry{std::move(callback), pending, idle});
    // Weak, so a handle kept after the scheduler is gone finds nothing to erase.
    std::weak_ptr<ManualScheduler> self = weak_from_this();
    return Timer(
        [self, key] {
            if (auto s = self.lock()) {
                auto it = s->timers_.find(key);
                if (it != s->timers_.end()) s->timers_.erase(it);
            }
        },
        pending);
}

Timer ManualScheduler::after(int ms, Callback callback) {
    return add(now_ + std::max(ms, 0), std::move(callback), false);
}

// Idle calls are due "now" but ahead of timers due at the same moment.
Timer ManualScheduler::after_idle(Callback callback) {
    return add(now_ - 1, std::move(callback), true);
}

int ManualScheduler::advance(int ms) {
    const std::int64_t target = now_ + std::max(ms, 0);
    int ran = 0;
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        auto it = timers_.begin();
        // An idle call made at 100 is keyed 99; the maximum keeps the clock at 100.
        now_ = std::max(now_, it->first.first);
        Entry entry = std::move(it->second);
        timers_.erase(it);
        if (!entry.pending->exchange(false)) continue;  // cancelled from another thread
        if (entry.fn) entry.fn();
        ++ran;
    }
    now_ = target;
    return ran;
}

int ManualScheduler::run_idle() {
    int ran = 0;
    while (true) {
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [](const auto& e) { return e.second.idle; });
        if (it == timers_.end()) return ran;
        Entry entry = std::move(it->second);
        timers_.erase(it);
        if (!entry.pending->exchange(false)) continue;
        if (entry.fn) entry.fn();
        ++ran;
    }
}

std::int64_t ManualScheduler::next_delay() const {
    if (timers_.empty()) return -1;
    // A waiting idle call can give -1 before the clamp, which would read as an empty map.
    return std::max<std::int64_t>(0, timers_.begin()->first.first - now_);
}

}  // namespace quilvane::ui::tk
