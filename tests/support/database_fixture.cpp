/*
 * Provides the database each test runs on and small helpers to seed and read it. A test gets a
 * temporary folder, a media root inside it and a configured database: a new SQLite file in that
 * folder, or the process's shared PostgreSQL database, emptied first. The configuration is ended
 * before the folder is removed, since the SQLite file lies inside. The SQL helpers each open a
 * connection to the configured database, so they need that setup to have succeeded.
 */
#include "tests/support/database_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <random>

#include "app/common/env.hpp"
#include "app/common/ids.hpp"
#include "app/database/db.hpp"

namespace quilvane::testing {
namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / (std::string(prefix) + "-" + random_hex(8));
        // create_directory answers false when the folder already exists, so a name in use leads to
        // another attempt and is never shared. Other failures throw at once.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("Could not create a temporary folder.");
}

// Every step takes an error code, because a destructor must not throw. An entry gets its access
// back before the iterator steps into it, so a read-only folder can still be walked and emptied.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

namespace {

database::DatabaseConfig sqlite_config(const fs::path& file) {
    database::DatabaseConfig c;
    c.backend = "sqlite";
    c.path = file.string();
    return c;
}

}  // namespace

SqliteTestDatabase::SqliteTestDatabase()
    : dir_("quilvane-db"),
      file_(dir_.path() / "sales_agent.db"),
      media_(dir_.path() / "product-media"),
      scope_(sqlite_config(file_)) {
    ::setenv("PRODUCT_MEDIA_ROOT", media_.c_str(), 1);
}

void BackendTest::SetUp() {
    dir_.emplace("quilvane-backend");
    media_ = dir_->path() / "product-media";
    ::setenv("PRODUCT_MEDIA_ROOT", media_.c_str(), 1);
    if (GetParam() == Backend::Sqlite) {
        scope_.emplace(sqlite_config(dir_->path() / "sales_agent.db"));
        return;
    }
    // Both exits below return with scope_ still empty, so no database is configured after a skip
    // or a failure.
    std::string url = postgres_test_url();
    if (url.empty()) {
        if (env("CI")) {
            FAIL() << "QUILVANE_TEST_POSTGRES_URL is not set; PostgreSQL tests must run in CI.";
        }
        GTEST_SKIP() << "No PostgreSQL test server (QUILVANE_TEST_POSTGRES_URL unset).";
    }
    // The database outlives the single test, so rows left by earlier ones are cleared before this
    // test's pool opens.
    reset_postgres_test_database();
    database::DatabaseConfig c;
    c.backend = "postgresql";
    c.url = url;
    c.pool_min_size = 1;
    c.pool_max_size = 10;
    scope_.emplace(c);
}

void BackendTest::TearDown() {
    // Ends the configuration first, while the folder holding the SQLite file still exists.
    scope_.reset();
    ::unsetenv("PRODUCT_MEDIA_ROOT");
    dir_.reset();
}

void StoreBackendTest::SetUp() {
    BackendTest::SetUp();
    // A skip or failure in the base SetUp returns only from that function. Without this check
    // init_db() would run with no database configured.
    if (IsSkipped() || HasFatalFailure()) return;
    database::init_db();
}

std::int64_t StoreBackendTest::add_store(std::string_view name, bool active) {
    database::Connection c = database::get_connection();
    std::int64_t id = database::insert_and_return_id(
        *c, "INSERT INTO stores (name, active) VALUES (?, ?)", {name, active});
    // The commit makes the row visible to the other connections that the tested code opens.
    c->commit();
    return id;
}

std::int64_t StoreBackendTest::add_product(std::int64_t store, std::string_view name, bool active) {
    database::Connection c = database::get_connection();
    std::int64_t id = database::insert_and_return_id(
        *c, "INSERT INTO products (store_id, name, base_price, active) VALUES (?, ?, ?, ?)",
        {store, name, 100.0, active});
    c->commit();
    return id;
}

database::Value sql_scalar(std::string_view sql, const database::Params& params) {
    database::Connection c = database::get_connection();
    std::optional<database::Row> row = c->execute(sql, params).fetchone();
    return row ? (*row)[0] : database::Value();
}

void sql_run(std::string_view sql, const database::Params& params) {
    database::Connection c = database::get_connection();
    c->execute(sql, params);
    c->commit();
}

// The text follows FROM directly: "products WHERE store_id = ?" counts the products of the store
// given in params.
std::int64_t sql_count(std::string_view table_and_filter, const database::Params& params) {
    return sql_scalar("SELECT COUNT(*) FROM " + std::string(table_and_filter), params).as_int();
}

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// The counter is stored at bytes 24 to 27, highest byte first: 0, 0, 1, 2 reads as 256 + 2 = 258.
// The buffer starts zeroed, so a missing or empty file gives 0.
std::uint32_t change_counter(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char bytes[28] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    return (std::uint32_t{bytes[24]} << 24) | (std::uint32_t{bytes[25]} << 16) |
           (std::uint32_t{bytes[26]} << 8) | std::uint32_t{bytes[27]};
}

bool advisory_lock_held_elsewhere(std::string_view key) {
    // A separate connection is needed because PostgreSQL lets a session take an advisory lock
    // again that it already holds.
    database::Connection c =
        database::open_database_connection("postgresql", std::nullopt, postgres_test_url());
    // The key is hashed with seed 0, so this sees only holders that derive their lock number in
    // the same way.
    const bool free =
        c->execute("SELECT pg_try_advisory_xact_lock(hashtextextended(?, 0))", {std::string(key)})
            .fetchone()
            .value()[0]
            .as_bool();
    // Gives the lock back if the probe took it, so the check itself blocks nobody.
    c->rollback();
    return !free;
}

}  // namespace quilvane::testing
