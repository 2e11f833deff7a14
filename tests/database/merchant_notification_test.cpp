// Notification invites, linked chats, fan-out, claims and delivery outcomes.
#include <gtest/gtest.h>

#include <chrono>

#include "app/common/digest.hpp"
#include "app/database/merchant_notification_repository.hpp"
#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace notices = database::merchant_notification_repository;
using std::chrono::seconds;

// Adds the notification tables and two merchants to OrderTest's stores, so invites can have
// different creators. Tests pass their own times as offsets from t0 wherever they compare a
// lifetime or a timestamp, which keeps the expected strings fixed.
class MerchantNotifications : public OrderTest {
  protected:
    void SetUp() override {
        OrderTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before any statement touches the database.
        if (IsSkipped() || HasFatalFailure()) return;
        notices::ensure_merchant_notification_tables();
        run("INSERT INTO merchants (email, password_hash) VALUES ('owner@example.com', 'x')");
        run("INSERT INTO merchants (email, password_hash) VALUES ('helper@example.com', 'x')");
        owner = scalar("SELECT MIN(id) FROM merchants").as_int();
        helper = scalar("SELECT MAX(id) FROM merchants").as_int();
    }
    // Links chat `chat` to the store at `at` through a fresh invite.
    Record link(const std::string& chat, TimePoint at, std::int64_t by = 0) {
        // A zero `by` stands for the owner. The invite is used at the instant it is made, well
        // inside its 900 seconds, and the result is dereferenced unchecked, so `chat` must be an
        // id that can be linked.
        Record invite = notices::create_private_invite(store_id, by ? by : owner, 900, at);
        return *notices::consume_private_invite(invite["token"], {.telegram_user_id = chat,
                                                                  .telegram_chat_id = chat,
                                                                  .display_name = "Chat " + chat,
                                                                  .now = at});
    }
    // Returns the id of a new order whose creation event carries the time `at`. The event is
    // written on the caller's connection, so it becomes visible to fan_out_next_event, which takes
    // no connection, only after the commit.
    std::int64_t event_for_order_at(TimePoint at) {
        const std::int64_t order = add_simple_order();
        database::Connection c = database::get_connection();
        database::Transaction tx(*c);
        notices::add_order_created_event(*c, store_id, order, at);
        notices::add_order_created_event(*c, store_id, order, at);  // once per order
        tx.commit();
        return order;
    }
    // 2024-06-01T12:00:00Z, the base of the timestamps expected below.
    const TimePoint t0 = from_epoch_seconds(1'717'243'200);
    std::int64_t owner = 0, helper = 0;
};

TEST_P(MerchantNotifications, InviteLifetimeAndToken) {
    // 59 and 3601 sit one second outside the accepted range of 60 to 3600; zero and a negative
    // lifetime get the same error.
    for (std::int64_t ttl : {59, 3601, 0, -5}) {
        expect_error<InvalidValue>(
            [&] { notices::create_private_invite(store_id, owner, ttl, t0); },
            "Invite lifetime is outside the allowed range.");
    }
    // Both limits are themselves allowed: 60 seconds after 12:00:00 is 12:01:00, and 3600 seconds
    // after it is 13:00:00.
    Record shortest = notices::create_private_invite(store_id, owner, 60, t0);
    Record longest = notices::create_private_invite(store_id, owner, 3600, t0);
    EXPECT_EQ(shortest["expires_at"], "2024-06-01T12:01:00Z");
    EXPECT_EQ(longest["expires_at"], "2024-06-01T13:00:00Z");
    EXPECT_EQ(shortest["destination_type"], "PRIVATE");
    const std::string token = shortest["token"];
    EXPECT_EQ(token.size(), 32u);
    // The token uses only the URL-safe Base64 alphabet, so it can be placed in a link without
    // escaping.
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    // The row keeps the SHA-256 hex of the token, not the token itself. The caller has to take the
    // plain token from the returned record, since it cannot be read back from this column.
    EXPECT_EQ(scalar("SELECT token_hash FROM merchant_notification_invites WHERE id = ?",
                     {shortest["id"].get<std::int64_t>()})
                  .as_text(),
              sha256_hex(token));
    EXPECT_EQ(count("merchant_notification_invites WHERE token_hash = ?", {token}), 0);
}

TEST_P(MerchantNotifications, AnInviteLinksOnePrivateChatOnce) {
    Record invite = notices::create_private_invite(store_id, owner, 900, t0);
    const std::string token = invite["token"];
    // Telegram gives groups negative chat ids. This refusal and the next two must not use up the
    // invite, because the same token still has to work afterwards.
    EXPECT_FALSE(notices::consume_private_invite(
        token, {.telegram_user_id = "42", .telegram_chat_id = "-100", .now = t0}))
        << "a group chat links nothing";
    EXPECT_FALSE(notices::consume_private_invite(
        token, {.telegram_user_id = " ", .telegram_chat_id = " ", .now = t0}));
    EXPECT_FALSE(notices::consume_private_invite(
        "wrong", {.telegram_user_id = "42", .telegram_chat_id = "42", .now = t0}));
    // Spaces around the token and the user id are trimmed before matching, and a display name of
    // 200 characters is cut to 160.
    std::optional<Record> linked =
        notices::consume_private_invite(" " + token + " ", {.telegram_user_id = " 42 ",
                                                            .telegram_chat_id = "42",
                                                            .display_name = std::string(200, 'n'),
                                                            .now = t0 + seconds(10)});
    ASSERT_TRUE(linked);
    EXPECT_EQ((*linked)["store_id"], store_id);
    EXPECT_EQ((*linked)["telegram_chat_id"], "42");
    EXPECT_EQ((*linked)["display_name"], std::string(160, 'n'));
    EXPECT_EQ((*linked)["active"], true);
    EXPECT_EQ((*linked)["activated_at"], "2024-06-01T12:00:10Z");
    // Twenty seconds is far inside the 900-second lifetime, so this refusal comes from the earlier
    // use and not from expiry.
    EXPECT_FALSE(notices::consume_private_invite(
        token, {.telegram_user_id = "42", .telegram_chat_id = "42", .now = t0 + seconds(20)}))
        << "a used invite links nothing";

    Record late = notices::create_private_invite(store_id, owner, 60, t0);
    // The expiry instant is already too late: an invite of 60 seconds made at t0 is refused at
    // exactly t0 + 60.
    EXPECT_FALSE(notices::consume_private_invite(
        late["token"],
        {.telegram_user_id = "7", .telegram_chat_id = "7", .now = t0 + seconds(60)}));
    EXPECT_EQ(count("merchant_notification_destinations"), 1);
}

TEST_P(MerchantNotifications, RelinkingKeepsOneRowAndItsFirstCreator) {
    Record first = link("42", t0, owner);
    // Only the call that really switches the chat off returns true. The repeat one second later
    // returns false and leaves deactivated_at at 12:00:05.
    EXPECT_TRUE(notices::deactivate_destination(store_id, first["id"], t0 + seconds(5)));
    EXPECT_FALSE(notices::deactivate_destination(store_id, first["id"], t0 + seconds(6)));
    EXPECT_FALSE(notices::deactivate_destination(other_store_id, first["id"]));
    Record list = notices::list_destinations(store_id);
    EXPECT_EQ(list[0]["active"], false);
    EXPECT_EQ(list[0]["deactivated_at"], "2024-06-01T12:00:05Z");

    // Linking a known chat again revives its row: the id and created_at stay, activated_at moves
    // to 12:00:30 and deactivated_at is cleared. The helper made this invite, yet the stored
    // creator is still the owner.
    Record again = link("42", t0 + seconds(30), helper);
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["active"], true);
    EXPECT_TRUE(again["deactivated_at"].is_null());
    EXPECT_EQ(again["activated_at"], "2024-06-01T12:00:30Z");
    EXPECT_EQ(again["created_at"], first["created_at"]);
    EXPECT_EQ(
        scalar("SELECT created_by_merchant_id FROM merchant_notification_destinations").as_int(),
        owner);
}

