// The status message to the customer: the merchant's own notice, which reports
// every failure, and the automatic one after a move, which never fails the move
// and logs only failures other than the expected refusals.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/database/fulfillment_repository.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "server/services/order_management_service.hpp"
#include "tests/support/order_service_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace outbound = database::outbound_message_repository;
using services::MerchantOrderNotFound;

// Takes orders inside customer conversations, then sends a status message either by calling
// notify_customer or as a side effect of moving the order. The results are read from three places:
// the outbound queue, where the row is found by a key made of "order-notify:" and the request id,
// the notification state on the order's latest status event, and the lines the service logged. The
// merchant's own call raises its failures to the caller, while a move must succeed whatever
// happens to its message, so those tests check the move and the log side by side.
class CustomerNotice : public OrderServiceTest {
  protected:
    // Answers a null record when no row matches, so a test asserts that the row is there before
    // reading its fields, or reads them directly where a missing row should fail the test anyway.
    // The lookup uses its own connection and therefore sees only what the service has committed.
    static Record queued(const std::string& dedupe_key, const std::string& channel = "telegram") {
        database::Connection c = database::get_connection();
        std::optional<database::Row> row =
            c->execute("SELECT * FROM outbound_messages WHERE dedupe_key = ? AND channel = ?",
                       {dedupe_key, channel})
                .fetchone();
        return row ? std::move(*row).to_record() : Record(nullptr);
    }
    // Takes the last event of the list, which is the current one only while the repository lists
    // events from oldest to newest. The order must have at least one event, because back() on an
    // empty list is undefined.
    static Record latest_event(std::int64_t store, std::int64_t order) {
        return database::fulfillment_repository::list_order_status_events(store, order).back();
    }
    // Pads to six digits but never cuts a longer id: 42 becomes #000042 and 1234567 becomes
    // #1234567. The buffer holds the sign, up to 14 digits and the terminator, and snprintf would
    // truncate anything longer.
    static std::string number(std::int64_t order) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "#%06lld", static_cast<long long>(order));
        return buffer;
    }
};

TEST_P(CustomerNotice, ANeverMovedOrderGetsTheGeneralUpdateText) {
    const std::string session = conversation("c1");
    const std::int64_t order = take_order(session);
    // The blanks around the id are deliberate: the row is looked up below under the trimmed key
    // order-notify:n-1.
    const Record result = service->notify_customer(token, store_id, order, " n-1 ");
    EXPECT_EQ(result["state"], "QUEUED");
    EXPECT_TRUE(result["created"]);
    const Record row = queued("order-notify:n-1");
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row["id"], result["outbound_message_id"]);
    EXPECT_EQ(row["message_text"], "تم تحديث حالة طلبك " + number(order) + ".");
    EXPECT_EQ(row["recipient_id"], "c1");
    EXPECT_EQ(row["channel_account_id"], "telegram-bot");
    EXPECT_EQ(row["delivery_type"], "direct_message");
    // The message is written twice, in the queue and in the conversation's history. The history
    // row carries the same key and points at the queue row.
    EXPECT_EQ(count("conversation_messages WHERE message_key = 'order-notify:n-1'"
                    " AND direction = 'OUTBOUND' AND outbound_message_id = ?",
                    {row["id"].get<std::int64_t>()}),
              1);
    // The event ties the status to its message, which is how a later call can tell that this
    // status has already been announced.
    const Record event = latest_event(store_id, order);
    EXPECT_EQ(event["notification_state"], "QUEUED");
    EXPECT_EQ(event["outbound_message_id"], row["id"]);

    // The same request id, or another one, answers the queued notice.
    EXPECT_EQ(
        service->notify_customer(token, store_id, order, "n-1"),
        (Record{{"state", "QUEUED"}, {"outbound_message_id", row["id"]}, {"created", false}}));
    EXPECT_EQ(
        service->notify_customer(token, store_id, order, "n-2"),
        (Record{{"state", "QUEUED"}, {"outbound_message_id", row["id"]}, {"created", false}}));
    // Three calls with two different ids leave one message, because what counts is the queued
    // notice of the current status and not the request id.
    EXPECT_EQ(count("outbound_messages"), 1);
}

// The counterpart of the test above: a queued notice blocks a second one, but a failed one does
// not.
TEST_P(CustomerNotice, AFailedDeliveryCanBeNotifiedAgainWithANewRequestId) {
    const std::int64_t order = take_order(conversation("c1"));
    const Record first = service->notify_customer(token, store_id, order, "n-1");
    const std::int64_t id = first["outbound_message_id"].get<std::int64_t>();
    // The message is claimed first, as a sender would do, so that it is marked failed from the
    // state a real delivery attempt leaves it in.
    ASSERT_TRUE(outbound::claim_next_outbound_message({.store_id = store_id}));
    outbound::mark_outbound_message_failed(id, "blocked");
    // The failure must reach the status event as well, not just the queue row.
    EXPECT_EQ(latest_event(store_id, order)["notification_state"], "FAILED");
    const Record second = service->notify_customer(token, store_id, order, "n-2");
    EXPECT_TRUE(second["created"]);
    EXPECT_NE(second["outbound_message_id"], first["outbound_message_id"]);
}

