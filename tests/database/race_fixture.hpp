#pragma once
// Runs several callers of one operation at once and keeps what each one got.
// On PostgreSQL a race can be made certain: a gate holds a row lock that every
// caller needs, waits until all of them queue on it (so each has passed its
// first reads), then lets them go. On SQLite writers queue on the database's
// write lock by themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/database/db.hpp"

namespace quilvane::testing {

// What one racing caller got: its result, or the error it raised.
struct RaceOutcome {
    std::optional<Record> result;
    std::string error;  // what() of the error, empty on success
    std::string kind;   // kind_name() of a quilvane::Error
    bool unique_violation = false;
};

// A row lock that the racers queue on (PostgreSQL only; `lock_sql` is the
// test's own statement, ending in FOR UPDATE).
struct RaceGate {
    std::string_view lock_sql;
    database::Params params;
};

// Ends its read so that the next one sees fresh activity: the server keeps one
// snapshot of pg_stat_activity per transaction.
inline std::int64_t sessions_waiting_on_locks(database::DatabaseConnection& c) {
    const std::int64_t waiting =
        c.execute(
             "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
             "AND datname = current_database()")
            .fetchone()
            ->values()[0]
            .as_int();
    c.rollback();
    return waiting;
}

// Calls call(0) .. call(callers - 1) on as many threads, all released at once.
inline std::vector<RaceOutcome> race(int callers, const std::function<Record(int)>& call,
                                     const std::optional<RaceGate>& gate = std::nullopt) {
    // The gate's two connections are taken before the racers start, so that
    // racers that fill the pool cannot starve the gate while it watches them.
    database::Connection holder;
    database::Connection watcher;
    if (gate && database::get_database_backend() == "postgresql") {
        holder = database::get_connection();
        watcher = database::get_connection();
        holder->execute("BEGIN IMMEDIATE");
        holder->execute(gate->lock_sql, gate->params);
    }
    std::vector<RaceOutcome> outcomes(static_cast<std::size_t>(callers));
    std::latch start(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            RaceOutcome& out = outcomes[static_cast<std::size_t>(i)];
            start.arrive_and_wait();
            try {
                out.result = call(i);
            } catch (const database::DatabaseError& error) {
                out.error = error.what();
                out.kind = error.kind_name();
                out.unique_violation = error.unique_violation();
            } catch (const Error& error) {
                out.error = error.what();
                out.kind = error.kind_name();
            } catch (const std::exception& error) {
                out.error = error.what();
                out.kind = "std::exception";
            }
        });
    }
    if (holder) {
        // A bound only for racers that never queue: on a loaded machine two threads took
        // more than ten seconds to reach the gate.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sessions_waiting_on_locks(*watcher) < callers &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(sessions_waiting_on_locks(*watcher), callers)
            << "the racers never queued on the gate";
        watcher.reset();
        holder->rollback();
        holder.reset();
    }
    for (auto& thread : threads) thread.join();
    return outcomes;
}

}  // namespace quilvane::testing
