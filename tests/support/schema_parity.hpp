#pragma once
// Checks that the PostgreSQL migrations and the SQLite ensures give the same tables.
#include <filesystem>
#include <string>
#include <vector>

namespace quilvane::testing {

// For each table, expects the same set of column names in `sqlite_file` (after the
// suite's ensures ran on it) and in the migrated PostgreSQL test database. Reports
// each difference as a test failure; skips when no PostgreSQL server is configured
// (fails instead when CI is set).
void expect_schema_parity(const std::filesystem::path& sqlite_file,
                          const std::vector<std::string>& tables);

}  // namespace quilvane::testing
