/*
 * Checks timer calls against a clock moved by hand, so no test waits in real time. The fixture
 * swaps the clock in before each test and puts the earlier scheduler back afterwards.
 */
#include "app/ui/tk/manual_scheduler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilvane::ui::tk {
namespace {

// Installs a manual clock for the free `after` calls for one test.
class ManualClock : public ::testing::Test {
  protected:
    void SetUp() override { previous_ = set_scheduler(clock_); }
    void TearDown() override { set_scheduler(previous_); }
    std::shared_ptr<ManualScheduler> clock_ = std::make_shared<ManualScheduler>();
    std::shared_ptr<Scheduler> previous_;
};

TEST_F(ManualClock, PollRunsOnlyWhenItsPeriodHasPassed) {
    int polls = 0;
    Timer poll = after(10000, [&] { ++polls; });
    // One unit short of the period runs nothing; the next single unit reaches 10000 exactly and
    // runs the call.
    EXPECT_EQ(clock_->advance(9999), 0);
    EXPECT_TRUE(poll.pending());
    EXPECT_EQ(clock_->advance(1), 1);
    EXPECT_EQ(polls, 1);
    EXPECT_FALSE(poll.pending());
}

TEST_F(ManualClock, CallsRunInTimeOrderIncludingOnesScheduledMeanwhile) {
    std::vector<std::string> order;
    // Outlives the callback that fills it, since a dropped handle would cancel c@15 before it ran.
    Timer later;
    Timer b = after(20, [&] { order.push_back("b@20"); });
    Timer a = after(10, [&] {
        order.push_back("a@10");
        // Counted from the moment a@10 runs: 10 + 5 = 15, ahead of b at 20.
        later = after(5, [&] { order.push_back("c@15"); });
    });
    Timer idle = after_idle([&] { order.push_back("idle"); });
    Timer beyond = after(100, [&] { order.push_back("late"); });
    clock_->advance(50);
    EXPECT_EQ(order, (std::vector<std::string>{"idle", "a@10", "c@15", "b@20"}));
    // 100 - 50 leaves 50 for the late call.
    EXPECT_EQ(clock_->next_delay(), 50);
}

TEST_F(ManualClock, DroppedHandlesCancelTheirCalls) {
    bool ran = false;
    {
        Timer t = after(5, [&] { ran = true; });
    }
    Timer kept = after(5, [&] {});
    kept.cancel();
    EXPECT_EQ(clock_->pending(), 0u);
    clock_->advance(10);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quilvane::ui::tk
