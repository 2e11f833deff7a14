// Catalogue costs against the bare SQLite statements they run on a kept
// connection with prepared statements: listing a 10,000-variant catalogue, and
// the catalogue save of a 50-option product.
// Prints each repository/bare ratio after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/database/product_repository.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

namespace db = quilvane::database;
using quilvane::bench::BareSqlite;
using quilvane::bench::column_text;
namespace repo = quilvane::database::product_repository;

// Together with kVariantsPerProduct this makes the 10,000 listed variants named in main's label.
constexpr int kProducts = 1000;
constexpr int kVariantsPerProduct = 10;
// Fifty options are ten colours in five sizes, so each pair of colour and size occurs once.
constexpr int kSaveOptions = 50;

// Holds two stores, one to list and one to save into, so the save benchmarks do not change the
// rows the list benchmarks read. save_variants stays empty until the constructor has saved the
// product once, and options() depends on that.
struct Catalogue {
    quilvane::testing::TempDir dir{"quilvane-bench"};
    std::filesystem::path file = dir.path() / "sales_agent.db";
    std::unique_ptr<db::ConfiguredDatabase> scope;
    std::int64_t list_store = 0;
    std::int64_t save_store = 0;
    std::int64_t save_product = 0;
    std::vector<std::int64_t> save_variants;

    Catalogue() {
        db::DatabaseConfig config;
        config.path = file.string();
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        db::init_db();
        repo::ensure_product_mutation_tables();
        db::Connection c = db::get_connection();
        // The listed catalogue goes in as one transaction, which spares SQLite a separate commit
        // for each of its 11,000 product and variant rows.
        db::Transaction tx(*c);
        list_store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('List')");
        save_store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Save')");
        for (int p = 0; p < kProducts; ++p) {
            std::int64_t product = db::insert_and_return_id(
                *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
                {list_store, "Product " + std::to_string(p), 100.0 + p});
            for (int v = 0; v < kVariantsPerProduct; ++v) {
                // Colour and size together tell the ten variants of a product apart: variant 7
                // gets "Colour 2", "Size 1" and stock 7. No price is given, so the list query
                // falls back to the product's base price.
                c->execute(
                    "INSERT INTO product_variants (product_id, sku, color, size, stock)"
                    " VALUES (?, ?, ?, ?, ?)",
                    {product, "SKU-" + std::to_string(p) + "-" + std::to_string(v),
                     "Colour " + std::to_string(v % 5), "Size " + std::to_string(v / 5), v});
            }
        }
        // Committed before the save below, which does its own work through the repository.
        tx.commit();
        // Creates the product through the repository itself. No ids are known yet, so options(0)
        // sends its entries without variant_id and the save has to create them.
        save_product = repo::save_product_catalog(
            save_store, {.name = "Fifty", .price = 10.0, .variants = options(0)});
        // Ordered by id, because later saves pair option i with the i-th id in this list, both in
        // options() and in BM_SaveBareSql.
        for (const db::Row& row :
             c->execute("SELECT id FROM product_variants WHERE product_id = ? ORDER BY id",
                        {save_product})) {
            save_variants.push_back(row[0].as_int());
        }
    }

    // The 50 options, named by id once they exist, with a stock that changes per round.
    quilvane::Record options(std::int64_t round) const {
        quilvane::Record list = quilvane::Record::array();
        for (int i = 0; i < kSaveOptions; ++i) {
            // In round 9, option 23 is "Colour 3", "Size 2" with stock 9 % 7 + 23 = 25.
            // Consecutive rounds differ in round % 7, so each save has new stock values to write.
            quilvane::Record entry = {{"color", "Colour " + std::to_string(i % 10)},
                                      {"size", "Size " + std::to_string(i / 10)},
                                      {"stock", round % 7 + i}};
            // Naming the variant makes the save address an existing row. The index is in range
            // only while the list holds at least kSaveOptions ids.
            if (!save_variants.empty()) entry["variant_id"] = save_variants[i];
            list.push_back(std::move(entry));
        }
        return list;
    }
};

Catalogue& catalogue() {
    static Catalogue c;
    return c;
}

