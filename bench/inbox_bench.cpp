// The unified inbox, AI usage recording and the platform store overview, each
// beside the bare SQLite work it stands on, with the ratios and targets printed
// after the runs. The inbox data set (a store of 100,000 conversations and one of
// 10,000, ten messages each) is built once per run in a temporary file by
// bench/inbox_dataset.hpp.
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
#include "bench/inbox_floor.hpp"
#include "bench/interleaved.hpp"

namespace {

namespace db = quilvane::database;
namespace inbox = quilvane::database::unified_inbox_repository;
using quilvane::bench::InboxDataset;

// The page size for both sides: the query's limit, the bare statement's LIMIT and the step of its
// offset. They have to move together, or the comparison of ids fails.
constexpr std::int64_t kPage = 250;

// Built on the first call and kept until the program ends. The benchmarks call it before their
// timed loop, so filling the file never counts towards a result.
InboxDataset& dataset() {
    static InboxDataset d(quilvane::bench::InboxShape{});
    return d;
}

// A row read bare: every column kept as text or integer, as a
// caller that keeps the rows would.
struct BareRow {
    std::vector<std::string> texts;
    std::vector<std::int64_t> numbers;
};

// Texts are copied at once, because SQLite's pointer is only good until the statement steps on or
// resets. A NULL column goes into neither vector, so a position there is not a column index: (7,
// NULL, 'a') gives numbers {7} and texts {"a"}.
BareRow read_row(sqlite3_stmt* stmt) {
    BareRow row;
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
            row.numbers.push_back(sqlite3_column_int64(stmt, c));
        } else if (const unsigned char* t = sqlite3_column_text(stmt, c)) {
            row.texts.emplace_back(reinterpret_cast<const char*>(t));
        }
    }
    return row;
}

// The pages measured, over each store: the first page, the first page of
// conversations needing attention, the third page, and the first page of a search.
enum Mode : std::int64_t { kAll, kAttention, kThirdPage, kSearch };

// kAll leaves everything but the limit at its default. The data set's display names run "Customer
// 0", "Customer 1" and so on, so the search text fits every number that starts with 1: 11,111 of
// 100,000 conversations and 1,111 of 10,000, enough to fill a page of 250 in either store.
inbox::InboxQuery query_of(std::int64_t mode) {
    inbox::InboxQuery q{.limit = kPage};
    if (mode == kAttention) q.attention_only = true;
    if (mode == kThirdPage) q.page = 3;
    if (mode == kSearch) q.search = "customer 1";
    return q;
}

void BM_InboxPageRepository(benchmark::State& state) {
    InboxDataset& d = dataset();
    const std::int64_t store = d.store(static_cast<std::size_t>(state.range(0)));
    const inbox::InboxQuery query = query_of(state.range(1));
    std::size_t rows = 0;
    for (auto _ : state) {
        quilvane::Record page = inbox::list_unified_inbox_rows(store, query);
        rows = page.size();
        benchmark::DoNotOptimize(page);
    }
    // Reports how many rows the last page held, since the time of a short page does not compare
    // with that of a full one.
    state.counters["rows"] = static_cast<double>(rows);
}

// The order must follow the placeholders of bare_inbox_page_sql: the store, one pattern for each
// of the five searched fields, then limit and offset. A search binds 8 values and the other modes
// 3. The third page skips 2 * 250 = 500 rows, which is what page 3 means in query_of.
db::Params bare_page_params(std::int64_t store, std::int64_t mode) {
    db::Params params{store};
    if (mode == kSearch) {
        for (int i = 0; i < 5; ++i) params.emplace_back("%customer 1%");
    }
    params.emplace_back(kPage);
    params.emplace_back(mode == kThirdPage ? 2 * kPage : 0);
    return params;
}

void BM_InboxPageBareSql(benchmark::State& state) {
    InboxDataset& d = dataset();
    const std::int64_t store = d.store(static_cast<std::size_t>(state.range(0)));
    const std::int64_t mode = state.range(1);
    const std::string sql =
        quilvane::bench::bare_inbox_page_sql(mode == kAttention, mode == kSearch);
    const db::Params params = bare_page_params(store, mode);
    quilvane::bench::BareSqlite bare(d.file());
    // The same rows out as the repository's page, or the floor measures something else.
    std::vector<std::int64_t> ids;
    bare.run(sql, params, [&](sqlite3_stmt* st) { ids.push_back(sqlite3_column_int64(st, 0)); });
    std::vector<std::int64_t> expected;
    for (const quilvane::Record& row : inbox::list_unified_inbox_rows(store, query_of(mode))) {
        expected.push_back(row["conversation_id"].get<std::int64_t>());
    }
    // The vectors are compared element by element, so the same rows in another order fail too.
    // Returning here skips the timed loop, and the run reports an error in place of a time.
    if (ids != expected) {
        state.SkipWithError("the bare page differs from the repository's");
        return;
    }
    for (auto _ : state) {
        // A new vector in each iteration makes the cost of keeping the rows part of the floor.
        // Reserving kPage is enough because the statement's LIMIT is the same number.
        std::vector<BareRow> rows;
        rows.reserve(kPage);
        bare.run(sql, params, [&](sqlite3_stmt* st) { rows.push_back(read_row(st)); });
        benchmark::DoNotOptimize(rows);
    }
}

