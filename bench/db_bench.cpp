// The database core beside the bare libraries it wraps, each pair doing the same work:
//   read:   take a connection, read one row by key (the core reuses its thread's idle
//           connection; the floor keeps one open with the statement prepared)
//   write:  a two-statement write transaction on a kept connection
//   pg:     a pooled PostgreSQL acquire plus one statement, whose transaction the core
//           ends with a ROLLBACK it does not wait for, beside the raw libpq statement in
//           its transaction on a kept connection (one round trip, as the core's)
// The PostgreSQL pair needs a server: QUILVANE_TEST_POSTGRES_URL, as scripts/with-peers
// (and scripts/bench) set it. Without one its target is refused, not taken as met.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "tests/support/database_fixture.hpp"

namespace db = quilvane::database;
using quilvane::bench::BareSqlite;
using quilvane::bench::column_text;

namespace {

constexpr const char* kRead = "SELECT id, name FROM stores WHERE id = ?";
constexpr const char* kStock = "UPDATE product_variants SET stock = stock + 1 WHERE id = ?";
constexpr const char* kTouch = "UPDATE stores SET active = 1 WHERE id = ?";

std::int64_t seed(db::DatabaseConnection& c) {
    const auto store =
        db::insert_and_return_id(c, "INSERT INTO stores (name) VALUES (?)", {"Bench"});
    const auto product = db::insert_and_return_id(
        c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
        {store, "Tee", 450.0});
    c.execute("INSERT INTO product_variants (product_id, sku, stock) VALUES (?, ?, ?)",
              {product, "BENCH-1", 5});
    c.commit();
    return store;
}

// The SQLite file, made and seeded once.
struct SqliteFile {
    quilvane::testing::TempDir dir{"quilvane-bench"};
    std::filesystem::path file = dir.path() / "bench.db";
    std::int64_t store = 0;

