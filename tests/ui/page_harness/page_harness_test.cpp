// The page harness on its own: the store it seeds, the signed-in context it hands a
// page, and the forwarding client that records, holds, fails and edits calls.
#include "tests/desktop_support/page_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/common/base64.hpp"
#include "app/database/db.hpp"
#include "server/security/provider_secret_store.hpp"
#include "server/services/channel_management_service.hpp"
#include "server/services/telegram_onboarding_service.hpp"
#include "tests/support/scripted_telegram.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {
namespace {

using namespace std::chrono_literals;

// The fixture only checks for Tk, before the test body runs. Each test makes its own PageHarness,
// so it can choose options, make a fresh one for each case or destroy it halfway.
class PageHarnessTest : public ::testing::Test {
  protected:
    void SetUp() override { QUILVANE_REQUIRE_TK(); }
};

TEST_F(PageHarnessTest, SignsTheOwnerInToTheRegisteredStoreOnTheDesktopsTables) {
    PageHarness h({.store_name = "Harness Boutique"});
    // Checked before the context is used below, because the test's own calls through it would be
    // recorded too.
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
    // The id given back by seeding matches the one read through the context, so both work on the
    // same store.
    EXPECT_EQ(variants[0].at("variant_id"), variant.at("variant_id"));
    EXPECT_EQ(variants[0].at("product_name"), "Linen Shirt");
    const auto listed = h.client().calls("list_product_variants");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].token, h.token());
    // The caller passed no arguments: the context added the store id. The token is recorded in its
    // own field and is not among the arguments.
    EXPECT_EQ(listed[0].args, Record::array({h.store_id()}));
    // An operation that was not called counts as zero.
    EXPECT_EQ(h.client().count("list_orders"), 0u);
}

TEST_F(PageHarnessTest, AHeldCallWaitsUntilReleasedAndOnlyTheNextOneIsHeld) {
    PageHarness h;
    // The hold is armed before the worker starts; otherwise the call could pass before there was
    // anything to stop it.
    h.client().hold("list_orders");
    // The flag is atomic because this thread reads it while the worker may be writing. The plain
    // orders value is read only after the join.
    std::atomic<bool> answered{false};
    std::optional<Record> orders;
    std::thread worker([&, context = h.context()] {
        orders = context->list_orders();
        answered = true;
    });
    // Waits until the worker has really reached the call. Without this, answered could be false
    // merely because the thread had not started yet.
    ASSERT_TRUE(h.client().wait_until_held("list_orders"));
    // Gives a call that is not truly held time to finish and set the flag.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(answered) << "the held call went on before its release";
    h.client().release("list_orders");
    worker.join();
    ASSERT_TRUE(orders);
    EXPECT_TRUE(orders->is_array());
    // The hold was for one call: the next passes at once.
    EXPECT_TRUE(h.context()->list_orders().is_array());
    // The held call counts as well: one held and one that passed make two.
    EXPECT_EQ(h.client().count("list_orders"), 2u);
}

TEST_F(PageHarnessTest, AFailedCallRaisesTheGivenErrorOnceAndReachesNothing) {
    PageHarness h;
    h.client().fail_next("list_product_variants", 503, "transport_unavailable", "Down.");
    try {
        h.context()->list_product_variants();
        // ADD_FAILURE records the failure without throwing, so the catch below sees only what the
        // call itself raised.
        ADD_FAILURE() << "the call did not fail";
    } catch (const api::MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), 503);
        EXPECT_EQ(error.code(), "transport_unavailable");
        EXPECT_STREQ(error.what(), "Down.");
    }
    EXPECT_TRUE(h.context()->list_product_variants().is_array());
    // The failed call is counted though it reached nothing, so one failure and one success make
    // two.
    EXPECT_EQ(h.client().count("list_product_variants"), 2u);
}

