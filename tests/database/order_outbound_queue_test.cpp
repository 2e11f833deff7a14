// The outbound message queue: idempotent enqueue, claim order, the
// interrupted-worker rule, outcome reports and their copy onto status events.
#include <gtest/gtest.h>

#include <chrono>

#include "app/common/time.hpp"
#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace queue = database::outbound_message_repository;
namespace fulfillment = database::fulfillment_repository;

// Drives messages through the queue's states against a real database: an enqueue leaves a row
// PENDING, a claim turns it SENDING, and an outcome report then makes it SENT, retryable or
// DELIVERY_UNKNOWN. A claim takes no id, so the tests depend on the order in which they enqueue
// rows to know which one comes back. Reports are accepted only for a row that is currently
// SENDING, so each successful report is preceded by a claim. The fixture's helpers reduce the
// repository's records to the id or the status that a test compares.
class OutboundQueue : public OrderTest {
  protected:
    // Leaves the delivery type, conversation type and target at their defaults, which together
    // form a valid text message. The capital in the channel name is deliberate input for the
    // lower-casing checked below.
    queue::OutboundMessageInput message(std::string key, std::string text = "Your order shipped") {
        return {.store_id = store_id,
                .channel = "Telegram",
                .channel_account_id = "bot-1",
                .recipient_id = "chat-9",
                .message_text = std::move(text),
                .dedupe_key = std::move(key)};
    }
    std::int64_t enqueue(std::string key) {
        return queue::enqueue_outbound_message(message(std::move(key)))["id"].get<std::int64_t>();
    }
    // Claiming has side effects: the returned row is already SENDING with one more attempt
    // counted, so calling this twice gives two different rows or nothing.
    static std::optional<std::int64_t> claim(const queue::ClaimFilters& f = {}) {
        auto row = queue::claim_next_outbound_message(f);
        if (!row) return std::nullopt;
        return (*row)["id"].get<std::int64_t>();
    }
    // Dereferences the lookup without a check, so the id must belong to an existing row.
    static std::string status_of(std::int64_t id) {
        return (*queue::get_outbound_message(id))["status"].get<std::string>();
    }
};

TEST_P(OutboundQueue, EnqueueIsIdempotentPerStoreChannelAndKey) {
    // The key is padded here and bare in the next call; both must reach the same row, so keys are
    // trimmed before they are compared.
    Record first = queue::enqueue_outbound_message(message(" order-notify:r1 "));
    EXPECT_EQ(first["created"], true);
    EXPECT_EQ(first["status"], "PENDING");
    Record again = queue::enqueue_outbound_message(message("order-notify:r1"));
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["created"], false);

    // Reusing a key with another text is an error rather than a replay, otherwise the caller would
    // believe the new text had been queued.
    expect_error<Error>(
        [&] { queue::enqueue_outbound_message(message("order-notify:r1", "Other")); },
        "Outbound dedupe key collision with different message data.");
    auto other_channel = message("order-notify:r1");
    other_channel.channel = "facebook";
    EXPECT_EQ(queue::enqueue_outbound_message(other_channel)["created"], true);
    // One telegram row and one facebook row; neither the replay nor the collision added a third.
    EXPECT_EQ(count("outbound_messages"), 2);

    // The lookup normalizes its arguments as the enqueue does, so an upper-case channel and a
    // padded key still find the row.
    std::optional<Record> stored =
        queue::get_outbound_message_by_dedupe_key(store_id, "TELEGRAM", " order-notify:r1 ");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["channel"], "telegram");
    EXPECT_EQ((*stored)["attempts"], 0);

    auto id = first["id"].get<std::int64_t>();
    // Both channels are waiting and the claim has no filter, so this relies on the telegram row
    // having been inserted first.
    ASSERT_EQ(claim(), id);
    queue::mark_outbound_message_sent(id, " ext-1 ");
    // A key stays taken after delivery: enqueuing it again reports the SENT row instead of queuing
    // a second send.
    Record after_send = queue::enqueue_outbound_message(message("order-notify:r1"));
    EXPECT_EQ(after_send["status"], "SENT");
    EXPECT_EQ((*queue::get_outbound_message(id))["external_message_id"], "ext-1");
}