// A page's two verdicts, each side timed in turn round by round: the page at 100,000
// conversations beside its bare statement, and beside the same page at 10,000. Runs
// measured minutes apart wandered with the machine's load; rounds share it.
struct PageVerdicts {
    quilvane::bench::Interleaved vs_bare, growth;
};

// Times nothing until the bare statement and the repository agree on the large store's page. The
// small store is read only through the repository, for the growth ratio, so the bare parameters
// are built for the large one alone.
PageVerdicts interleaved_page(std::int64_t mode, const std::string& label) {
    InboxDataset& d = dataset();
    const std::int64_t big = d.store(0);
    const std::int64_t small = d.store(1);
    const inbox::InboxQuery query = query_of(mode);
    const std::string sql =
        quilvane::bench::bare_inbox_page_sql(mode == kAttention, mode == kSearch);
    const db::Params params = bare_page_params(big, mode);
    quilvane::bench::BareSqlite bare(d.file());
    std::vector<std::int64_t> ids;
    bare.run(sql, params, [&](sqlite3_stmt* st) { ids.push_back(sqlite3_column_int64(st, 0)); });
    std::vector<std::int64_t> expected;
    for (const quilvane::Record& row : inbox::list_unified_inbox_rows(big, query)) {
        expected.push_back(row["conversation_id"].get<std::int64_t>());
    }
    // Two empty pages would compare equal and leave nothing worth timing, so an empty page is
    // refused as well. The empty verdicts are still returned, because main pairs verdicts with
    // targets by index.
    if (ids.empty() || ids != expected) {
        quilvane::bench::refuse(label, "the bare page differs from the repository's");
        return {};
    }
    // Makes the callable for one store. The id is captured by value because the parameter is gone
    // once page_of returns; query is a local of the enclosing function and outlives both
    // interleave calls.
    const auto page_of = [&](std::int64_t store) {
        return [&query, store] {
            quilvane::Record page = inbox::list_unified_inbox_rows(store, query);
            benchmark::DoNotOptimize(page);
        };
    };
    const quilvane::bench::Side floor{[&] {
        std::vector<BareRow> rows;
        rows.reserve(kPage);
        bare.run(sql, params, [&](sqlite3_stmt* st) { rows.push_back(read_row(st)); });
        benchmark::DoNotOptimize(rows);
    }};
    // An odd number of rounds leaves a single middle value for the median.
    constexpr int kRounds = 21;
    constexpr int kBatch = 3;
    // The order follows the fields of PageVerdicts: vs_bare, then growth. The large page is timed
    // afresh for each comparison, so both sides of a ratio come from the same rounds.
    return {quilvane::bench::interleave({page_of(big)}, floor, kRounds, kBatch),
            quilvane::bench::interleave({page_of(big)}, {page_of(small)}, kRounds, kBatch)};
}

void BM_RecordUsageRepository(benchmark::State& state) {
    InboxDataset& d = dataset();
    std::int64_t n = 0;
    // The same counts stand as literals in the bare insert: 1200 prompt tokens, 800 of them cache
    // hits, and 300 completion tokens make the total of 1500.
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

// The same insert in its own immediate transaction, on a kept connection with
// the statement prepared once.
void BM_RecordUsageBareSql(benchmark::State& state) {
    InboxDataset& d = dataset();
    // With a filter that selects only this benchmark, no repository call has run before it, so the
    // table is ensured here before the insert is prepared.
    db::ai_usage_repository::ensure_ai_usage_tables();
    quilvane::bench::BareSqlite bare(d.file());
    // The derived values are literals, so this side does no pricing: the 400 cache misses are 1200
    // - 800, and the billable cost is ten times the provider cost, 100000 basis points being a
    // factor of 10. Only the store and the request id are bound.
    const std::string insert =
        "INSERT INTO ai_usage_events (store_id, request_id, provider, model, pricing_tier,"
        " prompt_tokens, completion_tokens, total_tokens, cache_hit_tokens, cache_miss_tokens,"
        " provider_cost_usd_nanos, billable_cost_usd_nanos, markup_bps, pricing_snapshot_json,"
        " occurred_at) VALUES (?, ?, 'deepseek', 'deepseek-v4-flash', 'OFF_PEAK', 1200, 300,"
        " 1500, 800, 400, 291600, 2916000, 100000, '{}', '2026-09-08T12:00:00Z')"
        " ON CONFLICT (store_id, provider, request_id) DO NOTHING";
    std::int64_t n = 0;
    for (auto _ : state) {
        // IMMEDIATE takes the write lock here and not at the insert. Each record commits on its
        // own, so the time per iteration includes a commit.
        bare.exec("BEGIN IMMEDIATE");
        bare.run(insert, {d.store(), "bare-" + std::to_string(++n)});
        bare.exec("COMMIT");
    }
}

// The platform overview reads every store: the data set holds 100; the
// overview benchmark adds stores up to 1,000 on first use.
void ensure_thousand_stores() {
    // A static initialiser runs the lambda once, however often the benchmark functions are called.
    // The data set has to exist first: get_connection takes no path and relies on the
    // configuration the data set holds. If 2 stores exist, for example, the loop adds 998, named
    // Extra 2 to Extra 999.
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
    // Usage is summed per store before the join, so each store gives one row. The LEFT JOINs keep
    // stores with no usage or billing settings, and COALESCE turns their missing sums into 0.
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
    // Read apart from the usage because a store can have several active owners: joined into the
    // statement above, two owners would give that store two rows.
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
        bare.run(s.sql, s.params, [&](sqlite3_stmt* stmt) { out.push_back(read_row(stmt)); });
        return out;
    };
    // The three results stay separate and are not merged into one row per store, so the floor
    // holds only the cost of reading and keeping rows.
    for (auto _ : state) {
        auto a = rows(usage);
        auto b = rows(owners);
        auto f = rows(flags);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(f);
    }
}

