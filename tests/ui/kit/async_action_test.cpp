/*
 * Runs operations through run_background and checks where their outcome lands: the work happens
 * off the UI thread, while results and exceptions come back to callbacks on it. The tests share
 * the fixture's top_ window and interpreter. Those that expect an outcome pump the interpreter
 * with run_until until a flag or the button's state shows that it arrived. A LoadingButton passed
 * in the options is busy in the meantime, and a button that is already busy makes run_background
 * return false.
 */
#include "app/ui/components/async_action.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using RunBackground = test::KitTest;

// Upper limit for the run_until waits; when it runs out the wait gives false and ASSERT_TRUE ends
// the test.
constexpr int kWaitMs = 5000;

TEST_F(RunBackground, SuccessReachesTheUiThreadAndStopsTheButton) {
    LoadingButton button = primary_button(top_, "Save", [] {});
    // Atomic because the worker thread writes it; the plain flags below are written in the
    // callback, on the thread that reads them.
    std::atomic<bool> worker_off_ui{false};
    bool done = false;
    std::string got;
    bool callback_on_ui = false;
    bool button_idle_in_callback = false;
    ASSERT_TRUE(run_background(
        top_,
        [&] {
            worker_off_ui = !tk::Interp::on_ui_thread();
            return std::string("saved");
        },
        [&](std::string result) {
            got = std::move(result);
            callback_on_ui = tk::Interp::on_ui_thread();
            // Read inside the callback to pin the order: the button is restored first, then the
            // callback runs.
            button_idle_in_callback = !button.is_loading();
            done = true;
        },
        {.button = button, .loading_text = "Saving"}));
    // Nothing has pumped the interpreter yet, so the busy look must already be set when
    // run_background returns.
    EXPECT_TRUE(button.is_loading());
    EXPECT_EQ(button.cget("text"), std::string(LoadingButton::kFrames[0]) + "  Saving");
    ASSERT_TRUE(tk::interp().run_until([&] { return done; }, kWaitMs));
    EXPECT_TRUE(worker_off_ui);
    EXPECT_TRUE(callback_on_ui);
    EXPECT_TRUE(button_idle_in_callback);
    EXPECT_EQ(got, "saved");
    EXPECT_EQ(button.cget("text"), "Save");
    EXPECT_EQ(button.cget("state"), "normal");
}

TEST_F(RunBackground, ErrorReachesOnErrorWithItsKind) {
    bool done = false;
    std::string message;
    bool success_called = false;
    ASSERT_TRUE(run_background(
        top_, []() -> int { throw std::invalid_argument("Store name is required."); },
        [&](int) { success_called = true; }, {.on_error = [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::invalid_argument& caught) {
                message = caught.what();
            }
            done = true;
        }}));
    ASSERT_TRUE(tk::interp().run_until([&] { return done; }, kWaitMs));
    EXPECT_EQ(message, "Store name is required.");
    EXPECT_FALSE(success_called);
}

TEST_F(RunBackground, ErrorWithoutOnErrorStillStopsTheButton) {
    LoadingButton button = secondary_button(top_, "Refresh", [] {});
    // With no callback to raise a flag, the button going idle is the sign that the error was
    // handled.
    ASSERT_TRUE(run_background(
        top_, [] { throw std::runtime_error("down"); }, [] { FAIL(); }, {.button = button}));
    ASSERT_TRUE(tk::interp().run_until([&] { return !button.is_loading(); }, kWaitMs));
    EXPECT_EQ(button.cget("text"), "Refresh");
}

TEST_F(RunBackground, BusyButtonRunsNothing) {
    LoadingButton button = primary_button(top_, "Save", [] {});
    ASSERT_TRUE(button.start_loading());
    std::atomic<int> ran{0};
    EXPECT_FALSE(run_background(
        top_, [&] { ++ran; }, [&] { ++ran; }, {.button = button}));
    // There is no event to wait for when nothing should happen, so a stray worker gets 50 ms and
    // update() then runs whatever it queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tk::interp().update();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(button.is_loading());  // the first busy state is left alone
}

TEST_F(RunBackground, CallbackRunsWhenOwnerAndButtonAreGone) {
    tk::Widget owner = tk::Widget::create(top_, "frame");
    LoadingButton button = primary_button(owner, "Save", [] {});
    // Holds the worker back until the owner is destroyed, so the result surely arrives after its
    // widgets are gone.
    std::atomic<bool> release{false};
    bool done = false;
    ASSERT_TRUE(run_background(
        owner,
        [&] {
            while (!release) std::this_thread::yield();
            return 5;
        },
        [&](int v) { done = v == 5; }, {.button = button}));
    owner.destroy();  // takes the button and its animation with it
    EXPECT_FALSE(button.exists());
    EXPECT_EQ(clock_->pending(), 0u);
    release = true;
    ASSERT_TRUE(tk::interp().run_until([&] { return done; }, kWaitMs));
}

TEST_F(RunBackground, VoidOperations) {
    bool done = false;
    ASSERT_TRUE(run_background(
        top_, [] {}, [&] { done = true; }));
    ASSERT_TRUE(tk::interp().run_until([&] { return done; }, kWaitMs));
}

}  // namespace
}  // namespace quilvane::ui::components
