// The accounting summary of a store with 20,000 orders, and order creation with
// 5 lines, each beside the bare SQLite statements doing the same work on a kept
// connection with prepared statements. Prints each repository/bare ratio after
// the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database/accounting_costs.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/merchant_notification_repository.hpp"
#include "app/database/order_creation.hpp"
#include "app/database/orders.hpp"
#include "app/database/postgres_backend.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

namespace db = quilvane::database;
using quilvane::bench::BareSqlite;

// Orders seeded by Shop. The label printed in main spells out 20,000 in words, so the two change
// together.
constexpr int kOrders = 20000;
// Variants seeded by Shop, and so lines per created order, since cart() makes one line per
// variant. BM_CreateBareSql writes the total as a literal 75.0, which is 5 x 15.0, and the label
// in main says 5 lines; a new count has to reach both.
constexpr int kLines = 5;

// The seeded shop that all four benchmarks share. Member order matters: file is built from dir,
// and members are destroyed in reverse, so scope goes away before the directory that holds its
// database file.
struct Shop {
    quilvane::testing::TempDir dir{"quilvane-bench"};
    std::filesystem::path file = dir.path() / "sales_agent.db";
    std::unique_ptr<db::ConfiguredDatabase> scope;
    std::int64_t store = 0;
    std::int64_t product = 0;
    std::vector<std::int64_t> variants;

    // Configures the database first, then creates the tables, and only then seeds them, because
    // the inserts below write into tables those calls set up.
    Shop() {
        db::DatabaseConfig config;
        config.path = file.string();
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        db::init_db();
        db::accounting_repository::ensure_accounting_tables();
        db::fulfillment_repository::ensure_fulfillment_tables();
        db::merchant_notification_repository::ensure_merchant_notification_tables();
        db::Connection c = db::get_connection();
        // One transaction covers the whole seed, about 80,000 rows from the orders loop alone (an
        // order, two items and a financial row for each of 20,000). Without it SQLite would commit
        // each insert separately, and the set-up would take far longer.
        db::Transaction tx(*c);
        store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
        product = db::insert_and_return_id(
            *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, 'Shirt', 10.0)",
            {store});
        // The stock of one billion is there to be used up: each created order takes one unit of
        // each variant, and the stock guard in BM_CreateBareSql must keep matching however many
        // passes are run.
        for (int v = 0; v < kLines; ++v) {
            variants.push_back(db::insert_and_return_id(
                *c,
                "INSERT INTO product_variants (product_id, sku, stock, cost_price)"
                " VALUES (?, ?, 1000000000, 4.0)",
                {product, "SKU-" + std::to_string(v)}));
        }
        for (int i = 0; i < kOrders; ++i) {
            // The first matching test wins, so order 140, divisible by both 20 and 7, is
            // CANCELLED. Over 20,000 orders this gives 1,000 cancelled, 2,715 pending collection
            // and 16,285 completed.
            const std::string status = i % 20 == 0  ? "CANCELLED"
                                       : i % 7 == 0 ? "DELIVERED_PENDING_COLLECTION"
                                                    : "COMPLETED";
            // The total runs from 30.0 to 42.0 with i % 13, while the two items below always add
            // up to 30.0. Every fiftieth order is in USD, 400 in all, and half of those are also
            // multiples of 100 and therefore cancelled.
            const std::int64_t order = db::insert_and_return_id(
                *c,
                "INSERT INTO orders (store_id, customer_name, phone, address, currency, total,"
                " status) VALUES (?, 'C', '0100', 'Cairo', ?, ?, ?)",
                {store, i % 50 == 0 ? "USD" : "EGP", 30.0 + i % 13, status});
            // Uses the first two variants only, so kLines must not fall below 2.
            for (int l = 0; l < 2; ++l) {
                c->execute(
                    "INSERT INTO order_items (order_id, product_id, variant_id, product_name, sku,"
                    " quantity, unit_price, line_total, unit_cost, line_cost)"
                    " VALUES (?, ?, ?, 'Shirt', 'SKU', 1, 15.0, 15.0, 4.0, 4.0)",
                    {order, product, variants[static_cast<std::size_t>(l)]});
            }
            c->execute(
                "INSERT INTO order_financials (order_id, store_id, discount_amount,"
                " shipping_income, shipping_cost, tax_amount, paid_amount)"
                " VALUES (?, ?, 1.0, 5.0, 3.0, 0.5, 10.0)",
                {order, store});
        }
        // The expenses differ only in request_id; together they come to 200 x 100.0 = 20,000.0.
        for (int e = 0; e < 200; ++e) {
            c->execute(
                "INSERT INTO business_expenses (store_id, request_id, category, amount,"
                " occurred_on) VALUES (?, ?, 'Rent', 100.0, '2024-05-01')",
                {store, "e-" + std::to_string(e)});
        }
        tx.commit();
    }
};

// Built on the first call and kept until the program exits. Each benchmark calls this before its
// timing loop, so the seeding is not part of a measured pass. What the creation benchmarks write
// stays in the same store for whatever runs later.
Shop& shop() {
    static Shop s;
    return s;
}

