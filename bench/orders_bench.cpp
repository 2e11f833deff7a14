// Order reads against the bare SQLite statements they run: the 500 newest of a
// store's 100,000 orders, and one order's detail with 20 lines. Prints each
// repository/bare ratio after the runs.
// Records cross every boundary as ordered JSON objects, so the list's floor is the bare
// statement building those same rows by hand (the same keys in the same order, the same
// values); the bare statement into a plain struct is shown beside it as information.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "app/database/db.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/postgres_backend.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

namespace db = quilvane::database;
namespace repo = quilvane::database::order_repository;
using quilvane::bench::BareSqlite;
using quilvane::bench::column_text;

// Times the order list and one order's detail through the repository and through hand-written
// SQLite on the same file. Every benchmark fetches one shared fixture before its timed loop, so
// the first to run pays for the seeding and none of it is timed. The bare ones open their own
// connection and read columns by position, which ties the column list, the row structs and the
// readers together. The reporter keeps times under the benchmark names, and main looks the pairs
// up by those strings.
constexpr int kOrders = 100000;
constexpr int kListLimit = 500;
constexpr int kDetailLines = 20;

// Members are built top to bottom and destroyed in reverse: `file` needs `dir` already made, and
// `scope` goes before the directory holding its database.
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
        // One transaction covers all the rows; SQLite would otherwise commit each of the 100,000
        // inserts on its own.
        db::Transaction tx(*c);
        store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
        std::int64_t other = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('B')");
        std::int64_t product = db::insert_and_return_id(
            *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, 'Shirt', 10.0)",
            {store});
        std::int64_t variant = db::insert_and_return_id(
            *c, "INSERT INTO product_variants (product_id, sku, stock) VALUES (?, 'SKU-1', 5)",
            {product});
        // The 10,000 values of i ending in 9 go to the other store, which leaves 90,000 rows in
        // the measured one.
        for (int i = 0; i < kOrders; ++i) {
            // Every tenth order belongs to another store, so the index does real work.
            c->execute(
                "INSERT INTO orders (store_id, session_id, customer_name, phone, address,"
                " currency, total, channel, source_type) VALUES (?, ?, ?, '01000000000',"
                " '12 Nile Street, Cairo', 'EGP', ?, 'telegram', 'bot')",
                {i % 10 == 9 ? other : store, "session-" + std::to_string(i),
                 "Customer " + std::to_string(i), 100.0 + i % 50});
        }
        // Inserted apart from the bulk rows so that its id is known, and in the measured store
        // because both detail reads pass the store along with the id.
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
        // The bare benchmarks read through other connections, which see these rows only once they
        // are committed.
        tx.commit();
    }
};

// Built on the first call and kept until the program ends. The library may enter a benchmark
// function several times while it settles the iteration count, and each entry gets the same seeded
// file.
Orders& orders() {
    static Orders o;
    return o;
}

struct SummaryRow {
    std::int64_t id, channel_source_id;
    std::string customer_name, phone, address, currency, status, channel, channel_account_id,
        source_type, source_id, created_at;
    double total;
};

// Each index is a place in kSummaryColumns: total is column 4 but comes last here, and
// channel_source_id is column 7 but comes second. The text members sit side by side, so two
// swapped indexes would still compile. A NULL integer reads as 0.
SummaryRow read_summary(sqlite3_stmt* s) {
    return {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 7), column_text(s, 1),
            column_text(s, 2),          column_text(s, 3),          column_text(s, 5),
            column_text(s, 6),          column_text(s, 8),          column_text(s, 9),
            column_text(s, 10),         column_text(s, 11),         column_text(s, 12),
            sqlite3_column_double(s, 4)};
}

// The order is a contract with read_summary's indexes. A statement may append columns after these
// without moving them, as the detail one does with store_id and session_id.
constexpr const char* kSummaryColumns =
    "id, customer_name, phone, address, total, currency, status, channel_source_id, channel,"
    " channel_account_id, source_type, source_id, created_at";

void BM_ListRepository(benchmark::State& state) {
    Orders& o = orders();
    // Checked once outside the timed loop: a shorter list would be less work than 500 rows and
    // flatter the ratio.
    if (repo::list_orders(o.store, kListLimit).size() != static_cast<std::size_t>(kListLimit)) {
        quilvane::bench::refuse(state, "orders list 500 of 100,000",
                                "the store did not list 500 orders");
        return;
    }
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
    // Opened before the loop so that connecting is not timed; the vector below starts empty on
    // each pass, so its growth is.
    BareSqlite bare(o.file);
    for (auto _ : state) {
        std::vector<SummaryRow> rows;
        bare.run(sql, {o.store, kListLimit},
                 [&](sqlite3_stmt* s) { rows.push_back(read_summary(s)); });
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kListLimit);
}

