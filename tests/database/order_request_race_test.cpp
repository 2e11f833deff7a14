// First calls with one request id racing each other: every loser whose payload
// matches the winner's gets the winner's answer, never a conflict or a key error.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

// Sends the same request from several threads together and compares the answers with what the
// database holds afterwards. Each test passes its call to the shared helper, which returns only
// after all threads have finished, so the row counts that follow see the final state.
class OrderRequestRaces : public OrderTest {
  protected:
    // Runs `call` on several threads at once and returns their answers.
    template <class F>
    std::vector<Record> race(F call) {
        const int threads = on_postgres() ? 10 : 4;
        // Each thread waits here until the last one has arrived, so that starting threads one by
        // one does not spread the calls out.
        std::latch start(threads);
        std::mutex guard;
        std::vector<Record> answers;
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&] {
                start.arrive_and_wait();
                // An exception leaving a thread would end the whole process; caught here, it
                // becomes a test failure and that answer is simply absent.
                try {
                    Record r = call();
                    // The lock is taken after the call, so it guards the vector without
                    // serializing the race.
                    std::lock_guard lock(guard);
                    answers.push_back(std::move(r));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            });
        }
        // The workers refer to local variables of this function, so they must finish before it
        // returns.
        for (auto& w : workers) w.join();
        return answers;
    }
};

TEST_P(OrderRequestRaces, ShipmentSavesReplayTheWinner) {
    std::int64_t order = add_simple_order("READY_TO_SHIP");
    auto answers = race([&] {
        return database::fulfillment_repository::save_order_fulfillment(
            store_id, order, "ship-1", {.carrier_name = "Aramex", .tracking_number = "T-1"});
    });
    // Without any answers front() would be undefined and the loop would prove nothing.
    ASSERT_FALSE(answers.empty());
    for (const Record& a : answers) EXPECT_EQ(a, answers.front());
    EXPECT_EQ(count("fulfillment_mutation_requests"), 1);
}

TEST_P(OrderRequestRaces, ReturnsAreRecordedOnce) {
    std::int64_t variant = add_variant(product_id, 0);
    std::int64_t order = add_order(store_id, "SHIPPED", {{variant, 1, 30.0}});
    std::int64_t line = scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int();
    auto answers = race([&] {
        return database::accounting_repository::create_return(
            store_id, order,
            {.items = Record::array({{{"order_item_id", line}, {"quantity", 1}}}),
             .request_id = "ret-1"});
    });
    int created = 0;
    // Unlike the other two tests, the answers differ here: just one may say it created the return,
    // and the sum counts those.
    for (const Record& a : answers) created += a["created"].get<bool>();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(count("order_returns"), 1);
    // The stock began at zero and one item came back; a return applied twice would give two.
    EXPECT_EQ(stock_of(variant), 1);
}

TEST_P(OrderRequestRaces, StatusMovesWithOneRequestIdAnswerAlike) {
    std::int64_t order = add_simple_order();
    auto answers = race([&] {
        return database::orders::update_order_status(order, "PREPARING", store_id,
                                                     {.request_id = "advance-1"});
    });
    ASSERT_FALSE(answers.empty());
    for (const Record& a : answers) EXPECT_EQ(a, answers.front());
    EXPECT_EQ(answers.front()["changed"], true);
    EXPECT_EQ(count("order_status_events"), 1);
}

QUILVANE_BOTH_BACKENDS(OrderRequestRaces);

}  // namespace
}  // namespace quilvane::testing