TEST_P(OutboundQueue, RefusesBadPairingsAndMissingTexts) {
    struct Case {
        const char* delivery_type;
        const char* kind;
        std::optional<std::string> target;
        const char* message;
    };
    // Each row breaks one pairing rule: a target where none is allowed, a missing target, or the
    // wrong conversation kind. The target of two spaces counts as missing, and the last row has a
    // type the queue does not know.
    const Case cases[] = {
        {"direct_message", "direct", "img-1",
         "direct_message delivery requires a direct conversation and no target_id."},
        {"direct_message_with_photo_button", "comment", std::nullopt,
         "direct_message_with_photo_button delivery requires a direct conversation and no "
         "target_id."},
        {"direct_photo", "direct", std::nullopt,
         "direct_photo delivery requires a direct conversation and image target_id."},
        {"private_transition", "direct", "comment-1",
         "private_transition delivery requires a comment conversation and target_id."},
        {"public_comment_reply", "comment", "  ",
         "public_comment_reply delivery requires a comment conversation and target_id."},
        {"carrier_pigeon", "direct", std::nullopt, "Unsupported delivery_type."},
    };
    for (const Case& c : cases) {
        // All cases can share one key because none of them may be stored; a stored one would also
        // show up in the row count below.
        auto m = message("k");
        m.delivery_type = c.delivery_type;
        m.conversation_type = c.kind;
        m.target_id = c.target;
        expect_error<InvalidValue>([&] { queue::enqueue_outbound_message(m); }, c.message);
    }
    auto m = message("k");
    m.dedupe_key = "   ";
    expect_error<InvalidValue>([&] { queue::enqueue_outbound_message(m); },
                               "dedupe_key is required.");
    m = message("k");
    m.message_text = std::nullopt;
    expect_error<InvalidValue>([&] { queue::enqueue_outbound_message(m); },
                               "message_text is required.");
    expect_error<InvalidValue>([] { queue::claim_next_outbound_message({.max_attempts = 0}); },
                               "max_attempts must be at least 1.");
    // Validation comes before the insert, so no refused message leaves a row behind.
    EXPECT_EQ(count("outbound_messages"), 0);

    // The accepted counterpart of the cases above: the type is matched regardless of case and the
    // padded target still counts as present.
    auto photo = message("photo");
    photo.delivery_type = "DIRECT_PHOTO";
    photo.target_id = " img-7 ";
    EXPECT_EQ(queue::enqueue_outbound_message(photo)["created"], true);
}

TEST_P(OutboundQueue, ClaimsTheOldestAndTheLowerIdWithinOneSecond) {
    std::int64_t a = enqueue("a"), b = enqueue("b"), c = enqueue("c");
    // Gives all three rows the same second so that only the id can separate them, then moves c one
    // hour back. The expected order is therefore c, a, b, although c has the highest id.
    run("UPDATE outbound_messages SET created_at = '2030-01-01 10:00:00'");
    run("UPDATE outbound_messages SET created_at = '2030-01-01 09:00:00' WHERE id = ?", {c});
    EXPECT_EQ(claim(), c);
    EXPECT_EQ(claim(), a);
    Record row = *queue::get_outbound_message(a);
    EXPECT_EQ(row["status"], "SENDING");
    EXPECT_EQ(row["attempts"], 1);
    EXPECT_EQ(row["sending_started_at"].get<std::string>().size(), 19u) << "to the second";
    EXPECT_EQ(claim(), b);
    // All three rows are SENDING with recent stamps, so they are neither waiting nor stale.
    EXPECT_FALSE(claim());
    EXPECT_FALSE(claim({.channel = "facebook"}));
}

TEST_P(OutboundQueue, AFailedRowIsRetriedUntilTheMaximum) {
    std::int64_t id = enqueue("retry");
    // The default maximum is five attempts: claims one to five succeed and the sixth, after the
    // loop, finds nothing although the row has failed and not been sent.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        ASSERT_EQ(claim(), id) << "attempt " << attempt;
        // The first report has a blank reason, which is replaced by a default text; the later ones
        // have 3000 characters, of which 2000 are kept.
        queue::mark_outbound_message_failed(
            id, attempt == 1 ? std::optional<std::string>("  ") : std::string(3000, 'x'));
        if (attempt == 1) {
            EXPECT_EQ((*queue::get_outbound_message(id))["last_error"], "Unknown send error");
        }
    }
    EXPECT_EQ((*queue::get_outbound_message(id))["last_error"], std::string(2000, 'x'));
    EXPECT_FALSE(claim());
    // The limit belongs to the claim and not to the row, so a caller that allows six attempts gets
    // the exhausted row back. That claim also clears the previous error.
    EXPECT_EQ(claim({.max_attempts = 6}), id);
    EXPECT_TRUE((*queue::get_outbound_message(id))["last_error"].is_null());
}