// An order that is ready to ship has no invoice until the notice needs its number, so sending the
// message is what issues it.
TEST_P(CustomerNotice, ReadyToShipCarriesTheInvoiceNumberItIssues) {
    const std::int64_t order = take_order(conversation("c1"));
    move_to(order, {"PREPARING", "READY_TO_SHIP"});
    service->notify_customer(token, store_id, order, "n-1");
    const std::string text = queued("order-notify:n-1")["message_text"];
    // The number is read straight from the table. Asking the accounting service could issue an
    // invoice itself and hide that the notice had not done so.
    const std::string invoice =
        scalar("SELECT invoice_number FROM invoices WHERE order_id = ?", {order}).as_text();
    EXPECT_EQ(text, "طلبك " + number(order) +
                        " اتجهز وبقى جاهز للشحن 📦 الخطوة الجاية تسليمه لشركة أو مندوب التوصيل، "
                        "وهنبلغك أول ما يتحرك.\nرقم الفاتورة: " +
                        invoice + ".");
    // The notice's invoice freezes the order without shipment, timeline and financials.
    const Record frozen = accounting->get_invoice(token, store_id, order)["order"];
    // An invoice first issued by the accounting service would contain the fulfillment. Its absence
    // shows that get_invoice answers the order as it was frozen earlier and does not rebuild it.
    EXPECT_FALSE(frozen.contains("fulfillment"));
    EXPECT_TRUE(frozen.contains("allowed_statuses"));

    // The move adds a new status event, so a second message may be queued. It must carry the
    // number already issued, which the count of one invoice confirms.
    move_to(order, {"SHIPPED"});
    service->notify_customer(token, store_id, order, "n-2");
    const std::string shipped = queued("order-notify:n-2")["message_text"];
    EXPECT_NE(shipped.find("\nرقم الفاتورة: " + invoice + "."), std::string::npos);
    EXPECT_EQ(count("invoices"), 1);
}

TEST_P(CustomerNotice, TheShippedMessageListsOnlyTheShipmentFieldsThatAreSet) {
    // One order gets all four shipment fields and the other only a carrier, so the two texts
    // differ just by the optional lines.
    const std::int64_t full = take_order(conversation("c1"));
    const std::int64_t bare = take_order(conversation("c2"));
    service->update_fulfillment(token, store_id, full,
                                {.request_id = "f1",
                                 .carrier_name = "Aramex",
                                 .tracking_number = "TR-9",
                                 .tracking_url = "https://track.example/TR-9",
                                 .estimated_delivery_on = "2027-01-05"});
    service->update_fulfillment(token, store_id, bare, {.request_id = "f2", .carrier_name = "DHL"});
    // A second service object reads the shipment, so the fields must come from the database and
    // not from anything kept in the first one.
    const Record shipment =
        services::OrderManagementService(auth).get_order(token, store_id, full)["fulfillment"];
    // The text is built directly from a number and a shipment, so 42 need not be the id of a real
    // order. It shows the padding to #000042 and the order of the lines: carrier, tracking number,
    // expected date, link.
    EXPECT_EQ(services::customer_status_message(42, "SHIPPED", shipment),
              "طلبك #000042 اتشحن وبقى في الطريق إليك 🚚\nشركة الشحن: Aramex.\nرقم التتبع: "
              "TR-9.\nموعد الوصول المتوقع: 2027-01-05.\nhttps://track.example/TR-9");
    const Record partial = service->get_order(token, store_id, bare)["fulfillment"];
    // Fields that are not set leave neither a label nor an empty line, and a number of seven
    // digits is printed in full.
    EXPECT_EQ(services::customer_status_message(1234567, "SHIPPED", partial),
              "طلبك #1234567 اتشحن وبقى في الطريق إليك 🚚\nشركة الشحن: DHL.");
}

