#include "app/database/postgres_backend.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "app/database/pinned_connection.hpp"

namespace quilvane::database {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPoolInvalid = "Database pool configuration is invalid.";
constexpr const char* kTimeoutInvalid = "Database connection timeout is invalid.";
constexpr const char* kIncomplete = "PostgreSQL configuration is incomplete.";
constexpr const char* kPoolFailed = "PostgreSQL connection pool could not be initialized.";
constexpr const char* kPooledUnavailable = "PostgreSQL connection is unavailable.";
constexpr const char* kDirectInvalid = "Database connection configuration is invalid.";
constexpr const char* kDirectUnavailable = "Database connection is unavailable.";
constexpr const char* kUnsupported =
    "The configured database backend is not supported by this build.";
constexpr const char* kNoScripts =
    "Runtime schema scripts are SQLite-only; use versioned migrations.";

std::atomic<long long> g_wait_ms{10'000};

Clock::time_point wait_deadline() {
    return Clock::now() + std::chrono::milliseconds(g_wait_ms.load());
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

struct ResultDeleter {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

void ignore_notice(void*, const char*) {}

// Turns a failed result into DatabaseError: the server's primary message only (never
// the connection text), constraint violations flagged by SQLSTATE class 23.
[[noreturn]] void raise_statement_error(PGconn* conn, const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string sqlstate = state ? state : "";
    std::string message;
    if (primary && *primary) {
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
    const bool constraint = sqlstate.rfind("23", 0) == 0;
    throw DatabaseError(message, constraint, std::move(sqlstate));
}

Result run_checked(PGconn* conn, Result result) {
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        raise_statement_error(conn, result.get());
    }
    return result;
}

Result exec_simple(PGconn* conn, const char* sql) {
    return run_checked(conn,
                       Result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)));
}

std::string format_double(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, end);
}

// Parameters as libpq wants them: text with explicit types, blobs in binary form,
// NULL untyped so that the server infers its type from the context.
class BoundParams {
  public:
    explicit BoundParams(const Params& params) {
        // libpq reads text parameters up to the first NUL; refuse rather than cut.
        refuse_nul_text(params);
        const std::size_t n = params.size();
        storage_.resize(n);
        values_.resize(n);
        lengths_.resize(n);
        formats_.resize(n);
        types_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const Value& v = params[k];
            switch (v.type()) {
                case Value::Type::Null:
                    values_[k] = nullptr;
                    types_[k] = 0;
                    continue;
                case Value::Type::Integer:
                    storage_[k] = std::to_string(std::get<std::int64_t>(v.storage()));
                    types_[k] = 20;  // int8
                    break;
                case Value::Type::Real:
                    storage_[k] = format_double(std::get<double>(v.storage()));
                    types_[k] = 701;  // float8
                    break;
                case Value::Type::Text:
                    storage_[k] = std::get<std::string>(v.storage());
                    types_[k] = 25;  // text
                    break;
                case Value::Type::Blob:
                    storage_[k] = std::get<Blob>(v.storage()).bytes;
                    types_[k] = 17;  // bytea
                    formats_[k] = 1;
                    break;
            }
            values_[k] = storage_[k].data();
            lengths_[k] = static_cast<int>(storage_[k].size());
        }
    }
    int count() const { return static_cast<int>(values_.size()); }
    const Oid* types() const { return types_.data(); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

  private:
    std::vector<std::string> storage_;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
    std::vector<Oid> types_;
};

Value read_value(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return Value();
    const char* text = PQgetvalue(r, row, col);
    const int length = PQgetlength(r, row, col);
    switch (PQftype(r, col)) {
        case 20:    // int8
        case 21:    // int2
        case 23:    // int4
        case 26: {  // oid
            std::int64_t n = 0;
            std::from_chars(text, text + length, n);
            return Value(static_cast<long long>(n));
        }
        case 700:     // float4
        case 701:     // float8
        case 1700: {  // numeric
            double d = 0;
            std::from_chars(text, text + length, d);
            return Value(d);
        }
        case 16:  // bool
            return Value(text[0] == 't');
        case 17: {  // bytea, hex text form
            std::size_t size = 0;
            unsigned char* bytes =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
            if (!bytes) throw DatabaseError("A binary value could not be decoded.", false);
            Blob blob{std::string(reinterpret_cast<char*>(bytes), size)};
            PQfreemem(bytes);
            return Value(std::move(blob));
        }
        default:
            return Value(std::string(text, static_cast<std::size_t>(length)));
    }
}

std::vector<Row> read_rows(const PGresult* r) {
    const int fields = PQnfields(r);
    const int tuples = PQntuples(r);
    std::vector<Row> rows;
    if (fields == 0) return rows;
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(fields));
    for (int c = 0; c < fields; ++c) names->emplace_back(PQfname(r, c));
    Row::Columns columns = std::move(names);
    rows.reserve(static_cast<std::size_t>(tuples));
    for (int t = 0; t < tuples; ++t) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(fields));
        for (int c = 0; c < fields; ++c) values.push_back(read_value(r, t, c));
        rows.emplace_back(columns, std::move(values));
    }
    return rows;
}

