#pragma once
// The database core: the one module that reaches the database. Repositories take
// their connections and shared routines from here. SQLite file by default;
// PostgreSQL through a pool when a server configures it (database_config.hpp).
//
// Thread safety: the settings and the schema gate are safe across threads.
// A connection belongs to one operation on one thread and is never shared.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.hpp"
#include "app/database/value.hpp"

namespace quilvane::database {

QUILVANE_ERROR_KIND(UnsupportedDatabaseBackend, Error);
QUILVANE_ERROR_KIND(DatabaseConnectionError, Error);
// A failure reported by the database engine (constraint, busy, syntax...). The
// message is the engine's; `constraint` is true for constraint violations
// (unique, foreign key, check, not null) on either backend.
class DatabaseError : public Error {
  public:
    DatabaseError(const std::string& message, bool constraint, std::string sqlstate = {})
        : Error(message), constraint_(constraint), sqlstate_(std::move(sqlstate)) {}
    const char* kind_name() const noexcept override { return "DatabaseError"; }
    bool constraint() const noexcept { return constraint_; }
    // Unique-key violation on either backend.
    bool unique_violation() const noexcept;
    const std::string& sqlstate() const noexcept { return sqlstate_; }

  private:
    bool constraint_;
    std::string sqlstate_;
};

// The connection contract of both backends. Statements use "?" placeholders;
// values are always bound, never pasted into the text.
class DatabaseConnection {
  public:
    virtual ~DatabaseConnection() = default;
    DatabaseConnection() = default;
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    virtual Cursor execute(std::string_view statement, const Params& parameters = {}) = 0;
    // The rows of a query as an array of records in column order, each built once
    // (on SQLite straight from the engine's columns): the way to hand out a list.
    virtual Record query_records(std::string_view statement, const Params& parameters = {}) {
        return execute(statement, parameters).to_records();
    }
    // Hands each row of a query to `visit` as it is read (on SQLite straight from the
    // engine's columns), for a caller that turns rows into shapes of its own. `visit`
    // must not use this connection; an exception from it ends the query and passes on.
    virtual void for_each_row(std::string_view statement, const Params& parameters,
                              const std::function<void(const RowReader&)>& visit) {
        for (const Row& row : execute(statement, parameters)) visit(RowValuesReader(row));
    }
    // Runs the statement once per parameter row; rowcount is the sum.
    virtual Cursor executemany(std::string_view statement, const std::vector<Params>& rows) = 0;
    // Several statements separated by semicolons; SQLite only.
    virtual void executescript(std::string_view script) = 0;
    // Commit and rollback with no open transaction do nothing.
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Closes once; later calls do nothing. The destructor closes too.
    virtual void close() = 0;
    // "sqlite" or "postgresql".
    virtual std::string_view backend() const noexcept = 0;
};

// A handle that hands every statement, commit and rollback to another connection (a
// reused or lent one): its subclasses choose that connection and what close() does.
class ForwardingConnection : public DatabaseConnection {
  public:
    Cursor execute(std::string_view statement, const Params& parameters = {}) override {
        return target().execute(statement, parameters);
    }
    Record query_records(std::string_view statement, const Params& parameters = {}) override {
        return target().query_records(statement, parameters);
    }
    void for_each_row(std::string_view statement, const Params& parameters,
                      const std::function<void(const RowReader&)>& visit) override {
        target().for_each_row(statement, parameters, visit);
    }
    Cursor executemany(std::string_view statement, const std::vector<Params>& rows) override {
        return target().executemany(statement, rows);
    }
    void executescript(std::string_view script) override { target().executescript(script); }
    void commit() override { target().commit(); }
    void rollback() override { target().rollback(); }

