/*
 * Runs SQL on a SQLite file through one connection object and keeps a small process-wide pool, so
 * that a later caller can take over a connection that is already open. execute(), query_records()
 * and for_each_row() share one path: prepare_bound() finds or prepares the statement and binds it,
 * the method steps it, and a Lease gives it back when the call ends. Engine failures become
 * DatabaseError through engine_error(), which reads the handle's latest error and so must run
 * before other work on that handle. reusable_sqlite_connection() wraps a connection so that
 * close() parks it for the next caller of the same file. A connection has no lock of its own and
 * serves one thread at a time; the mutex guards the pool's list.
 */
#include "app/database/sqlite_connection.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quilvane::database {
namespace {

// No rowid an insert gives; see execute().
constexpr sqlite3_int64 kNoInsert = std::numeric_limits<sqlite3_int64>::min();

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
// A prepared statement released on every path.
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Builds the error from the handle when there is one; with a null handle, as after an open that
// could not allocate one, only rc is left to describe the failure.
DatabaseError engine_error(sqlite3* db, int rc) {
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    bool constraint = (extended & 0xff) == SQLITE_CONSTRAINT;
    std::string state;
    // SQLite has no SQLSTATE codes, so the constraint kinds are mapped to the standard ones. A
    // kind without a branch of its own gets the general 23000, and an error that is no constraint
    // keeps an empty state.
    if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
        state = "23505";
    } else if (extended == SQLITE_CONSTRAINT_FOREIGNKEY) {
        state = "23503";
    } else if (extended == SQLITE_CONSTRAINT_NOTNULL) {
        state = "23502";
    } else if (extended == SQLITE_CONSTRAINT_CHECK) {
        state = "23514";
    } else if (constraint) {
        state = "23000";
    }
    return DatabaseError(message, constraint, state);
}

// Compares without regard to case, but `word` itself must be given in capitals because only the
// SQL side is raised. Leading white space is skipped, a leading SQL comment is not.
bool starts_with_word(std::string_view sql, std::string_view word) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
    }
    std::size_t end = i + word.size();
    // The word has to end here: "insert into t" matches INSERT, while "INSERTED" and "INSERT_X" do
    // not.
    return end == sql.size() ||
           !(std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_');
}

// WITH is counted because a common table expression can lead an INSERT, UPDATE or DELETE. It can
// lead a SELECT too, so execute() also asks the engine whether the statement is read-only.
bool is_dml(std::string_view sql) {
    return starts_with_word(sql, "INSERT") || starts_with_word(sql, "UPDATE") ||
           starts_with_word(sql, "DELETE") || starts_with_word(sql, "REPLACE") ||
           starts_with_word(sql, "WITH");
}

bool only_trailing_noise(const char* tail) {
    for (; tail && *tail; ++tail) {
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') return false;
    }
    return true;
}

