/*
 * Sets up and tears down what the billing tests share: tables in the test's database, environment
 * variables for the owner list and the rate endpoint, an emptied rate cache and an installed host
 * application. Helpers sign accounts in, and insert usage, invoice and payment rows directly so
 * that a test can pick exact sums. The service under test works on the same database, and the
 * security events it emits land in the host's sink, where events() reads them back. SetUp has to
 * finish before a helper is used, as the inserts need the tables.
 */
#pragma once
// A store database on either backend with the billing tables, an
// authentication service, a loopback exchange-rate peer (EGP 48.5, SAR 3.75,
// no KWD) and a host context that collects security events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/billing/fx_rates.hpp"
#include "app/common/host_context.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/platform_billing_repository.hpp"
#include "server/security/security_events.hpp"
#include "server/services/usage_billing_service.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/light_dummy_hash.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/signed_in_owner.hpp"

namespace quilvane::testing {

inline constexpr const char* kBillingPassword = "Sup3rSecretPass";
// A Saturday, so calls recorded then are priced off peak, and after any store's
// billing start.
inline constexpr const char* kInPeriod = "2030-01-05T12:00:00Z";

class BillingHost final : public host::HostApplication {
  public:
    std::shared_ptr<security::InMemorySecurityEventSink> sink =
        std::make_shared<security::InMemorySecurityEventSink>();

    bool context_active() const override { return true; }
    std::optional<std::string> config(std::string_view key) const override {
        if (key == "AUTO_ENSURE_SCHEMA") return "1";
        return std::nullopt;
    }
    std::any extension(std::string_view key) const override {
        if (key != "security_event_sink") return {};
        // std::any matches on the exact stored type, so the pointer is converted to the base sink
        // type first; stored as the in-memory type, an any_cast to the base pointer would fail.
        return std::shared_ptr<security::SecurityEventSink>(sink);
    }
    std::optional<std::string> request_id() const override { return "req-7"; }
};

class BillingTest : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // checked here before the tables are touched.
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_account_repository::ensure_merchant_auth_tables();
        database::ai_usage_repository::ensure_ai_usage_tables();
        database::platform_billing_repository::ensure_platform_billing_tables();
        // The worked call is expected to cost ten times its provider price (0.000777 becomes
        // 0.007770 USD); a multiplier inherited from the caller's environment could change that.
        unsetenv("AI_USAGE_MARKUP_MULTIPLIER");
        setenv(services::PLATFORM_OWNER_EMAILS, "owner@example.com", 1);
        setenv("FX_RATES_ENDPOINT", rates_.url("/rates").c_str(), 1);
        // Each fixture starts its own rate peer, so rates cached from an earlier test's peer must
        // not answer here.
        billing::fx_rates::reset_cache();
        host::set_host_application(host_);
    }
    void TearDown() override {
        // Leaves no host, owner list or cached rates behind for the next test in the same process.
        host::set_host_application(nullptr);
        unsetenv(services::PLATFORM_OWNER_EMAILS);
        unsetenv("FX_RATES_ENDPOINT");
        billing::fx_rates::reset_cache();
        StoreBackendTest::TearDown();
    }

    // A store owned by a new merchant; the merchant's session token.
    std::string merchant_with_store(const std::string& email, std::int64_t store) {
        return sign_in_owner(*auth_, store, email, kBillingPassword).token;
    }
    std::string owner_token() {
        // The first call creates the account and signs it in; later calls return the same session.
        // owner_id_ stays 0 until then. The address has to match the one SetUp puts in the owner
        // list.
        if (owner_token_.empty()) {
            const Record account = database::merchant_account_repository::create_merchant(
                "owner@example.com", light_password_hash(kBillingPassword));
            owner_id_ = account.at("id").get<std::int64_t>();
            owner_token_ = auth_->authenticate("owner@example.com", kBillingPassword).token;
        }
        return owner_token_;
    }

    // One priced call written as the recorder writes it, with chosen sums.
    static void add_usage(std::int64_t store, std::int64_t billable_nanos,
                          const char* occurred_at = kInPeriod, std::int64_t provider_nanos = 0) {
        // Static, so request ids stay distinct across stores and tests in one process.
        static int serial = 0;
        // The sums are stored as given and need not agree with the tokens or the markup:
        // 50'000'000 nanos is 0.05 USD even with a provider cost of 0.
        run("INSERT INTO ai_usage_events (store_id, request_id, provider, model, pricing_tier,"
            " prompt_tokens, completion_tokens, total_tokens, cache_hit_tokens, cache_miss_tokens,"
            " provider_cost_usd_nanos, billable_cost_usd_nanos, markup_bps, pricing_snapshot_json,"
            " occurred_at) VALUES (?, ?, 'deepseek', 'm', 'OFF_PEAK', 1, 1, 2, 0, 1, ?, ?,"
            " 100000, '{}', ?)",
            {store, "u-" + std::to_string(++serial), provider_nanos, billable_nanos,
             std::string(occurred_at)});
    }
    // The worked call: 1,000 hit, 2,000 miss and 500 completion tokens off peak.
    static void record_worked_call(std::int64_t store, const std::string& request_id) {
        // The parts must add up: 1000 hit and 2000 miss make the 3000 prompt tokens, and 500
        // completion tokens bring the total to 3500.
        const Json usage{{"prompt_tokens", 3000},
                         {"completion_tokens", 500},
                         {"total_tokens", 3500},
                         {"cache_hit_tokens", 1000},
                         {"cache_miss_tokens", 2000}};
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(database::ai_usage_repository::record_ai_usage(store, request_id, usage,
                                                                   parse_iso(kInPeriod)));
    }
    static void add_invoice(std::int64_t store, const std::string& number, const char* currency,
                            std::int64_t minor) {
        run("INSERT INTO platform_billing_invoices (store_id, invoice_number, period_start,"
            " period_end, currency, amount_minor, issued_at) VALUES (?, ?, '2030-01-01',"
            " '2030-01-31', ?, ?, '2030-02-01T00:00:00Z')",
            {store, number, std::string(currency), minor});
    }
    static void add_payment(std::int64_t store, const char* currency, std::int64_t minor,
                            const char* status) {
        run("INSERT INTO platform_billing_payments (store_id, amount_minor, currency, status,"
            " paid_at) VALUES (?, ?, ?, ?, '2030-02-02T00:00:00Z')",
            {store, minor, std::string(currency), std::string(status)});
    }

    std::vector<Record> events() const { return host_->sink->events(); }

    LoopbackHttp rates_{[](const httplib::Request&, httplib::Response& response) {
        // The request is ignored, so every call gets the same rates. The last-update time
        // 1700000000 comes back as fx_last_update_unix in the owner's snapshot.
        response.set_content(
            R"({"result":"success","base_code":"USD","time_last_update_unix":1700000000,)"
            R"("time_next_update_unix":4102444800,"rates":{"USD":1,"EGP":48.5,"SAR":3.75}})",
            "application/json");
    }};
    std::shared_ptr<BillingHost> host_ = std::make_shared<BillingHost>();
    std::shared_ptr<auth::MerchantAuthService> auth_ = std::make_shared<auth::MerchantAuthService>(
        auth::MerchantAuthOptions{.dummy_password_hash = light_dummy_password_hash()});
    // Members are initialised in declaration order, so auth_ has to stay above this one.
    services::UsageBillingService service_{auth_};
    std::string owner_token_;
    std::int64_t owner_id_ = 0;
};

}  // namespace quilvane::testing