  protected:
    // The connection statements go to; raises DatabaseError once this handle is closed.
    virtual DatabaseConnection& target() = 0;
};

using Connection = std::unique_ptr<DatabaseConnection>;

// Begins "BEGIN IMMEDIATE" on construction; rolls back in its destructor unless
// commit() ran. The one way repositories write more than one statement.
class Transaction {
  public:
    explicit Transaction(DatabaseConnection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    DatabaseConnection& connection_;
    bool done_ = false;
};

// ---- settings ----
// The folder that holds `app`: the nearest folder at or above the executable's
// folder that contains "app" (the working folder when none does).
const std::filesystem::path& root_dir();
std::filesystem::path data_dir();         // ROOT_DIR/data
std::filesystem::path default_db_path();  // DATA_DIR/sales_agent.db
// DB_PATH made absolute.
std::filesystem::path get_database_path();
// "sqlite" or "postgresql".
std::string get_database_backend();

// ---- connections ----
struct ConnectionOptions {
    std::optional<std::filesystem::path> path;
    bool read_only = false;
};
// A new connection for one operation. PostgreSQL (configured, no path): a pooled
// connection; otherwise SQLite on `path` or DB_PATH. A writable SQLite open creates
// the folder; a read-only one creates nothing and fails on a missing file.
Connection get_connection(const ConnectionOptions& options = {});
// An SQLite connection on the given file (used by get_connection and server tooling).
Connection open_sqlite_connection(const std::filesystem::path& path, bool read_only);

// Runs one INSERT with "RETURNING <id_column>" appended and returns the id it gives
// (for an upsert that updated, the updated row's). An INSERT that stored nothing
// raises Error "Insert did not return an identifier.".
std::int64_t insert_and_return_id(DatabaseConnection& connection, std::string_view statement,
                                  const Params& parameters = {}, std::string_view id_column = "id");

// The lock suffix for reads inside a write transaction, for the configured backend:
// "" on SQLite; "FOR UPDATE" / "FOR UPDATE SKIP LOCKED" on PostgreSQL.
std::string row_lock_clause(bool skip_locked = false);

// ---- schema gate ----
// Whether an ensure may create or alter tables now (see db.cpp for the order of tests).
bool legacy_schema_changes_allowed();

// Opens the gate on the current thread for the scope's lifetime; scopes nest.
class ExplicitSchemaMigration {
  public:
    ExplicitSchemaMigration();
    ~ExplicitSchemaMigration();
    ExplicitSchemaMigration(const ExplicitSchemaMigration&) = delete;
    ExplicitSchemaMigration& operator=(const ExplicitSchemaMigration&) = delete;

  private:
    bool previous_;
};

template <class F>
decltype(auto) explicit_schema_migration(F&& f) {
    ExplicitSchemaMigration scope;
    return f();
}

// ---- ensure helpers (SQLite only; ensures run them after the gate said yes) ----
bool table_exists(DatabaseConnection& connection, std::string_view table);
std::vector<std::string> table_columns(DatabaseConnection& connection, std::string_view table);
struct ColumnDefinition {
    std::string_view name;
    std::string_view definition;  // e.g. "TEXT NOT NULL DEFAULT ''"
};
// Adds each listed column the table lacks; returns the names added.
std::vector<std::string> add_missing_columns(DatabaseConnection& connection, std::string_view table,
                                             const std::vector<ColumnDefinition>& columns);

// ---- core catalogue ----
// Creates stores, products, product_variants and their indexes when the gate allows.
void init_db();
// Creates "Demo Store" with three products and ten variants unless it exists; returns its id.
std::int64_t seed_demo_store();
// Prints the demo store, its products and variants, and the database path.
void show_demo_store(std::ostream& out);

namespace detail {
// Process-wide settings; configure_database is the only writer besides tests.
struct Settings {
    std::string backend = "sqlite";
    std::filesystem::path db_path;  // empty: default_db_path()
    std::optional<std::string> url;
    long long pool_min_size = 1;
    long long pool_max_size = 10;
    long long connect_timeout_seconds = 10;
};
Settings settings();
void store_settings(Settings s);

// A test seam: while one is set on a thread, get_connection hands each connection
// it opens on that thread to decorate() and returns what that gives back (tests
// wrap connections to make a chosen statement fail). Unset, get_connection pays
// one branch. The decorator is the setter's; it must outlive its setting.
class ConnectionDecorator {
  public:
    virtual ~ConnectionDecorator() = default;
    virtual Connection decorate(Connection connection) = 0;
};
// Sets this thread's decorator (null clears it) and returns the one it replaces.
ConnectionDecorator* set_connection_decorator(ConnectionDecorator* decorator) noexcept;
}  // namespace detail

}  // namespace quilvane::database
