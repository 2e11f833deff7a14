#pragma once
// Database fixtures: a fresh SQLite file per test, and a migrated PostgreSQL
// database per test process from the cluster that scripts/test starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/database/postgres_backend.hpp"

namespace quilvane::testing {

// A temporary folder removed with its contents at scope end.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "quilvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

// A fresh SQLite file configured as the database for the scope; PRODUCT_MEDIA_ROOT
// points at a folder beside it.
class SqliteTestDatabase {
  public:
    SqliteTestDatabase();
    const std::filesystem::path& file() const noexcept { return file_; }
    const std::filesystem::path& media_root() const noexcept { return media_; }

  private:
    TempDir dir_;
    std::filesystem::path file_;
    std::filesystem::path media_;
    database::ConfiguredDatabase scope_;
};

// The connection text of this process's migrated PostgreSQL test database, created
// on first use from QUILVANE_TEST_POSTGRES_URL with every file of
// app/database/migrations/postgresql applied in name order. Empty when no server is
// configured. Raises when the server is configured but unusable.
std::string postgres_test_url();
// Empties every table of the test database and restarts its identities.
void reset_postgres_test_database();

enum class Backend { Sqlite, Postgres };

// Parameterised on the backend: each test gets an empty database of that kind,
// configured as the process database, and a fresh media root. On PostgreSQL the
// test is skipped when no server is configured, and fails instead when CI is set.
class BackendTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override;
    void TearDown() override;
    Backend backend() const { return GetParam(); }
    bool on_postgres() const { return GetParam() == Backend::Postgres; }
    const std::filesystem::path& media_root() const { return media_; }

  private:
    std::optional<TempDir> dir_;
    std::filesystem::path media_;
    std::optional<database::ConfiguredDatabase> scope_;
};

std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

// On the configured database: the first column of the first row of a query (NULL when
// there is no row); one statement run and committed; COUNT(*) of "table [WHERE ...]" (the
// text is the test's own, never input).
database::Value sql_scalar(std::string_view sql, const database::Params& params = {});
void sql_run(std::string_view sql, const database::Params& params = {});
std::int64_t sql_count(std::string_view table_and_filter, const database::Params& params = {});

// A BackendTest with the core tables and small helpers for seeding and reading rows.
class StoreBackendTest : public BackendTest {
  protected:
    void SetUp() override;

    static std::int64_t add_store(std::string_view name, bool active = true);
    static std::int64_t add_product(std::int64_t store, std::string_view name, bool active = true);
    // sql_scalar, sql_run and sql_count by the short names the backend tests use.
    static database::Value scalar(std::string_view sql, const database::Params& params = {}) {
        return sql_scalar(sql, params);
    }
    static void run(std::string_view sql, const database::Params& params = {}) {
        sql_run(sql, params);
    }
    static std::int64_t count(std::string_view table_and_filter,
                              const database::Params& params = {}) {
        return sql_count(table_and_filter, params);
    }
};

// The SQLite header's file change counter of `file`: one more for every write
// transaction committed to it.
std::uint32_t change_counter(const std::filesystem::path& file);

// True when a connection of its own to the PostgreSQL test database (outside any pool,
// as another process would open) cannot take the transaction-scoped advisory lock on
// `key`: someone else holds it.
bool advisory_lock_held_elsewhere(std::string_view key);

// Expects `call` to raise E (or a kind of it) with exactly the message `message`.
template <class E, class F>
void expect_error(F&& call, std::string_view message) {
    try {
        call();
        ADD_FAILURE() << "expected an error: " << message;
    } catch (const E& error) {
        EXPECT_EQ(error.what(), std::string(message));
    }
}

}  // namespace quilvane::testing

// Runs every TEST_P of Suite (a BackendTest) on SQLite and on PostgreSQL.
#define QUILVANE_BOTH_BACKENDS(Suite)                                                   \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                           \
                             ::testing::Values(::quilvane::testing::Backend::Sqlite,    \
                                               ::quilvane::testing::Backend::Postgres), \
                             ::quilvane::testing::backend_name)