void bind_all(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
    int expected = sqlite3_bind_parameter_count(stmt);
    // The engine reports the highest parameter index, not the number of placeholders: a statement
    // using ?1 twice expects one value. Checking first matters because the engine would silently
    // read an unbound parameter as NULL.
    if (expected != static_cast<int>(params.size())) {
        throw DatabaseError("Incorrect number of bindings supplied. The statement uses " +
                                std::to_string(expected) + ", and there are " +
                                std::to_string(params.size()) + " supplied.",
                            false);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Parameters are numbered from 1 in the engine, so params[0] goes to index 1.
        int idx = static_cast<int>(i) + 1;
        const auto& s = params[i].storage();
        int rc = SQLITE_OK;
        switch (params[i].type()) {
            case Value::Type::Null:
                rc = sqlite3_bind_null(stmt, idx);
                break;
            case Value::Type::Integer:
                rc = sqlite3_bind_int64(stmt, idx, std::get<std::int64_t>(s));
                break;
            case Value::Type::Real:
                rc = sqlite3_bind_double(stmt, idx, std::get<double>(s));
                break;
            case Value::Type::Text: {
                const auto& t = std::get<std::string>(s);
                // SQLITE_TRANSIENT makes the engine copy the bytes, so the caller's parameters
                // need not outlive the binding. The explicit length spares a search for a
                // terminator.
                rc = sqlite3_bind_text64(stmt, idx, t.data(), t.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            }
            case Value::Type::Blob: {
                const auto& b = std::get<Blob>(s).bytes;
                rc = sqlite3_bind_blob64(stmt, idx, b.data(), b.size(), SQLITE_TRANSIENT);
                break;
            }
        }
        if (rc != SQLITE_OK) throw engine_error(db, rc);
    }
}

Value column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return Value(static_cast<long long>(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT: {
            // The text is fetched before its length, because fetching may convert the cell to
            // UTF-8 and the byte count has to describe the converted form.
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            return Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        }
        case SQLITE_BLOB: {
            auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
            // The engine gives a null pointer for a blob of zero length; the empty literal stands
            // in, since a std::string must not be built from null.
            return Value(Blob{std::string(p ? p : "", n)});
        }
        default:
            return Value();
    }
}

// The column as a record member, read straight from the engine (as column_value
// followed by Value::to_record_value would give it). One sqlite3_value per cell
// spares the per-call checks of the sqlite3_column_* family.
Record column_record_value(sqlite3_stmt* stmt, int i) {
    sqlite3_value* cell = sqlite3_column_value(stmt, i);
    switch (sqlite3_value_type(cell)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_value_int64(cell));
        case SQLITE_FLOAT:
            return sqlite3_value_double(cell);
        case SQLITE_TEXT: {
            auto* p = reinterpret_cast<const char*>(sqlite3_value_text(cell));
            return std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(cell)));
        }
        case SQLITE_BLOB: {
            auto* p = static_cast<const char*>(sqlite3_value_blob(cell));
            std::size_t n = static_cast<std::size_t>(sqlite3_value_bytes(cell));
            // A blob becomes a plain string here, so in a record it looks the same as text, unlike
            // the Blob that column_value() gives.
            return std::string(p ? p : "", n);
        }
        default:
            return nullptr;
    }
}

// Enough for the statements of a repository operation or two; each kept statement
// holds a compiled program, no lock.
constexpr std::size_t kKeptStatements = 32;

}  // namespace

// Holds a statement for one call and decides at the end what becomes of it. A kept statement still
// belongs to the connection's list and is only made ready for its next use; one that was not kept
// is finalized.
class SqliteConnection::Lease {
  public:
    Lease() = default;
    Lease(sqlite3_stmt* statement, bool kept) : statement_(statement), kept_(kept) {}
    // The source is left empty, so the statement is given back once, by the new holder.
    Lease(Lease&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)), kept_(other.kept_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (!statement_) return;
        if (kept_) {
            // Reset ends the run even when the caller stopped midway or threw. Without it the
            // statement would stay busy, hold its read open and keep at_rest() false.
            sqlite3_reset(statement_);
            // Reset leaves the bindings in place; clearing them frees the copied parameter values
            // instead of holding them until the next use.
            sqlite3_clear_bindings(statement_);
        } else {
            sqlite3_finalize(statement_);
        }
    }
    sqlite3_stmt* get() const noexcept { return statement_; }
    explicit operator bool() const noexcept { return statement_ != nullptr; }

  private:
    sqlite3_stmt* statement_ = nullptr;
    bool kept_ = false;
};

