// The status move: the transition table, idempotent request ids, stock given
// back exactly once, the courier collection settlement and the status events.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "app/database/order_repository.hpp"
#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace orders = database::orders;
using orders::OrderMutationConflict;
using orders::OrderNotFoundError;
using orders::OrderTransitionError;

// Moves orders between statuses and checks the answer, the order row, the stock, the saved
// requests and the events together, since a move must change all of them or none. Tests often put
// an order into its starting status directly and then make the one move under test. A move with a
// request id is remembered and replayed; a move without one gets an id derived from the order and
// the target. Completing a collection also depends on the accounting records, so those tests
// create the accounting tables first.
class OrderStatusMoves : public OrderTest {
  protected:
    // The store is a required argument so that a test can pass the wrong one; an absent request id
    // or operation is handed on as absent and not as empty text.
    static Record move(std::int64_t order, std::string_view target, std::int64_t store,
                       std::optional<std::string> request_id = std::nullopt,
                       std::optional<std::string> operation = std::nullopt) {
        return orders::update_order_status(order, target, store,
                                           {.request_id = request_id, .operation = operation});
    }
};

TEST_P(OrderStatusMoves, EveryPairFollowsTheTransitionTable) {
    std::int64_t order = add_simple_order();
    for (std::string_view from : orders::ORDER_STATUSES) {
        for (std::string_view to : orders::ORDER_STATUSES) {
            // A move to the same status is not a transition but a no-op, which has its own test
            // below.
            if (from == to) continue;
            const bool allowed = orders::status_transition_allowed(from, to);
            // One order serves all pairs, so its status is forced back before each move, whatever
            // the previous pair did to it.
            run("UPDATE orders SET status = ? WHERE id = ?", {from, order});
            run("UPDATE product_variants SET stock = 5");
            // Completing may settle a courier collection, which works on the accounting tables, so
            // they have to exist by then.
            if (to == orders::ORDER_STATUS_COMPLETED) {
                database::accounting_repository::ensure_accounting_tables();
            }
            try {
                Record r = move(order, to, store_id);
                // Both outcomes are checked against the table: a move that succeeds must be
                // listed, and one that throws must not be and must leave the status alone.
                EXPECT_TRUE(allowed) << from << " -> " << to << " was allowed";
                EXPECT_EQ(r["old_status"], from);
                EXPECT_EQ(r["new_status"], to);
                EXPECT_EQ(r["changed"], true);
                EXPECT_EQ(r["stock_restored"], to == orders::ORDER_STATUS_CANCELLED);
                EXPECT_EQ(order_status(order), to);
            } catch (const OrderTransitionError& e) {
                EXPECT_FALSE(allowed) << from << " -> " << to << " was refused";
                EXPECT_EQ(std::string(e.what()), "Cannot change order status from " +
                                                     std::string(from) + " to " + std::string(to) +
                                                     ".");
                EXPECT_EQ(order_status(order), from);
            }
        }
    }
    int allowed_pairs = 0;
    // The loop takes its expectations from the same table the code uses, so it would agree with a
    // wrongly edited table too. The fixed total of nine pairs catches an added or removed
    // transition.
    for (const auto& row : orders::ALLOWED_STATUS_TRANSITIONS) allowed_pairs += row.count;
    EXPECT_EQ(allowed_pairs, 9);
    // Moves without a request id record each target status of an order once.
    EXPECT_EQ(count("order_status_events"), 6);
}

TEST_P(OrderStatusMoves, BadInputIsRefusedBeforeAnythingIsWritten) {
    std::int64_t order = add_simple_order();
    // The message shows the trimmed, upper-cased form, so the status is normalized before it is
    // looked up.
    expect_error<InvalidValue>([&] { move(order, " shipped-ish ", store_id); },
                               "Invalid order status: SHIPPED-ISH");
    // Refused are a blank id, one of 201 characters, and ids that start with the prefixes
    // order-status: or order-created:. Moves without an id build theirs with the first prefix, so
    // a caller's own id of that form could be mistaken for a derived one. The leading space in one
    // case shows that trimming comes before the prefix check.
    for (const std::string& bad :
         {std::string("  "), std::string(201, 'r'), std::string("order-status:7"),
          std::string(" order-created:42"),
          std::string("order-status:") + std::to_string(order) + ":PREPARING"}) {
        expect_error<InvalidValue>([&] { move(order, "PREPARING", store_id, bad); },
                                   "A valid request_id is required.");
    }
    // A blank operation is refused although leaving it out is allowed.
    expect_error<InvalidValue>([&] { move(order, "PREPARING", store_id, "r", "   "); },
                               "A valid order operation is required.");
    expect_error<InvalidValue>(
        [&] { move(order, "PREPARING", store_id, "r", std::string(101, 'o')); },
        "A valid order operation is required.");
    expect_error<OrderNotFoundError>([&] { move(order, "PREPARING", other_store_id); },
                                     "Order not found.");
    // None of the refused calls may have left a trace, neither in the order nor in the saved
    // requests or events.
    EXPECT_EQ(order_status(order), "CONFIRMED");
    EXPECT_EQ(count("order_status_mutation_requests"), 0);
    EXPECT_EQ(count("order_status_events"), 0);
    // A request id of the merchant's own that merely contains a prefix is fine.
    EXPECT_EQ(move(order, "PREPARING", store_id, "my-order-status:1")["changed"], true);
}