TEST_P(CustomerNotice, ItRefusesOrdersWithoutAPrivateTelegramOrFacebookConversation) {
    // Three ways to have no private conversation: a comment thread on a supported channel, a
    // channel that is not supported, and a session id that matches no conversation.
    const std::int64_t comment = take_order(conversation("c1", "facebook", "comment"));
    const std::int64_t other_channel = take_order(conversation("c2", "whatsapp"));
    const std::int64_t unknown = take_order("no-such-session");
    for (std::int64_t order : {comment, other_channel, unknown}) {
        expect_error<InvalidValue>([&] { service->notify_customer(token, store_id, order, "n"); },
                                   services::NO_PRIVATE_CONVERSATION);
    }
    // This conversation passes the channel check, so once its events are deleted the missing event
    // is the only thing left to refuse.
    const std::int64_t no_event = take_order(conversation("c3", "facebook"));
    run("DELETE FROM order_status_events WHERE order_id = ?", {no_event});
    expect_error<InvalidValue>([&] { service->notify_customer(token, store_id, no_event, "n"); },
                               services::NO_STATUS_EVENT);
    // The order still has no event, yet the error is about the request id, so the length is
    // checked before the events are looked up. 201 is one character over the limit of 200.
    expect_error<InvalidValue>(
        [&] { service->notify_customer(token, store_id, no_event, std::string(201, 'n')); },
        services::REQUEST_ID_REQUIRED);
    expect_error<MerchantOrderNotFound>(
        [&] { service->notify_customer(token, store_id, no_event + 100, "n"); },
        services::ORDER_NOT_AVAILABLE);
    // None of the refusals above may leave a message in the queue.
    EXPECT_EQ(count("outbound_messages"), 0);
}

TEST_P(CustomerNotice, TheMerchantsNoticeReportsAQueueCollision) {
    const std::int64_t order = take_order(conversation("c1"));
    // Plants a row under the exact key the notice will use for n-1, but with another text. The
    // queue must refuse the notice rather than answer the planted row as if it were a repeat.
    outbound::enqueue_outbound_message({.store_id = store_id,
                                        .channel = "telegram",
                                        .channel_account_id = "telegram-bot",
                                        .recipient_id = "c1",
                                        .message_text = "something else",
                                        .dedupe_key = "order-notify:n-1"});
    expect_error<Error>([&] { service->notify_customer(token, store_id, order, "n-1"); },
                        "Outbound dedupe key collision with different message data.");
}

TEST_P(CustomerNotice, AMoveTellsTheCustomerUnderTheUntrimmedRequestId) {
    const std::int64_t order = take_order(conversation("c1"));
    service->advance_order(token, store_id, order, "PREPARING", " mv-1 ");
    // The notice trims "auto-status: mv-1 ", so the leading blank of the id stays.
    const Record row = queued("order-notify:auto-status: mv-1");
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row["message_text"], "خبر حلو 👋 بدأنا تجهيز طلبك " + number(order) +
                                       " بعناية. هنبلغك أول ما يبقى جاهز للشحن.");
    EXPECT_EQ(latest_event(store_id, order)["notification_state"], "QUEUED");

    // A replay runs the notice again, which finds it already queued.
    service->advance_order(token, store_id, order, "PREPARING", " mv-1 ");
    EXPECT_EQ(count("outbound_messages"), 1);
    // Finding the message already queued is a normal answer for a replay, so nothing is logged.
    EXPECT_TRUE(logged.empty());

    // Cancelling sends its own message through the same path, with the same auto-status prefix
    // before the request id.
    service->cancel_order(token, store_id, order, "cx");
    EXPECT_EQ(queued("order-notify:auto-status:cx")["message_text"],
              "تم إلغاء طلبك " + number(order) +
                  ". لو محتاج أي مساعدة أو حابب تختار بديل، ابعت لنا وإحنا معاك.");
}

// Four orders, each with a different reason why no message can be sent. The moves must still
// report a change, and neither the queue nor the log may gain a line.
TEST_P(CustomerNotice, TheAutomaticNoticeIgnoresTheExpectedRefusalsSilently) {
    const std::int64_t comment = take_order(conversation("c1", "facebook", "comment"));
    const std::int64_t other_channel = take_order(conversation("c2", "whatsapp"));
    const std::int64_t no_session = take_order(conversation("c3"));
    // Removes the link to the conversation from an order that had one, which leaves the notice
    // nobody to write to.
    run("UPDATE orders SET session_id = NULL WHERE id = ?", {no_session});
    const std::int64_t long_id = take_order(conversation("c4"));

    EXPECT_TRUE(service->advance_order(token, store_id, comment, "PREPARING", "a")["changed"]);
    EXPECT_TRUE(
        service->advance_order(token, store_id, other_channel, "PREPARING", "b")["changed"]);
    EXPECT_TRUE(service->advance_order(token, store_id, no_session, "PREPARING", "c")["changed"]);
    // 12 + 189 characters exceed the notice's 200.
    EXPECT_TRUE(service->advance_order(token, store_id, long_id, "PREPARING",
                                       std::string(189, 'x'))["changed"]);
    EXPECT_EQ(count("outbound_messages"), 0);
    EXPECT_TRUE(logged.empty());

    // 188 characters still fit.
    const std::int64_t fits = take_order(conversation("c5"));
    // 12 + 188 makes exactly 200, so the limit itself is allowed and the message is queued.
    service->advance_order(token, store_id, fits, "PREPARING", std::string(188, 'y'));
    EXPECT_EQ(count("outbound_messages"), 1);
}

