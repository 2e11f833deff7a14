#pragma once
// The PostgreSQL backend: settings, the pool, and the adapter that lets the
// repositories keep writing one SQLite dialect ("?" placeholders, BEGIN IMMEDIATE,
// GROUP_CONCAT, CURRENT_TIMESTAMP). Errors never carry the connection text.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/database/db.hpp"

namespace quilvane::database {

struct DatabaseConfig {
    std::string backend = "sqlite";
    std::optional<std::string> path;
    std::optional<std::string> url;
    long long pool_min_size = 1;
    long long pool_max_size = 10;
    long long connect_timeout_seconds = 10;
};

// Sets the process-wide settings and, for PostgreSQL, opens the pool (min connections,
// waiting up to 10 s). Returns {"backend": name}. Raises UnsupportedDatabaseBackend or
// DatabaseConnectionError; a refused setting changes nothing, a pool that does not come
// up leaves the backend "postgresql" without a pool. The pool is swapped under its
// mutex, so connections may be taken from other threads meanwhile.
Record configure_database(const DatabaseConfig& config = {});

// Configures `config` for the scope's lifetime and restores the six earlier
// settings on leaving (re-opening a PostgreSQL pool when that was the backend).
class ConfiguredDatabase {
  public:
    explicit ConfiguredDatabase(const DatabaseConfig& config);
    ~ConfiguredDatabase();
    ConfiguredDatabase(const ConfiguredDatabase&) = delete;
    ConfiguredDatabase& operator=(const ConfiguredDatabase&) = delete;
    // The absolute SQLite file for an SQLite configuration; nothing for PostgreSQL.
    const std::optional<std::filesystem::path>& sqlite_path() const noexcept { return path_; }

  private:
    detail::Settings previous_;
    std::optional<std::filesystem::path> path_;
};

// A connection outside the configured settings, for server tooling.
Connection open_database_connection(std::string_view backend,
                                    const std::optional<std::filesystem::path>& path = {},
                                    const std::optional<std::string>& url = {},
                                    bool read_only = false);

namespace detail {
// A pooled connection wrapped in the adapter (waits up to 10 s for a free one),
// or the connection pinned to this thread while it is free (pinned_connection.hpp).
// Raises DatabaseConnectionError "PostgreSQL connection is unavailable.".
Connection pooled_postgres_connection();
// The statement rewrite of the adapter: "?" -> "%s", "%" -> "%%", GROUP_CONCAT ->
// STRING_AGG, CURRENT_TIMESTAMP (whole word) -> CAST(CURRENT_TIMESTAMP AS TEXT),
// nothing inside quotes or comments except the doubling of "%".
std::string adapt_qmark_sql(std::string_view statement);
// The same scan numbering placeholders "$1", "$2", ... for libpq (no "%" doubling).
std::string adapt_dollar_sql(std::string_view statement);
void close_postgres_pool();
// Cuts trailing blanks and semicolons and appends " RETURNING <column>", on a new line
// when the text ends inside a "--" comment. Used for new row ids on both backends.
std::string append_returning(std::string_view statement, std::string_view column);

// What the adapter sends to libpq for one execute(): "BEGIN IMMEDIATE" -> "BEGIN",
// otherwise adapt_dollar_sql, plus " RETURNING id" for an INSERT into an identity
// table that says no RETURNING itself (`returns_id` then tells the cursor).
struct AdaptedStatement {
    std::string sql;
    bool returns_id = false;
};
AdaptedStatement adapt_postgres_statement(std::string_view statement);

// Overrides the 10-second waits (pool readiness, free connection); for tests.
void set_postgres_pool_wait(std::chrono::milliseconds wait);
}  // namespace detail

}  // namespace quilvane::database