// One listed row as plain values. BM_ListBareSql fills it by position, so the order of the fields
// is tied to the order of the column reads there.
struct ListedVariant {
    std::int64_t product_id, variant_id, stock;
    std::string name, sku, color, size;
    double base_price, effective_price;
};

void BM_ListRepository(benchmark::State& state) {
    Catalogue& c = catalogue();
    for (auto _ : state) {
        quilvane::Record rows = repo::list_product_variants(c.list_store);
        benchmark::DoNotOptimize(rows);
    }
    // Counts each variant as an item, 10,000 per pass, so the report also shows variants per
    // second.
    state.SetItemsProcessed(state.iterations() * kProducts * kVariantsPerProduct);
}

// Runs the listing on its own connection and copies each row into a ListedVariant, so that the
// floor includes the cost of keeping the result and not just of stepping through it.
void BM_ListBareSql(benchmark::State& state) {
    Catalogue& c = catalogue();
    BareSqlite bare(c.file);
    for (auto _ : state) {
        // Only active variants of active products are listed. The effective price is the variant's
        // own or, if that is NULL, the product's base price. The variant id at the end of the
        // ordering settles ties, so the order of rows is fixed.
        sqlite3_stmt* stmt = bare.prepare(
            "SELECT p.id, p.name, p.description, p.base_price, v.id, v.sku, v.color, v.size,"
            " v.stock, v.cost_price, COALESCE(v.price, p.base_price)"
            " FROM product_variants v JOIN products p ON p.id = v.product_id"
            " WHERE p.store_id = ? AND p.active = 1 AND v.active = 1"
            " ORDER BY LOWER(p.name), LOWER(v.size) NULLS FIRST, LOWER(v.color) NULLS FIRST, v.id");
        sqlite3_bind_int64(stmt, 1, c.list_store);
        std::vector<ListedVariant> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // The column numbers follow the SELECT: 0, 4 and 8 are the integers, 1 and 5 to 7 the
            // texts, 3 and 10 the prices. Columns 2 and 9, description and cost price, are fetched
            // by the query but not kept. A NULL text becomes "".
            rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 4),
                            sqlite3_column_int64(stmt, 8), column_text(stmt, 1),
                            column_text(stmt, 5), column_text(stmt, 6), column_text(stmt, 7),
                            sqlite3_column_double(stmt, 3), sqlite3_column_double(stmt, 10)});
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kProducts * kVariantsPerProduct);
}

// Saves the same product again and again with changed stock. The options are built inside the
// loop, so that work counts towards the repository's time.
void BM_SaveRepository(benchmark::State& state) {
    Catalogue& c = catalogue();
    std::int64_t round = 0;
    for (auto _ : state) {
        ++round;
        std::string request = "bench-repo-" + std::to_string(round);
        benchmark::DoNotOptimize(
            repo::save_product_catalog(c.save_store, {.product_id = c.save_product,
                                                      .name = "Fifty",
                                                      .price = 10.0,
                                                      .variants = c.options(round),
                                                      .request_id = request}));
    }
}

