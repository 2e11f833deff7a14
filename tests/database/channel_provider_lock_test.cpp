// The provider lock: one holder per identity across threads (and, on
// PostgreSQL, across connections), a clear refusal on re-entry, and a body's
// failure passed on with the lock released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/common/error.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "tests/database/channel_repository_fixture.hpp"

namespace quilvane::database {
namespace {

namespace connections = channel_connection_repository;
using quilvane::testing::ChannelTest;

// Checks channel_account_provider_lock from the outside, by running bodies under it and then
// trying the same identity from the same thread, another thread or another connection. The two
// PostgreSQL tests pass the text of provider_lock_key to the server to find the matching advisory
// lock. What happens inside a body leaves it through the return value, an exception or captured
// variables, and the final checks come after the threads involved are joined.
class ProviderLocks : public ChannelTest {};

TEST_P(ProviderLocks, TheKeyNamesTheCleanedIdentity) {
    // Both parts lose their outer spaces and the channel is lower-cased, so different spellings of
    // one account share a lock. A part that is blank after trimming is refused.
    EXPECT_EQ(connections::provider_lock_key(" Telegram ", " 12345 "),
              "quilvane:channel-account:telegram:12345");
    EXPECT_THROW(connections::provider_lock_key("", "1"), InvalidValue);
    EXPECT_THROW(connections::provider_lock_key("telegram", " "), InvalidValue);
}

TEST_P(ProviderLocks, ReEntryOnTheSameThreadFailsInsteadOfDeadlocking) {
    const int result = connections::channel_account_provider_lock("telegram", "bot-1", [] {
        try {
            // The upper-case channel cleans to the same key as the outer call, so this is re-entry
            // although the text differs. Waiting here would mean waiting for this very thread,
            // hence the error.
            connections::channel_account_provider_lock("TELEGRAM", "bot-1", [] {});
            ADD_FAILURE() << "re-entry was allowed";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The channel account provider lock is already held by this thread; it is "
                      "not re-entrant.");
        }
        // Another identity may be taken inside.
        connections::channel_account_provider_lock("telegram", "bot-2", [] {});
        return 7;
    });
    EXPECT_EQ(result, 7);
    // Released afterwards: taking it again works.
    connections::channel_account_provider_lock("telegram", "bot-1", [] {});
}

TEST_P(ProviderLocks, ASecondThreadWaitsForTheHolder) {
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::atomic<bool> second_ran_early{false};
    std::thread holder([&] {
        connections::channel_account_provider_lock("telegram", "bot-1", [&] {
            holding = true;
            // The pause gives the waiter time to reach the held lock. The flag is set before the
            // body ends, so a waiter admitted in turn cannot find it false.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            released = true;
        });
    });
    while (!holding) std::this_thread::yield();
    std::thread waiter([&] {
        connections::channel_account_provider_lock("telegram", "bot-1", [&] {
            if (!released) second_ran_early = true;
        });
    });
    holder.join();
    waiter.join();
    EXPECT_FALSE(second_ran_early);
}

TEST_P(ProviderLocks, ABodyFailurePassesOnAndReleasesTheLock) {
    EXPECT_THROW(connections::channel_account_provider_lock(
                     "telegram", "bot-1", []() -> int { throw std::runtime_error("webhook"); }),
                 std::runtime_error);
    // Taken from another thread, so the check covers the lock itself and not just the first
    // thread's record of holding it.
    std::thread other(
        [] { connections::channel_account_provider_lock("telegram", "bot-1", [] {}); });
    other.join();
}

TEST_P(ProviderLocks, OnPostgresOtherConnectionsSeeTheAdvisoryLock) {
    if (!on_postgres()) GTEST_SKIP() << "advisory locks exist only on PostgreSQL";
    const std::string key = connections::provider_lock_key("telegram", "bot-1");
    // The try variant answers at once instead of waiting. A lock it does get lasts until the end
    // of the transaction, so the rollback keeps the probe from holding the identity itself.
    const auto try_lock = [&] {
        Connection c = get_connection();
        const bool got =
            c->execute("SELECT pg_try_advisory_xact_lock(hashtextextended(?, 0))", {key})
                .fetchone()
                .value()[0]
                .as_bool();
        c->rollback();
        return got;
    };
    connections::channel_account_provider_lock("telegram", "bot-1", [&] {
        bool seen = true;
        // PostgreSQL grants an advisory lock again to the session that already holds it, so the
        // probe must run on a different connection; on this thread it could be given the lock's
        // own.
        std::thread other([&] { seen = try_lock(); });
        other.join();
        EXPECT_FALSE(seen);
    });
    EXPECT_TRUE(try_lock());
}

// The body's own work runs on the lock's connection: one pooled connection is
// enough, and the commits of the body's steps keep the identity locked.
TEST_P(ProviderLocks, OnPostgresTheBodyNeedsNoSecondConnection) {
    if (!on_postgres()) GTEST_SKIP() << "the pool exists on PostgreSQL only";
    const std::string key = connections::provider_lock_key("telegram", "bot-1");
    const auto locked_elsewhere = [&] {
        return quilvane::testing::advisory_lock_held_elsewhere(key);
    };
    DatabaseConfig config;
    config.backend = "postgresql";
    config.url = quilvane::testing::postgres_test_url();
    config.pool_min_size = 1;
    config.pool_max_size = 1;
    ConfiguredDatabase single(config);
    // With a single pooled connection, a body that asked for a second one would wait in vain; half
    // a second makes that show quickly. The guard below puts ten seconds back however the test
    // ends.
    detail::set_postgres_pool_wait(std::chrono::milliseconds(500));
    struct RestoreWait {
        ~RestoreWait() { detail::set_postgres_pool_wait(std::chrono::seconds(10)); }
    } restore;
    connections::channel_account_provider_lock("telegram", "bot-1", [&] {
        // Two steps, because a lock tied to the transaction would vanish at the first commit. Each
        // round checks after its commit that the identity is still locked.
        for (int step = 0; step < 2; ++step) {
            Connection c = get_connection();
            Transaction tx(*c);
            c->execute("INSERT INTO stores (name) VALUES (?)", {"Locked " + std::to_string(step)});
            tx.commit();
            EXPECT_TRUE(locked_elsewhere()) << step;
        }
    });
    EXPECT_FALSE(locked_elsewhere());
    Connection c = get_connection();
    EXPECT_EQ(c->execute("SELECT COUNT(*) FROM stores WHERE name LIKE 'Locked %'")
                  .fetchone()
                  .value()[0]
                  .as_int(),
              2);
}

QUILVANE_BOTH_BACKENDS(ProviderLocks);

}  // namespace
}  // namespace quilvane::database
