// Liveness handles, the one worker launcher and its test seams.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/ui/components/async_action.hpp"
#include "app/ui/tk/post.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using Workers = test::KitTest;

struct Owner {
    int hits = 0;
    // Declared last, so it is destroyed first: handles expire before the other members go.
    WeakFactory<Owner> weak{this};
};

TEST(Liveness, TokensAndHandlesDieWithTheirOwnerOrARevoke) {
    EXPECT_FALSE(LivenessToken().alive());
    EXPECT_EQ(WeakHandle<Owner>().lock(), nullptr);

    auto source = std::make_unique<LivenessSource>();
    LivenessToken before = source->token();
    LivenessToken copy = before;
    EXPECT_TRUE(copy.alive());
    // Revoking kills every token given out so far, copies included, but the source itself lives on
    // and can issue new ones.
    source->revoke();
    EXPECT_FALSE(before.alive());
    EXPECT_FALSE(copy.alive());
    LivenessToken after = source->token();
    EXPECT_TRUE(after.alive()) << "a token taken after the revoke";
    source.reset();
    EXPECT_FALSE(after.alive());

    std::optional<Owner> owner;
    owner.emplace();
    WeakHandle<Owner> handle = owner->weak.handle();
    LivenessToken token = owner->weak.token();
    // An ASSERT, because the next statement dereferences what lock() returns.
    ASSERT_EQ(handle.lock().get(), &*owner);
    handle.lock()->hits++;
    EXPECT_EQ(owner->hits, 1);
    owner.reset();
    EXPECT_FALSE(handle.alive());
    EXPECT_EQ(handle.lock(), nullptr);
    EXPECT_FALSE(token.alive());
}

// Runs all four combinations of success or failure with a living or lost owner. The callbacks
// depend on the owner, the button's loading state does not.
TEST_F(Workers, TheTokenOverloadDropsSuccessAndErrorOnceTheOwnerIsGone) {
    for (bool fail : {false, true}) {
        for (bool gone : {false, true}) {
            SCOPED_TRACE(std::string(fail ? "failing" : "succeeding") + (gone ? ", gone" : ""));
            LoadingButton button = primary_button(top_, "Save", [] {});
            auto owner = std::make_unique<LivenessSource>();
            // Holds the worker back until the owner's fate is settled; otherwise a quick worker
            // could deliver its result before the reset and the "gone" cases would depend on
            // timing.
            std::promise<void> gate;
            std::shared_future<void> opened = gate.get_future().share();
            int successes = 0, errors = 0;
            ASSERT_TRUE(run_background(
                owner->token(),
                [opened, fail] {
                    opened.wait();
                    if (fail) throw std::runtime_error("refused");
                    return 7;
                },
                [&](int value) { successes += value; },
                {.on_error = [&](std::exception_ptr) { ++errors; }, .button = button}));
            if (gone) owner.reset();
            gate.set_value();
            ASSERT_TRUE(wait_for_workers());
            EXPECT_EQ(successes, !gone && !fail ? 7 : 0);
            EXPECT_EQ(errors, !gone && fail ? 1 : 0);
            EXPECT_FALSE(button.is_loading()) << "the button stops either way";
            button.destroy();
        }
    }
}

TEST_F(Workers, WaitForWorkersReturnsOnceEveryWorkerAndItsHandBackHaveRun) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Atomic because the worker thread writes it. It starts false, so a worker that never ran
    // fails the check too.
    std::atomic<bool> off_ui{false};
    std::vector<std::string> handed;
    // A hand-back that starts a second worker is waited for too.
    launch_worker([&, opened] {
        opened.wait();
        off_ui = !tk::Interp::on_ui_thread();
        post([&] {
            handed.push_back("first");
            launch_worker([&] { post([&] { handed.push_back("second"); }); });
        });
    });
    // The worker is still blocked at the gate, so it counts from its launch and not from its first
    // result.
    EXPECT_EQ(running_workers(), 1);
    // The gate needs a thread of its own, since this one is about to block in wait_for_workers().
    // The delay makes it likely that the wait has begun before the worker is let go.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.set_value();
    });
    ASSERT_TRUE(wait_for_workers());
    opener.join();
    EXPECT_TRUE(off_ui);
    EXPECT_EQ(handed, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(running_workers(), 0);
}

// A worker that posts takes a cache from the toolkit library's allocator for its thread;
// one that ended without giving it back left it behind for good (up to 16 kB a thread),
// so a page polling every few seconds grew without end.
TEST_F(Workers, WorkersThatPostLeaveNoMemoryBehind) {
    // Waits after each launch, so the workers run one after another and what builds up comes from
    // threads that have ended.
    const auto run_workers = [](int n) {
        for (int i = 0; i < n; ++i) {
            launch_worker([] { post([] {}); });
            ASSERT_TRUE(wait_for_workers());
        }
    };
    run_workers(20);  // the library's shared pools fill once
    // uordblks is the number of bytes in allocated blocks, so freed memory that malloc keeps for
    // itself does not count as growth.
    const std::size_t before = mallinfo2().uordblks;
    run_workers(200);
    // The limit of 200 * 256 = 51200 bytes lies between the two amounts below, which leaves room
    // for unrelated small allocations.
    const std::size_t after = mallinfo2().uordblks;
    // Without the release the 200 threads left about 100 kB here, with it a few kB.
    EXPECT_LT(after, before + 200 * 256) << "grew by " << (after - before) << " bytes";
}

TEST_F(Workers, AWorkerThatThrowsIsCountedOut) {
    // An exception that escapes a std::thread ends the program, so the launcher must catch it and
    // still lower the count, or later waits would never finish.
    launch_worker([] { throw std::runtime_error("lost"); });
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(running_workers(), 0);
}

TEST_F(Workers, InlineWorkersRunOnTheCallingThreadAndStillHandBackThroughPost) {
    bool ran_inline = false;
    bool handed = false;
    {
        // The mode lasts as long as this object, so the inner block decides where it ends.
        InlineWorkers inline_mode;
        launch_worker([&] {
            ran_inline = tk::Interp::on_ui_thread();
            post([&] { handed = true; });
        });
        EXPECT_TRUE(ran_inline) << "done before launch_worker returned";
        EXPECT_FALSE(handed) << "the hand-back waits for the event loop";
        ASSERT_TRUE(wait_for_workers());
        EXPECT_TRUE(handed);
    }
    // Starts true so that only a worker which really ran on another thread can clear it; atomic
    // again because that thread writes it.
    std::atomic<bool> on_ui{true};
    launch_worker([&] { on_ui = tk::Interp::on_ui_thread(); });
    ASSERT_TRUE(wait_for_workers());
    EXPECT_FALSE(on_ui) << "threads again once the mode ended";
}

}  // namespace
}  // namespace quilvane::ui::components