TEST_P(OrderStatusMoves, ARequestIdReplaysTheFirstAnswerAndConflictsOtherwise) {
    std::int64_t order = add_simple_order(), second = add_simple_order();
    // Sent with a lower-case status and a padded id; the replay below uses the clean forms and
    // must still match this request.
    Record first = move(order, "preparing", store_id, " move-1 ", "advance_order");
    EXPECT_FALSE(first["event_id"].is_null());
    // Moves the order on, so the replay can be answered only from the saved result and not from
    // the current status.
    move(order, "READY_TO_SHIP", store_id);
    Record replay = move(order, "PREPARING", store_id, "move-1", "advance_order");
    EXPECT_EQ(replay, first) << "replayed after the order moved on";
    // The replay reports the old move without performing it again, so the order does not go back
    // to PREPARING.
    EXPECT_EQ(order_status(order), "READY_TO_SHIP");

    const char* conflict = "Order request conflicts with an earlier request.";
    // The same id is tried with another target, then another operation, then another order of the
    // same store. Each difference alone makes it a conflict.
    expect_error<OrderMutationConflict>(
        [&] { move(order, "CANCELLED", store_id, "move-1", "advance_order"); }, conflict);
    expect_error<OrderMutationConflict>(
        [&] { move(order, "PREPARING", store_id, "move-1", "cancel_order"); }, conflict);
    expect_error<OrderMutationConflict>(
        [&] { move(second, "PREPARING", store_id, "move-1", "advance_order"); }, conflict);
    EXPECT_EQ(order_status(second), "CONFIRMED");
    // Only the first move saved a request: the move without an id saves none, and neither do the
    // conflicts.
    EXPECT_EQ(count("order_status_mutation_requests"), 1);
    EXPECT_EQ(move(second, "PREPARING", store_id, "move-2")["changed"], true);
}

TEST_P(OrderStatusMoves, MovingToTheCurrentStatusChangesNothing) {
    std::int64_t variant = add_variant(product_id, 2);
    // The order starts out cancelled, as if its stock had already been given back; a second
    // restore would raise the variant from 2 to 3.
    std::int64_t order = add_order(store_id, "CANCELLED", {{variant, 1, 10.0}});
    Record same = move(order, "CANCELLED", store_id, "again");
    EXPECT_EQ(same, (Record{{"order_id", order},
                            {"old_status", "CANCELLED"},
                            {"new_status", "CANCELLED"},
                            {"stock_restored", false},
                            {"changed", false},
                            {"event_id", nullptr}}));
    EXPECT_EQ(stock_of(variant), 2);
    EXPECT_EQ(count("order_status_events"), 0);
    // A request that changed nothing is remembered as well and gives the same answer again.
    EXPECT_EQ(move(order, "CANCELLED", store_id, "again"), same);
}

TEST_P(OrderStatusMoves, CancellingGivesEveryLineItsStockBack) {
    std::int64_t a = add_variant(product_id, 1), b = add_variant(product_id, 0),
                 c = add_variant(product_id, 7);
    // Each line returns its own quantity: 1 + 2 is 3, 0 + 1 is 1 and 7 + 3 is 10.
    std::int64_t order = add_order(store_id, "CONFIRMED", {{a, 2, 5.0}, {b, 1, 5.0}, {c, 3, 5.0}});
    Record r = move(order, "CANCELLED", store_id, std::nullopt, "cancel_order");
    EXPECT_EQ(r["stock_restored"], true);
    EXPECT_EQ(stock_of(a), 3);
    EXPECT_EQ(stock_of(b), 1);
    EXPECT_EQ(stock_of(c), 10);
    Record events = database::fulfillment_repository::list_order_status_events(store_id, order);
    ASSERT_EQ(events.size(), 1u);
    // The move carried no request id, so the event holds the derived one, made of the prefix, the
    // order id and the target status.
    EXPECT_EQ(scalar("SELECT request_id FROM order_status_events WHERE id = ?",
                     {events[0]["id"].get<std::int64_t>()})
                  .as_text(),
              "order-status:" + std::to_string(order) + ":CANCELLED");
    EXPECT_EQ(events[0]["actor_type"], "MERCHANT");
    EXPECT_EQ(events[0]["notification_state"], "PENDING");
}

