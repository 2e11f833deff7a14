// One merchant billing summary (authorization, billing account, usage sums,
// display currency, invoices and payments) for a store with 100,000 usage
// events, beside the bare SQLite sum over the same rows on a kept connection
// with the statement prepared. Prints the ratio.
// The data set is written to a temporary file per run; rates come from a
// loopback peer and stay cached for the whole run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/billing/fx_rates.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/platform_billing_repository.hpp"
#include "bench/bench_support.hpp"
#include "server/services/usage_billing_service.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/loopback_http.hpp"

namespace {

namespace db = quilvane::database;

// Usage events seeded by Ledger. BM_BareSum checks its count against this value, and the label in
// main spells it out.
constexpr int kEvents = 100000;
constexpr const char* kPassword = "Sup3rSecretPass";

// The seeded store, its merchant and the service under test, shared by both benchmarks. Members
// are destroyed in reverse order, so the service goes first, then the rates peer and the database
// scope, and the temporary directory last.
struct Ledger {
    quilvane::testing::TempDir dir{"quilvane-bench"};
    std::filesystem::path file = dir.path() / "sales_agent.db";
    std::unique_ptr<db::ConfiguredDatabase> scope;
    // Answers any request with the same fixed table, 48.5 EGP to one USD, so the conversion does
    // not depend on an outside service or on the day's rate.
    quilvane::testing::LoopbackHttp rates{[](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"result":"success","base_code":"USD","rates":{"USD":1,"EGP":48.5}})",
                      "application/json");
    }};
    std::shared_ptr<quilvane::auth::MerchantAuthService> auth =
        std::make_shared<quilvane::auth::MerchantAuthService>();
    std::unique_ptr<quilvane::services::UsageBillingService> service;
    std::int64_t store = 0;
    std::string token;
    std::string billing_start;

    Ledger() {
        // Set before anything asks for rates, so the fetch at the end of this constructor goes to
        // the loopback peer. The last argument replaces a value already in the environment.
        setenv("FX_RATES_ENDPOINT", rates.url("/rates").c_str(), 1);
        db::DatabaseConfig config;
        config.path = file.string();
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        db::init_db();
        db::ai_usage_repository::ensure_ai_usage_tables();
        db::platform_billing_repository::ensure_platform_billing_tables();
        {
            // The inner block releases the transaction and the connection before the account and
            // billing calls below start their own database work.
            db::Connection c = db::get_connection();
            db::Transaction tx(*c);
            store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
            for (int i = 0; i < kEvents; ++i) {
                // Spread over 2030, after the billing start, a few per second.
                const std::string at =
                    fmt::format("2030-01-{:02}T{:02}:00:00.{:06}Z", 1 + i % 28, 10 + i % 10, i);
                // The figures of an event agree with each other: 3000 + 500 = 3500 tokens, and
                // 1000 + 2000 cached and uncached make up the 3000 prompt tokens. With 7,770,000
                // billable nanos each, the events sum to 777,000,000,000.
                c->execute(
                    "INSERT INTO ai_usage_events (store_id, request_id, provider, model,"
                    " pricing_tier, prompt_tokens, completion_tokens, total_tokens,"
                    " cache_hit_tokens, cache_miss_tokens, provider_cost_usd_nanos,"
                    " billable_cost_usd_nanos, markup_bps, pricing_snapshot_json, occurred_at)"
                    " VALUES (?, ?, 'deepseek', 'deepseek-v4-flash', 'OFF_PEAK', 3000, 500,"
                    " 3500, 1000, 2000, 777000, 7770000, 100000, '{}', ?)",
                    {store, "call-" + std::to_string(i), at});
            }
            // Each invoice is matched by a payment of the same amount, so both sides add up to
            // 1,234,500 minor units.
            for (int i = 0; i < 100; ++i) {
                c->execute(
                    "INSERT INTO platform_billing_invoices (store_id, invoice_number,"
                    " period_start, period_end, currency, amount_minor, issued_at)"
                    " VALUES (?, ?, 'a', 'b', 'USD', 12345, '2030-02-01T00:00:00Z')",
                    {store, "INV-" + std::to_string(i)});
                c->execute(
                    "INSERT INTO platform_billing_payments (store_id, amount_minor, currency,"
                    " status, paid_at) VALUES (?, 12345, 'USD', 'PAID', '2030-02-02T00:00:00Z')",
                    {store});
            }
            tx.commit();
        }
        // The order is fixed by the data: the merchant must exist before it can be granted the
        // store, and the sign-in that yields the token needs the account.
        const quilvane::Record merchant = auth->create_merchant("bench@example.com", kPassword);
        auth->grant_store_access(merchant.at("id").get<std::int64_t>(), store);
        token = auth->authenticate("bench@example.com", kPassword).token;
        service = std::make_unique<quilvane::services::UsageBillingService>(auth);
        // Keeps the account's own start time, which BM_BareSum uses as its lower bound. The event
        // times have to sort at or after it for the count check there to hold.
        billing_start = db::platform_billing_repository::ensure_store_billing_account(store)
                            .at("billing_started_at")
                            .get<std::string>();
        // EGP differs from the USD of the invoices and is one of the two currencies the loopback
        // peer quotes.
        db::ai_usage_repository::set_display_currency(store, "EGP");
        // Fetches the rates here, so the request to the peer happens before the first measured
        // pass.
        quilvane::billing::fx_rates::current_rates(true);
    }
};

// Seeded once, on the first call, which both benchmarks make before their timing loop.
Ledger& ledger() {
    static Ledger l;
    return l;
}

// Measures the whole service call from the token onwards, including building and freeing the
// returned Record.
void BM_BillingSummary(benchmark::State& state) {
    Ledger& l = ledger();
    for (auto _ : state) {
        quilvane::Record view = l.service->merchant_usage(l.token, l.store);
        benchmark::DoNotOptimize(view);
    }
}

void BM_BareSum(benchmark::State& state) {
    Ledger& l = ledger();
    quilvane::bench::BareSqlite bare(l.file);
    // COALESCE turns the NULL that SUM gives over no rows into 0. The bound on occurred_at
    // compares text, which works because the times are written in one sortable format.
    const std::string sql =
        "SELECT COUNT(*), COALESCE(SUM(billable_cost_usd_nanos), 0)"
        " FROM ai_usage_events WHERE store_id = ? AND occurred_at >= ?";
    for (auto _ : state) {
        std::int64_t count = 0, nanos = 0;
        // An aggregate without GROUP BY returns exactly one row, so the callback runs once per
        // pass.
        bare.run(sql, {l.store, l.billing_start}, [&](sqlite3_stmt* stmt) {
            count = sqlite3_column_int64(stmt, 0);
            nanos = sqlite3_column_int64(stmt, 1);
        });
        // Guards the comparison: if the time bound or the seed left events out, the sum would
        // cover fewer rows than intended, and the run stops here instead of giving a ratio.
        if (count != kEvents) throw std::runtime_error("unexpected event count");
        benchmark::DoNotOptimize(nanos);
    }
}

BENCHMARK(BM_BillingSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSum)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        // Both names must equal the registered function names.
        r.print_ratio("service / bare SQL sum, billing summary of 100,000 usage events",
                      "BM_BillingSummary", "BM_BareSum");
    });
}
