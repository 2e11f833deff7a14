#pragma once
// The PostgreSQL adapter that lets the repositories keep writing one SQLite dialect
// ("?" placeholders, BEGIN IMMEDIATE, GROUP_CONCAT, CURRENT_TIMESTAMP). Errors never
// carry the connection text. The settings are in database_config.hpp, the pool in
// postgres_pool.hpp.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/database/database_config.hpp"
#include "app/database/db.hpp"

namespace quilvane::database {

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

// A connection of its own to `url` (not pooled), opened within `timeout_seconds`;
// read-only when asked. Raises DatabaseConnectionError "Database connection is
// unavailable.".
Connection direct_postgres_connection(const std::string& url, long long timeout_seconds,
                                      bool read_only);

// Overrides the 10-second waits (pool readiness, free connection); for tests.
void set_postgres_pool_wait(std::chrono::milliseconds wait);
}  // namespace detail

}  // namespace quilvane::database
