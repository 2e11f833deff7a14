#pragma once
// What every benchmark here shares: the bare SQLite floor that the best hand-written
// code would be (one kept connection, statements prepared once, the same rows out),
// the verdict line a script reads, and main().
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database/value.hpp"
#include "bench/ratio_reporter.hpp"

namespace quilvane::bench {

// A kept read-write connection with a cache of prepared statements, as a program
// written straight against SQLite would hold them. Not safe across threads.
class BareSqlite {
  public:
    explicit BareSqlite(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + file.string());
        }
        sqlite3_busy_timeout(handle_, 5000);
        sqlite3_exec(handle_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    ~BareSqlite() {
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close_v2(handle_);
    }
    BareSqlite(const BareSqlite&) = delete;
    BareSqlite& operator=(const BareSqlite&) = delete;

    sqlite3* handle() const noexcept { return handle_; }

    // The statement for `sql`, prepared on first use, reset and unbound for the next.
    sqlite3_stmt* prepare(const std::string& sql) {
        auto it = statements_.find(sql);
        if (it != statements_.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(handle_));
        }
        statements_.emplace(sql, stmt);
        return stmt;
    }

    // Binds `params` to the cached statement of `sql` and calls `row` for each row.
    void run(const std::string& sql, const database::Params& params,
             const std::function<void(sqlite3_stmt*)>& row = {}) {
        sqlite3_stmt* stmt = prepare(sql);
        int i = 1;
        for (const database::Value& v : params) bind(stmt, i++, v);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (row) row(stmt);
        }
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(handle_));
        sqlite3_reset(stmt);
    }

    void exec(const char* sql) {
        if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(handle_));
        }
    }

  private:
    static void bind(sqlite3_stmt* stmt, int i, const database::Value& v) {
        using T = database::Value::Type;
        switch (v.type()) {
            case T::Null:
                sqlite3_bind_null(stmt, i);
                break;
            case T::Integer:
                sqlite3_bind_int64(stmt, i, v.as_int());
                break;
            case T::Real:
                sqlite3_bind_double(stmt, i, v.as_double());
                break;
            case T::Text:
            case T::Blob: {
                const std::string text = v.as_text();
                sqlite3_bind_text(stmt, i, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
                break;
            }
        }
    }

    sqlite3* handle_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// A column as text ("" for NULL), as a caller that keeps the row would copy it.
inline std::string column_text(sqlite3_stmt* stmt, int column) {
    const unsigned char* t = sqlite3_column_text(stmt, column);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string();
}

// The benchmarks that refused to time, with why; printed after the verdicts.
inline std::map<std::string, std::string>& refusals() {
    static std::map<std::string, std::string> why;
    return why;
}

// Skips the benchmark of `state` and remembers why, for the line "NAME MISSED: why".
inline void refuse(benchmark::State& state, const std::string& name, const std::string& why) {
    refusals()[name] = why;
    state.SkipWithError(why.c_str());
}

// Runs the benchmarks the command line selects through a RatioReporter, then
// `verdicts` (which prints the ratio and target lines), and returns 0.
inline int run_benchmarks(int argc, char** argv,
                          const std::function<void(const RatioReporter&)>& verdicts) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (verdicts) verdicts(reporter);
    for (const auto& [name, why] : refusals()) refuse(name, why);
    benchmark::Shutdown();
    return 0;
}

}  // namespace quilvane::bench