TEST_P(OrderStatusMoves, AFailedCancellationLeavesEverythingAsItWas) {
    std::int64_t a = add_variant(product_id, 1);
    // This variant belongs to the other store, so the restore cannot find it among this store's
    // variants and the cancellation has to fail.
    std::int64_t foreign = add_variant(add_product(other_store_id, "Foreign"), 4);
    std::int64_t order = add_order(store_id, "PREPARING", {{a, 2, 5.0}, {foreign, 1, 5.0}});
    expect_error<OrderTransitionError>([&] { move(order, "CANCELLED", store_id, "c1"); },
                                       "Could not restore stock for one of the order items.");
    // Still 1 and not 3: even if the first line had been restored before the second failed, the
    // rollback takes it back.
    EXPECT_EQ(stock_of(a), 1);
    EXPECT_EQ(stock_of(foreign), 4);
    EXPECT_EQ(order_status(order), "PREPARING");
    // The request is rolled back with the move, so a failed attempt does not use up its id.
    EXPECT_EQ(count("order_status_mutation_requests"), 0);
    EXPECT_EQ(count("order_status_events"), 0);

    std::int64_t empty = add_order(store_id, "CONFIRMED", {});
    // An order without lines has nothing to restore, which is refused instead of being treated as
    // a successful cancellation.
    expect_error<OrderTransitionError>([&] { move(empty, "CANCELLED", store_id); },
                                       "Cannot cancel an order without order items.");
}

TEST_P(OrderStatusMoves, CompletingACollectionSettlesItOrStaysPut) {
    database::accounting_repository::ensure_accounting_tables();
    std::int64_t order = add_simple_order("DELIVERED_PENDING_COLLECTION", 10.10);
    // The amount to collect is the order total plus shipping and tax: 10.10 + 0.2 + 0.05 is 10.35.
    // The check below compares it exactly, so a rounding remainder would fail.
    run("INSERT INTO order_financials (order_id, store_id, shipping_income, tax_amount)"
        " VALUES (?, ?, 0.2, 0.05)",
        {order, store_id});
    move(order, "COMPLETED", store_id);
    Record f = database::accounting_repository::get_order_financials(store_id, order);
    EXPECT_EQ(f["payment_status"], "PAID");
    EXPECT_EQ(f["paid_amount"], 10.35);

    std::int64_t refunded = add_simple_order("DELIVERED_PENDING_COLLECTION");
    // Marked as partly refunded with no payment recorded to cover the rest, so the completion must
    // not simply declare the order paid.
    run("INSERT INTO order_financials (order_id, store_id, payment_status)"
        " VALUES (?, ?, 'PARTIALLY_REFUNDED')",
        {refunded, store_id});
    expect_error<OrderTransitionError>(
        [&] { move(refunded, "COMPLETED", store_id, "done-1"); },
        "Review the recorded return before completing courier collection.");
    EXPECT_EQ(order_status(refunded), "DELIVERED_PENDING_COLLECTION");
    // The refusal saves no request, so the same id can be used again once the payment is put
    // right.
    EXPECT_EQ(count("order_status_mutation_requests"), 0);

    std::int64_t shipped = add_simple_order("SHIPPED");
    // The settlement belongs to the step from DELIVERED_PENDING_COLLECTION; this route must not
    // even create a financial row.
    move(shipped, "COMPLETED", store_id);
    EXPECT_EQ(count("order_financials WHERE order_id = ?", {shipped}), 0)
        << "SHIPPED straight to COMPLETED settles nothing";
}

