/*
 * Builds the surroundings in which the settings and usage tests open their pages, and takes them
 * down again. SetUp sets the environment variables before it creates the UI environment and the
 * harness, then registers the second merchant and signs in the platform owner. A test usually
 * seeds data, constructs a page from page_context() and calls settle() before it looks at the
 * result. Seeding goes through the service client or straight to the database, while pages are
 * given a context. TearDown waits for workers before it releases what they may still use.
 */
#pragma once
// The Store Settings and Usage pages on the page harness: its store "Main Street"
// (owner@example.com, registered through the services) is active; a second merchant
// registers "Other Street"; the platform owner boss@example.com also owns "Main Street".
// The billing tables are there, and a loopback exchange-rate peer rates only USD, EGP
// and SAR. The UI environment gives a manual clock, recorded boxes and the language.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/billing/fx_rates.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/platform_billing_repository.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/page.hpp"
#include "server/services/usage_billing_service.hpp"
#include "tests/desktop_support/page_harness.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/signed_in_owner.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

// SetUp both names this address as platform owner in the environment and signs in with it; the two
// must agree for `boss_token` to carry the owner's view.
inline constexpr const char* kPlatformOwner = "boss@example.com";

class SettingsPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        setenv(services::PLATFORM_OWNER_EMAILS, kPlatformOwner, 1);
        // `rates_` is a member and so already constructed when SetUp runs, which is why its
        // address can be asked for here.
        setenv("FX_RATES_ENDPOINT", rates_.url("/rates").c_str(), 1);
        // The cache outlives a single test. Rates kept from an earlier one would hide this test's
        // own peer, so it is emptied here and again in TearDown.
        billing::fx_rates::reset_cache();
        env_.emplace();
        boxes = env_->boxes();
        harness_.emplace(
            PageHarness::Options{.store_name = "Main Street", .geometry = "1270x842+0+0"});
        auth = harness_->auth_service();
        context = harness_->context();
        token = harness_->token();
        store_id = harness_->store_id();
        // Seeding uses this client, while tests that fail, hold, count or edit calls do so on
        // client().
        api::MerchantClient& service = harness_->service_client();
        // The answer is a nested record; at() throws if the store or its id is absent, so a failed
        // registration does not pass on a zero id.
        other_store_id = service
                             .register_merchant({{"full_name", "Omar Saleh"},
                                                 {"email", "other@example.com"},
                                                 {"phone", "+966501234567"},
                                                 {"store_name", "Other Street"},
                                                 {"country_code", "SA"},
                                                 {"password", PageHarness::PASSWORD},
                                                 {"accepted_terms", true}})
                             .at("store")
                             .at("id")
                             .get<std::int64_t>();
        service.verify_email("other@example.com", PageHarness::CODE);
        boss_token = sign_in_owner(*auth, store_id, kPlatformOwner, PageHarness::PASSWORD).token;
    }
    // Releases in reverse order of SetUp: workers end first, then the context, the harness and the
    // UI environment. The variables are unset so that later tests in the same process do not
    // inherit them.
    void TearDown() override {
        ui::components::wait_for_workers();
        context.reset();
        harness_.reset();
        env_.reset();
        unsetenv(services::PLATFORM_OWNER_EMAILS);
        unsetenv("FX_RATES_ENDPOINT");
        billing::fx_rates::reset_cache();
    }

    void use_language(const std::string& locale) { env_->use_language(locale); }
    ForwardingClient& client() { return harness_->client(); }
    ui::tk::Widget content() const { return harness_->content(); }
    ui::tk::Widget window() const { return harness_->window(); }
    // Given callbacks replace the harness's as a whole and are not merged with them. Without a
    // session the page runs as the merchant of "Main Street"; pass sign_in_context(boss_token) for
    // the owner's view.
    ui::PageContext page_context(std::optional<ui::PageCallbacks> callbacks = std::nullopt,
                                 std::shared_ptr<signin::MerchantAppContext> session = nullptr) {
        return ui::PageContext{harness_->content(), session ? session : context,
                               callbacks ? *callbacks : harness_->callbacks(), env_->clock(),
                               env_->boxes()};
    }
    const std::vector<Record>& profile_changes() const { return harness_->profile_changes(); }
    std::shared_ptr<signin::MerchantAppContext> sign_in_context(const std::string& session) {
        return std::make_shared<signin::MerchantAppContext>(auth, session);
    }
    // Lets every worker finish and its answer be handed back.
    static void settle() { ASSERT_TRUE(ui::components::wait_for_workers()); }

    // Every field of the profile, through the service as the page saves it.
    Record seed_full_profile(const std::string& currency = "EGP") {
        // Goes by the service client and not by the page's client, so seeding does not depend on a
        // page being open.
        return harness_->service_client().update_store_profile(
            token, store_id,
            Record{{"store_name", "Nile Crafts"},
                   {"invoice_name", "Nile Crafts LLC"},
                   {"phone", "+20 100 555 0101"},
                   {"email", "billing@nile.example"},
                   {"address", "12 Tahrir Square, Cairo"},
                   {"tax_number", "TRN-4455"},
                   {"invoice_prefix", "NIL"},
                   {"currency", currency}});
    }

    // Metered calls of the store in the current billing period.
    static void add_calls(std::int64_t store, int count, std::int64_t prompt_tokens = 30000) {
        // Static, so call ids go on counting across calls of this helper and across tests in one
        // process, and no two calls share an id.
        static int serial = 0;
        for (int i = 0; i < count; ++i) {
            // The parts have to add up: with the default, 30000 prompt and 5000 completion tokens
            // make 35000, and the whole prompt counts as cache misses.
            const Json usage{{"prompt_tokens", prompt_tokens},
                             {"completion_tokens", 5000},
                             {"total_tokens", prompt_tokens + 5000},
                             {"cache_hit_tokens", 0},
                             {"cache_miss_tokens", prompt_tokens}};
            // A second on: the billing period starts at a whole second, and a call within
            // that second reads as before it.
            database::ai_usage_repository::record_ai_usage(
                store, "call-" + std::to_string(++serial), usage,
                std::chrono::time_point_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now() + std::chrono::seconds(1)));
        }
    }
    // Platform invoices and payments as the server's billing side writes them.
    static std::int64_t add_invoice(std::int64_t store, const std::string& number,
                                    const std::string& status, std::int64_t minor,
                                    const std::string& issued = "2030-02-01T09:30:00Z") {
        // Makes the table available before the insert, so a test may add an invoice without
        // opening the usage page first.
        database::platform_billing_repository::ensure_platform_billing_tables();
        sql_run(
            "INSERT INTO platform_billing_invoices (store_id, invoice_number, period_start,"
            " period_end, currency, amount_minor, status, issued_at, due_at) VALUES (?, ?,"
            " '2030-01-01T00:00:00Z', '2030-01-31T23:59:59Z', 'USD', ?, ?, ?,"
            " '2030-02-15T00:00:00Z')",
            {store, number, minor, status, issued});
        // Finds the new row by its number, so a test should give each invoice a number of its own.
        return sql_scalar("SELECT id FROM platform_billing_invoices WHERE invoice_number = ?",
                          {number})
            .as_int();
    }
    // Without `invoice` the payment stands alone, and without `paid_at` it has no payment time;
    // both are written as SQL NULL. The status is "PAID" in either case.
    static void add_payment(std::int64_t store, std::optional<std::int64_t> invoice,
                            const std::string& reference, std::int64_t minor,
                            std::optional<std::string> paid_at,
                            const std::string& created_at = "2030-02-03T08:00:00Z") {
        database::platform_billing_repository::ensure_platform_billing_tables();
        sql_run(
            "INSERT INTO platform_billing_payments (store_id, invoice_id, amount_minor, currency,"
            " status, payment_method, provider_reference, paid_at, created_at) VALUES (?, ?, ?,"
            " 'USD', 'PAID', 'card', ?, ?, ?)",
            {store, invoice ? database::Value(*invoice) : database::Value(nullptr), minor,
             reference, paid_at ? database::Value(*paid_at) : database::Value(nullptr),
             created_at});
    }

    // A file of `bytes` under the test's folder.
    std::string write_file(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = files_.path() / name;
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned. An existing file of the same name is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Optional, so that SetUp can construct these after the environment variables are set and
    // TearDown can destroy them in a chosen order.
    std::optional<UiEnvironment> env_;
    std::optional<PageHarness> harness_;
    std::shared_ptr<RecordedBoxes> boxes;
    std::shared_ptr<const auth::MerchantAuthService> auth;
    std::shared_ptr<signin::MerchantAppContext> context;
    std::string token, other_token, boss_token;
    std::int64_t store_id = 0, other_store_id = 0;
    TempDir files_{"quilvane-settings"};
    // Answers whatever request reaches it with the same rates per US dollar: 10 USD make 485 EGP
    // or 37.5 SAR. The next update lies far in the future.
    LoopbackHttp rates_{[](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"({"result":"success","base_code":"USD","time_last_update_unix":1700000000,)"
            R"("time_next_update_unix":4102444800,"rates":{"USD":1,"EGP":48.5,"SAR":3.75}})",
            "application/json");
    }};
};

}  // namespace quilvane::testing