// Prepares one statement with its parameters bound, or takes the kept one of the
// same text; a blank statement gives none.
SqliteConnection::Lease SqliteConnection::prepare_bound(std::string_view statement,
                                                        const Params& parameters) {
    sqlite3_stmt* raw = nullptr;
    bool running = false;  // the kept one of this text is still being read up the stack
    // The list runs from least to most recently used, so the search starts at the end. A text
    // occurs in it at most once, since a second copy prepared while the first is running is not
    // kept.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->sql != statement) continue;
        if (sqlite3_stmt_busy(it->statement)) {
            running = true;
        } else {
            raw = it->statement;
            if (it != kept_.rbegin()) {
                // A hit moves to the end: with A, B, C kept, using B leaves A, C, B.
                // std::next(it).base() is the forward iterator to the element that `it` stands on.
                KeptStatement found = std::move(*it);
                kept_.erase(std::next(it).base());
                kept_.push_back(std::move(found));
            }
        }
        break;
    }
    bool kept = raw != nullptr;
    if (!raw) {
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, statement.data(), static_cast<int>(statement.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, &tail);
        if (rc != SQLITE_OK) {
            // raw is null after a failed prepare, and finalizing null does nothing, so the
            // handle's error is still there for fail() to read.
            sqlite3_finalize(raw);
            fail(rc);
        }
        // Success without a statement means the text held only white space or comments; callers
        // see an empty Lease and return an empty result.
        if (!raw) return Lease();
        // "SELECT 1; SELECT 2" is refused rather than run halfway, because the engine compiles
        // only the first statement. A trailing semicolon is accepted, but a comment after it
        // counts as further text.
        if (!only_trailing_noise(tail)) {
            sqlite3_finalize(raw);
            throw DatabaseError("You can only execute one statement at a time.", false);
        }
        kept = !running && keep(statement, raw);
    }
    // From here the Lease owns the statement, so a refused parameter or a failed binding gives it
    // back as the exception passes.
    Lease lease(raw, kept);
    refuse_nul_text(parameters);
    bind_all(db_, raw, parameters);
    return lease;
}

// Returns false when the list is full and each entry is still running. The caller then keeps
// ownership, and its Lease finalizes the statement after the call.
bool SqliteConnection::keep(std::string_view statement, sqlite3_stmt* prepared) {
    if (kept_.size() >= kKeptStatements) {
        // The first idle entry from the front is the least recently used one that can go; a
        // running one is being stepped further up the stack and must not be finalized.
        auto idle = std::find_if(kept_.begin(), kept_.end(), [](const KeptStatement& k) {
            return !sqlite3_stmt_busy(k.statement);
        });
        if (idle == kept_.end()) return false;
        sqlite3_finalize(idle->statement);
        kept_.erase(idle);
    }
    kept_.push_back({std::string(statement), prepared});
    return true;
}

void SqliteConnection::drop_statements() noexcept {
    for (KeptStatement& k : kept_) sqlite3_finalize(k.statement);
    kept_.clear();
}

// True when the connection can be handed to another user: no transaction is open and no statement
// is midway. The walk asks the engine for its statements, so it also covers ones outside the kept
// list.
bool SqliteConnection::at_rest() const noexcept {
    if (!db_ || !sqlite3_get_autocommit(db_)) return false;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) {
        if (sqlite3_stmt_busy(s)) return false;
    }
    return true;
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path, bool read_only) {
    // A plain path with flags, never a "file:" URI, so the path cannot add URI options.
    int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Leaves out the engine's own mutex on the connection, so callers must see to it that one
    // thread uses it at a time.
    flags |= SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, and the message lives in it. The error is
        // therefore built first and the handle closed after.
        DatabaseError err = engine_error(db_, rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw err;
    }
    sqlite3_extended_result_codes(db_, 1);
    // The 30 s lock wait covers opening; the 5000 ms busy timeout governs from then on.
    sqlite3_busy_timeout(db_, 30000);
    try {
        exec_plain("PRAGMA foreign_keys = ON");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
    sqlite3_busy_timeout(db_, 5000);
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::fail(int rc) const { throw engine_error(db_, rc); }

void SqliteConnection::exec_plain(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    // Only exec's separate copy of the message is freed; fail() reads the text from the handle.
    // Freeing null is harmless.
    sqlite3_free(err);
    if (rc != SQLITE_OK) fail(rc);
}

// Reads the whole result into memory before returning, so the Cursor does not depend on the
// statement, which is given back on return.
Cursor SqliteConnection::execute(std::string_view statement, const Params& parameters) {
    if (!db_) throw DatabaseError("Cannot operate on a closed database.", false);
    Lease st = prepare_bound(statement, parameters);
    if (!st) return Cursor({}, -1, std::nullopt);  // blank statement
    // The engine keeps the last insert's id across statements and leaves it alone when
    // an upsert updates; a sentinel tells whether this statement inserted at all.
    sqlite3_set_last_insert_rowid(db_, kNoInsert);

    std::vector<Row> rows;
    // Columns are read after the first step: a kept statement that the engine prepares
    // again for a changed schema only has its new columns from then on.
    int rc = sqlite3_step(st.get());
    int ncols = sqlite3_column_count(st.get());
    Row::Columns columns;
    // The names are built once and shared by the rows; a statement without result columns leaves
    // them null.
    if (ncols > 0) {
        auto names = std::make_shared<std::vector<std::string>>();
        names->reserve(static_cast<std::size_t>(ncols));
        for (int i = 0; i < ncols; ++i) names->emplace_back(sqlite3_column_name(st.get(), i));
        columns = std::move(names);
    }
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st.get())) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(ncols));
        for (int i = 0; i < ncols; ++i) values.push_back(column_value(st.get(), i));
        rows.emplace_back(columns, std::move(values));
    }
    // The loop ends on any code but SQLITE_ROW, so an error in the middle of the result raises and
    // drops the rows read so far.
    if (rc != SQLITE_DONE) fail(rc);

    std::int64_t rowcount = -1;
    std::optional<std::int64_t> lastrowid;
    // The engine's change count stays from the last data change until the next one, so it is read
    // only after a statement that could write. Others report -1.
    if (!sqlite3_stmt_readonly(st.get()) && is_dml(statement)) {
        rowcount = sqlite3_changes64(db_);
        // An INSERT that inserted nothing (DO NOTHING, or DO UPDATE that updated) has no
        // new row id.
        if (starts_with_word(statement, "INSERT") || starts_with_word(statement, "REPLACE")) {
            const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
            // An upsert that updates has a rowcount of 1 but leaves the sentinel, so it gives no
            // id; DO NOTHING already fails on the rowcount of 0.
            if (rowcount > 0 && id != kNoInsert) lastrowid = id;
        }
    }
    return Cursor(std::move(rows), rowcount, lastrowid);
}

