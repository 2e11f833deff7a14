// Order reads against the bare SQLite statements they run: the 500 newest of a
// store's 100,000 orders, and one order's detail with 20 lines. Prints each
// repository/bare ratio after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database/db.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/postgres_backend.hpp"
#include "bench/ratio_reporter.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

namespace db = quilvane::database;
namespace repo = quilvane::database::order_repository;

constexpr int kOrders = 100000;
constexpr int kListLimit = 500;
constexpr int kDetailLines = 20;

struct Orders {
    quilvane::testing::TempDir dir{"quilvane-bench"};
    std::filesystem::path file = dir.path() / "sales_agent.db";
    std::unique_ptr<db::ConfiguredDatabase> scope;
    std::int64_t store = 0;
    std::int64_t detail_order = 0;

    Orders() {
        db::DatabaseConfig config;
        config.path = file.string();
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        db::init_db();
        db::orders::ensure_order_tables();
        db::Connection c = db::get_connection();
        db::Transaction tx(*c);
        store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
        std::int64_t other = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('B')");
        std::int64_t product = db::insert_and_return_id(
            *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, 'Shirt', 10.0)",
            {store});
        std::int64_t variant = db::insert_and_return_id(
            *c, "INSERT INTO product_variants (product_id, sku, stock) VALUES (?, 'SKU-1', 5)",
            {product});
        for (int i = 0; i < kOrders; ++i) {
            // Every tenth order belongs to another store, so the index does real work.
            c->execute(
                "INSERT INTO orders (store_id, session_id, customer_name, phone, address,"
                " currency, total, channel, source_type) VALUES (?, ?, ?, '01000000000',"
                " '12 Nile Street, Cairo', 'EGP', ?, 'telegram', 'bot')",
                {i % 10 == 9 ? other : store, "session-" + std::to_string(i),
                 "Customer " + std::to_string(i), 100.0 + i % 50});
        }
        detail_order = db::insert_and_return_id(
            *c,
            "INSERT INTO orders (store_id, customer_name, phone, address, currency, total)"
            " VALUES (?, 'Detail', '0100', 'Giza', 'EGP', 200.0)",
            {store});
        for (int i = 0; i < kDetailLines; ++i) {
            c->execute(
                "INSERT INTO order_items (order_id, product_id, variant_id, product_name, sku,"
                " color, size, quantity, unit_price, line_total, unit_cost, line_cost)"
                " VALUES (?, ?, ?, 'Shirt', 'SKU-1', 'Black', 'M', 1, 10.0, 10.0, 4.0, 4.0)",
                {detail_order, product, variant});
        }
        tx.commit();
    }
};

Orders& orders() {
    static Orders o;
    return o;
}

struct Bare {
    sqlite3* handle = nullptr;
    explicit Bare(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("open failed");
        }
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    ~Bare() { sqlite3_close_v2(handle); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(handle));
        }
        return stmt;
    }
};

std::string column_text(sqlite3_stmt* stmt, int i) {
    const unsigned char* t = sqlite3_column_text(stmt, i);
    return t ? reinterpret_cast<const char*>(t) : std::string();
}

struct SummaryRow {
    std::int64_t id, channel_source_id;
    std::string customer_name, phone, address, currency, status, channel, channel_account_id,
        source_type, source_id, created_at;
    double total;
};

SummaryRow read_summary(sqlite3_stmt* s) {
    return {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 7), column_text(s, 1),
            column_text(s, 2),          column_text(s, 3),          column_text(s, 5),
            column_text(s, 6),          column_text(s, 8),          column_text(s, 9),
            column_text(s, 10),         column_text(s, 11),         column_text(s, 12),
            sqlite3_column_double(s, 4)};
}

constexpr const char* kSummaryColumns =
    "id, customer_name, phone, address, total, currency, status, channel_source_id, channel,"
    " channel_account_id, source_type, source_id, created_at";

void BM_ListRepository(benchmark::State& state) {
    Orders& o = orders();
    for (auto _ : state) {
        quilvane::Record rows = repo::list_orders(o.store, kListLimit);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kListLimit);
}

void BM_ListBareSql(benchmark::State& state) {
    Orders& o = orders();
    const std::string sql = std::string("SELECT ") + kSummaryColumns +
                            " FROM orders WHERE store_id = ? ORDER BY id DESC LIMIT ?";
    for (auto _ : state) {
        Bare bare(o.file);
        sqlite3_stmt* stmt = bare.prepare(sql.c_str());
        sqlite3_bind_int64(stmt, 1, o.store);
        sqlite3_bind_int64(stmt, 2, kListLimit);
        std::vector<SummaryRow> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back(read_summary(stmt));
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kListLimit);
}

void BM_DetailRepository(benchmark::State& state) {
    Orders& o = orders();
    for (auto _ : state) {
        std::optional<quilvane::Record> detail = repo::get_order_details(o.detail_order, o.store);
        benchmark::DoNotOptimize(detail);
    }
}

struct LineRow {
    std::int64_t id, product_id, variant_id, quantity;
    std::string product_name, sku, color, size;
    double unit_price, line_total, unit_cost, line_cost;
};

void BM_DetailBareSql(benchmark::State& state) {
    Orders& o = orders();
    const std::string order_sql =
        std::string("SELECT ") + kSummaryColumns +
        ", store_id, session_id FROM orders WHERE id = ? AND store_id = ?";
    for (auto _ : state) {
        Bare bare(o.file);
        sqlite3_stmt* head = bare.prepare(order_sql.c_str());
        sqlite3_bind_int64(head, 1, o.detail_order);
        sqlite3_bind_int64(head, 2, o.store);
        std::vector<SummaryRow> order;
        if (sqlite3_step(head) == SQLITE_ROW) order.push_back(read_summary(head));
        sqlite3_finalize(head);
        sqlite3_stmt* lines = bare.prepare(
            "SELECT id, product_id, variant_id, product_name, sku, color, size, quantity,"
            " unit_price, line_total, unit_cost, line_cost FROM order_items"
            " WHERE order_id = ? ORDER BY id");
        sqlite3_bind_int64(lines, 1, o.detail_order);
        std::vector<LineRow> items;
        while (sqlite3_step(lines) == SQLITE_ROW) {
            items.push_back({sqlite3_column_int64(lines, 0), sqlite3_column_int64(lines, 1),
                             sqlite3_column_int64(lines, 2), sqlite3_column_int64(lines, 7),
                             column_text(lines, 3), column_text(lines, 4), column_text(lines, 5),
                             column_text(lines, 6), sqlite3_column_double(lines, 8),
                             sqlite3_column_double(lines, 9), sqlite3_column_double(lines, 10),
                             sqlite3_column_double(lines, 11)});
        }
        sqlite3_finalize(lines);
        benchmark::DoNotOptimize(order);
        benchmark::DoNotOptimize(items);
    }
}

BENCHMARK(BM_ListRepository)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListBareSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailRepository)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailBareSql)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    quilvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("repository / bare SQL, list 500 of 100,000 orders", "BM_ListRepository",
                         "BM_ListBareSql");
    reporter.print_ratio("repository / bare SQL, one order with 20 lines", "BM_DetailRepository",
                         "BM_DetailBareSql");
    benchmark::Shutdown();
    return 0;
}
