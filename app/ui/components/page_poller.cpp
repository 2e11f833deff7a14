#include "app/ui/components/page_poller.hpp"

namespace quilvane::ui::components {

PagePoller::PagePoller(int period_ms, std::function<void()> poll)
    : period_ms_(period_ms), poll_(std::move(poll)) {}

void PagePoller::set_active(bool active) {
    if (!active) {
        active_ = false;
        timer_.cancel();
        timer_ = tk::Timer();
        return;
    }
    if (active_) return;
    start_in(period_ms_);
}

void PagePoller::start_in(int delay_ms) {
    active_ = true;
    schedule(delay_ms);
}

void PagePoller::schedule(int delay_ms) {
    if (!active_) return;
    timer_.cancel();
    LivenessToken token = liveness_.token();
    timer_ = tk::after(delay_ms, [this, token] {
        if (token.alive()) tick();
    });
}

void PagePoller::tick() {
    timer_ = tk::Timer();
    if (!active_) return;
    if (in_flight_) {
        schedule(period_ms_);
        return;
    }
    in_flight_ = true;
    poll_();
}

void PagePoller::finished() {
    in_flight_ = false;
    if (active_) schedule(period_ms_);
}

void PagePoller::reset() {
    set_active(false);
    in_flight_ = false;
    last_signature_.reset();
}

bool PagePoller::answer_changed(const std::string& signature) {
    if (last_signature_ == signature) return false;
    last_signature_ = signature;
    return true;
}

}  // namespace quilvane::ui::components