TEST_P(OrderStatusMoves, AnOrderWithAReturnCompletesOnceItsPaymentsAndRefundsSettle) {
    namespace accounting = database::accounting_repository;
    accounting::ensure_accounting_tables();
    // 800 of 1,650 paid, one 650 item returned while shipped, then delivered.
    std::int64_t returned = add_variant(product_id, 0);
    std::int64_t kept = add_variant(product_id, 0);
    std::int64_t order = add_order(store_id, "SHIPPED", {{returned, 1, 650.0}, {kept, 1, 1000.0}});
    accounting::update_order_financials(store_id, order,
                                        {.payment_status = "PARTIALLY_PAID", .paid_amount = 800.0});
    // Selects by variant because the order has two lines and only the 650 one is returned.
    const std::int64_t line =
        scalar("SELECT id FROM order_items WHERE order_id = ? AND variant_id = ?",
               {order, returned})
            .as_int();
    accounting::create_return(store_id, order,
                              {.items = Record::array({{{"order_item_id", line}, {"quantity", 1}}}),
                               .request_id = "ret-1"});
    move(order, "DELIVERED_PENDING_COLLECTION", store_id);

    // Paid and refunded below the payable amount: refused, and nothing moves.
    struct Case {
        double paid;
        bool completes;
    };
    // The order is worth 1650 and 650 of it is returned, which leaves 1000 to pay. A payment of
    // 999.99 is one cent short and refused, while exactly 1000 completes.
    for (const Case& c : {Case{800.0, false}, Case{999.99, false}, Case{1000.0, true}}) {
        accounting::update_order_financials(
            store_id, order, {.payment_status = "PARTIALLY_REFUNDED", .paid_amount = c.paid});
        if (!c.completes) {
            expect_error<OrderTransitionError>(
                [&] { move(order, "COMPLETED", store_id); },
                "Review the recorded return before completing courier collection.");
            EXPECT_EQ(order_status(order), "DELIVERED_PENDING_COLLECTION") << c.paid;
            // A refused move leaves the order where it was, so the next case can try again on the
            // same order with a higher payment.
            continue;
        }
        Record moved = move(order, "COMPLETED", store_id);
        EXPECT_EQ(moved["new_status"], "COMPLETED");
        EXPECT_EQ(order_status(order), "COMPLETED");
    }
    Record f = accounting::get_order_financials(store_id, order);
    EXPECT_EQ(f["payment_status"], "PARTIALLY_REFUNDED") << "the return's status stays";
    EXPECT_EQ(f["paid_amount"], 1000.0) << "the settlement writes no paid amount";
    // The return itself put this one item back; the completion must not add it again.
    EXPECT_EQ(stock_of(returned), 1) << "nothing else changes";

    // A whole refund settles an unpaid order; shipping income still owed does not.
    for (const auto& [shipping, completes] : {std::pair{0.0, true}, std::pair{25.0, false}}) {
        std::int64_t full = add_simple_order("SHIPPED", 40.0);
        accounting::update_order_financials(store_id, full,
                                            {.shipping_income = shipping, .paid_amount = 0.0});
        accounting::create_return(
            store_id, full,
            {.items = Record::array(
                 {{{"order_item_id",
                    scalar("SELECT id FROM order_items WHERE order_id = ?", {full}).as_int()},
                   {"quantity", 1}}}),
             .request_id = "full-" + std::to_string(full)});
        move(full, "DELIVERED_PENDING_COLLECTION", store_id);
        if (completes) {
            move(full, "COMPLETED", store_id);
        } else {
            EXPECT_THROW(move(full, "COMPLETED", store_id), OrderTransitionError);
        }
        EXPECT_EQ(order_status(full), completes ? "COMPLETED" : "DELIVERED_PENDING_COLLECTION");
        // REFUNDED in both rounds: the return sets it, and neither the completion nor its refusal
        // changes it.
        EXPECT_EQ(accounting::get_order_financials(store_id, full)["payment_status"], "REFUNDED");
    }
}

TEST_P(OrderStatusMoves, RacingCancelsRestoreTheStockOnce) {
    // Starts at zero with four items on the order, so one restore gives 4 and a repeated one would
    // give 8 or more.
    std::int64_t variant = add_variant(product_id, 0);
    std::int64_t order = add_order(store_id, "CONFIRMED", {{variant, 4, 5.0}});
    const int threads = on_postgres() ? 10 : 4;
    std::latch start(threads);
    std::atomic<int> changed{0}, failed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // The index is captured by value because the loop changes it while the threads are already
        // running.
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                // Half share one request id, half carry none.
                std::optional<std::string> id;
                if (i % 2 == 0) id = "cancel-1";
                // Counts answers and not actual cancellations: a replay of the shared id repeats
                // the saved answer, which may say that it changed the order.
                if (move(order, "CANCELLED", store_id, id)["changed"] == true) ++changed;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failed;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(stock_of(variant), 4);
    EXPECT_EQ(count("order_status_events"), 1);
    // Several callers may report a change if the shared id wins. With ten threads five share it,
    // and one more is allowed for a caller without an id, so the bound is 6; the stock and the
    // single event are the strict checks.
    EXPECT_LE(changed.load(), threads / 2 + 1);
}

QUILVANE_BOTH_BACKENDS(OrderStatusMoves);

}  // namespace
}  // namespace quilvane::testing