std::int64_t affected_rows(const PGresult* r) {
    const char* n = PQcmdTuples(const_cast<PGresult*>(r));
    if (!n || !*n) return -1;
    std::int64_t count = -1;
    std::from_chars(n, n + std::strlen(n), count);
    return count;
}

// Opens one connection without blocking past `deadline` (nor past the connect timeout),
// in UTF-8 and UTC. Returns null on any failure; the caller names the failure.
PGconn* connect_until(const std::string& conninfo, long long timeout_seconds,
                      Clock::time_point deadline) {
    const std::string timeout = std::to_string(timeout_seconds);
    // Later keys override what the connection text says.
    const char* keys[] = {"dbname", "connect_timeout", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), timeout.c_str(), "UTF8", nullptr};
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (!conn) return nullptr;
    deadline = std::min(deadline, Clock::now() + std::chrono::seconds(timeout_seconds));
    PostgresPollingStatusType poll_status = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && poll_status != PGRES_POLLING_OK &&
           poll_status != PGRES_POLLING_FAILED) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int fd = PQsocket(conn);
        if (left.count() <= 0 || fd < 0) break;
        pollfd p{fd, static_cast<short>(poll_status == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) poll_status = PQconnectPoll(conn);
    }
    if (poll_status != PGRES_POLLING_OK || PQstatus(conn) != CONNECTION_OK) {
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

// Reads the answers of a pipeline up to its next sync into `out`; false when the
// connection ends first. Without `wait` it reads only what has arrived and returns
// false, with `*arrived` cleared, once it would have to wait.
bool read_to_sync(PGconn* conn, std::vector<Result>& out, bool wait = true,
                  bool* arrived = nullptr) {
    if (arrived) *arrived = true;
    int idle_reads = 0;
    while (true) {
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

// Whether the answers of a closing ROLLBACK ended the transaction: its one result
// succeeded (none in `answers` when `answered` says it was read before).
bool rollback_succeeded(PGconn* conn, const std::vector<Result>& answers, bool answered) {
    if (PQstatus(conn) != CONNECTION_OK) return false;
    if (answered) return answers.empty();
    return answers.size() == 1 && PQresultStatus(answers[0].get()) == PGRES_COMMAND_OK;
}

// The pool: at most `max` connections, `min` opened up front. Idle connections wait in
// a stack; an acquirer that finds none and no room waits on the condition variable.
// Safe across threads; connections handed out keep the pool alive.
class Pool {
  public:
    Pool(std::string conninfo, long long min, long long max, long long timeout)
        : conninfo_(std::move(conninfo)),
          min_(static_cast<std::size_t>(min)),
          max_(static_cast<std::size_t>(max)),
          timeout_(timeout) {}
    ~Pool() { close(); }

    // Opens the minimum of connections; false when they are not all up by `deadline`.
    bool fill(Clock::time_point deadline) {
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return false;
                if (total_ >= min_) return true;
                ++total_;
            }
            PGconn* conn = connect_until(conninfo_, timeout_, deadline);
            std::lock_guard lock(mutex_);
            if (!conn) {
                --total_;
                return false;
            }
            idle_.push_back({conn, false});
            cv_.notify_one();
        }
    }

    struct Acquired {
        PGconn* conn = nullptr;
        // Its closing ROLLBACK (pipeline mode, with a sync) is not all answered yet: the
        // connection's first statement reads the rest before its own answers.
        bool rollback_pending = false;
        // The ROLLBACK's own result came, succeeded and was read; only its sync is left.
        bool rollback_answered = false;
    };

    // A connection, or none when none came free (or could be opened) by `deadline`.
    Acquired acquire(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        while (true) {
            if (closed_) return {};
            if (!idle_.empty()) {
                const Idle idle = idle_.back();
                idle_.pop_back();
                bool usable = true;
                if (idle.rollback_sent) {
                    // Read what has come of the answer, outside the lock and without
                    // waiting: a loss or failure seen now gives another connection.
                    lock.unlock();
                    std::vector<Result> answers;
                    bool arrived = true;
                    const bool synced = read_to_sync(idle.conn, answers, false, &arrived);
                    lock.lock();
                    const bool answered = answers.size() == 1;
                    const bool ok = rollback_succeeded(idle.conn, answers, false);
                    if (!arrived && !closed_ && (answers.empty() || ok)) {
                        return {idle.conn, true, answered};
                    }
                    usable = synced && ok && PQexitPipelineMode(idle.conn) == 1;
                }
                if (usable && !closed_ && PQstatus(idle.conn) == CONNECTION_OK &&
                    PQtransactionStatus(idle.conn) == PQTRANS_IDLE) {
                    return {idle.conn, false};
                }
                // Broken, its rollback failed, or the pool closed meanwhile: drop it and
                // take or make another.
                PQfinish(idle.conn);
                --total_;
                continue;
            }
            if (total_ < max_) {
                ++total_;
                lock.unlock();
                PGconn* conn = connect_until(conninfo_, timeout_, deadline);
                if (conn) return {conn, false};
                lock.lock();
                --total_;
                cv_.notify_one();
                return {};
            }
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (closed_ || (idle_.empty() && total_ >= max_)) return {};
            }
        }
    }

    // Closes a connection handed out and frees its place.
    void forget(PGconn* conn) {
        std::lock_guard lock(mutex_);
        PQfinish(conn);
        --total_;
        cv_.notify_one();
    }

    // Takes a connection back; one that is broken or still inside a transaction is closed.
    // `rollback_sent`: its closing ROLLBACK is on the wire, answered at the next acquire.
    void release(PGconn* conn, bool rollback_sent) {
        std::lock_guard lock(mutex_);
        const auto status = PQtransactionStatus(conn);
        if (closed_ || PQstatus(conn) != CONNECTION_OK ||
            status != (rollback_sent ? PQTRANS_ACTIVE : PQTRANS_IDLE)) {
            PQfinish(conn);
            --total_;
        } else {
            idle_.push_back({conn, rollback_sent});
        }
        cv_.notify_one();
    }

    // Closes the idle connections; those handed out are closed when they come back.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const Idle& idle : idle_) PQfinish(idle.conn);
        total_ -= idle_.size();
        idle_.clear();
        cv_.notify_all();
    }

  private:
    struct Idle {
        PGconn* conn;
        bool rollback_sent;
    };

    const std::string conninfo_;
    const std::size_t min_;
    const std::size_t max_;
    const long long timeout_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Idle> idle_;
    std::size_t total_ = 0;  // idle plus handed out plus being opened
    bool closed_ = false;
};

