#pragma once
// The sales request context: values the sales engine sets for one customer
// request and that order creation reads. Each value is private to the thread
// that runs the request; a scope sets all three and puts back the previous
// values on every exit (return or exception), so scopes nest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::sales::request_context {

// Sets the current request id (trimmed; blank or absent means none), resets the
// cart action counter to 0 and sets the source context (unchecked) for its
// lifetime on the current thread. Not copyable or movable: it lives on the stack.
class SalesRequestScope {
  public:
    explicit SalesRequestScope(std::optional<std::string_view> request_id,
                               std::optional<Record> source_context = std::nullopt);
    ~SalesRequestScope();
    SalesRequestScope(const SalesRequestScope&) = delete;
    SalesRequestScope& operator=(const SalesRequestScope&) = delete;

    // The normalised request id the scope set.
    const std::optional<std::string>& request_id() const noexcept;

  private:
    std::optional<std::string> request_id_;
    std::optional<std::string> previous_request_id_;
    std::int64_t previous_counter_;
    std::optional<Record> previous_source_context_;
};

// Runs f(normalised request id) inside a SalesRequestScope.
template <class F>
decltype(auto) sales_request_scope(std::optional<std::string_view> request_id,
                                   std::optional<Record> source_context, F&& f) {
    SalesRequestScope scope(request_id, std::move(source_context));
    return f(scope.request_id());
}

// The current request id, or none outside a scope.
std::optional<std::string> get_current_request_id();
// The current SalesSourceContext, or none.
std::optional<Record> get_current_source_context();
// 0, 1, 2... within the current request; none when there is no current request id.
std::optional<std::int64_t> next_cart_action_index();

}  // namespace quilvane::sales::request_context