// The Record lives inside the loop body, so building and freeing it are both part of the measured
// time.
void BM_SummaryRepository(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        quilvane::Record summary = db::accounting_repository::accounting_summary(s.store);
        benchmark::DoNotOptimize(summary);
    }
}

// Does the summary as three statements: the store's currency, the figures, then the orders in
// another currency. All three run in each pass, and their results are copied out as a caller would
// need them.
void BM_SummaryBareSql(benchmark::State& state) {
    Shop& s = shop();
    // The text comes from the repository rather than from a copy here, so the bindings below have
    // to follow its placeholders. If that statement gains, loses or reorders one, the sequence of
    // pair() calls must change with it.
    const std::string& sql = db::accounting_repository::detail::accounting_summary_statement();
    BareSqlite bare(s.file);
    for (auto _ : state) {
        sqlite3_stmt* store = bare.prepare("SELECT currency FROM stores WHERE id = ?");
        sqlite3_bind_int64(store, 1, s.store);
        sqlite3_step(store);
        // Copied into a string before the reset, because the pointer SQLite returns is valid only
        // until the statement is stepped, reset or finalized. The copy is then bound in both later
        // statements.
        const std::string currency = reinterpret_cast<const char*>(sqlite3_column_text(store, 0));
        sqlite3_reset(store);
        sqlite3_stmt* stmt = bare.prepare(sql);
        int i = 1;
        // Binds a store id and a currency at the next two positions. Since i is captured by
        // reference, each call moves it on by two, and the single binds between the calls continue
        // from there.
        const auto pair = [&] {
            sqlite3_bind_int64(stmt, i++, s.store);
            sqlite3_bind_text(stmt, i++, currency.c_str(), -1, SQLITE_TRANSIENT);
        };
        // The whole sequence fills 16 positions: four pairs take 1 to 8, a lone store id takes 9,
        // three pairs take 10 to 15, and a last store id takes 16.
        for (int n = 0; n < 4; ++n) pair();
        sqlite3_bind_int64(stmt, i++, s.store);
        for (int n = 0; n < 3; ++n) pair();
        sqlite3_bind_int64(stmt, i++, s.store);
        std::vector<double> figures;
        // Reads a single row and takes its width from the statement, so a column added to the
        // summary is picked up without an edit here.
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
                figures.push_back(sqlite3_column_double(stmt, col));
            }
        }
        sqlite3_reset(stmt);
        // Lists orders that are not cancelled and whose currency differs from the store's. With a
        // store in EGP, order 50 (USD, COMPLETED) is returned, while order 100 (USD, CANCELLED) is
        // left out.
        sqlite3_stmt* mismatched = bare.prepare(
            "SELECT id, currency FROM orders WHERE store_id = ? AND UPPER(TRIM(status)) <>"
            " 'CANCELLED' AND UPPER(currency) <> ? ORDER BY id");
        sqlite3_bind_int64(mismatched, 1, s.store);
        sqlite3_bind_text(mismatched, 2, currency.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::pair<std::int64_t, std::string>> rows;
        while (sqlite3_step(mismatched) == SQLITE_ROW) {
            rows.emplace_back(sqlite3_column_int64(mismatched, 0),
                              reinterpret_cast<const char*>(sqlite3_column_text(mismatched, 1)));
        }
        sqlite3_reset(mismatched);
        benchmark::DoNotOptimize(figures);
        benchmark::DoNotOptimize(rows);
    }
}

// One line per seeded variant, each with quantity 1 at 15.0. The SKU, size, quantity and price are
// the same as the literals in the item insert of BM_CreateBareSql, so both sides store comparable
// orders.
std::vector<db::orders::CartLine> cart() {
    std::vector<db::orders::CartLine> lines;
    for (std::int64_t v : shop().variants) {
        lines.push_back({.product_id = shop().product,
                         .variant_id = v,
                         .product_name = "Shirt",
                         .sku = "SKU",
                         .size = "M",
                         .quantity = 1,
                         .unit_price = 15.0});
    }
    return lines;
}

void BM_CreateRepository(benchmark::State& state) {
    Shop& s = shop();
    // Built before the loop, so assembling the cart is not timed.
    const std::vector<db::orders::CartLine> lines = cart();
    std::int64_t serial = 0;
    for (auto _ : state) {
        quilvane::Record result = db::orders::create_order(
            s.store, "sess", {"Mona", "0100", "Cairo"}, lines, "EGP",
            "bench-" + std::to_string(++serial) + "-" + std::to_string(state.thread_index()));
        benchmark::DoNotOptimize(result);
    }
}

