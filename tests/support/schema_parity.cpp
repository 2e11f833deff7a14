/*
 * Compares the column names of the given tables between a SQLite file and the PostgreSQL test
 * database. Both sides are read into sorted sets, and a difference taken in each direction shows
 * what either one lacks. Only names count: column types, order and constraints are not compared.
 */
#include "tests/support/schema_parity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {
namespace {

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Returns the names in `want` that `have` lacks: have {a, b} and want {b, c} give {c}.
// std::set_difference needs sorted input, which std::set provides.
std::set<std::string> missing_from(const std::set<std::string>& have,
                                   const std::set<std::string>& want) {
    std::set<std::string> out;
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(),
                        std::inserter(out, out.end()));
    return out;
}

}  // namespace

void expect_schema_parity(const std::filesystem::path& sqlite_file,
                          const std::vector<std::string>& tables) {
    const std::string url = postgres_test_url();
    if (url.empty()) {
        if (std::getenv("CI")) {
            ADD_FAILURE() << "QUILVANE_TEST_POSTGRES_URL is not set; schema parity must run in CI.";
        } else {
            // GTEST_SKIP returns from this function only; the calling test carries on with its
            // next statement.
            GTEST_SKIP() << "No PostgreSQL test server (QUILVANE_TEST_POSTGRES_URL unset).";
        }
        return;
    }
    database::Connection sqlite = database::open_sqlite_connection(sqlite_file, true);
    database::Connection postgres = database::open_database_connection("postgresql", {}, url, true);
    for (const auto& table : tables) {
        const auto sqlite_list = database::table_columns(*sqlite, table);
        std::set<std::string> sqlite_columns(sqlite_list.begin(), sqlite_list.end());
        std::set<std::string> postgres_columns;
        for (const auto& row :
             postgres->execute("SELECT column_name FROM information_schema.columns "
                               "WHERE table_schema = 'public' AND table_name = ?",
                               {table})) {
            postgres_columns.insert(row[0].as_text());
        }
        // No columns is taken to mean no table, which gives one message instead of a list of every
        // column; the remaining tables are still checked.
        if (sqlite_columns.empty()) {
            ADD_FAILURE() << "table " << table << " does not exist on SQLite";
            continue;
        }
        if (postgres_columns.empty()) {
            ADD_FAILURE() << "table " << table << " does not exist on PostgreSQL";
            continue;
        }
        // The side that may lack columns goes first, so this holds what PostgreSQL is missing.
        const auto only_sqlite = missing_from(postgres_columns, sqlite_columns);
        const auto only_postgres = missing_from(sqlite_columns, postgres_columns);
        EXPECT_TRUE(only_sqlite.empty())
            << "columns of " << table << " missing on PostgreSQL: " << joined(only_sqlite);
        EXPECT_TRUE(only_postgres.empty())
            << "columns of " << table << " missing on SQLite: " << joined(only_postgres);
    }
}

}  // namespace quilvane::testing