// Builds a JSON array with one object for each row, without the Row and Value steps that execute()
// takes. No rows, or a blank statement, give an empty array rather than null.
Record SqliteConnection::query_records(std::string_view statement, const Params& parameters) {
    if (!db_) throw DatabaseError("Cannot operate on a closed database.", false);
    Lease st = prepare_bound(statement, parameters);
    Record out = Record::array();
    if (!st) return out;
    // Columns after the first step, as in execute().
    int rc = sqlite3_step(st.get());
    const int ncols = sqlite3_column_count(st.get());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(ncols));
    for (int i = 0; i < ncols; ++i) names.emplace_back(sqlite3_column_name(st.get(), i));
    const bool distinct = detail::distinct_names(names);
    auto& records = out.get_ref<Record::array_t&>();
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st.get())) {
        Record& record = records.emplace_back(Record::value_t::object);
        // With repeated names each member is assigned by key, so the last column wins: SELECT 1 AS
        // a, 2 AS a gives a = 2.
        if (!distinct) {
            for (int i = 0; i < ncols; ++i) {
                record[names[static_cast<std::size_t>(i)]] = column_record_value(st.get(), i);
            }
            continue;
        }
        // Distinct names can be appended without looking each key up first; with repeated names
        // this would leave duplicate members.
        auto& members = record.get_ref<Record::object_t&>();
        members.reserve(names.size());
        for (int i = 0; i < ncols; ++i) {
            members.emplace_back(names[static_cast<std::size_t>(i)],
                                 column_record_value(st.get(), i));
        }
    }
    if (rc != SQLITE_DONE) fail(rc);
    return out;
}

