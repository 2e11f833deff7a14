#pragma once
// Dropping stale answers without locks, on the interface thread: a load generation that
// numbers the loads a page really starts, and a latest-wins slot that runs one load at a
// time and keeps only the newest request waiting. Interface thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace quilvane::ui::components {

class LoadGeneration {
  public:
    // A load really starts: its number, which makes every earlier one stale. Call it
    // only once the load is under way (a refused or skipped load must not advance it).
    std::uint64_t begin() { return ++current_; }
    // Makes every load begun so far stale without starting one (the screen changed).
    void invalidate() { ++current_; }
    bool is_current(std::uint64_t number) const { return number == current_; }
    std::uint64_t current() const { return current_; }

  private:
    std::uint64_t current_ = 0;
};

// One load in flight and at most one waiting request, the newest: a request made while
// a load runs replaces the waiting one and voids the running load's answer.
template <class Request>
class LatestWins {
  public:
    // Starts a load of `request`; it reports back with finish(ticket).
    using Start = std::function<void(const Request& request, std::uint64_t ticket)>;
    explicit LatestWins(Start start) : start_(std::move(start)) {}

    void request(Request request) {
        if (running_) {
            waiting_ = std::move(request);
            return;
        }
        launch(std::move(request));
    }
    // The load of `ticket` ended. True when its answer is to be shown; false when it was
    // voided by a newer request (which starts now) or is from before reset().
    bool finish(std::uint64_t ticket) {
        if (!running_ || ticket != ticket_) return false;
        running_ = false;
        if (!waiting_) return true;
        Request next = std::move(*waiting_);
        waiting_.reset();
        launch(std::move(next));
        return false;
    }
    // Forgets the running load (its answer is then stale) and the waiting request.
    void reset() {
        running_ = false;
        waiting_.reset();
        ++ticket_;
    }
    bool running() const { return running_; }
    const std::optional<Request>& waiting() const { return waiting_; }

  private:
    void launch(Request request) {
        running_ = true;
        const std::uint64_t ticket = ++ticket_;
        start_(request, ticket);
    }
    Start start_;
    bool running_ = false;
    std::optional<Request> waiting_;
    std::uint64_t ticket_ = 0;
};

}  // namespace quilvane::ui::components