TEST_P(CustomerNotice, AnyOtherFailureOfTheAutomaticNoticeIsLoggedAndTheMoveStands) {
    const std::int64_t order = take_order(conversation("c1"));
    // Causes the same key collision as in the merchant's test, this time under the key that the
    // move with the id mv will build.
    outbound::enqueue_outbound_message({.store_id = store_id,
                                        .channel = "telegram",
                                        .channel_account_id = "telegram-bot",
                                        .recipient_id = "c1",
                                        .message_text = "something else",
                                        .dedupe_key = "order-notify:auto-status:mv"});
    const Record view = service->advance_order(token, store_id, order, "PREPARING", "mv");
    EXPECT_TRUE(view["changed"]);
    EXPECT_EQ(order_status(order), "PREPARING");
    ASSERT_EQ(logged.size(), 1u);
    // The log names the store and the order on the first line and the type and text of the error
    // on the second, so the failure can be traced without the caller ever seeing it.
    EXPECT_EQ(logged[0], "Automatic customer status notification failed for Store " +
                             std::to_string(store_id) + " order " + std::to_string(order) +
                             "\nError: Outbound dedupe key collision with different message data.");
    // Nothing was queued or sent, so the event stays PENDING, which leaves the status open for a
    // later notice.
    EXPECT_EQ(latest_event(store_id, order)["notification_state"], "PENDING");
    // The merchant can still notify later with a new request id.
    EXPECT_TRUE(service->notify_customer(token, store_id, order, "later")["created"]);
}

TEST_P(CustomerNotice, AnAccountErrorDuringTheAutomaticNoticeIsLoggedNotSwallowed) {
    const std::int64_t order = take_order(conversation("c1"));
    // The move authorizes with the first clock reading; the notice's own check
    // comes after the session has expired.
    int readings = 0;
    // The first reading answers kStart and each later one the moment of expiry. This works only
    // while the move reads the clock once; a second reading before the move is stored would make
    // the move itself fail.
    auto expiring =
        std::make_shared<auth::MerchantAuthService>(auth::MerchantAuthOptions{.clock = [&] {
            return ++readings <= 1
                       ? kStart
                       : kStart + auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS;
        }});
    // A separate service is needed to use this clock. It writes to the same list of log lines, so
    // the check below reads like the others.
    services::OrderManagementService orders(
        expiring, {.log = [this](std::string_view line) { logged.emplace_back(line); }});
    EXPECT_TRUE(orders.advance_order(token, store_id, order, "PREPARING", "mv")["changed"]);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("AuthenticationError: Authentication session is invalid or expired."),
              std::string::npos);
}

TEST_P(CustomerNotice, RacingMovesWithOneRequestIdAllGetTheWinnersAnswerAndOneMessage) {
    const std::int64_t order = take_order(conversation("c1"));
    // The number of callers depends on the backend, so the checks below compare with callers and
    // not with a fixed number.
    const int callers = on_postgres() ? 6 : 4;
    // Holds the threads until the last one has arrived, so the calls start together and really
    // overlap.
    std::latch start(callers);
    // Guards both result lists. The call to the service stays outside the lock, since holding it
    // there would make the callers take turns and end the race.
    std::mutex guard;
    std::vector<Record> answers;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            // An exception that leaves a thread's function ends the whole process, so errors are
            // collected here and reported after the join.
            try {
                Record view = service->advance_order(token, store_id, order, "PREPARING", "race");
                std::lock_guard lock(guard);
                answers.push_back(std::move(view));
            } catch (const std::exception& e) {
                std::lock_guard lock(guard);
                errors.emplace_back(e.what());
            }
        });
    }
    // The threads use local variables by reference, so they must finish before the test returns.
    // After the join the lists can be read without the lock.
    for (auto& t : threads) t.join();
    // GoogleTest evaluates the streamed text only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(callers));
    // The whole answers are compared, so a caller that lost the race must not be able to tell that
    // it did.
    for (const Record& a : answers) EXPECT_EQ(a, answers.front());
    EXPECT_EQ(count("outbound_messages"), 1);
    // Two events are expected: the one the order starts with and the one for the single move.
    EXPECT_EQ(count("order_status_events WHERE order_id = ?", {order}), 2);
    EXPECT_TRUE(logged.empty()) << logged.front();
}

QUILVANE_BOTH_BACKENDS(CustomerNotice);

}  // namespace
}  // namespace quilvane::testing
