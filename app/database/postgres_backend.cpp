#include "app/database/postgres_backend.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "app/database/pinned_connection.hpp"
#include "app/database/postgres_pool.hpp"
#include "app/database/postgres_wire.hpp"

namespace quilvane::database {
namespace {

using namespace postgres;

constexpr const char* kPooledUnavailable = "PostgreSQL connection is unavailable.";
constexpr const char* kDirectUnavailable = "Database connection is unavailable.";
constexpr const char* kNoScripts =
    "Runtime schema scripts are SQLite-only; use versioned migrations.";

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

}  // namespace

namespace detail {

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

Connection pooled_postgres_connection() {
    if (Connection lent = lend_pinned_connection()) return lent;
    std::shared_ptr<Pool> pool = current_pool();
    const Pool::Acquired got = pool ? pool->acquire(wait_deadline()) : Pool::Acquired{};
    if (!got.conn) throw DatabaseConnectionError(kPooledUnavailable);
    return std::make_unique<PooledPostgresConnection>(got.conn, std::move(pool),
                                                      got.rollback_pending, got.rollback_answered);
}

Connection direct_postgres_connection(const std::string& url, long long timeout_seconds,
                                      bool read_only) {
    PGconn* conn =
        connect_until(url, timeout_seconds, Clock::now() + std::chrono::seconds(timeout_seconds));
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

}  // namespace detail

}  // namespace quilvane::database