// Each case arms a failure of add_expense and makes four calls: which of them fail,
// and only the ones that pass reach the store.
TEST_F(PageHarnessTest, FailuresLastTheirCountOrUntilPassedAndFailedCallsReachNothing) {
    // The size of fails sets how many calls a case makes, and fails[i] tells whether call i must
    // raise the error.
    struct Case {
        const char* label;
        int times;
        bool pass_after_second;
        std::vector<bool> fails;
    };
    // With times 2, calls 0 and 1 fail and calls 2 and 3 pass, so two expenses are stored. With
    // times 0 nothing fails and all four are stored.
    const std::vector<Case> cases{
        {"once", 1, false, {true, false, false, false}},
        {"twice", 2, false, {true, true, false, false}},
        {"always", ForwardingClient::ALWAYS, false, {true, true, true, true}},
        {"always, then passed", ForwardingClient::ALWAYS, true, {true, true, false, false}},
        {"none", 0, false, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        // A fresh harness for each case starts with no expenses and no recorded calls, so the
        // totals below belong to this case alone.
        PageHarness h;
        h.client().fail("add_expense", 409, "expense_rejected", "Refused.", c.times);
        std::size_t stored = 0;
        for (std::size_t i = 0; i < c.fails.size(); ++i) {
            // Lifted just before the third call: calls 0 and 1 have failed by then, and calls 2
            // and 3 reach the store.
            if (i == 2 && c.pass_after_second) h.client().pass("add_expense");
            bool failed = false;
            try {
                // Each call has its own request id, day and amount, so the calls that pass are
                // separate expenses and not repeats of one request.
                h.context()->add_expense({{"category", "shipping"},
                                          {"amount", 10.0 + static_cast<double>(i)},
                                          {"occurred_on", "2025-01-0" + std::to_string(i + 1)},
                                          {"request_id", "expense-" + std::to_string(i)}});
            } catch (const api::MerchantApiError& error) {
                failed = true;
                EXPECT_EQ(error.status_code(), 409) << c.label;
                EXPECT_EQ(error.code(), "expense_rejected") << c.label;
                EXPECT_STREQ(error.what(), "Refused.") << c.label;
            }
            EXPECT_EQ(failed, c.fails[i]) << c.label << ", call " << i;
            stored += failed ? 0 : 1;
        }
        // Read with the token and store id given by hand, not through the context, whose client
        // has the failure armed.
        const Record accounting = h.service_client().get_accounting(h.token(), h.store_id());
        EXPECT_EQ(accounting.at("expenses").size(), stored) << c.label;
        EXPECT_EQ(h.client().count("add_expense"), c.fails.size()) << c.label;
    }
}

// Workers racing on one counted failure: exactly that many of them fail.
TEST_F(PageHarnessTest, ACountedFailureIsSharedByCallsOnSeveralThreads) {
    PageHarness h;
    // Five failures for eight calls leave three that must pass, so both too many and too few
    // failures would show.
    h.client().fail("list_orders", 503, "transport_unavailable", "Down.", 5);
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        // The context is taken on this thread as each worker is made, so the workers do not call
        // into the harness themselves.
        workers.emplace_back([&, context = h.context()] {
            try {
                context->list_orders();
            } catch (const api::MerchantApiError&) {
                ++failed;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // Which five workers fail depends on timing; only the total is fixed. The joins above make it
    // final before it is read.
    EXPECT_EQ(failed, 5);
    EXPECT_EQ(h.client().count("list_orders"), 8u);
}

TEST_F(PageHarnessTest, EditedAnswersReachTheCallerWhileTheCallStillReachesTheStore) {
    PageHarness h;
    std::atomic<int> edits{0};
    // The edit receives the answer by value and returns what the caller is to see. The counter
    // tells the checks below whether it ran.
    h.client().edit_answers("add_expense", [&edits](Record answer) {
        ++edits;
        answer["category"] = "edited";
        answer["note"] = "seen by the page only";
        return answer;
    });
    const Record made = h.context()->add_expense({{"category", "shipping"},
                                                  {"amount", 25.0},
                                                  {"occurred_on", "2025-01-05"},
                                                  {"request_id", "expense-edited"}});
    EXPECT_EQ(made.at("category"), "edited");
    EXPECT_EQ(made.at("note"), "seen by the page only");
    EXPECT_EQ(edits, 1);
    // The store kept what the service stored; other operations are not edited.
    const Record stored = h.context()->get_accounting().at("expenses");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("category"), "shipping");
    // The same id shows that the edited answer and the stored expense are one record that differs
    // only in what the page was told.
    EXPECT_EQ(stored[0].at("id"), made.at("id"));
    EXPECT_EQ(edits, 1);
    // A failed call is not edited; an empty edit stops the editing.
    h.client().fail_next("add_expense", 400, "expense_rejected", "Refused.");
    EXPECT_THROW(h.context()->add_expense({{"category", "shipping"},
                                           {"amount", 5.0},
                                           {"occurred_on", "2025-01-06"},
                                           {"request_id", "expense-failed"}}),
                 api::MerchantApiError);
    // Still one: the failure was raised before there was an answer to edit.
    EXPECT_EQ(edits, 1);
    h.client().edit_answers("add_expense", nullptr);
    const Record plain = h.context()->add_expense({{"category", "packaging"},
                                                   {"amount", 7.0},
                                                   {"occurred_on", "2025-01-07"},
                                                   {"request_id", "expense-plain"}});
    EXPECT_EQ(plain.at("category"), "packaging");
    // The service's own answer has no note field, so the note seen earlier can only have come from
    // the edit.
    EXPECT_FALSE(plain.contains("note"));
    EXPECT_EQ(edits, 1);
}

TEST_F(PageHarnessTest, ServedImageDataReplacesOnlyThatPhotosBytes) {
    PageHarness h;
    const std::int64_t product = h.add_product("Linen Shirt", 250.0, 4).at("product_id");
    // A 1x1 PNG, stored twice through the service.
    const std::string png = base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5Erk"
        "Jggg==");
    Record images;
    // Both photos get the same bytes, so a difference when they are read back can only come from
    // the client. Each round overwrites images, and the last answer lists both.
    for (const char* name : {"a.png", "b.png"}) {
        images = h.service_client().add_product_image(h.token(), h.store_id(), product,
                                                      Record{{"filename", name},
                                                             {"content_type", "image/png"},
                                                             {"data_base64", base64_encode(png)},
                                                             {"color", nullptr},
                                                             {"is_primary", false}});
    }
    const std::int64_t first = images[0].at("id"), second = images[1].at("id");
    // Twenty bytes end inside the PNG header: 8 of signature, 8 of chunk length and type, and 4 of
    // width. What is served is therefore a broken image.
    h.client().serve_image_data(second, png.substr(0, 20));
    EXPECT_EQ(h.context()->get_product_image_content(product, first).data, png);
    EXPECT_EQ(h.context()->get_product_image_content(product, second).data, png.substr(0, 20));
    // The read with replaced bytes is counted like the other one.
    EXPECT_EQ(h.client().count("get_product_image_content"), 2u);
}

TEST_F(PageHarnessTest, ARestartedClientServesTheGivenServicesOnTheSameStoreAndSession) {
    PageHarness h;
    // Asks h for its context on each call, so after the restart the same lambda goes through the
    // new client.
    const auto telegram_card = [&h] {
        for (const Record& card : h.context()->list_channels()) {
            if (card.at("channel") == "telegram") return card;
        }
        // After this the empty object makes the caller's at() throw, so a missing card cannot pass
        // as an answer.
        ADD_FAILURE() << "no Telegram card";
        return Record::object();
    };
    EXPECT_EQ(telegram_card().at("connect_available"), false) << "local mode connects nothing";
    // Armed without limit, so if it outlived the restart, the next telegram_card call would throw.
    h.client().fail("list_channels", 503, "transport_unavailable", "Down.",
                    ForwardingClient::ALWAYS);

    // A scripted Telegram and a secret store in memory stand behind the service, so connecting
    // needs neither the network nor stored secrets.
    auto telegram = std::make_shared<services::TelegramOnboardingService>(
        std::make_shared<ScriptedTelegram>(), std::make_shared<security::InMemorySecretStore>(),
        h.auth_service(), "https://quilvane.example");
    // The new services are built on the harness's own auth service, which is why the existing
    // token still counts as signed in.
    h.restart_client(
        {.channel_management_service = std::make_shared<const services::ChannelManagementService>(
             h.auth_service(),
             services::ChannelManagementOptions{.telegram_onboarding_service = telegram,
                                                .telegram_connect_enabled = true})});
    EXPECT_TRUE(h.client().calls().empty()) << "the new client starts with no calls";
    EXPECT_EQ(h.context()->store_id(), h.store_id());
    EXPECT_EQ(h.context()->session_token(), h.token());
    // The old client's failure went with it; the new one reaches the given service.
    EXPECT_EQ(telegram_card().at("connect_available"), true);
    const Record connected = h.context()->connect_telegram(
        "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "connect-after-restart");
    EXPECT_EQ(connected.at("channel").at("connection_status"), "CONNECTED");
    // The card was read twice in this test, but the first read went to the old client and is not
    // in the new one's count.
    EXPECT_EQ(h.client().count("list_channels"), 1u);
    EXPECT_EQ(h.client().count("connect_telegram"), 1u);
}

TEST_F(PageHarnessTest, CallbacksCountWhatThePageReported) {
    PageHarness h;
    // Called directly with no page built, so the totals can come from these calls alone.
    h.callbacks().on_inventory_changed();
    h.callbacks().on_inventory_changed();
    h.callbacks().on_accounting_changed();
    h.callbacks().on_store_profile_changed({{"store_name", "New Name"}});
    EXPECT_EQ(h.inventory_changes(), 2);
    EXPECT_EQ(h.accounting_changes(), 1);
    // A profile change keeps the record it was given, while the other two callbacks only add to a
    // number.
    ASSERT_EQ(h.profile_changes().size(), 1u);
    EXPECT_EQ(h.profile_changes()[0].at("store_name"), "New Name");
}

// A page torn down while its answer is held must not leave the worker waiting forever.
TEST_F(PageHarnessTest, GoingAwayLetsAHeldCallFinishFirst) {
    // Held by pointer so that the harness can be destroyed in the middle of the test while the
    // worker is still inside its call.
    auto h = std::make_unique<PageHarness>();
    h->client().hold("get_store_profile");
    std::atomic<bool> finished{false};
    // The context is captured before the thread starts, so the worker never touches h, which this
    // thread resets.
    std::thread worker([&, context = h->context()] {
        try {
            context->get_store_profile();
        } catch (const std::exception&) {
        }
        // Set after the try block, so an answer and an error both count as finished; what matters
        // is that the call returns.
        finished = true;
    });
    // The call must be held before the reset. Otherwise the harness might go away before the
    // worker had called at all, and nothing would be tested.
    ASSERT_TRUE(h->client().wait_until_held("get_store_profile"));
    h.reset();  // would wait for ever on a call it did not release
    worker.join();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace quilvane::testing
