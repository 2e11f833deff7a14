// The unified inbox, AI usage recording and the platform store overview, each
// beside the bare SQLite work it stands on, with the ratio printed after the
// runs. The inbox data set (100,000 conversations with 1,000,000 messages) is
// built once per run in a temporary file by bench/inbox_dataset.hpp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/billing/deepseek_pricing.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/platform_admin_repository.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "bench/bench_support.hpp"
#include "bench/inbox_dataset.hpp"
#include "bench/ratio_reporter.hpp"

namespace {

namespace db = quilvane::database;
namespace inbox = quilvane::database::unified_inbox_repository;
using quilvane::bench::InboxDataset;

constexpr std::int64_t kPage = 250;

InboxDataset& dataset() {
    static InboxDataset d(quilvane::bench::InboxShape{});
    return d;
}

// Runs a statement bare and keeps every column as text or integer, as a
// caller that reads the rows would.
struct BareRow {
    std::vector<std::string> texts;
    std::vector<std::int64_t> numbers;
};

std::vector<BareRow> run_bare(sqlite3* h, const inbox::Statement& s) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(h, s.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    int i = 1;
    for (const db::Value& v : s.params) {
        if (v.type() == db::Value::Type::Integer) {
            sqlite3_bind_int64(stmt, i++, v.as_int());
        } else {
            sqlite3_bind_text(stmt, i++, v.as_text().c_str(), -1, SQLITE_TRANSIENT);
        }
    }
    std::vector<BareRow> rows;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        BareRow row;
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
                row.numbers.push_back(sqlite3_column_int64(stmt, c));
            } else if (const unsigned char* t = sqlite3_column_text(stmt, c)) {
                row.texts.emplace_back(reinterpret_cast<const char*>(t));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

sqlite3* open_bare(const std::filesystem::path& file) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(h, 5000);
    sqlite3_exec(h, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    return h;
}

void BM_InboxPageRepository(benchmark::State& state) {
    InboxDataset& d = dataset();
    const inbox::InboxQuery query{.attention_only = state.range(0) != 0, .limit = kPage};
    std::size_t rows = 0;
    for (auto _ : state) {
        quilvane::Record page = inbox::list_unified_inbox_rows(d.store(), query);
        rows = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_InboxPageBareSql(benchmark::State& state) {
    InboxDataset& d = dataset();
    const inbox::Statement s = inbox::inbox_page_statement(
        d.store(), {.attention_only = state.range(0) != 0, .limit = kPage});
    // One connection kept open, as the repository keeps its thread's.
    sqlite3* h = open_bare(d.file());
    for (auto _ : state) {
        std::vector<BareRow> rows = run_bare(h, s);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_close_v2(h);
}

void BM_RecordUsageRepository(benchmark::State& state) {
    InboxDataset& d = dataset();
    std::int64_t n = 0;
    const quilvane::Json usage = {{"prompt_tokens", 1200},
                                  {"cache_hit_tokens", 800},
                                  {"completion_tokens", 300},
                                  {"total_tokens", 1500}};
    for (auto _ : state) {
        const bool stored = db::ai_usage_repository::record_ai_usage(
            d.store(), "repo-" + std::to_string(++n), usage);
        benchmark::DoNotOptimize(stored);
    }
}

void BM_RecordUsageBareSql(benchmark::State& state) {
    InboxDataset& d = dataset();
    db::ai_usage_repository::ensure_ai_usage_tables();
    std::int64_t n = 0;
    for (auto _ : state) {
        sqlite3* h = open_bare(d.file());
        sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(
            h,
            "INSERT INTO ai_usage_events (store_id, request_id, provider, model, pricing_tier,"
            " prompt_tokens, completion_tokens, total_tokens, cache_hit_tokens, cache_miss_tokens,"
            " provider_cost_usd_nanos, billable_cost_usd_nanos, markup_bps, pricing_snapshot_json,"
            " occurred_at) VALUES (?, ?, 'deepseek', 'deepseek-v4-flash', 'OFF_PEAK', 1200, 300,"
            " 1500, 800, 400, 291600, 2916000, 100000, '{}', '2026-09-08T12:00:00Z')"
            " ON CONFLICT (store_id, provider, request_id) DO NOTHING",
            -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, d.store());
        const std::string id = "bare-" + std::to_string(++n);
        sqlite3_bind_text(stmt, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(h);
    }
}

// The platform overview reads every store: the data set holds 100; the
// overview benchmark adds stores up to 1,000 on first use.
void ensure_thousand_stores() {
    static const bool done = [] {
        db::Connection c = db::get_connection();
        db::Transaction tx(*c);
        const std::int64_t have =
            c->execute("SELECT COUNT(*) FROM stores").fetchone()->values()[0].as_int();
        for (std::int64_t i = have; i < 1000; ++i) {
            c->execute("INSERT INTO stores (name) VALUES (?)", {"Extra " + std::to_string(i)});
        }
        tx.commit();
        return true;
    }();
    (void)done;
}

void BM_PlatformStoresRepository(benchmark::State& state) {
    dataset();
    ensure_thousand_stores();
    for (auto _ : state) {
        quilvane::Record rows = db::platform_admin_repository::list_platform_stores();
        benchmark::DoNotOptimize(rows);
    }
}

void BM_PlatformStoresBareSql(benchmark::State& state) {
    InboxDataset& d = dataset();
    ensure_thousand_stores();
    const inbox::Statement usage{R"sql(
        SELECT s.id, s.name, s.currency, COALESCE(b.display_currency, 'USD'),
               COALESCE(u.total_tokens, 0), COALESCE(u.provider_cost_usd_nanos, 0),
               COALESCE(u.billable_cost_usd_nanos, 0), COALESCE(u.request_count, 0),
               u.last_usage_at
        FROM stores s
        LEFT JOIN (SELECT store_id, SUM(total_tokens) AS total_tokens,
                          SUM(provider_cost_usd_nanos) AS provider_cost_usd_nanos,
                          SUM(billable_cost_usd_nanos) AS billable_cost_usd_nanos,
                          COUNT(*) AS request_count, MAX(occurred_at) AS last_usage_at
                   FROM ai_usage_events GROUP BY store_id) u ON u.store_id = s.id
        LEFT JOIN store_billing_settings b ON b.store_id = s.id
        ORDER BY COALESCE(u.billable_cost_usd_nanos, 0) DESC, s.id ASC)sql",
                                 {}};
    const inbox::Statement owners{
        "SELECT sm.store_id, m.email FROM store_memberships sm JOIN merchants m ON m.id ="
        " sm.merchant_id WHERE sm.active = 1 AND m.active = 1 AND sm.role = 'OWNER'"
        " ORDER BY sm.store_id, m.email",
        {}};
    const inbox::Statement flags{"SELECT id, active FROM stores", {}};
    // A kept connection with the three statements prepared, as the repository
    // reuses its thread's idle connection.
    quilvane::bench::BareSqlite bare(d.file());
    const auto rows = [&](const inbox::Statement& s) {
        std::vector<BareRow> out;
        bare.run(s.sql, s.params, [&](sqlite3_stmt* stmt) {
            BareRow row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
                    row.numbers.push_back(sqlite3_column_int64(stmt, c));
                } else if (const unsigned char* t = sqlite3_column_text(stmt, c)) {
                    row.texts.emplace_back(reinterpret_cast<const char*>(t));
                }
            }
            out.push_back(std::move(row));
        });
        return out;
    };
    for (auto _ : state) {
        auto a = rows(usage);
        auto b = rows(owners);
        auto f = rows(flags);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(f);
    }
}

BENCHMARK(BM_InboxPageRepository)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxPageBareSql)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordUsageRepository)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordUsageBareSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlatformStoresRepository)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformStoresBareSql)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quilvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("inbox page", "BM_InboxPageRepository/0", "BM_InboxPageBareSql/0");
    reporter.print_ratio("inbox attention page", "BM_InboxPageRepository/1",
                         "BM_InboxPageBareSql/1");
    reporter.print_ratio("record usage", "BM_RecordUsageRepository", "BM_RecordUsageBareSql");
    reporter.print_target("platform stores", "BM_PlatformStoresRepository",
                          "BM_PlatformStoresBareSql", 1.5);
    benchmark::Shutdown();
    return 0;
}