// Writes one order by hand in a single transaction: stock, order, financial row, items, status
// event and merchant notification. The order has to be inserted before the rows after it, because
// they all carry its id.
void BM_CreateBareSql(benchmark::State& state) {
    Shop& s = shop();
    std::int64_t serial = 0;
    BareSqlite bare(s.file);
    for (auto _ : state) {
        // IMMEDIATE takes the write lock at once, rather than at the first UPDATE, so any waiting
        // for another writer happens here.
        bare.exec("BEGIN IMMEDIATE");
        // Takes stock only if the variant belongs to the product, the product belongs to the store
        // and enough units are left. Otherwise the UPDATE matches no row, so stock never drops
        // below zero. Positions 1 and 5 are both the quantity.
        sqlite3_stmt* take = bare.prepare(
            "UPDATE product_variants SET stock = stock - ? WHERE id = ? AND product_id = ?"
            " AND product_id IN (SELECT id FROM products WHERE store_id = ?) AND stock >= ?");
        for (std::int64_t v : s.variants) {
            sqlite3_bind_int64(take, 1, 1);
            sqlite3_bind_int64(take, 2, v);
            sqlite3_bind_int64(take, 3, s.product);
            sqlite3_bind_int64(take, 4, s.store);
            sqlite3_bind_int64(take, 5, 1);
            sqlite3_step(take);
            sqlite3_reset(take);
        }
        sqlite3_reset(take);
        // The prefix keeps these event ids apart from the "bench-" ones that BM_CreateRepository
        // passes.
        const std::string event = "bare-" + std::to_string(++serial);
        sqlite3_stmt* order = bare.prepare(
            "INSERT INTO orders (store_id, session_id, customer_name, phone, address, currency,"
            " total, status, source_event_id, source_payload_hash)"
            " VALUES (?, 'sess', 'Mona', '0100', 'Cairo', 'EGP', 75.0, 'CONFIRMED', ?, 'h')");
        sqlite3_bind_int64(order, 1, s.store);
        sqlite3_bind_text(order, 2, event.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(order);
        sqlite3_reset(order);
        // Must be read before the next insert on this connection, which would replace the value
        // with its own row id.
        const std::int64_t id = sqlite3_last_insert_rowid(bare.handle());
        sqlite3_stmt* money = bare.prepare(
            "INSERT INTO order_financials (order_id, store_id, payment_status, shipping_income)"
            " VALUES (?, ?, 'UNPAID', 0)");
        sqlite3_bind_int64(money, 1, id);
        sqlite3_bind_int64(money, 2, s.store);
        sqlite3_step(money);
        sqlite3_reset(money);
        sqlite3_stmt* cost = bare.prepare("SELECT cost_price FROM product_variants WHERE id = ?");
        // The two cost columns receive the same value because the quantity is 1: a cost price of
        // 4.0 is stored as unit cost 4.0 and line cost 4.0.
        sqlite3_stmt* item = bare.prepare(
            "INSERT INTO order_items (order_id, product_id, variant_id, product_name, sku, color,"
            " size, quantity, unit_price, line_total, unit_cost, line_cost)"
            " VALUES (?, ?, ?, 'Shirt', 'SKU', NULL, 'M', 1, 15.0, 15.0, ?, ?)");
        for (std::int64_t v : s.variants) {
            sqlite3_bind_int64(cost, 1, v);
            sqlite3_step(cost);
            // Read while the row is still current; after the reset the column is no longer
            // available.
            const double unit = sqlite3_column_double(cost, 0);
            sqlite3_reset(cost);
            sqlite3_bind_int64(item, 1, id);
            sqlite3_bind_int64(item, 2, s.product);
            sqlite3_bind_int64(item, 3, v);
            sqlite3_bind_double(item, 4, unit);
            sqlite3_bind_double(item, 5, unit);
            sqlite3_step(item);
            sqlite3_reset(item);
        }
        sqlite3_reset(cost);
        sqlite3_reset(item);
        sqlite3_stmt* status = bare.prepare(
            "INSERT INTO order_status_events (store_id, order_id, request_id, new_status,"
            " actor_type, notification_state) VALUES (?, ?, ?, 'CONFIRMED', 'CUSTOMER', "
            "'SKIPPED')");
        // The request id is derived from the order id, so order 20001 gives "order-created:20001".
        const std::string request = "order-created:" + std::to_string(id);
        sqlite3_bind_int64(status, 1, s.store);
        sqlite3_bind_int64(status, 2, id);
        sqlite3_bind_text(status, 3, request.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(status);
        sqlite3_reset(status);
        sqlite3_stmt* notice = bare.prepare(
            "INSERT INTO merchant_notification_events (store_id, order_id, created_at, updated_at)"
            " VALUES (?, ?, '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z')");
        sqlite3_bind_int64(notice, 1, s.store);
        sqlite3_bind_int64(notice, 2, id);
        sqlite3_step(notice);
        sqlite3_reset(notice);
        // Each pass commits its own order, so the cost of a commit is part of the measured time,
        // and the orders table grows as the benchmark runs.
        bare.exec("COMMIT");
    }
}

// By default benchmarks run in the order they are registered. The summaries come first so that
// they see the 20,000 seeded orders and not the extra ones the creation benchmarks add to the same
// store.
BENCHMARK(BM_SummaryRepository)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryBareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateRepository)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateBareSql)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        // The names must equal the registered function names, since the reporter has nothing else
        // to find the two timings by.
        r.print_ratio("repository / bare SQL, accounting summary of 20,000 orders",
                      "BM_SummaryRepository", "BM_SummaryBareSql");
        r.print_ratio("repository / bare SQL, order creation with 5 lines", "BM_CreateRepository",
                      "BM_CreateBareSql");
    });
}
