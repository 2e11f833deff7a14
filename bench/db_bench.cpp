// The database core beside the bare libraries it wraps, each pair doing the same work:
//   read:   open a connection, read one row by key, close
//   write:  a two-statement write transaction on a kept connection
//   pg:     a pooled PostgreSQL acquire plus one statement, beside one raw libpq call
// The PostgreSQL pair runs only when QUILVANE_TEST_POSTGRES_URL is set. The bare SQLite
// side opens with the same settings as the core (foreign keys on, busy timeout), so the
// ratio shows the core's own cost.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "bench/ratio_reporter.hpp"
#include "tests/support/database_fixture.hpp"

namespace db = quilvane::database;

namespace {

std::string g_sqlite_file;
std::int64_t g_store_id = 0;
std::string g_postgres_url;

void check(int rc, sqlite3* handle) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw std::runtime_error(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    }
}

sqlite3* bare_open() {
    sqlite3* handle = nullptr;
    check(sqlite3_open_v2(g_sqlite_file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), handle);
    check(sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), handle);
    sqlite3_busy_timeout(handle, 5000);
    return handle;
}

void bare_exec(sqlite3* handle, const char* sql, std::int64_t id) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr), handle);
    if (id) sqlite3_bind_int64(stmt, 1, id);
    check(sqlite3_step(stmt), handle);
    sqlite3_finalize(stmt);
}

void core_sqlite_read(benchmark::State& state) {
    for (auto _ : state) {
        db::Connection c = db::get_connection();
        auto row = c->execute("SELECT id, name FROM stores WHERE id = ?", {g_store_id}).fetchone();
        benchmark::DoNotOptimize(row);
    }
}

void bare_sqlite_read(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* handle = bare_open();
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(handle, "SELECT id, name FROM stores WHERE id = ?", -1, &stmt,
                                 nullptr),
              handle);
        sqlite3_bind_int64(stmt, 1, g_store_id);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string name(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
            benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
            benchmark::DoNotOptimize(name);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
    }
}

constexpr const char* kStock = "UPDATE product_variants SET stock = stock + 1 WHERE id = ?";
constexpr const char* kTouch = "UPDATE stores SET active = 1 WHERE id = ?";

void core_sqlite_write(benchmark::State& state) {
    db::Connection c = db::get_connection();
    for (auto _ : state) {
        db::Transaction tx(*c);
        c->execute(kStock, {1});
        c->execute(kTouch, {g_store_id});
        tx.commit();
    }
}

void bare_sqlite_write(benchmark::State& state) {
    sqlite3* handle = bare_open();
    for (auto _ : state) {
        bare_exec(handle, "BEGIN IMMEDIATE", 0);
        bare_exec(handle, kStock, 1);
        bare_exec(handle, kTouch, g_store_id);
        bare_exec(handle, "COMMIT", 0);
    }
    sqlite3_close(handle);
}

void core_postgres_acquire(benchmark::State& state) {
    for (auto _ : state) {
        db::Connection c = db::get_connection();
        auto row = c->execute("SELECT id, name FROM stores WHERE id = ?", {1}).fetchone();
        benchmark::DoNotOptimize(row);
    }
}

void bare_postgres_statement(benchmark::State& state) {
    PGconn* conn = PQconnectdb(g_postgres_url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError("PostgreSQL is unreachable");
        PQfinish(conn);
        return;
    }
    const char* values[] = {"1"};
    for (auto _ : state) {
        PGresult* r = PQexecParams(conn, "SELECT id, name FROM stores WHERE id = $1::int8", 1,
                                   nullptr, values, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(PQntuples(r));
        PQclear(r);
    }
    PQfinish(conn);
}

void seed(db::DatabaseConnection& c) {
    g_store_id = db::insert_and_return_id(c, "INSERT INTO stores (name) VALUES (?)", {"Bench"});
    const auto product = db::insert_and_return_id(
        c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
        {g_store_id, "Tee", 450.0});
    c.execute("INSERT INTO product_variants (product_id, sku, stock) VALUES (?, ?, ?)",
              {product, "BENCH-1", 5});
    c.commit();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quilvane::testing::TempDir dir("quilvane-bench");
    g_sqlite_file = (dir.path() / "bench.db").string();

    quilvane::bench::RatioReporter reporter;
    {
        db::DatabaseConfig config;
        config.path = g_sqlite_file;
        db::ConfiguredDatabase scope(config);
        db::explicit_schema_migration([] { db::init_db(); });
        seed(*db::get_connection());
        benchmark::RegisterBenchmark("core_sqlite_read", core_sqlite_read);
        benchmark::RegisterBenchmark("bare_sqlite_read", bare_sqlite_read);
        benchmark::RegisterBenchmark("core_sqlite_write", core_sqlite_write);
        benchmark::RegisterBenchmark("bare_sqlite_write", bare_sqlite_write);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }

    std::optional<db::ConfiguredDatabase> postgres;
    if (const char* admin = std::getenv("QUILVANE_TEST_POSTGRES_URL"); admin && *admin) {
        g_postgres_url = quilvane::testing::postgres_test_url();
        quilvane::testing::reset_postgres_test_database();
        db::DatabaseConfig config;
        config.backend = "postgresql";
        config.url = g_postgres_url;
        postgres.emplace(config);
        seed(*db::get_connection());
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark("core_postgres_acquire", core_postgres_acquire);
        benchmark::RegisterBenchmark("bare_postgres_statement", bare_postgres_statement);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        std::printf("PostgreSQL pair skipped: QUILVANE_TEST_POSTGRES_URL is unset.\n");
    }
    postgres.reset();
    benchmark::Shutdown();

    reporter.print_ratio("core/bare sqlite read", "core_sqlite_read", "bare_sqlite_read");
    reporter.print_ratio("core/bare sqlite write", "core_sqlite_write", "bare_sqlite_write");
    reporter.print_ratio("core/bare postgres acquire+statement", "core_postgres_acquire",
                         "bare_postgres_statement");
    return 0;
}