// The rows of the statement as the best hand-written code would build the records: the
// member vector reserved and filled in column order, each value moved in.
void BM_ListBareRecords(benchmark::State& state) {
    Orders& o = orders();
    const std::string sql = std::string("SELECT ") + kSummaryColumns +
                            " FROM orders WHERE store_id = ? ORDER BY id DESC LIMIT ?";
    BareSqlite bare(o.file);
    std::vector<std::string> names;
    {
        // Keys come from the statement's own column names, read once ahead of the timing, so they
        // follow the SELECT without a second list to keep in step.
        sqlite3_stmt* stmt = bare.prepare(sql);
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            names.emplace_back(sqlite3_column_name(stmt, i));
        }
    }
    std::size_t shown = 0;
    for (auto _ : state) {
        quilvane::Record rows = quilvane::Record::array();
        auto& list = rows.get_ref<quilvane::Record::array_t&>();
        list.reserve(kListLimit);
        bare.run(sql, {o.store, kListLimit}, [&](sqlite3_stmt* s) {
            quilvane::Record row = quilvane::Record::object();
            // Members are appended to the underlying sequence with no search for an existing key,
            // which holds only because the selected column names all differ.
            auto& members = row.get_ref<quilvane::Record::object_t&>();
            members.reserve(names.size());
            for (std::size_t i = 0; i < names.size(); ++i) {
                const int c = static_cast<int>(i);
                // SQLite types belong to the value, not the column, so each cell is asked, and
                // before it is read, since reading may convert it. NULL stays a null member
                // instead of becoming 0 or an empty string.
                switch (sqlite3_column_type(s, c)) {
                    case SQLITE_INTEGER:
                        members.emplace_back(names[i], sqlite3_column_int64(s, c));
                        break;
                    case SQLITE_FLOAT:
                        members.emplace_back(names[i], sqlite3_column_double(s, c));
                        break;
                    case SQLITE_NULL:
                        members.emplace_back(names[i], nullptr);
                        break;
                    default:
                        members.emplace_back(names[i], column_text(s, c));
                }
            }
            list.push_back(std::move(row));
        });
        shown = list.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(shown);
    state.SetItemsProcessed(state.iterations() * kListLimit);
}

void BM_DetailRepository(benchmark::State& state) {
    Orders& o = orders();
    for (auto _ : state) {
        std::optional<quilvane::Record> detail = repo::get_order_details(o.detail_order, o.store);
        benchmark::DoNotOptimize(detail);
    }
}

// Grouped by type, unlike the SELECT: quantity is column 7 but the fourth member.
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
    const std::string lines_sql =
        "SELECT id, product_id, variant_id, product_name, sku, color, size, quantity,"
        " unit_price, line_total, unit_cost, line_cost FROM order_items"
        " WHERE order_id = ? ORDER BY id";
    BareSqlite bare(o.file);
    for (auto _ : state) {
        std::vector<SummaryRow> order;
        bare.run(order_sql, {o.detail_order, o.store},
                 [&](sqlite3_stmt* s) { order.push_back(read_summary(s)); });
        std::vector<LineRow> items;
        // The lines statement filters by order id alone, so the store check rests on the order
        // row: without one, no lines are read.
        if (!order.empty()) {
            bare.run(lines_sql, {o.detail_order}, [&](sqlite3_stmt* s) {
                items.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1),
                                 sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 7),
                                 column_text(s, 3), column_text(s, 4), column_text(s, 5),
                                 column_text(s, 6), sqlite3_column_double(s, 8),
                                 sqlite3_column_double(s, 9), sqlite3_column_double(s, 10),
                                 sqlite3_column_double(s, 11)});
            });
        }
        benchmark::DoNotOptimize(order);
        benchmark::DoNotOptimize(items);
    }
}

// The reporter stores each time in its benchmark's unit, so both sides of a ratio need the same
// one: 2 ms over 1,000 us would print 0.00 instead of 2.00.
BENCHMARK(BM_ListRepository)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListBareSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListBareRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailRepository)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailBareSql)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        // The only line with a verdict: a floor of 1,000 us allows up to 1,300 us. If either side
        // did not run it prints as missed, whereas the two ratios after it print nothing.
        r.print_target("orders list 500 of 100,000", "BM_ListRepository", "BM_ListBareRecords",
                       1.3);
        r.print_ratio("info: orders list 500 of 100,000 / bare statement into a plain struct",
                      "BM_ListRepository", "BM_ListBareSql");
        r.print_ratio("repository / bare SQL, one order with 20 lines", "BM_DetailRepository",
                      "BM_DetailBareSql");
    });
}