namespace {

// The row the statement stands on, read column by column.
class StatementRowReader final : public RowReader {
  public:
    StatementRowReader(sqlite3_stmt* statement, std::size_t columns)
        : statement_(statement), columns_(columns) {}
    std::size_t size() const noexcept override { return columns_; }
    // Reads the cell at the time of the call, so the value belongs to whichever row the statement
    // stands on then.
    Record record_value(std::size_t index) const override {
        return column_record_value(statement_, checked(index));
    }
    std::string_view text(std::size_t index) const override {
        const int i = checked(index);
        // NULL and number cells give an empty view, which a caller cannot tell from empty text;
        // record_value() keeps them apart.
        if (sqlite3_column_type(statement_, i) != SQLITE_TEXT) return {};
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement_, i));
        // The view points into the engine's own buffer and ends with the next step, so a visitor
        // must copy what it wants to keep.
        return {p, static_cast<std::size_t>(sqlite3_column_bytes(statement_, i))};
    }

  private:
    int checked(std::size_t index) const {
        // The engine does not report a bad column index as an error and its result would be
        // undefined, so the range is checked here.
        if (index >= columns_)
            throw NotFound("Row has no column at position " + std::to_string(index) + ".");
        return static_cast<int>(index);
    }

    sqlite3_stmt* statement_;
    std::size_t columns_;
};

}  // namespace

void SqliteConnection::for_each_row(std::string_view statement, const Params& parameters,
                                    const std::function<void(const RowReader&)>& visit) {
    if (!db_) throw DatabaseError("Cannot operate on a closed database.", false);
    Lease st = prepare_bound(statement, parameters);
    if (!st) return;
    int rc = sqlite3_step(st.get());  // columns after the first step, as in execute()
    const StatementRowReader row(st.get(),
                                 static_cast<std::size_t>(sqlite3_column_count(st.get())));
    // One reader serves the whole run, since it follows the statement's current row. The statement
    // is busy while visit runs, so a visitor sending the same SQL on this connection gets a
    // separate statement.
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st.get())) visit(row);
    if (rc != SQLITE_DONE) fail(rc);
}

// Prepares once, outside the kept list, and runs the statement for each parameter set. It opens no
// transaction: outside one, each row commits by itself, and a failure leaves the earlier rows
// written. With no rows the SQL is still compiled and the count is 0.
Cursor SqliteConnection::executemany(std::string_view statement, const std::vector<Params>& rows) {
    if (!db_) throw DatabaseError("Cannot operate on a closed database.", false);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc =
        sqlite3_prepare_v2(db_, statement.data(), static_cast<int>(statement.size()), &raw, &tail);
    Statement st(raw);
    if (rc != SQLITE_OK) fail(rc);
    if (!st || !only_trailing_noise(tail)) {
        throw DatabaseError("You can only execute one statement at a time.", false);
    }
    // Every row is checked before the first one runs.
    for (const auto& params : rows) refuse_nul_text(params);
    std::int64_t total = 0;
    for (const auto& params : rows) {
        // Parameters can only be bound to a statement that is not midway or finished, so each
        // round resets it first; on the first round this changes nothing.
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        bind_all(db_, st.get(), params);
        // Rows that the statement returns, as with RETURNING, are stepped over and dropped; only
        // the changes are counted.
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail(rc);
        total += sqlite3_changes64(db_);
    }
    return Cursor({}, total, std::nullopt);
}

void SqliteConnection::executescript(std::string_view script) {
    if (!db_) throw DatabaseError("Cannot operate on a closed database.", false);
    // Like the usual script runner: a pending transaction is committed first.
    if (!sqlite3_get_autocommit(db_)) exec_plain("COMMIT");
    run_script(script);
}

// Unlike executescript(), leaves an open transaction alone. The set-up handle calls this one so
// that a script stays inside the scope's transaction.
void SqliteConnection::run_script(std::string_view script) {
    if (!db_) throw DatabaseError("Cannot operate on a closed database.", false);
    // The engine's exec wants a terminated string, which a view does not promise, hence the copy.
    // The script ends at its first NUL byte.
    std::string text(script);
    exec_plain(text.c_str());
}

void SqliteConnection::commit() {
    // COMMIT outside a transaction is an error in the engine, so the call is skipped there. That
    // includes the case where the engine has already rolled the transaction back after a failure.
    if (db_ && !sqlite3_get_autocommit(db_)) exec_plain("COMMIT");
}

void SqliteConnection::rollback() {
    if (db_ && !sqlite3_get_autocommit(db_)) exec_plain("ROLLBACK");
}

