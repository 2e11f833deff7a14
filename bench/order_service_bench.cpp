// The order service's list (session check, store authorization, 500 summary
// views) beside the bare repository list of the same rows, on a store with
// 100,000 orders in a SQLite file. The service builds its views straight from
// the statement's columns (order_repository::visit_orders) rather than taking
// the list's records apart. Prints the service/repository ratio after the runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/postgres_backend.hpp"
#include "bench/bench_support.hpp"
#include "server/services/order_management_service.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

namespace db = quilvane::database;

constexpr int kOrders = 100000;
constexpr const char* kPassword = "a long enough password";

struct Shop {
    quilvane::testing::TempDir dir{"quilvane-bench"};
    std::unique_ptr<db::ConfiguredDatabase> scope;
    std::shared_ptr<quilvane::auth::MerchantAuthService> auth;
    std::unique_ptr<quilvane::services::OrderManagementService> service;
    std::string token;
    std::int64_t store = 0;

    Shop() {
        db::DatabaseConfig config;
        config.path = (dir.path() / "sales_agent.db").string();
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        db::init_db();
        db::merchant_account_repository::ensure_merchant_auth_tables();
        db::orders::ensure_order_tables();
        {
            db::Connection c = db::get_connection();
            db::Transaction tx(*c);
            store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
            const std::int64_t other =
                db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('B')");
            for (int i = 0; i < kOrders; ++i) {
                // Every tenth order belongs to another store, so the index does real work.
                c->execute(
                    "INSERT INTO orders (store_id, session_id, customer_name, phone, address,"
                    " currency, total, channel, source_type) VALUES (?, ?, ?, '01000000000',"
                    " '12 Nile Street, Cairo', 'EGP', ?, 'telegram', 'private_chat')",
                    {i % 10 == 9 ? other : store, "session-" + std::to_string(i),
                     "Customer " + std::to_string(i), 100.0 + i % 50});
            }
            tx.commit();
        }
        auth = std::make_shared<quilvane::auth::MerchantAuthService>();
        const quilvane::Record merchant = auth->create_merchant("bench@example.com", kPassword);
        auth->grant_store_access(merchant["id"].get<std::int64_t>(), store);
        token = auth->authenticate("bench@example.com", kPassword).token;
        service = std::make_unique<quilvane::services::OrderManagementService>(auth);
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

void BM_ServiceList(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        quilvane::Record list = s.service->list_orders(s.token, s.store);
        benchmark::DoNotOptimize(list);
    }
}

void BM_RepositoryList(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        quilvane::Record list = db::order_repository::list_orders(s.store);
        benchmark::DoNotOptimize(list);
    }
}

// The session check and store authorization alone: the fixed cost per call.
void BM_AuthorizeOnly(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        quilvane::Record authorization = s.auth->authorize_store(s.token, s.store);
        benchmark::DoNotOptimize(authorization);
    }
}

BENCHMARK(BM_ServiceList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepositoryList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthorizeOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        r.print_ratio("authorized service / repository, list 500 of 100,000 orders",
                      "BM_ServiceList", "BM_RepositoryList");
    });
}