// The statements of one catalogue save, in one transaction: a look-up of the request, checks of
// the store, product and name, the product update, the variants, and a record of the request. Rows
// that are only checked are read and dropped, since the floor needs their cost and not their
// content.
void BM_SaveBareSql(benchmark::State& state) {
    Catalogue& c = catalogue();
    // The table the repository's ensure makes, made once as a program would.
    {
        // Has its own block so that this connection is closed before the measured one opens. IF
        // NOT EXISTS makes it do nothing when the table is already there.
        BareSqlite ensure(c.file);
        ensure.exec(
            "CREATE TABLE IF NOT EXISTS product_mutation_requests (store_id INTEGER NOT NULL,"
            " request_id TEXT NOT NULL, operation TEXT NOT NULL, payload_hash TEXT NOT NULL,"
            " variant_id INTEGER NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
            " PRIMARY KEY (store_id, request_id))");
    }
    BareSqlite bare(c.file);
    std::int64_t round = 0;
    for (auto _ : state) {
        ++round;
        std::string request = "bench-bare-" + std::to_string(round);
        bare.exec("BEGIN IMMEDIATE");
        // The look-up for an earlier save under the same request id. It comes before the first
        // write, so a repeat could be recognised before anything has changed.
        sqlite3_stmt* replay = bare.prepare(
            "SELECT operation, payload_hash, variant_id FROM product_mutation_requests"
            " WHERE store_id = ? AND request_id = ?");
        sqlite3_bind_int64(replay, 1, c.save_store);
        sqlite3_bind_text(replay, 2, request.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(replay);
        sqlite3_reset(replay);
        bare.run("SELECT active FROM stores WHERE id = ?", {c.save_store});
        bare.run("SELECT id FROM products WHERE id = ? AND store_id = ? AND active = 1",
                 {c.save_product, c.save_store});
        // Looks for another product of the store with the same name, ignoring case. The product
        // being saved is excluded by id, since it would otherwise match itself.
        sqlite3_stmt* name = bare.prepare(
            "SELECT id FROM products WHERE store_id = ? AND LOWER(name) = LOWER('Fifty')"
            " AND id <> ? LIMIT 1");
        sqlite3_bind_int64(name, 1, c.save_store);
        sqlite3_bind_int64(name, 2, c.save_product);
        sqlite3_step(name);
        sqlite3_reset(name);
        bare.run(
            "UPDATE products SET name = 'Fifty', description = NULL, base_price = 10.0"
            " WHERE id = ?",
            {c.save_product});
        bare.run(
            "SELECT id, color, size, active FROM product_variants WHERE product_id = ?"
            " ORDER BY id",
            {c.save_product});
        // Switches all variants off first, and the loop below switches on those in the list. A
        // variant missing from the list would simply stay inactive; here all 50 return.
        bare.run("UPDATE product_variants SET active = 0 WHERE product_id = ? AND active = 1",
                 {c.save_product});
        for (int i = 0; i < kSaveOptions; ++i) {
            // After the first pass this is a look-up in the statement cache, which also clears the
            // old bindings.
            sqlite3_stmt* option = bare.prepare(
                "UPDATE product_variants SET color = ?, size = ?, stock = ?, price = NULL,"
                " active = 1 WHERE id = ?");
            std::string colour = "Colour " + std::to_string(i % 10);
            std::string size = "Size " + std::to_string(i / 10);
            // TRANSIENT makes SQLite copy the text, so the binding does not depend on how long
            // these loop-local strings live.
            sqlite3_bind_text(option, 1, colour.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(option, 2, size.c_str(), -1, SQLITE_TRANSIENT);
            // The same formula as in options(), so both sides write the same stock in the same
            // round.
            sqlite3_bind_int64(option, 3, round % 7 + i);
            sqlite3_bind_int64(option, 4, c.save_variants[i]);
            sqlite3_step(option);
            sqlite3_reset(option);
        }
        sqlite3_stmt* record = bare.prepare(
            "INSERT INTO product_mutation_requests"
            " (store_id, request_id, operation, payload_hash, variant_id) VALUES (?, ?, ?, ?, ?)");
        sqlite3_bind_int64(record, 1, c.save_store);
        sqlite3_bind_text(record, 2, request.c_str(), -1, SQLITE_TRANSIENT);
        // String literals last as long as the program, so STATIC lets SQLite use them without a
        // copy.
        sqlite3_bind_text(record, 3, "save_product_catalog", -1, SQLITE_STATIC);
        sqlite3_bind_text(record, 4, "0000", -1, SQLITE_STATIC);
        // The table holds one variant id per request, and the first option stands for the whole
        // product.
        sqlite3_bind_int64(record, 5, c.save_variants[0]);
        sqlite3_step(record);
        sqlite3_reset(record);
        // Commits once per save, so the cost of one commit is spread over all 50 options.
        bare.exec("COMMIT");
    }
}

BENCHMARK(BM_ListRepository)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRepository)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBareSql)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    catalogue();  // built once, before anything is timed
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        // The names must equal the registered function names; the sizes in the labels are plain
        // text and have to follow the constants at the top.
        r.print_ratio("repository / bare SQL, list 10,000 variants", "BM_ListRepository",
                      "BM_ListBareSql");
        r.print_ratio("repository / bare SQL, save a 50-option product", "BM_SaveRepository",
                      "BM_SaveBareSql");
    });
}