// May be called repeatedly; the null handle marks the connection as closed, and the methods that
// run SQL test for it.
void SqliteConnection::close() {
    if (!db_) return;
    // Kept statements go first: sqlite3_close_v2 puts off the real close while a statement
    // remains, which would hold the file open.
    drop_statements();
    // Closing discards an uncommitted transaction, as the engine does.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

namespace {

// A file as it is now: the same path holding another file is another identity.
struct FileIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Gives nothing when the path cannot be examined, for instance before the file exists. A symbolic
// link is followed, so the device and inode are those of its target.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{path.string(), st.st_dev, st.st_ino};
}

struct IdleConnection {
    FileIdentity file;
    std::unique_ptr<SqliteConnection> connection;
};

// The process's idle connections, newest last: a worker thread's first operation takes
// the one an earlier thread left instead of opening the file again. SQLite's
// multi-thread mode lets a connection move between threads as long as one uses it at a
// time; the pool's lock hands it over. Few enough that files of finished work stay
// open only briefly. Never destroyed: detached workers may still park at exit.
constexpr std::size_t kIdleConnections = 8;

struct IdlePool {
    std::mutex mutex;
    std::vector<IdleConnection> idle;
};

IdlePool& idle_pool() {
    static IdlePool* pool = new IdlePool;
    return *pool;
}

void park(FileIdentity file, std::unique_ptr<SqliteConnection> connection) {
    // Only a connection with nothing open goes back: no transaction, no running statement.
    if (!connection->at_rest()) return;
    // Locals are destroyed in reverse order, so standing before the guard is what lets this one
    // outlive the lock; other threads do not wait while a file is closed.
    IdleConnection evicted;  // closed after the lock is let go
    IdlePool& pool = idle_pool();
    std::lock_guard lock(pool.mutex);
    // With eight parked, the oldest gives way to the ninth, so the list never grows past the
    // limit.
    if (pool.idle.size() >= kIdleConnections) {
        evicted = std::move(pool.idle.front());
        pool.idle.erase(pool.idle.begin());
    }
    pool.idle.push_back({std::move(file), std::move(connection)});
}

// Searches from the newest and removes what it finds under the lock, so two threads cannot receive
// the same connection. Null means the caller has to open one.
std::unique_ptr<SqliteConnection> take_idle(const FileIdentity& file) {
    IdlePool& pool = idle_pool();
    std::lock_guard lock(pool.mutex);
    for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
        if (it->file == file) {
            auto connection = std::move(it->connection);
            pool.idle.erase(std::next(it).base());
            return connection;
        }
    }
    return nullptr;
}

// Passes work on to the connection it holds and, on close, offers that connection to the pool
// instead of closing it. Its kept statements travel with it, so the next user finds them compiled.
class ReusableSqliteConnection final : public ForwardingConnection {
  public:
    ReusableSqliteConnection(FileIdentity file, std::unique_ptr<SqliteConnection> connection)
        : file_(std::move(file)), connection_(std::move(connection)) {}
    ~ReusableSqliteConnection() override { close(); }

    void close() override {
        // The move empties connection_, so a second close does nothing and target() raises from
        // then on. If a transaction is still open, park() declines the connection and it is
        // closed, which discards the changes.
        if (connection_) park(std::move(file_), std::move(connection_));
    }
    std::string_view backend() const noexcept override { return "sqlite"; }

  private:
    DatabaseConnection& target() override {
        if (!connection_) throw DatabaseError("Cannot operate on a closed database.", false);
        return *connection_;
    }

    FileIdentity file_;
    std::unique_ptr<SqliteConnection> connection_;
};

}  // namespace

// Looks for a parked connection to the same file first and otherwise opens the path for reading
// and writing, creating the file if needed.
Connection reusable_sqlite_connection(const std::filesystem::path& path) {
    if (const auto now = identity_of(path)) {
        if (auto connection = take_idle(*now)) {
            return std::make_unique<ReusableSqliteConnection>(*now, std::move(connection));
        }
    }
    auto connection = std::make_unique<SqliteConnection>(path, false);
    // Examined again after opening, because the open may have just created the file that the first
    // look did not find.
    auto opened = identity_of(path);
    if (!opened) return connection;  // nothing to recognise it by later
    return std::make_unique<ReusableSqliteConnection>(std::move(*opened), std::move(connection));
}

}  // namespace quilvane::database