// Registers 2 stores by 4 modes, 8 runs for each side. The argument order is fixed: the benchmarks
// read the store index from range(0) and the mode from range(1), and main builds its names in the
// same order.
void inbox_pages(benchmark::internal::Benchmark* b) {
    for (std::int64_t store : {0, 1}) {
        for (std::int64_t mode : {kAll, kAttention, kThirdPage, kSearch}) b->Args({store, mode});
    }
}

// Both sides warm up first: the file was just written.
BENCHMARK(BM_InboxPageRepository)
    ->Apply(inbox_pages)
    ->MinWarmUpTime(0.2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxPageBareSql)
    ->Apply(inbox_pages)
    ->MinWarmUpTime(0.2)
    ->Unit(benchmark::kMillisecond);
// Benchmarks run in the order they are registered. The two usage benchmarks add rows to
// ai_usage_events, which both platform benchmarks then sum, so those two belong after them and
// next to each other.
BENCHMARK(BM_RecordUsageRepository)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordUsageBareSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlatformStoresRepository)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformStoresBareSql)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Only these pages are judged against a target; search appears below as a plain ratio.
    const std::pair<const char*, Mode> targets[] = {
        {"all", kAll}, {"attention", kAttention}, {"page 3", kThirdPage}};
    // Filled before run_benchmarks, so the rounds read the file before the usage rows and the
    // extra stores are added to it.
    std::vector<PageVerdicts> verdicts;
    for (const auto& [name, mode] : targets) {
        verdicts.push_back(
            interleaved_page(mode, std::string("inbox ") + name + " at 100k / bare"));
    }
    return quilvane::bench::run_benchmarks(argc, argv, [&](const auto& r) {
        // Store 0 holds 100,000 conversations, store 1 10,000.
        const auto repo = [](int store, Mode mode) {
            // Must equal the name the library gives the run: function, arguments, then the warm-up
            // time with three decimals. The third page of the large store is
            // "BM_InboxPageRepository/0/2/min_warmup_time:0.200". Changing MinWarmUpTime or the
            // values of Mode means changing these strings as well.
            return "BM_InboxPageRepository/" + std::to_string(store) + "/" + std::to_string(mode) +
                   "/min_warmup_time:0.200";
        };
        const auto bare = [](int store, Mode mode) {
            return "BM_InboxPageBareSql/" + std::to_string(store) + "/" + std::to_string(mode) +
                   "/min_warmup_time:0.200";
        };
        // The separate runs' ratios for the report; the verdicts are the rounds' medians.
        const std::pair<const char*, Mode> pages[] = {
            {"all", kAll}, {"attention", kAttention}, {"page 3", kThirdPage}, {"search", kSearch}};
        for (const auto& [name, mode] : pages) {
            const std::string label = std::string("inbox ") + name;
            const std::string vs_bare = label + " at 100k / bare";
            const std::string growth = label + " at 100k / at 10k";
            r.print_ratio(vs_bare.c_str(), repo(0, mode), bare(0, mode));
            r.print_ratio(growth.c_str(), repo(0, mode), repo(1, mode));
        }
        // verdicts[i] belongs to targets[i], since the loop above added one entry per target in
        // the same order.
        for (std::size_t i = 0; i < std::size(targets); ++i) {
            const std::string label = std::string("inbox ") + targets[i].first;
            quilvane::bench::print_interleaved_target((label + " at 100k / bare").c_str(),
                                                      verdicts[i].vs_bare, 1.5);
            // The large store has ten times the conversations, so a page whose cost grew in step
            // with the store would come out near 10, far over 1.3.
            quilvane::bench::print_interleaved_target((label + " at 100k / at 10k").c_str(),
                                                      verdicts[i].growth, 1.3);
        }
        r.print_ratio("record usage", "BM_RecordUsageRepository", "BM_RecordUsageBareSql");
        r.print_target("platform stores", "BM_PlatformStoresRepository", "BM_PlatformStoresBareSql",
                       1.5);
    });
}
