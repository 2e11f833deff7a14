// The page poll on the manual clock, and the two ways of dropping stale answers.
#include "app/ui/components/page_poller.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/components/load_guard.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using Poller = test::KitTest;

constexpr int kPeriod = 3000;

TEST_F(Poller, ActivationSchedulesOnePollAPeriodLaterAndDeactivationCancelsIt) {
    int polls = 0;
    PollDone done;
    PagePoller poller(kPeriod, [&](PollDone d) {
        ++polls;
        done = std::move(d);
    });
    EXPECT_EQ(clock_->pending(), 0u) << "nothing before activation";
    poller.set_active(true);
    poller.set_active(true);
    EXPECT_EQ(clock_->pending(), 1u) << "one scheduled at a time";
    EXPECT_EQ(clock_->next_delay(), kPeriod);
    clock_->advance(kPeriod - 1);
    EXPECT_EQ(polls, 0);
    clock_->advance(1);
    EXPECT_EQ(polls, 1);
    EXPECT_TRUE(poller.in_flight());
    EXPECT_EQ(clock_->pending(), 0u) << "the next waits for this one to finish";

    done();
    EXPECT_EQ(clock_->next_delay(), kPeriod) << "a period after it finished";
    poller.set_active(false);
    EXPECT_EQ(clock_->pending(), 0u);
    clock_->advance(10 * kPeriod);
    EXPECT_EQ(polls, 1);

    // A poll that finishes after deactivation schedules nothing.
    poller.set_active(true);
    clock_->advance(kPeriod);
    EXPECT_EQ(polls, 2);
    poller.set_active(false);
    done();
    EXPECT_EQ(clock_->pending(), 0u);
}

TEST_F(Poller, APollStillInFlightIsNotStartedTwice) {
    int polls = 0;
    PollDone done;
    PagePoller poller(kPeriod, [&](PollDone d) {
        ++polls;
        done = std::move(d);
    });
    poller.set_active(true);
    clock_->advance(kPeriod);
    ASSERT_EQ(polls, 1);
    // Deactivated and activated again while the first is out: its tick starts none.
    poller.set_active(false);
    poller.set_active(true);
    clock_->advance(kPeriod);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(clock_->next_delay(), kPeriod) << "it looks again a period later";
    done();
    EXPECT_EQ(clock_->pending(), 1u) << "still one timer";
    clock_->advance(kPeriod);
    EXPECT_EQ(polls, 2);
    // start_in replaces the pending poll; reset forgets the one in flight.
    poller.reset();
    EXPECT_FALSE(poller.in_flight());
    poller.start_in(1);
    poller.schedule(5);
    EXPECT_EQ(clock_->pending(), 1u);
    EXPECT_EQ(clock_->next_delay(), 5);
}

TEST_F(Poller, ADestroyedPollerLeavesNoCallBehind) {
    int polls = 0;
    auto poller = std::make_unique<PagePoller>(kPeriod, [&](PollDone) { ++polls; });
    poller->set_active(true);
    poller.reset();
    clock_->advance(kPeriod);
    EXPECT_EQ(polls, 0);
}

TEST_F(Poller, APollEndsWithItsLoadHoweverTheLoadEnds) {
    std::vector<PollDone> ends;
    PagePoller poller(kPeriod, [&](PollDone done) { ends.push_back(std::move(done)); });
    poller.set_active(true);
    clock_->advance(kPeriod);
    ASSERT_EQ(ends.size(), 1u);
    clock_->advance(5 * kPeriod);
    EXPECT_EQ(ends.size(), 1u) << "no poll while the last one's load runs";
    const PollDone copy = ends[0];
    ends[0]();
    EXPECT_FALSE(poller.in_flight());
    EXPECT_EQ(clock_->next_delay(), kPeriod) << "the next a period after the load ended";
    copy();
    EXPECT_EQ(clock_->pending(), 1u) << "a poll ends once";
    EXPECT_EQ(clock_->next_delay(), kPeriod);

    // A load dropped on its way back lets its end go uncalled, here on a worker: the
    // poll ends all the same, on the interface thread.
    clock_->advance(kPeriod);
    ASSERT_EQ(ends.size(), 2u);
    launch_worker([dropped = std::move(ends[1])]() mutable { dropped = PollDone(); });
    ASSERT_TRUE(wait_for_workers());
    EXPECT_FALSE(poller.in_flight());
    EXPECT_EQ(clock_->next_delay(), kPeriod);

    // The end of a poll forgotten by reset leaves the poll after it in flight.
    clock_->advance(kPeriod);
    ASSERT_EQ(ends.size(), 3u);
    poller.reset();
    poller.set_active(true);
    clock_->advance(kPeriod);
    ASSERT_EQ(ends.size(), 4u);
    ends[2]();
    EXPECT_TRUE(poller.in_flight());
    EXPECT_EQ(clock_->pending(), 0u);
    ends[3]();
    EXPECT_EQ(clock_->next_delay(), kPeriod);

    // Ends that come after their poller is gone, called or dropped, do nothing.
    poller.set_active(false);
    for (const bool called : {true, false}) {
        auto gone = std::make_unique<PagePoller>(
            kPeriod, [&](PollDone done) { ends.push_back(std::move(done)); });
        gone->set_active(true);
        clock_->advance(kPeriod);
        ASSERT_EQ(ends.size(), 5u);
        gone.reset();
        if (called) ends.back()();
        ends.pop_back();
    }
    ASSERT_TRUE(wait_for_workers());
    clock_->advance(kPeriod);
    EXPECT_EQ(ends.size(), 4u);
}

