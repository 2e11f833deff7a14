#pragma once
// Which database the process uses: SQLite (the default, one file) or PostgreSQL
// through a pool. The settings are process-wide; configuring swaps them, and the pool,
// under their mutexes, so other threads may take connections meanwhile.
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

}  // namespace quilvane::database