// The process pool and its mutex; the pool is closed at process exit.
struct PoolSlot {
    std::mutex mutex;
    std::shared_ptr<Pool> pool;
    ~PoolSlot() {
        if (pool) pool->close();
    }
};

PoolSlot& pool_slot() {
    static PoolSlot slot;
    return slot;
}

// The adapter: a libpq connection behind the SQLite-shaped contract. Autocommit is
// off: a statement outside a transaction first opens one, as Python's drivers do.
class PooledPostgresConnection final : public DatabaseConnection {
  public:
    PooledPostgresConnection(PGconn* conn, std::shared_ptr<Pool> pool,
                             bool rollback_pending = false, bool rollback_answered = false)
        : conn_(conn),
          pool_(std::move(pool)),
          rollback_pending_(rollback_pending),
          rollback_answered_(rollback_answered) {}
    ~PooledPostgresConnection() override { close(); }

    Cursor execute(std::string_view statement, const Params& parameters) override {
        detail::AdaptedStatement adapted = detail::adapt_postgres_statement(statement);
        if (adapted.sql == "BEGIN" && parameters.empty()) {
            live();
            settle_rollback();
            exec_simple(conn_, "BEGIN");
            return Cursor({}, -1, std::nullopt);
        }
        Result result = run(adapted.sql, parameters);
        const std::int64_t rowcount = affected_rows(result.get());
        if (!adapted.returns_id) return Cursor(read_rows(result.get()), rowcount, std::nullopt);
        std::optional<std::int64_t> id;
        if (PQntuples(result.get()) > 0) id = read_value(result.get(), 0, 0).optional_int();
        return Cursor({}, rowcount, id);
    }

