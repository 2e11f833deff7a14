/*
 * Wraps the libpq calls that open a session, run a statement and collect pipelined answers. A
 * connection is opened by a polling loop under a deadline and handed back only once its session
 * settings are in place. Statement results pass through one check, which turns a failure into an
 * exception carrying the server's primary message and SQLSTATE. Pipelined answers take another
 * route: they are gathered raw up to a sync, and a separate test then decides whether a closing
 * ROLLBACK worked.
 */
#include "app/database/postgres_wire.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "app/database/db.hpp"

namespace quilvane::database::postgres {
namespace {

// Takes the place of libpq's default processor, which prints server notices to stderr.
void ignore_notice(void*, const char*) {}

}  // namespace

// Accepts a null `result`, which libpq returns when it could not even build one. Message and
// SQLSTATE are copied into strings, since the fields belong to the result and go away with it.
[[noreturn]] void raise_statement_error(PGconn* conn, const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string sqlstate = state ? state : "";
    std::string message;
    if (primary && *primary) {
        // The server's own message wins; the connection state is consulted only when there is
        // none.
        message = primary;
    } else if (PQstatus(conn) != CONNECTION_OK) {
        message = "The PostgreSQL connection was lost.";
        if (sqlstate.empty()) sqlstate = "08006";
    } else {
        message = "The PostgreSQL statement failed.";
    }
    // A value too long for a btree index entry; SQLite stores it, so the caller gets a
    // refused input rather than the engine's text.
    if (sqlstate == "54000" && message.rfind("index row", 0) == 0) {
        throw InvalidValue("Value is too long to store.");
    }
    // Worked out before `sqlstate` is moved into the exception. A unique violation, 23505, counts
    // as a constraint failure; 08006 does not.
    const bool constraint = sqlstate.rfind("23", 0) == 0;
    throw DatabaseError(message, constraint, std::move(sqlstate));
}

// A null result counts as a fatal error. The result is still owned here when the exception is
// raised, so unwinding frees it.
Result run_checked(PGconn* conn, Result result) {
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        raise_statement_error(conn, result.get());
    }
    return result;
}

// PQexecParams accepts a single command per call, so `sql` cannot be a list separated by
// semicolons.
Result exec_simple(PGconn* conn, const char* sql) {
    return run_checked(conn,
                       Result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)));
}

PGconn* connect_until(const std::string& conninfo, long long timeout_seconds,
                      Clock::time_point deadline) {
    const std::string timeout = std::to_string(timeout_seconds);
    // Later keys override what the connection text says.
    const char* keys[] = {"dbname", "connect_timeout", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), timeout.c_str(), "UTF8", nullptr};
    // The final 1 makes libpq expand `dbname` as a whole connection string or URI.
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (!conn) return nullptr;
    // PQconnectPoll does not enforce connect_timeout itself, so the shorter of the two limits is
    // applied here.
    deadline = std::min(deadline, Clock::now() + std::chrono::seconds(timeout_seconds));
    // libpq asks that the first wait be for writing, before PQconnectPoll has been called at all.
    PostgresPollingStatusType poll_status = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && poll_status != PGRES_POLLING_OK &&
           poll_status != PGRES_POLLING_FAILED) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Fetched anew each round because libpq may switch sockets while connecting, for instance
        // when it tries the next host.
        const int fd = PQsocket(conn);
        if (left.count() <= 0 || fd < 0) break;
        pollfd p{fd, static_cast<short>(poll_status == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                 0};
        // Waits at most a second at a time. A timeout or an interrupted call leaves `poll_status`
        // as it was, and the loop measures the remaining time again.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) poll_status = PQconnectPoll(conn);
    }
    if (poll_status != PGRES_POLLING_OK || PQstatus(conn) != CONNECTION_OK) {
        // A failed connection object still has to be released with PQfinish.
        PQfinish(conn);
        return nullptr;
    }
    PQsetNoticeProcessor(conn, ignore_notice, nullptr);
    Result tz(PQexec(conn, "SET TIME ZONE 'UTC'"));
    if (!tz || PQresultStatus(tz.get()) != PGRES_COMMAND_OK) {
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

bool read_to_sync(PGconn* conn, std::vector<Result>& out, bool wait, bool* arrived) {
    if (arrived) *arrived = true;
    int idle_reads = 0;
    while (true) {
        // Without `wait`, PQgetResult is called only when it cannot block. On a lost connection
        // `*arrived` stays true, as waiting longer would bring nothing. Results already moved to
        // `out` remain there, so a later call can go on from that point.
        if (!wait && (PQconsumeInput(conn) == 0 || PQisBusy(conn))) {
            if (arrived) *arrived = PQstatus(conn) != CONNECTION_OK;
            return false;
        }
        Result r(PQgetResult(conn));
        if (!r) {
            // Each query's results end with one null; two in a row means nothing more comes.
            if (++idle_reads > 1 || PQstatus(conn) != CONNECTION_OK) return false;
            continue;
        }
        idle_reads = 0;
        if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) return true;
        out.push_back(std::move(r));
    }
}

// With `answered` the one result was read earlier, so anything in `answers` is unexpected and
// counts as failure. Otherwise exactly one successful command result is required; an empty list or
// an error result gives false.
bool rollback_succeeded(PGconn* conn, const std::vector<Result>& answers, bool answered) {
    if (PQstatus(conn) != CONNECTION_OK) return false;
    if (answered) return answers.empty();
    return answers.size() == 1 && PQresultStatus(answers[0].get()) == PGRES_COMMAND_OK;
}

}  // namespace quilvane::database::postgres
