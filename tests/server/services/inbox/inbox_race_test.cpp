// Racing merchants on one conversation: the transactions and unique keys of
// the repositories leave one case and one reply, and a caller whose request
// matches the winner's is never told that it conflicts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/services/inbox_management_service.hpp"
#include "tests/database/race_fixture.hpp"
#include "tests/server/services/inbox/inbox_service_fixture.hpp"

namespace quilvane::services {
namespace {

using testing::race;
using testing::RaceOutcome;

constexpr int kRacers = 6;

class InboxRace : public testing::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        service = std::make_unique<InboxManagementService>(auth);
        conversation = open("c1");
        say(session_of("c1"), "in-1", "hello");
    }
    // Every caller either succeeded or lost a first insert on a unique key
    // (which a retry replays); none was refused as a conflict.
    static int successes(const std::vector<RaceOutcome>& outcomes) {
        int succeeded = 0;
        for (const RaceOutcome& outcome : outcomes) {
            if (outcome.result) {
                ++succeeded;
                continue;
            }
            EXPECT_TRUE(outcome.unique_violation) << outcome.kind << ": " << outcome.error;
        }
        return succeeded;
    }

    std::unique_ptr<InboxManagementService> service;
    std::int64_t conversation = 0;
};

TEST_P(InboxRace, RacingTakeOversLeaveOneOpenCase) {
    const auto outcomes =
        race(kRacers, [&](int) { return service->take_over(token_a, store_a, conversation); });
    EXPECT_GE(successes(outcomes), 1);
    EXPECT_EQ(count("human_handoffs WHERE status = 'OPEN'"), 1);
    EXPECT_EQ(service->take_over(token_a, store_a, conversation)["changed"], false);
}

TEST_P(InboxRace, RacingRepliesWithOneRequestIdQueueOneReply) {
    service->take_over(token_a, store_a, conversation);
    auto send = [&] {
        return service->send_manual_reply(token_a, store_a, conversation,
                                          {.message_text = "On its way", .request_id = "r-1"});
    };
    const auto outcomes = race(kRacers, [&](int) { return send(); });
    successes(outcomes);
    int created = 0;
    for (const RaceOutcome& outcome : outcomes) {
        if (outcome.result && (*outcome.result)["created"] == true) ++created;
    }
    EXPECT_LE(created, 1);
    EXPECT_EQ(count("outbound_messages"), 1);
    EXPECT_EQ(count("conversation_messages WHERE direction = 'OUTBOUND'"), 1);
    const Record replay = send();
    EXPECT_EQ(replay["created"], false);
    EXPECT_EQ(replay["message"]["sender"], "merchant");
}

QUILVANE_BOTH_BACKENDS(InboxRace);

}  // namespace
}  // namespace quilvane::services
