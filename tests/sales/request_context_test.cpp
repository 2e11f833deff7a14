/*
 * Checks that a sales request scope makes an id and a source context current for its thread, hands
 * out cart action numbers from zero, and puts the previous values back when it ends, by return or
 * by exception. The tests open scopes as stack objects or through the callback form, then read the
 * state through free functions. Those take no scope argument, so what they answer depends on the
 * innermost scope open on the calling thread.
 */
#include "app/sales/request_context.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

namespace quilvane::sales::request_context {
namespace {

TEST(SalesRequestContext, CartActionsAreNumberedOnlyInsideAScopeWithAnId) {
    EXPECT_FALSE(next_cart_action_index());
    EXPECT_FALSE(get_current_request_id());
    {
        SalesRequestScope scope("  req-1 ");
        EXPECT_EQ(scope.request_id(), "req-1");
        EXPECT_EQ(get_current_request_id(), "req-1");
        EXPECT_EQ(next_cart_action_index(), 0);
        EXPECT_EQ(next_cart_action_index(), 1);
        EXPECT_EQ(next_cart_action_index(), 2);
    }
    EXPECT_FALSE(get_current_request_id());
    EXPECT_FALSE(next_cart_action_index());
    // Spaces and a missing id behave alike: there is no request id, yet the source context is
    // still installed.
    for (std::optional<std::string_view> blank :
         {std::optional<std::string_view>("   "), std::optional<std::string_view>()}) {
        SalesRequestScope scope(blank, Record{{"status", "RESOLVED"}});
        EXPECT_FALSE(scope.request_id());
        EXPECT_FALSE(next_cart_action_index()) << "a blank id numbers nothing";
        EXPECT_EQ(get_current_source_context()->at("status"), "RESOLVED");
    }
}

TEST(SalesRequestContext, NestedScopeStartsAtZeroAndTheOuterCountGoesOn) {
    SalesRequestScope outer("outer", Record{{"source_record_id", 1}});
    EXPECT_EQ(next_cart_action_index(), 0);
    EXPECT_EQ(next_cart_action_index(), 1);
    {
        SalesRequestScope inner("inner");
        EXPECT_EQ(outer.request_id(), "outer");
        EXPECT_EQ(get_current_request_id(), "inner");
        // The inner scope was given no context and does not inherit the outer one; it hides it
        // until it ends.
        EXPECT_FALSE(get_current_source_context());
        EXPECT_EQ(next_cart_action_index(), 0);
    }
    EXPECT_EQ(get_current_request_id(), "outer");
    EXPECT_EQ(get_current_source_context()->at("source_record_id"), 1);
    EXPECT_EQ(next_cart_action_index(), 2);
}

TEST(SalesRequestContext, AllThreeValuesComeBackWhenTheScopeThrows) {
    SalesRequestScope outer("outer");
    // Uses up index 0, so the 1 expected at the end shows that the inner call neither reset nor
    // advanced the outer count.
    next_cart_action_index();
    EXPECT_THROW(sales_request_scope("inner", Record{{"k", 1}},
                                     [](const std::optional<std::string>& id) {
                                         EXPECT_EQ(id, "inner");
                                         next_cart_action_index();
                                         throw std::runtime_error("engine failed");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(get_current_request_id(), "outer");
    EXPECT_FALSE(get_current_source_context());
    EXPECT_EQ(next_cart_action_index(), 1);
}

TEST(SalesRequestContext, EachThreadSeesItsOwnRequest) {
    std::latch both_inside(2);
    auto serve = [&](std::string id, std::int64_t* last) {
        SalesRequestScope scope(id);
        // Holds each thread until both scopes are open, so the two counts run side by side and
        // state shared between threads would show.
        both_inside.arrive_and_wait();
        for (int i = 0; i < 100; ++i) *last = *next_cart_action_index();
        EXPECT_EQ(get_current_request_id(), id);
    };
    std::int64_t a = -1, b = -1;
    std::thread first(serve, "a", &a), second(serve, "b", &b);
    first.join();
    second.join();
    EXPECT_EQ(a, 99);
    EXPECT_EQ(b, 99);
    EXPECT_FALSE(get_current_request_id());
}

}  // namespace
}  // namespace quilvane::sales::request_context