TEST_P(OutboundQueue, AStaleClaimBecomesDeliveryUnknownAndIsNeverOfferedAgain) {
    // Claims follow this order, which lets the three assertions below tie each id to its own
    // claim.
    std::int64_t stale = enqueue("stale"), fresh = enqueue("fresh"), unstamped = enqueue("none");
    ASSERT_EQ(claim(), stale);
    ASSERT_EQ(claim(), fresh);
    ASSERT_EQ(claim(), unstamped);
    // One reading of the clock serves both stamps. Time moves on before the next claim, so the
    // first row can only get older than five minutes, while the second has ten seconds to spare.
    const auto now = now_utc();
    // Exactly at the cut-off counts as stale; a claim 4m50s old does not.
    run("UPDATE outbound_messages SET sending_started_at = ? WHERE id = ?",
        {sql_utc(now - std::chrono::minutes(5)), stale});
    run("UPDATE outbound_messages SET sending_started_at = ? WHERE id = ?",
        {sql_utc(now - std::chrono::seconds(290)), fresh});
    // A SENDING row without a start time cannot prove that it is recent, so it is handled like a
    // stale one.
    run("UPDATE outbound_messages SET sending_started_at = NULL WHERE id = ?", {unstamped});

    EXPECT_FALSE(claim({.channel = "facebook"}));
    EXPECT_EQ(status_of(stale), "SENDING") << "a claim filtered to another channel leaves it alone";

    // Returns nothing, yet does work: the unfiltered claim first moves the two stale rows to
    // DELIVERY_UNKNOWN and leaves the recent one SENDING.
    EXPECT_FALSE(claim());
    EXPECT_EQ(status_of(stale), "DELIVERY_UNKNOWN");
    EXPECT_EQ(status_of(unstamped), "DELIVERY_UNKNOWN");
    EXPECT_EQ(status_of(fresh), "SENDING");
    EXPECT_EQ((*queue::get_outbound_message(stale))["last_error"],
              "Delivery outcome unknown after worker interruption");
    // A worker that reports after its claim was given up is refused, so the late result cannot
    // overwrite the recorded state.
    expect_error<Error>([&] { queue::mark_outbound_message_sent(stale, "late"); },
                        "Outbound message is not currently sending.");
    EXPECT_EQ(status_of(stale), "DELIVERY_UNKNOWN");
    // A high attempt limit does not help: the status, not the attempt count, keeps these rows from
    // being offered.
    EXPECT_FALSE(claim({.max_attempts = 100}));
}

TEST_P(OutboundQueue, OutcomesAreCopiedOntoLinkedStatusEvents) {
    std::int64_t order = add_simple_order();
    std::int64_t id = enqueue("order-notify:r2");
    std::int64_t event_a = 0, event_b = 0;
    {
        // The block ends the transaction and releases the connection before the calls below, which
        // are given no connection of their own to share.
        database::Connection c = database::get_connection();
        database::Transaction tx(*c);
        event_a = fulfillment::record_order_status_event(
            *c, store_id, order, {.request_id = "e1", .new_status = "PREPARING"});
        event_b = fulfillment::record_order_status_event(
            *c, store_id, order, {.request_id = "e2", .new_status = "READY_TO_SHIP"});
        tx.commit();
    }
    // Two events point at one message, so a single outcome report has to update both.
    fulfillment::set_status_event_notification(event_a, "QUEUED", id);
    fulfillment::set_status_event_notification(event_b, "QUEUED", id);
    // The message is still PENDING; a report without a claim is refused.
    expect_error<Error>([&] { queue::mark_outbound_message_failed(id, "boom"); },
                        "Outbound message is not currently sending.");
    ASSERT_EQ(claim(), id);
    queue::mark_outbound_message_delivery_unknown(id, std::nullopt);
    EXPECT_EQ((*queue::get_outbound_message(id))["last_error"], "Delivery outcome is unknown");
    EXPECT_EQ(count("order_status_events WHERE notification_state = 'DELIVERY_UNKNOWN'"), 2);

    std::int64_t second = enqueue("order-notify:r3");
    // Moves only event_a to the second message. The later SENT must reach that event and leave
    // event_b with the outcome of the first message.
    fulfillment::set_status_event_notification(event_a, "QUEUED", second);
    ASSERT_EQ(claim(), second);
    queue::mark_outbound_message_sent(second, std::nullopt);
    Record events = fulfillment::list_order_status_events(store_id, order);
    EXPECT_EQ(events[0]["notification_state"], "SENT");
    EXPECT_EQ(events[1]["notification_state"], "DELIVERY_UNKNOWN");
    EXPECT_EQ((*queue::get_outbound_message(second))["sent_at"].get<std::string>().size(), 19u);
}

QUILVANE_BOTH_BACKENDS(OutboundQueue);

}  // namespace
}  // namespace quilvane::testing