    Cursor executemany(std::string_view statement, const std::vector<Params>& rows) override {
        const std::string sql = detail::adapt_dollar_sql(statement);
        // Every row is checked before the first one runs.
        for (const Params& row : rows) refuse_nul_text(row);
        std::int64_t total = 0;
        for (const Params& row : rows) {
            Result result = run(sql, row);
            total += std::max<std::int64_t>(affected_rows(result.get()), 0);
        }
        return Cursor({}, total, std::nullopt);
    }

    void executescript(std::string_view) override { throw UnsupportedDatabaseBackend(kNoScripts); }

    void commit() override {
        live();
        // Nothing has run on it since the acquire: there is no transaction of ours.
        if (rollback_pending_) return;
        const auto status = PQtransactionStatus(conn_);
        if (status == PQTRANS_IDLE) return;
        if (status != PQTRANS_INTRANS && status != PQTRANS_INERROR) lost();
        Result result = exec_simple(conn_, "COMMIT");
        // The server answers ROLLBACK when the transaction had already failed.
        if (std::strcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0) {
            throw DatabaseError(
                "The transaction was rolled back because an earlier statement failed.", false,
                "25P02");
        }
    }

    void rollback() override {
        live();
        if (rollback_pending_) return;
        const auto status = PQtransactionStatus(conn_);
        if (status == PQTRANS_IDLE) return;
        if (status != PQTRANS_INTRANS && status != PQTRANS_INERROR) lost();
        exec_simple(conn_, "ROLLBACK");
    }

    void close() override {
        if (!conn_) return;
        PGconn* conn = std::exchange(conn_, nullptr);
        if (unusable_) {
            if (pool_) {
                pool_->forget(conn);
                pool_.reset();
            } else {
                PQfinish(conn);
            }
            return;
        }
        const bool open =
            PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE;
        if (pool_) {
            if (rollback_pending_) {
                // Still the last user's ROLLBACK on the wire: the next acquire reads it.
                pool_->release(conn, true);
                pool_.reset();
                return;
            }
            // The ROLLBACK and a sync go out without waiting, in pipeline mode: the next
            // acquire reads what has come of the answer, and the next first statement
            // the rest, so closing costs no round trip. A send that fails leaves the
            // connection inside its transaction, and the pool closes it.
            const bool sent = open && PQenterPipelineMode(conn) == 1 &&
                              PQsendQueryParams(conn, "ROLLBACK", 0, nullptr, nullptr, nullptr,
                                                nullptr, 0) == 1 &&
                              PQpipelineSync(conn) == 1;
            pool_->release(conn, sent);
            pool_.reset();
        } else {
            if (open) PQclear(PQexec(conn, "ROLLBACK"));
            PQfinish(conn);
        }
    }

    // Closes the connection for good, never handing it back to the pool.
    void discard() noexcept {
        if (!conn_) return;
        PGconn* conn = std::exchange(conn_, nullptr);
        if (pool_) {
            pool_->forget(conn);
            pool_.reset();
        } else {
            PQfinish(conn);
        }
    }

    std::string_view backend() const noexcept override { return "postgresql"; }

  private:
    void live() const {
        if (!conn_) throw DatabaseError("Cannot operate on a closed database.", false);
        if (unusable_) lost();
    }

    // Reads the rest of the last user's ROLLBACK, waiting for it; a connection whose
    // ROLLBACK failed is lost to this handle and closed with it.
    void settle_rollback() {
        if (!std::exchange(rollback_pending_, false)) return;
        std::vector<Result> answers;
        const bool synced = read_to_sync(conn_, answers);
        if (!synced || !rollback_succeeded(conn_, answers, rollback_answered_) ||
            PQexitPipelineMode(conn_) != 1 || PQtransactionStatus(conn_) != PQTRANS_IDLE) {
            unusable_ = true;
            lost();
        }
    }
    [[noreturn]] void lost() const {
        throw DatabaseError("The PostgreSQL connection was lost.", false, "08006");
    }