TEST_F(Poller, RunLoadRepaintsOnlyWhenTheSignatureChangesAndSwallowsFailures) {
    struct Page {
        std::vector<std::string> rows{"a"};
        bool fail = false;
        std::vector<std::string> painted;
        LivenessSource life;
        std::unique_ptr<PagePoller> poller;
    };
    auto page = std::make_unique<Page>();
    Page* p = page.get();
    page->poller = std::make_unique<PagePoller>(kPeriod, [p](PollDone done) {
        p->poller->run_load(
            std::move(done), p->life.token(),
            [rows = p->rows, fail = p->fail] {
                if (fail) throw std::runtime_error("unreachable");
                return rows;
            },
            [](const std::vector<std::string>& rows) {
                std::string signature;
                for (const auto& row : rows) signature += row + "\n";
                return signature;
            },
            [p](const std::vector<std::string>& rows) { p->painted.push_back(rows.back()); });
    });
    page->poller->set_active(true);
    auto poll = [&] {
        clock_->advance(kPeriod);
        ASSERT_TRUE(wait_for_workers());
    };
    poll();
    EXPECT_EQ(page->painted, std::vector<std::string>{"a"}) << "the first answer paints";
    poll();
    EXPECT_EQ(page->painted.size(), 1u) << "same rows, no repaint";
    page->rows.push_back("b");
    poll();
    EXPECT_EQ(page->painted, (std::vector<std::string>{"a", "b"}));
    page->fail = true;
    poll();
    EXPECT_EQ(page->painted.size(), 2u);
    EXPECT_TRUE(env_->boxes()->shown.empty()) << "no error box";
    EXPECT_EQ(clock_->next_delay(), kPeriod) << "a failed poll keeps polling";
    page->fail = false;
    page->rows.push_back("c");
    poll();
    EXPECT_EQ(page->painted.back(), "c");

    // A page gone while its poll is out: the answer is dropped.
    clock_->advance(kPeriod);
    page.reset();
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(clock_->pending(), 0u);
}

TEST(LoadGeneration, AdvancesOnlyWhenALoadStartsOrIsVoided) {
    LoadGeneration generation;
    const std::uint64_t first = generation.begin();
    EXPECT_TRUE(generation.is_current(first));
    EXPECT_EQ(generation.current(), first);
    const std::uint64_t second = generation.begin();
    EXPECT_FALSE(generation.is_current(first));
    EXPECT_TRUE(generation.is_current(second));
    generation.invalidate();
    EXPECT_FALSE(generation.is_current(second));
}

TEST(LatestWins, OneLoadRunsAndOnlyTheNewestRequestWaits) {
    std::vector<std::pair<std::string, std::uint64_t>> started;
    LatestWins<std::string> slot([&](const std::string& request, std::uint64_t ticket) {
        started.emplace_back(request, ticket);
    });
    slot.request("a");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(slot.running());
    slot.request("b");
    slot.request("c");
    EXPECT_EQ(started.size(), 1u) << "one load at a time";
    EXPECT_EQ(slot.waiting(), "c") << "the newest replaces the waiting one";
    EXPECT_FALSE(slot.finish(started[0].second)) << "voided by the newer request";
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].first, "c");
    EXPECT_FALSE(slot.waiting());
    EXPECT_TRUE(slot.finish(started[1].second));
    EXPECT_FALSE(slot.running());
    EXPECT_FALSE(slot.finish(started[1].second)) << "a second finish counts for nothing";

    // After a reset the running load's answer is stale.
    slot.request("d");
    slot.reset();
    EXPECT_FALSE(slot.finish(started[2].second));
    slot.request("e");
    EXPECT_TRUE(slot.finish(started[3].second));
}

}  // namespace
}  // namespace quilvane::ui::components
