/*
 * Hands out database connections and holds the process-wide settings that decide which kind. A
 * request goes from get_connection to an explicit SQLite path, the PostgreSQL pool or the
 * configured SQLite file, and the result then passes through the thread's decorator if one is set.
 * Settings are shared by all threads and copied in and out under a mutex, while the decorator and
 * the migration flag belong to a single thread. The rest builds on those connections: scoped
 * transactions, inserts that return ids, row locks and the gate that schema changes must pass.
 */
#include "app/database/db.hpp"

#include <unistd.h>

#include <cctype>
#include <mutex>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "app/common/env.hpp"
#include "app/common/host_context.hpp"
#include "app/common/text.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/database/schema_setup_transaction.hpp"
#include "app/database/sqlite_connection.hpp"

namespace quilvane::database {
namespace fs = std::filesystem;

namespace {

// Function-local statics are built on first use, so code running during static initialisation
// elsewhere can already rely on them.
std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

// Hold settings_mutex while using the returned reference; settings() and store_settings() do so
// and let only copies out.
detail::Settings& settings_store() {
    static detail::Settings s;
    return s;
}

// Being per thread, a migration scope opens the schema gate only for the thread that created it.
thread_local bool migration_state = false;
// Not owned. Whoever installs a decorator must keep it alive until it is replaced on the same
// thread.
thread_local detail::ConnectionDecorator* connection_decorator = nullptr;

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path();
    return exe.parent_path();
}

// Guards names that are spliced into SQL, where a placeholder cannot stand. "_x1" passes; "1x",
// "a-b" and the empty string do not.
bool valid_identifier(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return !std::isdigit(static_cast<unsigned char>(name.front()));
}

}  // namespace

// SQLSTATE 23505 is PostgreSQL's unique violation, which lets callers tell a duplicate key from
// other failures.
bool DatabaseError::unique_violation() const noexcept { return sqlstate_ == "23505"; }

// IMMEDIATE takes SQLite's write lock at the start, so a read followed by a write cannot lose the
// lock to another writer in between. Only a reference is kept, so the connection must outlive the
// transaction: declare it first.
Transaction::Transaction(DatabaseConnection& connection) : connection_(connection) {
    connection_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (done_) return;
    try {
        connection_.rollback();
    } catch (...) {
        // The original failure is what the caller sees; a failed rollback adds nothing.
    }
}

// The flag is set only once the commit has returned. If the commit throws, the destructor still
// attempts a rollback.
void Transaction::commit() {
    connection_.commit();
    done_ = true;
}

namespace detail {

Settings settings() {
    std::lock_guard lock(settings_mutex());
    return settings_store();
}

// The whole set is replaced under the lock, so a reader gets either the old settings or the new
// ones and not a mixture.
void store_settings(Settings s) {
    std::lock_guard lock(settings_mutex());
    settings_store() = std::move(s);
}

// Returns the decorator that was installed before, so a caller can put it back when done.
ConnectionDecorator* set_connection_decorator(ConnectionDecorator* decorator) noexcept {
    return std::exchange(connection_decorator, decorator);
}

}  // namespace detail

// Climbs from the executable's folder to the nearest one containing an "app" directory: a binary
// in /srv/q/build/bin finds /srv/q if /srv/q/app exists. Without a match the current directory is
// used. The answer is computed once, so later directory changes have no effect.
const fs::path& root_dir() {
    static const fs::path root = [] {
        fs::path dir = executable_dir();
        for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
            std::error_code ec;
            if (fs::is_directory(p / "app", ec)) return p;
            // The parent of "/" is "/" itself, so without this stop the loop would not end.
            if (p == p.root_path()) break;
        }
        return fs::current_path();
    }();
    return root;
}

fs::path data_dir() { return root_dir() / "data"; }

fs::path default_db_path() { return data_dir() / "sales_agent.db"; }

// The stored path is empty until something configures the database, and the default file stands in
// for it until then.
fs::path get_database_path() {
    fs::path p = detail::settings().db_path;
    if (p.empty()) p = default_db_path();
    return fs::absolute(p);
}

std::string get_database_backend() { return detail::settings().backend; }

// A writable open first tries the connection lent during schema set-up, then creates the parent
// folder, because SQLite creates a missing file but not a missing directory. A read-only open
// skips both and gets a new connection of its own.
Connection open_sqlite_connection(const fs::path& path, bool read_only) {
    fs::path file = fs::absolute(path);
    if (!read_only) {
        // The start-up's ensures share one transaction on this thread.
        if (Connection lent = detail::lend_setup_connection(file)) return lent;
        fs::path folder = file.parent_path();
        if (!folder.empty()) fs::create_directories(folder);
    }
    if (!read_only) return reusable_sqlite_connection(file);
    return std::make_unique<SqliteConnection>(file, read_only);
}

namespace {

Connection open_connection(const ConnectionOptions& options) {
    // An explicit path means SQLite even when the process is configured for PostgreSQL. Otherwise
    // one copy of the settings is taken, so backend and path belong to the same configuration.
    if (!options.path) {
        detail::Settings s = detail::settings();
        if (s.backend == "postgresql") {
            if (options.read_only) {
                throw DatabaseConnectionError(
                    "PostgreSQL read-only connections require the readiness boundary.");
            }
            return detail::pooled_postgres_connection();
        }
        return open_sqlite_connection(s.db_path.empty() ? default_db_path() : s.db_path,
                                      options.read_only);
    }
    return open_sqlite_connection(*options.path, options.read_only);
}

}  // namespace

