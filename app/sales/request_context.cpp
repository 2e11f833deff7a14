/*
 * Keeps a request id, a counter and a source context per thread. A SalesRequestScope swaps its own
 * values in and its destructor puts the earlier ones back, so scopes must end on the thread that
 * made them, innermost first.
 */
#include "app/sales/request_context.hpp"

#include <utility>

#include "app/common/text.hpp"

namespace quilvane::sales::request_context {
namespace {

struct State {
    std::optional<std::string> request_id;
    std::int64_t counter = 0;
    std::optional<Record> source_context;
};

State& state() {
    // One instance per thread, so no locking is needed; a new thread starts with no id.
    thread_local State current;
    return current;
}

std::optional<std::string> normalise(std::optional<std::string_view> request_id) {
    if (!request_id) return std::nullopt;
    std::string trimmed = text::trim(*request_id);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

SalesRequestScope::SalesRequestScope(std::optional<std::string_view> request_id,
                                     std::optional<Record> source_context) {
    // Normalise before touching the state, so a refused id leaves it as it was.
    request_id_ = normalise(request_id);
    State& s = state();
    previous_request_id_ = std::exchange(s.request_id, request_id_);
    // A nested scope counts from 0 again; if the outer one had given out 0 and 1, it goes on with
    // 2 afterwards.
    previous_counter_ = std::exchange(s.counter, 0);
    previous_source_context_ = std::exchange(s.source_context, std::move(source_context));
}

SalesRequestScope::~SalesRequestScope() {
    State& s = state();
    s.request_id = std::move(previous_request_id_);
    s.counter = previous_counter_;
    s.source_context = std::move(previous_source_context_);
}

const std::optional<std::string>& SalesRequestScope::request_id() const noexcept {
    return request_id_;
}

std::optional<std::string> get_current_request_id() { return state().request_id; }

std::optional<Record> get_current_source_context() { return state().source_context; }

std::optional<std::int64_t> next_cart_action_index() {
    State& s = state();
    // Without an id the counter is left unchanged.
    if (!s.request_id) return std::nullopt;
    return s.counter++;
}

}  // namespace quilvane::sales::request_context