TEST_P(MerchantNotifications, FanOutReachesTheChatsActiveAtTheOrdersCreation) {
    Record a = link("1", t0);
    // Chat 2 and the order fall in the same second, at 0.5 and 0.6. If the event's time lost its
    // fraction, chat 2 would seem to be linked after the order and would miss its delivery.
    link("2", t0 + std::chrono::microseconds(500'000));  // half a second later: a fraction
    Record off = link("3", t0);
    notices::deactivate_destination(store_id, off["id"], t0);
    const std::int64_t order = event_for_order_at(t0 + std::chrono::microseconds(600'000));
    // Chat 4 is active by the time the fan-out runs, so leaving it out shows that the event's time
    // decides, not the time of the fan-out. Chats 1 and 2 remain, hence two deliveries.
    link("4", t0 + seconds(1));  // after the order

    std::optional<Record> fan_out = notices::fan_out_next_event();
    ASSERT_TRUE(fan_out);
    EXPECT_EQ((*fan_out)["order_id"], order);
    EXPECT_EQ((*fan_out)["event_type"], "ORDER_CREATED");
    EXPECT_EQ((*fan_out)["delivery_count"], 2);
    // An empty result here also shows that the repeated add in event_for_order_at produced no
    // second event.
    EXPECT_FALSE(notices::fan_out_next_event()) << "the event is fanned out once";

    // Chat 1 goes off after its delivery row exists. The claim passes over that row and takes chat
    // 2's, and claiming is what raises attempts to 1.
    notices::deactivate_destination(store_id, a["id"]);
    std::optional<Record> claim = notices::claim_next_delivery();
    ASSERT_TRUE(claim);
    EXPECT_EQ((*claim)["telegram_chat_id"], "2");
    EXPECT_EQ((*claim)["attempts"], 1);
    EXPECT_EQ((*claim)["order_id"], order);
    EXPECT_FALSE(notices::claim_next_delivery()) << "a switched-off chat's delivery stays pending";
    EXPECT_EQ(count("merchant_notification_deliveries WHERE status = 'PENDING'"), 1);
}

TEST_P(MerchantNotifications, DeliveryOutcomes) {
    link("1", t0);
    event_for_order_at(t0 + seconds(1));
    notices::fan_out_next_event();
    const std::int64_t id = (*notices::claim_next_delivery())["id"];
    // With `true` the delivery can be claimed again, which is why the next claim returns it with
    // attempts at 2. The error text is cut from 300 to 120 characters.
    EXPECT_TRUE(notices::mark_delivery_failed(id, true, std::string(300, 'e')));
    EXPECT_EQ(scalar("SELECT last_error FROM merchant_notification_deliveries").as_text(),
              std::string(120, 'e'));
    EXPECT_FALSE(notices::mark_delivery_sent(id, "m-1")) << "only a SENDING delivery changes";
    EXPECT_EQ((*notices::claim_next_delivery())["attempts"], 2);
    // Success trims the message id and clears the error left by the first attempt. A second report
    // is refused because the delivery is no longer SENDING.
    EXPECT_TRUE(notices::mark_delivery_sent(id, " 991 "));
    EXPECT_FALSE(notices::mark_delivery_sent(id, "991"));
    EXPECT_EQ(scalar("SELECT external_message_id FROM merchant_notification_deliveries").as_text(),
              "991");
    EXPECT_TRUE(scalar("SELECT last_error FROM merchant_notification_deliveries").is_null());

    // Chat 1 is still linked, so this order fans out to two deliveries, claimed one after the
    // other below.
    link("2", t0);
    event_for_order_at(t0 + seconds(2));
    notices::fan_out_next_event();
    const std::int64_t second = (*notices::claim_next_delivery())["id"];
    // With `false` the failure is final, and a missing error text is stored as delivery_failed.
    // The next claim therefore returns the other chat's delivery.
    EXPECT_TRUE(notices::mark_delivery_failed(second, false));
    EXPECT_EQ(scalar("SELECT status || ':' || last_error FROM merchant_notification_deliveries"
                     " WHERE id = ?",
                     {second})
                  .as_text(),
              "FAILED:delivery_failed");
    const std::int64_t third = (*notices::claim_next_delivery())["id"];
    // An unknown outcome keeps sending_started_at and is not offered again, so a message that may
    // have arrived is not sent twice.
    EXPECT_TRUE(notices::mark_delivery_unknown(third));
    EXPECT_EQ(
        scalar("SELECT last_error FROM merchant_notification_deliveries WHERE id = ?", {third})
            .as_text(),
        "delivery_outcome_unknown");
    EXPECT_FALSE(
        scalar("SELECT sending_started_at FROM merchant_notification_deliveries WHERE id = ?",
               {third})
            .is_null());
    EXPECT_FALSE(notices::claim_next_delivery());
}

TEST_P(MerchantNotifications, OrderSnapshotIsBoundToTheStore) {
    // Two units at 12.5 give 25.0, both as the line total and as the order total.
    const std::int64_t order = add_simple_order("CONFIRMED", 12.5, 2);
    std::optional<Record> snapshot = notices::get_order_notification_snapshot(store_id, order);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["customer_name"], "Mona");
    EXPECT_EQ((*snapshot)["total"], 25.0);
    ASSERT_EQ((*snapshot)["items"].size(), 1u);
    EXPECT_EQ((*snapshot)["items"][0]["line_total"], 25.0);
    EXPECT_FALSE(notices::get_order_notification_snapshot(other_store_id, order));
}

// TEST_P cases run only once they are instantiated with parameters, so this line must stay for the
// tests above to run.
QUILVANE_BOTH_BACKENDS(MerchantNotifications);

}  // namespace
}  // namespace quilvane::testing