// The decorator takes over the connection and what it returns is handed out instead, so it applies
// to both backends.
Connection get_connection(const ConnectionOptions& options) {
    Connection connection = open_connection(options);
    if (connection_decorator) return connection_decorator->decorate(std::move(connection));
    return connection;
}

std::int64_t insert_and_return_id(DatabaseConnection& connection, std::string_view statement,
                                  const Params& parameters, std::string_view id_column) {
    // The column name becomes part of the statement text, so it is checked before anything runs.
    if (!valid_identifier(id_column)) throw InvalidValue("id_column must be a column name.");
    // Both backends answer from the statement itself: an upsert that updated gives the
    // row it updated, and an insert that stored nothing gives no row at all.
    Cursor cursor = connection.execute(detail::append_returning(statement, id_column), parameters);
    auto row = cursor.fetchone();
    if (!row) throw Error("Insert did not return an identifier.");
    return (*row)[0].as_int();
}

// The clause has no leading space, so the caller's SQL must end in one. On PostgreSQL, skip_locked
// passes over rows held by others instead of waiting for them. SQLite has no such clause and gets
// an empty string.
std::string row_lock_clause(bool skip_locked) {
    if (get_database_backend() != "postgresql") return "";
    return skip_locked ? "FOR UPDATE SKIP LOCKED" : "FOR UPDATE";
}

// The order decides: a backend other than SQLite is refused even inside a migration scope, the
// scope overrides the application's flag, and an active application overrides APP_ENV. Without an
// application, an unset APP_ENV counts as development and is allowed, while " prod " is trimmed,
// upper-cased and refused.
bool legacy_schema_changes_allowed() {
    if (get_database_backend() != "sqlite") return false;
    if (migration_state) return true;
    if (auto app = host::host_application(); app && app->context_active()) {
        return host::config_flag(*app, "AUTO_ENSURE_SCHEMA");
    }
    std::string app_env = text::upper(text::trim(env("APP_ENV").value_or("")));
    if (app_env.empty()) app_env = "DEVELOPMENT";
    return app_env != "PROD" && app_env != "PRODUCTION";
}

// Saving the earlier value lets scopes nest: leaving an inner one keeps the gate open for the
// outer one.
ExplicitSchemaMigration::ExplicitSchemaMigration() : previous_(migration_state) {
    migration_state = true;
}

ExplicitSchemaMigration::~ExplicitSchemaMigration() { migration_state = previous_; }

// Reads SQLite's own catalogue, so it fits SQLite connections only.
bool table_exists(DatabaseConnection& connection, std::string_view table) {
    Cursor c = connection.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                  {table});
    return c.fetchone().has_value();
}

std::vector<std::string> table_columns(DatabaseConnection& connection, std::string_view table) {
    std::vector<std::string> out;
    for (const Row& row : connection.execute("SELECT name FROM pragma_table_info(?)", {table})) {
        out.push_back(row[0].as_text());
    }
    return out;
}

// Returns only the columns it really added. Nothing is committed here, which leaves that to the
// caller.
std::vector<std::string> add_missing_columns(DatabaseConnection& connection, std::string_view table,
                                             const std::vector<ColumnDefinition>& columns) {
    if (!valid_identifier(table)) throw InvalidValue("Table name is not valid.");
    std::vector<std::string> existing = table_columns(connection, table);
    std::vector<std::string> added;
    for (const auto& column : columns) {
        if (!valid_identifier(column.name)) throw InvalidValue("Column name is not valid.");
        bool present = false;
        for (const auto& e : existing) present = present || e == column.name;
        if (present) continue;
        // Names and definitions are the code's own constants, never input.
        connection.execute(
            fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.definition));
        added.emplace_back(column.name);
        // Remembering the new column makes a repeated entry harmless: with "id" present and "sku"
        // listed twice, the second "sku" is skipped.
        existing.emplace_back(column.name);
    }
    return added;
}

// Running it again changes nothing, as each statement is conditional, but that also means an
// existing table does not gain columns added here. Each table follows the one it references.
void init_db() {
    if (!legacy_schema_changes_allowed()) return;
    Connection connection = get_connection();
    connection->executescript(R"sql(
        CREATE TABLE IF NOT EXISTS stores (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            name TEXT NOT NULL,
            currency TEXT NOT NULL DEFAULT 'EGP',
            active INTEGER NOT NULL DEFAULT 1,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
        );
        CREATE TABLE IF NOT EXISTS products (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            name TEXT NOT NULL,
            description TEXT,
            base_price REAL NOT NULL,
            active INTEGER NOT NULL DEFAULT 1,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            UNIQUE (store_id, name)
        );
        CREATE TABLE IF NOT EXISTS product_variants (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
            sku TEXT NOT NULL UNIQUE,
            color TEXT,
            size TEXT,
            stock INTEGER NOT NULL DEFAULT 0,
            price REAL,
            cost_price REAL,
            active INTEGER NOT NULL DEFAULT 1
        );
        CREATE INDEX IF NOT EXISTS idx_products_store ON products(store_id);
        CREATE INDEX IF NOT EXISTS idx_variants_product ON product_variants(product_id);
    )sql");
    connection->commit();
}

}  // namespace quilvane::database
