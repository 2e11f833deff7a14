/*
 * Runs a repeating poll, one at a time. A tick numbers the poll and hands out a shared end; that
 * end, called or dropped, leads to finish, which schedules the next tick a period later. The
 * number tells the current poll from forgotten ones, and liveness tokens keep timer calls and late
 * ends off a destroyed poller.
 */
#include "app/ui/components/page_poller.hpp"

#include "app/ui/tk/post.hpp"

namespace quilvane::ui::components {

void PollDone::operator()() const {
    // The exchange lets one call through among all copies, and tells the destructor that nothing
    // is left to report.
    if (!end_ || end_->ended.exchange(true)) return;
    if (end_->alive.alive()) end_->poller->finish(end_->serial);
}

PollDone::End::~End() {
    if (ended.load()) return;
    // Maybe on a worker, where the dropped load's callbacks went: the poller is reached
    // on the interface thread only.
    post([alive = alive, poller = poller, serial = serial] {
        if (alive.alive()) poller->finish(serial);
    });
}

PagePoller::PagePoller(int period_ms, std::function<void(PollDone done)> poll)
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
    poll_(PollDone(std::make_shared<PollDone::End>(liveness_.token(), this, ++serial_)));
}

void PagePoller::finish(std::uint64_t serial) {
    if (!in_flight_ || serial != serial_) return;
    in_flight_ = false;
    if (active_) schedule(period_ms_);
}

void PagePoller::reset() {
    set_active(false);
    in_flight_ = false;
    // The new number makes a late end stale: if poll 3 was out, serial_ is now 4 and finish(3)
    // returns at once.
    ++serial_;
    last_signature_.reset();
}

bool PagePoller::answer_changed(const std::string& signature) {
    if (last_signature_ == signature) return false;
    last_signature_ = signature;
    return true;
}

}  // namespace quilvane::ui::components
