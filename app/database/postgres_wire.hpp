#pragma once
// The libpq session steps that the pool and the adapter share: results owned by
// RAII, failures turned into DatabaseError without the connection text, opening a
// connection by a deadline, and reading a pipeline's answers. Internal to
// app/database; a PGconn is used by one thread at a time.
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quilvane::database::postgres {

using Clock = std::chrono::steady_clock;

struct ResultDeleter {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Raises DatabaseError for a failed result: the server's primary message only,
// constraint violations flagged by SQLSTATE class 23.
[[noreturn]] void raise_statement_error(PGconn* conn, const PGresult* result);
// The result when it succeeded; otherwise raises as raise_statement_error.
Result run_checked(PGconn* conn, Result result);
// One statement without parameters, checked.
Result exec_simple(PGconn* conn, const char* sql);

// Opens one connection without blocking past `deadline` (nor past the connect timeout),
// in UTF-8 and UTC. Returns null on any failure; the caller names the failure.
PGconn* connect_until(const std::string& conninfo, long long timeout_seconds,
                      Clock::time_point deadline);

// Reads the answers of a pipeline up to its next sync into `out`; false when the
// connection ends first. Without `wait` it reads only what has arrived and returns
// false, with `*arrived` cleared, once it would have to wait.
bool read_to_sync(PGconn* conn, std::vector<Result>& out, bool wait = true,
                  bool* arrived = nullptr);

// Whether the answers of a closing ROLLBACK ended the transaction: its one result
// succeeded (none in `answers` when `answered` says it was read before).
bool rollback_succeeded(PGconn* conn, const std::vector<Result>& answers, bool answered);

}  // namespace quilvane::database::postgres
