// A connection pinned to a thread: lent to that thread's operations while free,
// never shared by two connections open at once, nested pins on one connection,
// and a discarded connection closed for good with its place in the pool freed.
#include "app/database/pinned_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/common/env.hpp"
#include "app/database/postgres_backend.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::database {
namespace {

using namespace std::chrono_literals;

std::int64_t backend_pid(DatabaseConnection& c) {
    const std::int64_t pid = c.execute("SELECT pg_backend_pid()").fetchone().value()[0].as_int();
    c.rollback();
    return pid;
}

std::int64_t stores_named(const std::string& name) {
    Connection c = get_connection();
    return c->execute("SELECT COUNT(*) FROM stores WHERE name = ?", {name})
        .fetchone()
        .value()[0]
        .as_int();
}

// PostgreSQL with a pool of one connection, so any second connection shows.
class PinnedConnections : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string url = quilvane::testing::postgres_test_url();
        if (url.empty()) {
            if (env("CI")) FAIL() << "QUILVANE_TEST_POSTGRES_URL is not set in CI.";
            GTEST_SKIP() << "No PostgreSQL test server (QUILVANE_TEST_POSTGRES_URL unset).";
        }
        quilvane::testing::reset_postgres_test_database();
        DatabaseConfig config;
        config.backend = "postgresql";
        config.url = url;
        config.pool_min_size = 1;
        config.pool_max_size = 1;
        scope_.emplace(config);
        detail::set_postgres_pool_wait(300ms);
    }
    void TearDown() override {
        scope_.reset();
        detail::set_postgres_pool_wait(10s);
    }
    std::optional<ConfiguredDatabase> scope_;
};

TEST_F(PinnedConnections, LentWhileFreeAndNeverShared) {
    PinnedConnection pin;
    ASSERT_NE(pin.connection(), nullptr);
    const std::int64_t pinned = backend_pid(*pin.connection());
    {
        Connection lent = get_connection();
        EXPECT_EQ(backend_pid(*lent), pinned);
        lent->execute("INSERT INTO stores (name) VALUES ('left open')");
        // Lent out already: a second connection would come from the (empty) pool.
        try {
            get_connection();
            ADD_FAILURE() << "a connection open elsewhere was handed out again";
        } catch (const DatabaseConnectionError& error) {
            EXPECT_STREQ(error.what(), "PostgreSQL connection is unavailable.");
        }
    }
    // Closing the handle rolled back what it left open; committed work stays.
    Connection again = get_connection();
    EXPECT_EQ(backend_pid(*again), pinned);
    again->execute("INSERT INTO stores (name) VALUES ('committed')");
    again->commit();
    again.reset();
    EXPECT_EQ(stores_named("left open"), 0);
    EXPECT_EQ(stores_named("committed"), 1);
    // Other threads take theirs from the pool, which the pin holds.
    std::thread other([] { EXPECT_THROW(get_connection(), DatabaseConnectionError); });
    other.join();
}

TEST_F(PinnedConnections, InnerPinsBorrowTheOuterConnection) {
    PinnedConnection outer;
    const std::int64_t pinned = backend_pid(*outer.connection());
    {
        PinnedConnection inner;
        EXPECT_EQ(backend_pid(*inner.connection()), pinned);
        Connection lent = get_connection();
        EXPECT_EQ(backend_pid(*lent), pinned);
    }
    Connection lent = get_connection();
    EXPECT_EQ(backend_pid(*lent), pinned);
}

TEST_F(PinnedConnections, DiscardClosesTheSessionAndFreesItsPlace) {
    std::int64_t discarded = 0;
    {
        PinnedConnection outer;
        discarded = backend_pid(*outer.connection());
        PinnedConnection inner;
        inner.connection()->execute("SELECT 1 FROM (SELECT pg_advisory_lock(42)) AS held");
        inner.connection()->commit();
        inner.discard();  // reaches the pin that holds the pooled connection
    }
    Connection next = get_connection();
    EXPECT_NE(backend_pid(*next), discarded);
    EXPECT_TRUE(
        next->execute("SELECT pg_try_advisory_xact_lock(42)").fetchone().value()[0].as_bool());
}

}  // namespace
}  // namespace quilvane::database