    Result run(const std::string& sql, const Params& parameters) {
        live();
        BoundParams bound(parameters);
        if (rollback_pending_ || PQtransactionStatus(conn_) == PQTRANS_IDLE) {
            return begin_and_run(sql, bound);
        }
        return run_checked(
            conn_, Result(PQexecParams(conn_, sql.c_str(), bound.count(), bound.types(),
                                       bound.values(), bound.lengths(), bound.formats(), 0)));
    }

    // Sends the implicit BEGIN and the first statement in one round trip (libpq's
    // pipeline mode); the transaction stays open after the sync, as with two calls.
    // The last user's ROLLBACK, when still unanswered, is read first: the two go out
    // behind it, so a ROLLBACK that failed leaves them in its transaction, and the
    // connection is then lost to this handle (closed, never committed).
    Result begin_and_run(const std::string& sql, const BoundParams& bound) {
        const bool pending = std::exchange(rollback_pending_, false);
        if (PQenterPipelineMode(conn_) != 1) {  // already on when pending
            if (pending) unusable_ = true;
            lost();
        }
        const bool sent =
            PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
            PQsendQueryParams(conn_, sql.c_str(), bound.count(), bound.types(), bound.values(),
                              bound.lengths(), bound.formats(), 0) == 1 &&
            PQpipelineSync(conn_) == 1;
        bool rolled_back = true;
        if (pending) {
            std::vector<Result> answers;
            rolled_back = sent && read_to_sync(conn_, answers) &&
                          rollback_succeeded(conn_, answers, rollback_answered_);
        }
        std::vector<Result> results;  // BEGIN's, then the statement's
        if (sent) read_to_sync(conn_, results);
        PQexitPipelineMode(conn_);
        if (!rolled_back) {
            unusable_ = true;
            lost();
        }
        if (!sent || results.size() != 2) {
            if (PQstatus(conn_) != CONNECTION_OK) lost();
            raise_statement_error(conn_, results.empty() ? nullptr : results.back().get());
        }
        run_checked(conn_, std::move(results[0]));
        return run_checked(conn_, std::move(results[1]));
    }

    PGconn* conn_;
    std::shared_ptr<Pool> pool_;
    bool rollback_pending_;
    bool rollback_answered_;
    // Its state is unknown (a failed closing ROLLBACK): every use fails, close drops it.
    bool unusable_ = false;
};

std::string lower_trimmed(std::string_view s) {
    std::string out(trim_blanks(s));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::filesystem::path expand_home(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const std::size_t slash = path.find('/');
    const std::string user =
        path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        if (const char* h = std::getenv("HOME"); h && *h) {
            home = h;
        } else if (const passwd* pw = getpwuid(getuid())) {
            home = pw->pw_dir;
        }
    } else if (const passwd* pw = getpwnam(user.c_str())) {
        home = pw->pw_dir;
    }
    if (home.empty()) return path;
    return slash == std::string::npos ? std::filesystem::path(home)
                                      : std::filesystem::path(home) / path.substr(slash + 1);
}

std::filesystem::path absolute_path(const std::filesystem::path& p) {
    return std::filesystem::absolute(p).lexically_normal();
}

std::shared_ptr<Pool> open_pool(const std::string& url, long long min, long long max,
                                long long timeout) {
    // A connection text libpq cannot parse can never give a pool, whatever the minimum.
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &parse_error);
    if (parse_error) PQfreemem(parse_error);
    if (!options) return nullptr;
    PQconninfoFree(options);
    auto pool = std::make_shared<Pool>(url, min, max, timeout);
    if (!pool->fill(wait_deadline())) {
        pool->close();
        return nullptr;
    }
    return pool;
}

}  // namespace

namespace detail {

void set_postgres_pool_wait(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

void discard_pooled_connection(DatabaseConnection& connection) noexcept {
    if (auto* pooled = dynamic_cast<PooledPostgresConnection*>(&connection)) {
        pooled->discard();
    } else {
        try {
            connection.close();
        } catch (const std::exception&) {
        }
    }
}

void close_postgres_pool() {
    PoolSlot& slot = pool_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.pool) slot.pool->close();
    slot.pool.reset();
}

Connection pooled_postgres_connection() {
    if (Connection lent = lend_pinned_connection()) return lent;
    std::shared_ptr<Pool> pool;
    {
        PoolSlot& slot = pool_slot();
        std::lock_guard lock(slot.mutex);
        pool = slot.pool;
    }
    const Pool::Acquired got = pool ? pool->acquire(wait_deadline()) : Pool::Acquired{};
    if (!got.conn) throw DatabaseConnectionError(kPooledUnavailable);
    return std::make_unique<PooledPostgresConnection>(got.conn, std::move(pool),
                                                      got.rollback_pending, got.rollback_answered);
}

}  // namespace detail

