// The page harness on its own: the store it seeds, the signed-in context it hands a
// page, and the forwarding client that records, holds and fails calls.
#include "tests/desktop_support/page_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/api/client_errors.hpp"
#include "app/database/db.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {
namespace {

using namespace std::chrono_literals;

class PageHarnessTest : public ::testing::Test {
  protected:
    void SetUp() override { QUILVANE_REQUIRE_TK(); }
};

TEST_F(PageHarnessTest, SignsTheOwnerInToTheRegisteredStoreOnTheDesktopsTables) {
    PageHarness h({.store_name = "Harness Boutique"});
    EXPECT_TRUE(h.client().calls().empty()) << "the harness's own reads are not the page's";
    ASSERT_TRUE(h.context());
    EXPECT_EQ(h.context()->store_id(), h.store_id());
    EXPECT_EQ(h.context()->active_store().value().at("name"), "Harness Boutique");
    EXPECT_EQ(h.context()->session_token(), h.token());
    // The local-mode set-up ran: the tables of orders and of the inbox are there.
    auto connection = database::get_connection();
    for (const char* table : {"orders", "human_handoffs", "conversations", "merchants"}) {
        EXPECT_TRUE(database::table_exists(*connection, table)) << table;
    }
    EXPECT_TRUE(h.content().exists());
    EXPECT_EQ(h.content().parent().path(), h.window().path());
}

TEST_F(PageHarnessTest, RecordsEachCallWithItsTokenAndArgumentsAndPassesItOn) {
    PageHarness h;
    const Record variant = h.add_product("Linen Shirt", 250.0, 4);
    EXPECT_TRUE(h.client().calls().empty()) << "seeding goes around the forwarding client";

    const Record variants = h.context()->list_product_variants();
    ASSERT_EQ(variants.size(), 1u);
    EXPECT_EQ(variants[0].at("variant_id"), variant.at("variant_id"));
    EXPECT_EQ(variants[0].at("product_name"), "Linen Shirt");
    const auto listed = h.client().calls("list_product_variants");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].token, h.token());
    EXPECT_EQ(listed[0].args, Record::array({h.store_id()}));
    EXPECT_EQ(h.client().count("list_orders"), 0u);
}

TEST_F(PageHarnessTest, AHeldCallWaitsUntilReleasedAndOnlyTheNextOneIsHeld) {
    PageHarness h;
    h.client().hold("list_orders");
    std::atomic<bool> answered{false};
    std::optional<Record> orders;
    std::thread worker([&, context = h.context()] {
        orders = context->list_orders();
        answered = true;
    });
    ASSERT_TRUE(h.client().wait_until_held("list_orders"));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(answered) << "the held call went on before its release";
    h.client().release("list_orders");
    worker.join();
    ASSERT_TRUE(orders);
    EXPECT_TRUE(orders->is_array());
    // The hold was for one call: the next passes at once.
    EXPECT_TRUE(h.context()->list_orders().is_array());
    EXPECT_EQ(h.client().count("list_orders"), 2u);
}

TEST_F(PageHarnessTest, AFailedCallRaisesTheGivenErrorOnceAndReachesNothing) {
    PageHarness h;
    h.client().fail_next("list_product_variants", 503, "transport_unavailable", "Down.");
    try {
        h.context()->list_product_variants();
        ADD_FAILURE() << "the call did not fail";
    } catch (const api::MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), 503);
        EXPECT_EQ(error.code(), "transport_unavailable");
        EXPECT_STREQ(error.what(), "Down.");
    }
    EXPECT_TRUE(h.context()->list_product_variants().is_array());
    EXPECT_EQ(h.client().count("list_product_variants"), 2u);
}

TEST_F(PageHarnessTest, CallbacksCountWhatThePageReported) {
    PageHarness h;
    h.callbacks().on_inventory_changed();
    h.callbacks().on_inventory_changed();
    h.callbacks().on_accounting_changed();
    h.callbacks().on_store_profile_changed({{"store_name", "New Name"}});
    EXPECT_EQ(h.inventory_changes(), 2);
    EXPECT_EQ(h.accounting_changes(), 1);
    ASSERT_EQ(h.profile_changes().size(), 1u);
    EXPECT_EQ(h.profile_changes()[0].at("store_name"), "New Name");
}

// A page torn down while its answer is held must not leave the worker waiting forever.
TEST_F(PageHarnessTest, GoingAwayLetsAHeldCallFinishFirst) {
    auto h = std::make_unique<PageHarness>();
    h->client().hold("get_store_profile");
    std::atomic<bool> finished{false};
    std::thread worker([&, context = h->context()] {
        try {
            context->get_store_profile();
        } catch (const std::exception&) {
        }
        finished = true;
    });
    ASSERT_TRUE(h->client().wait_until_held("get_store_profile"));
    h.reset();  // would wait for ever on a call it did not release
    worker.join();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace quilvane::testing