    db::DatabaseConfig config() const {
        db::DatabaseConfig c;
        c.path = file.string();
        return c;
    }
    SqliteFile() {
        db::ConfiguredDatabase scope(config());
        db::explicit_schema_migration([] { db::init_db(); });
        store = seed(*db::get_connection());
    }
};

SqliteFile& sqlite_file() {
    static SqliteFile f;
    return f;
}

void core_sqlite_read(benchmark::State& state) {
    SqliteFile& f = sqlite_file();
    db::ConfiguredDatabase scope(f.config());
    for (auto _ : state) {
        db::Connection c = db::get_connection();
        auto row = c->execute(kRead, {f.store}).fetchone();
        benchmark::DoNotOptimize(row);
    }
}

void bare_sqlite_read(benchmark::State& state) {
    SqliteFile& f = sqlite_file();
    BareSqlite bare(f.file);
    for (auto _ : state) {
        std::int64_t id = 0;
        std::string name;
        bare.run(kRead, {f.store}, [&](sqlite3_stmt* s) {
            id = sqlite3_column_int64(s, 0);
            name = column_text(s, 1);
        });
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(name);
    }
}

void core_sqlite_write(benchmark::State& state) {
    SqliteFile& f = sqlite_file();
    db::ConfiguredDatabase scope(f.config());
    db::Connection c = db::get_connection();
    for (auto _ : state) {
        db::Transaction tx(*c);
        c->execute(kStock, {1});
        c->execute(kTouch, {f.store});
        tx.commit();
    }
}

void bare_sqlite_write(benchmark::State& state) {
    SqliteFile& f = sqlite_file();
    BareSqlite bare(f.file);
    for (auto _ : state) {
        bare.run("BEGIN IMMEDIATE", {});
        bare.run(kStock, {1});
        bare.run(kTouch, {f.store});
        bare.run("COMMIT", {});
    }
}

// The test server's database, emptied and seeded once; empty when there is none.
const std::string& postgres_url() {
    static const std::string url = [] {
        const char* admin = std::getenv("QUILVANE_TEST_POSTGRES_URL");
        if (!admin || !*admin) return std::string();
        std::string u = quilvane::testing::postgres_test_url();
        quilvane::testing::reset_postgres_test_database();
        db::DatabaseConfig config;
        config.backend = "postgresql";
        config.url = u;
        db::ConfiguredDatabase scope(config);
        seed(*db::get_connection());
        return u;
    }();
    return url;
}

void core_postgres_acquire(benchmark::State& state) {
    if (postgres_url().empty()) {
        state.SkipWithError("QUILVANE_TEST_POSTGRES_URL is unset");
        return;
    }
    db::DatabaseConfig config;
    config.backend = "postgresql";
    config.url = postgres_url();
    db::ConfiguredDatabase scope(config);
    for (auto _ : state) {
        db::Connection c = db::get_connection();
        auto row = c->execute(kRead, {1}).fetchone();
        benchmark::DoNotOptimize(row);
    }
}

// The raw forms of the same read on a kept connection, each with its row read out:
//   transaction: BEGIN, the statement and ROLLBACK sent together and read back, the
//                core's commands in the one round trip that code knowing its one
//                statement would use (the floor)
//   autocommit:  the statement alone, which the server wraps in its own transaction
//   prepared:    the same, named once on the server so that each run skips the parse
enum class RawForm { Transaction, Autocommit, Prepared };

void bare_postgres(benchmark::State& state, RawForm form) {
    if (postgres_url().empty()) {
        state.SkipWithError("QUILVANE_TEST_POSTGRES_URL is unset");
        return;
    }
    PGconn* conn = PQconnectdb(postgres_url().c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError("PostgreSQL is unreachable");
        PQfinish(conn);
        return;
    }
    constexpr const char* sql = "SELECT id, name FROM stores WHERE id = $1::int8";
    if (form == RawForm::Prepared) PQclear(PQprepare(conn, "read", sql, 0, nullptr));
    if (form == RawForm::Transaction) PQenterPipelineMode(conn);
    const char* values[] = {"1"};
    const auto read_row = [&](PGresult* r) {
        if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
            state.SkipWithError(PQerrorMessage(conn));
            return false;
        }
        std::int64_t id = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
        std::string name(PQgetvalue(r, 0, 1), static_cast<std::size_t>(PQgetlength(r, 0, 1)));
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(name);
        return true;
    };
    for (auto _ : state) {
        if (form != RawForm::Transaction) {
            PGresult* r = form == RawForm::Prepared
                              ? PQexecPrepared(conn, "read", 1, values, nullptr, nullptr, 0)
                              : PQexecParams(conn, sql, 1, nullptr, values, nullptr, nullptr, 0);
            const bool ok = read_row(r);
            PQclear(r);
            if (!ok) break;
            continue;
        }
        PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQsendQueryParams(conn, sql, 1, nullptr, values, nullptr, nullptr, 0);
        PQsendQueryParams(conn, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQpipelineSync(conn);
        // BEGIN, the statement, ROLLBACK: each answer then its null; then the sync.
        bool ok = true;
        for (int query = 0; query < 3; ++query) {
            while (PGresult* r = PQgetResult(conn)) {
                if (query == 1) ok = read_row(r) && ok;
                PQclear(r);
            }
        }
        PQclear(PQgetResult(conn));
        if (!ok) break;
    }
    PQfinish(conn);
}

void bare_postgres_transaction(benchmark::State& state) {
    bare_postgres(state, RawForm::Transaction);
}
void bare_postgres_autocommit(benchmark::State& state) {
    bare_postgres(state, RawForm::Autocommit);
}
void bare_postgres_prepared(benchmark::State& state) { bare_postgres(state, RawForm::Prepared); }

BENCHMARK(core_sqlite_read);
BENCHMARK(bare_sqlite_read);
BENCHMARK(core_sqlite_write);
BENCHMARK(bare_sqlite_write);
BENCHMARK(core_postgres_acquire);
BENCHMARK(bare_postgres_transaction);
BENCHMARK(bare_postgres_autocommit);
BENCHMARK(bare_postgres_prepared);

}  // namespace

int main(int argc, char** argv) {
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        r.print_ratio("core/bare sqlite read", "core_sqlite_read", "bare_sqlite_read");
        r.print_ratio("core/bare sqlite write", "core_sqlite_write", "bare_sqlite_write");
        r.print_ratio("core/autocommit postgres acquire+statement", "core_postgres_acquire",
                      "bare_postgres_autocommit");
        r.print_ratio("core/prepared postgres acquire+statement", "core_postgres_acquire",
                      "bare_postgres_prepared");
        if (postgres_url().empty()) {
            quilvane::bench::refuse("postgres acquire plus one statement",
                                    "QUILVANE_TEST_POSTGRES_URL is unset (run it under "
                                    "scripts/with-peers or scripts/bench)");
        } else {
            r.print_target("postgres acquire plus one statement", "core_postgres_acquire",
                           "bare_postgres_transaction", 1.3);
        }
    });
}