Record configure_database(const DatabaseConfig& config) {
    std::string backend = lower_trimmed(config.backend);
    if (backend == "postgres" || backend == "postgresql+libpq") backend = "postgresql";
    if (backend != "sqlite" && backend != "postgresql")
        throw UnsupportedDatabaseBackend(kUnsupported);
    if (config.pool_min_size < 0 || config.pool_max_size < 1 ||
        config.pool_min_size > config.pool_max_size) {
        throw DatabaseConnectionError(kPoolInvalid);
    }
    if (config.connect_timeout_seconds < 1 || config.connect_timeout_seconds > 120) {
        throw DatabaseConnectionError(kTimeoutInvalid);
    }
    detail::Settings settings;
    settings.backend = backend;
    settings.db_path = config.path && !config.path->empty()
                           ? absolute_path(expand_home(*config.path))
                           : absolute_path(default_db_path());
    if (config.url) {
        std::string url(trim_blanks(*config.url));
        if (!url.empty()) settings.url = std::move(url);
    }
    if (backend == "postgresql" && !settings.url) throw DatabaseConnectionError(kIncomplete);
    settings.pool_min_size = config.pool_min_size;
    settings.pool_max_size = config.pool_max_size;
    settings.connect_timeout_seconds = config.connect_timeout_seconds;

    detail::close_postgres_pool();
    detail::store_settings(settings);
    if (backend == "postgresql") {
        auto pool = open_pool(*settings.url, settings.pool_min_size, settings.pool_max_size,
                              settings.connect_timeout_seconds);
        if (!pool) throw DatabaseConnectionError(kPoolFailed);
        PoolSlot& slot = pool_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.pool) slot.pool->close();
        slot.pool = std::move(pool);
    }
    return Record{{"backend", backend}};
}

namespace {

DatabaseConfig config_from(const detail::Settings& s) {
    DatabaseConfig c;
    c.backend = s.backend;
    if (!s.db_path.empty()) c.path = s.db_path.string();
    c.url = s.url;
    c.pool_min_size = s.pool_min_size;
    c.pool_max_size = s.pool_max_size;
    c.connect_timeout_seconds = s.connect_timeout_seconds;
    return c;
}

void restore(const detail::Settings& previous) noexcept {
    try {
        configure_database(config_from(previous));
    } catch (const std::exception&) {
        // The earlier settings are stored again even when their pool does not come up.
    }
}

}  // namespace

ConfiguredDatabase::ConfiguredDatabase(const DatabaseConfig& config)
    : previous_(detail::settings()) {
    try {
        configure_database(config);
    } catch (...) {
        restore(previous_);
        throw;
    }
    const detail::Settings now = detail::settings();
    if (now.backend == "sqlite") path_ = get_database_path();
}

ConfiguredDatabase::~ConfiguredDatabase() { restore(previous_); }

Connection open_database_connection(std::string_view backend,
                                    const std::optional<std::filesystem::path>& path,
                                    const std::optional<std::string>& url, bool read_only) {
    const std::string name = lower_trimmed(backend);
    if (name == "sqlite") {
        // Always SQLite, also in a process configured for PostgreSQL.
        return open_sqlite_connection(path ? absolute_path(*path) : get_database_path(), read_only);
    }
    const std::string text = url ? std::string(trim_blanks(*url)) : std::string();
    if (name != "postgresql" || text.empty()) throw DatabaseConnectionError(kDirectInvalid);
    const long long timeout = detail::settings().connect_timeout_seconds;
    PGconn* conn = connect_until(text, timeout, Clock::now() + std::chrono::seconds(timeout));
    if (!conn) throw DatabaseConnectionError(kDirectUnavailable);
    auto connection = std::make_unique<PooledPostgresConnection>(conn, nullptr);
    if (read_only) {
        try {
            connection->execute("SET TRANSACTION READ ONLY", {});
        } catch (const std::exception&) {
            throw DatabaseConnectionError(kDirectUnavailable);
        }
    }
    return connection;
}

}  // namespace quilvane::database
