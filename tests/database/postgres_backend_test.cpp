// The PostgreSQL backend against the test server: the adapter's transactions, ids,
// rows, errors and the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/common/env.hpp"
#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::database {
namespace {

using namespace std::chrono_literals;

// Exercises the PostgreSQL side of the connection layer against a live server. Fixture tests start
// from a reset database and a freshly configured pool, take handles through get_connection, and
// often judge the outcome through a second handle, which sees only what was committed. Tests that
// must observe or kill a pooled session do so from a direct connection made by
// open_database_connection, which stays outside the pool. Pool size and waiting time can be
// changed within a test, and TearDown puts the wait back. Without a test URL the fixture's tests
// are skipped, or fail when CI is set.
DatabaseConfig postgres_config(const std::string& url, long long min = 1, long long max = 10) {
    DatabaseConfig c;
    c.backend = "postgresql";
    c.url = url;
    c.pool_min_size = min;
    c.pool_max_size = max;
    return c;
}

// The first column of the first row.
Value scalar(DatabaseConnection& c, const std::string& sql, const Params& params = {}) {
    auto row = c.execute(sql, params).fetchone();
    // An empty optional must not be dereferenced, so a query without rows surfaces as an exception
    // in the calling test.
    if (!row) throw NotFound("no row");
    return (*row)[0];
}

// Holds the configured pool for one test. The scope sits in an optional so that a test can destroy
// it and build another with different settings while it runs.
class PostgresBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        url_ = quilvane::testing::postgres_test_url();
        // Both macros return from SetUp at once, so the reset and the pool setup below never run
        // without a URL. TearDown still runs then, and resetting the empty optional does nothing.
        if (url_.empty()) {
            if (env("CI")) FAIL() << "QUILVANE_TEST_POSTGRES_URL is not set in CI.";
            GTEST_SKIP() << "No PostgreSQL test server (QUILVANE_TEST_POSTGRES_URL unset).";
        }
        // The reset comes before the pool exists, so the tests begin with empty tables. Several of
        // them also expect the first store to get id 1.
        quilvane::testing::reset_postgres_test_database();
        scope_.emplace(postgres_config(url_));
    }
    void TearDown() override {
        scope_.reset();
        // The wait is set by a free function and is not part of DatabaseConfig, so dropping the
        // scope does not restore it. Without this line a test that shortens it to 300ms would
        // affect later ones.
        detail::set_postgres_pool_wait(10s);
    }

    // Re-configures the pool with other sizes for the rest of the test.
    void use_pool(long long min, long long max) {
        // The old scope ends before the new one is configured, so the two pools never overlap.
        // Tests call this before taking a handle.
        scope_.reset();
        scope_.emplace(postgres_config(url_, min, max));
    }

    // Counts through a handle of its own, so uncommitted rows of the caller's handle do not show.
    // It needs a free place in the pool: with a pool of one, the caller has to close its handle
    // first. The table name is concatenated because an identifier cannot be a bound parameter.
    static std::int64_t count(const char* table) {
        Connection c = get_connection();
        return scalar(*c, std::string("SELECT COUNT(*) FROM ") + table).as_int();
    }

    std::string url_;
    std::optional<ConfiguredDatabase> scope_;
};

TEST_F(PostgresBackend, ConnectionsNameTheirBackendAndCloseTheGate) {
    Connection c = get_connection();
    EXPECT_EQ(c->backend(), "postgresql");
    EXPECT_EQ(row_lock_clause(), "FOR UPDATE");
    EXPECT_EQ(row_lock_clause(true), "FOR UPDATE SKIP LOCKED");
    // The question is asked inside an explicit migration, where the answer is still no on this
    // backend.
    EXPECT_FALSE(explicit_schema_migration([] { return legacy_schema_changes_allowed(); }));
    EXPECT_NO_THROW(init_db());
}

TEST_F(PostgresBackend, HybridRowReadsByPositionAndName) {
    Connection c = get_connection();
    // This insert is never committed; the reads below see it because they run on the same handle
    // and so in the same transaction.
    c->execute("INSERT INTO stores (name, currency) VALUES (?, ?)", {"Nile", "USD"});
    auto row = c->execute("SELECT id, name FROM stores").fetchone();
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[1].as_text(), "Nile");
    EXPECT_EQ((*row)["name"].as_text(), "Nile");
    EXPECT_EQ((*row)[0].as_int(), (*row)["id"].as_int());
    // An unknown column name throws, while a query that matches no row, as in the last check,
    // gives an empty optional.
    EXPECT_THROW((*row)["missing"], NotFound);
    EXPECT_EQ(row->to_record().dump(), R"({"id":1,"name":"Nile"})");
    EXPECT_FALSE(c->execute("SELECT id FROM stores WHERE id = ?", {999}).fetchone());
}

TEST_F(PostgresBackend, ValuesRoundTripWithTheirTypes) {
    Connection c = get_connection();
    // The length is passed because the data begins with a NUL; built from the bare literal, the
    // string would be empty. The five bytes also include one that is not valid UTF-8, a quote and
    // a question mark.
    const Blob bytes{std::string("\0\x01\xff'?", 5)};
    // The parameters cover what a caller can bind, and the literals cover server types that only
    // arrive in results. The text value holds a quoted question mark and %s, which must pass
    // through as data and not be taken for placeholders.
    auto row = c->execute(
                    "SELECT ?, ?, ?, ?, ?, CAST(2 AS SMALLINT), CAST(3 AS INTEGER), 1.25::numeric, "
                    "true, false, NULL, CAST(0.5 AS REAL)",
                    {Value(9223372036854775807LL), Value(0.1), Value("ü '?' %s"), Value(bytes),
                     Value(nullptr)})
                   .fetchone();
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[0], Value(9223372036854775807LL));
    // 0.1 has no exact binary form, so equality here means no digits were lost on the way. The
    // 1.25 and 0.5 below are exact in binary, so they compare equal even after passing through
    // numeric or REAL.
    EXPECT_EQ((*row)[1], Value(0.1));
    EXPECT_EQ((*row)[2], Value("ü '?' %s"));
    EXPECT_EQ((*row)[3], Value(bytes));
    EXPECT_TRUE((*row)[4].is_null());
    EXPECT_EQ((*row)[5], Value(2));
    EXPECT_EQ((*row)[6], Value(3));
    EXPECT_EQ((*row)[7], Value(1.25));
    // Booleans come back as the integers 1 and 0.
    EXPECT_EQ((*row)[8], Value(1));
    EXPECT_EQ((*row)[9], Value(0));
    EXPECT_TRUE((*row)[10].is_null());
    EXPECT_EQ((*row)[11], Value(0.5));
    // libpq would cut a text parameter at a NUL; it is refused instead of stored short.
    EXPECT_THROW(c->execute("SELECT ?", {std::string("a\0b", 3)}), InvalidValue);
}

TEST_F(PostgresBackend, SqliteSpellingsRunOnTheServer) {
    Connection c = get_connection();
    // This row leaves created_at to the column default, which the pattern check at the end reads
    // back. The next insert names CURRENT_TIMESTAMP explicitly.
    c->execute("INSERT INTO stores (name) VALUES (?)", {"a%b"});
    c->execute("INSERT INTO stores (name, created_at) VALUES (?, CURRENT_TIMESTAMP)", {"c"});
    c->commit();
    // GROUP_CONCAT is not a built-in PostgreSQL function, so this passes only if the spelling is
    // supported on the way to the server or in the schema.
    EXPECT_EQ(scalar(*c, "SELECT GROUP_CONCAT(name, ',' ORDER BY id) FROM stores").as_text(),
              "a%b,c");
    // Mixes a literal % with a bound pattern in one statement. The name a%b starts with a and ends
    // with b, so it matches both conditions; c matches neither, which leaves a count of 1.
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM stores WHERE name LIKE 'a%' AND name LIKE ?", {"%b"})
                  .as_int(),
              1);
    // The migration's default keeps SQLite's text form of the current UTC time.
    const std::string created =
        scalar(*c, "SELECT created_at FROM stores WHERE name = ?", {"a%b"}).as_text();
    EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << created;
}

TEST_F(PostgresBackend, BeginImmediateOpensATransactionThatRollsBack) {
    Connection c = get_connection();
    // PostgreSQL has no BEGIN IMMEDIATE, so the adapter has to recognise it, here in lower case
    // with stray blanks and a tab.
    c->execute("  begin \t immediate ");
    c->execute("INSERT INTO stores (name) VALUES (?)", {"gone"});
    c->rollback();
    {
        // Leaving the block without commit() makes the Transaction's destructor roll the insert
        // back.
        Transaction tx(*c);
        c->execute("INSERT INTO stores (name) VALUES (?)", {"also gone"});
    }
    EXPECT_EQ(count("stores"), 0);
    {
        Transaction tx(*c);
        c->execute("INSERT INTO stores (name) VALUES (?)", {"kept"});
        tx.commit();
    }
    EXPECT_EQ(count("stores"), 1);
}

TEST_F(PostgresBackend, StatementsOutsideATransactionNeedACommit) {
    {
        // The handle goes out of scope with its insert still open, and the work is discarded
        // rather than committed.
        Connection c = get_connection();
        c->execute("INSERT INTO stores (name) VALUES (?)", {"uncommitted"});
    }
    EXPECT_EQ(count("stores"), 0);
    Connection c = get_connection();
    c->execute("INSERT INTO stores (name) VALUES (?)", {"committed"});
    c->commit();
    EXPECT_EQ(count("stores"), 1);
    // With nothing left open, both commit and rollback are accepted without an error.
    EXPECT_NO_THROW(c->commit());
    EXPECT_NO_THROW(c->rollback());
}

TEST_F(PostgresBackend, CloseRollsBackOnceAndReturnsACleanConnection) {
    use_pool(1, 1);
    Connection c = get_connection();
    // The backend pid identifies the server session, so an equal pid later proves that the same
    // connection was reused and not replaced.
    const auto pid = scalar(*c, "SELECT pg_backend_pid()");
    c->execute("INSERT INTO stores (name) VALUES (?)", {"open"});
    c->close();
    // A second close has to be harmless, and afterwards the handle refuses statements even though
    // the underlying connection lives on in the pool.
    c->close();
    EXPECT_THROW(c->execute("SELECT 1"), DatabaseError);
    // The pool's only connection comes back, reused, without the insert.
    Connection next = get_connection();
    EXPECT_EQ(scalar(*next, "SELECT pg_backend_pid()"), pid);
    EXPECT_EQ(scalar(*next, "SELECT COUNT(*) FROM stores").as_int(), 0);
}

TEST_F(PostgresBackend, AFailedClosingRollbackDropsTheConnectionAtTheNextAcquire) {
    use_pool(1, 1);
    Connection c = get_connection();
    const std::int64_t pid = scalar(*c, "SELECT pg_backend_pid()").as_int();
    // The server ends the session while its transaction is open: the closing ROLLBACK
    // then has no answer but the loss of the connection.
    Connection probe = open_database_connection("postgresql", std::nullopt, url_);
    // A true result only means that the signal was sent. The session may linger a moment, hence
    // the polling below.
    EXPECT_TRUE(scalar(*probe, "SELECT pg_terminate_backend(CAST(? AS INTEGER))", {pid}).as_bool());
    // Polls up to 200 times with 10ms pauses, about two seconds of sleeping, and leaves early once
    // the session has vanished from the activity view.
    for (int k = 0; k < 200; ++k) {
        // Within one transaction the activity view may keep returning its first snapshot, so
        // without this rollback the loop could miss the session's end.
        probe->rollback();
        if (scalar(*probe, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = CAST(? AS INTEGER)",
                   {pid})
                .as_int() == 0) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The loss must not escape from close(); it is dealt with when the pool hands out its next
    // connection.
    EXPECT_NO_THROW(c->close());
    // The acquire after it opens a fresh connection in the one free place.
    Connection next = get_connection();
    const std::int64_t fresh = scalar(*next, "SELECT pg_backend_pid()").as_int();
    EXPECT_NE(fresh, pid);
    next->execute("INSERT INTO stores (name) VALUES (?)", {"after"});
    next->commit();
    // Gives back the only connection, since count() takes one itself and would otherwise wait for
    // it.
    next->close();
    EXPECT_EQ(count("stores"), 1);
    // The temporary handle lives until the end of the full expression, so the query finishes
    // before it is returned. The equal pid shows that the replacement connection stayed in the
    // pool.
    EXPECT_EQ(scalar(*get_connection(), "SELECT pg_backend_pid()").as_int(), fresh);
}

// The closing ROLLBACK's answer is read at the next acquire when it has come, else by
// the next handle's first use: whatever that use is, it starts after the ROLLBACK.
TEST_F(PostgresBackend, EveryFirstUseAfterACloseFollowsItsRollback) {
    use_pool(1, 1);
    // Each entry is a different way to touch a fresh handle first, so every entry point has to
    // cope with a ROLLBACK whose answer is still unread.
    const std::vector<std::pair<const char*, std::function<void(DatabaseConnection&)>>> uses = {
        {"statement", [](DatabaseConnection& c) { c.execute("SELECT 1"); }},
        {"begin", [](DatabaseConnection& c) { c.execute("BEGIN IMMEDIATE"); }},
        {"executemany",
         [](DatabaseConnection& c) {
             c.executemany("SELECT CAST(? AS INTEGER)", {{1}, {2}});
         }},
        {"commit", [](DatabaseConnection& c) { c.commit(); }},
        {"rollback", [](DatabaseConnection& c) { c.rollback(); }},
        {"close", [](DatabaseConnection& c) { c.close(); }},
    };
    for (const auto& [name, use] : uses) {
        // Whether the answer has arrived by the next acquire depends on timing, so each use is
        // repeated 20 times to give both paths a chance.
        for (int round = 0; round < 20; ++round) {
            {
                // The inner scope ends with the insert still open, so destroying the handle is
                // what starts the closing ROLLBACK.
                Connection c = get_connection();
                c->execute("INSERT INTO stores (name) VALUES (?)", {"open"});
            }
            Connection next = get_connection();
            use(*next);
            next->close();
            Connection check = get_connection();
            // A count of 1 here would mean that the abandoned insert had been committed, for
            // example by the commit use running ahead of the ROLLBACK.
            ASSERT_EQ(scalar(*check, "SELECT COUNT(*) FROM stores").as_int(), 0) << name;
            // Shows that the connection still accepts and commits new work after the unusual first
            // use. The delete below then empties the table, so the next round can again expect 0.
            check->execute("INSERT INTO stores (name) VALUES (?)", {"kept"});
            check->commit();
            ASSERT_EQ(scalar(*check, "SELECT COUNT(*) FROM stores").as_int(), 1) << name;
            check->execute("DELETE FROM stores");
            check->commit();
        }
    }
}

// A connection lost after the acquire, its closing ROLLBACK perhaps still unread, fails
// its first statement as lost; the pool then opens another in its place.
TEST_F(PostgresBackend, AConnectionLostAfterTheAcquireFailsItsFirstStatement) {
    use_pool(1, 1);
    std::int64_t pid = 0;
    {
        // The pid is read through a handle that closes at once. As the pool holds a single
        // connection, the next acquire gets that same session, and this is the one terminated
        // below.
        Connection c = get_connection();
        pid = scalar(*c, "SELECT pg_backend_pid()").as_int();
    }
    Connection c = get_connection();
    Connection probe = open_database_connection("postgresql", std::nullopt, url_);
    EXPECT_TRUE(scalar(*probe, "SELECT pg_terminate_backend(CAST(? AS INTEGER))", {pid}).as_bool());
    for (int k = 0; k < 200; ++k) {
        probe->rollback();
        if (scalar(*probe, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = CAST(? AS INTEGER)",
                   {pid})
                .as_int() == 0) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    try {
        c->execute("SELECT 1");
        ADD_FAILURE() << "a statement ran on a lost connection";
    } catch (const DatabaseError& e) {
        // 08006 is the SQLSTATE for a connection failure, so callers can tell a lost connection
        // from a faulty statement.
        EXPECT_EQ(e.sqlstate(), "08006") << e.what();
    }
    EXPECT_NO_THROW(c->close());
    Connection next = get_connection();
    EXPECT_NE(scalar(*next, "SELECT pg_backend_pid()").as_int(), pid);
}

TEST_F(PostgresBackend, IdentityInsertsReportTheirId) {
    Connection c = get_connection();
    // The trailing semicolon is deliberate: the new id must be reported for a statement that ends
    // in one as well.
    auto first = c->execute("INSERT INTO stores (name) VALUES (?);", {"one"});
    EXPECT_EQ(first.lastrowid(), 1);
    EXPECT_EQ(first.rowcount(), 1);
    // The id is available from lastrowid() only; the insert has no result row for the caller to
    // fetch.
    EXPECT_FALSE(first.fetchone());
    EXPECT_EQ(c->execute("INSERT INTO stores (name) VALUES (?)", {"two"}).lastrowid(), 2);
    EXPECT_EQ(insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?);", {"three"}), 3);
    // When the caller writes RETURNING, the row stays theirs to fetch.
    EXPECT_EQ(scalar(*c, "INSERT INTO stores (name) VALUES (?) RETURNING id", {"four"}).as_int(),
              4);
    const auto product = insert_and_return_id(
        *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
        {1, "Tee", 450.0});
    const char* variant =
        "INSERT INTO product_variants (product_id, sku) VALUES (?, ?) ON CONFLICT (sku) DO NOTHING";
    EXPECT_TRUE(c->execute(variant, {product, "TEE-1"}).lastrowid().has_value());
    // The conflicting insert writes nothing, so it has neither an id nor an affected row. A
    // leftover id from the first insert would mislead a caller who uses it to detect a new row.
    auto duplicate = c->execute(variant, {product, "TEE-1"});
    EXPECT_FALSE(duplicate.lastrowid().has_value());
    EXPECT_EQ(duplicate.rowcount(), 0);
    c->commit();
}

TEST_F(PostgresBackend, ExecutemanyRunsEveryRowAndScriptsAreRefused) {
    Connection c = get_connection();
    auto cursor = c->executemany("INSERT INTO stores (name) VALUES (?)", {{"a"}, {"b"}, {"c"}});
    // The row count is the total over the three parameter sets, and no single id is reported for
    // the batch.
    EXPECT_EQ(cursor.rowcount(), 3);
    EXPECT_FALSE(cursor.lastrowid().has_value());
    c->commit();
    EXPECT_EQ(count("stores"), 3);
    try {
        c->executescript("CREATE TABLE x (id INTEGER);");
        FAIL() << "script accepted";
    } catch (const UnsupportedDatabaseBackend& e) {
        EXPECT_STREQ(e.what(), "Runtime schema scripts are SQLite-only; use versioned migrations.");
    }
}

TEST_F(PostgresBackend, CommitOfAFailedTransactionRaisesAndKeepsNothing) {
    Connection c = get_connection();
    c->execute("INSERT INTO stores (name) VALUES (?)", {"doomed"});
    // The division by zero puts the whole transaction into the failed state, so even a valid
    // statement is then refused with 25P02 until it ends.
    EXPECT_THROW(c->execute("SELECT 1 / 0"), DatabaseError);
    try {
        c->execute("SELECT 1");
        FAIL() << "statement ran in an aborted transaction";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.sqlstate(), "25P02");
    }
    // PostgreSQL answers COMMIT in a failed transaction by rolling back, without raising an error.
    // The adapter must throw, or the caller would believe that the row was saved. The handle is
    // usable again afterwards.
    EXPECT_THROW(c->commit(), DatabaseError);
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM stores").as_int(), 0);
}

TEST_F(PostgresBackend, EngineErrorsCarryTheirKind) {
    struct Case {
        const char* sql;
        Params params;
        bool constraint;
        const char* sqlstate;
    };
    Connection setup = get_connection();
    const auto store = insert_and_return_id(*setup, "INSERT INTO stores (name) VALUES (?)", {"s"});
    const auto product = insert_and_return_id(
        *setup, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
        {store, "p", 1.0});
    setup->execute("INSERT INTO product_variants (product_id, sku) VALUES (?, ?)",
                   {product, "SKU"});
    // The rows must be committed before the cases run. Other connections could not see them
    // otherwise, and the duplicate SKU insert would wait for this transaction instead of failing.
    setup->commit();
    // In order: a duplicate SKU, a store id that does not exist, a null in a required column, and
    // a syntax error. Only the first three count as constraint errors, and only 23505 as a unique
    // violation.
    for (const Case& k : std::vector<Case>{
             {"INSERT INTO product_variants (product_id, sku) VALUES (?, ?)",
              {product, "SKU"},
              true,
              "23505"},
             {"INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
              {999, "x", 1.0},
              true,
              "23503"},
             {"INSERT INTO stores (name) VALUES (?)", {nullptr}, true, "23502"},
             {"SELEC 1", {}, false, "42601"},
         }) {
        // Every case takes a new handle because a failed statement leaves its transaction
        // unusable.
        Connection c = get_connection();
        try {
            c->execute(k.sql, k.params);
            ADD_FAILURE() << k.sql << " succeeded";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.constraint(), k.constraint) << k.sql;
            EXPECT_EQ(e.sqlstate(), k.sqlstate) << k.sql;
            EXPECT_EQ(e.unique_violation(), std::string(k.sqlstate) == "23505");
        }
    }
}

// A table of the kind that has no identity rule (like delivery_agents), on both backends.
class NewRowIds : public quilvane::testing::BackendTest {};

TEST_P(NewRowIds, NonIdentityTableNeedsInsertAndReturnId) {
    Connection c = get_connection();
    const char* create =
        on_postgres()
            ? "CREATE TABLE IF NOT EXISTS scratch_agents "
              "(id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, name TEXT NOT NULL)"
            : "CREATE TABLE IF NOT EXISTS scratch_agents "
              "(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL)";
    c->execute(create);
    c->commit();
    auto cursor = c->execute("INSERT INTO scratch_agents (name) VALUES (?)", {"Ali"});
    // SQLite reports the id of any such insert, while the PostgreSQL adapter gives none for this
    // table. Code meant for both backends therefore has to use insert_and_return_id, which yields
    // 2 for the second row on either.
    EXPECT_EQ(cursor.lastrowid().has_value(), !on_postgres());
    EXPECT_EQ(insert_and_return_id(*c, "INSERT INTO scratch_agents (name) VALUES (?)", {"Mona"}),
              2);
    c->commit();
}

QUILVANE_BOTH_BACKENDS(NewRowIds);

TEST_F(PostgresBackend, ReadOnlyRequestsNeedTheDirectConnection) {
    try {
        // The pool refuses a read-only request outright instead of handing out a writable
        // connection.
        get_connection({.path = std::nullopt, .read_only = true});
        FAIL() << "read-only pooled connection";
    } catch (const DatabaseConnectionError& e) {
        EXPECT_STREQ(e.what(), "PostgreSQL read-only connections require the readiness boundary.");
    }
    Connection ro = open_database_connection("postgresql", std::nullopt, url_, true);
    EXPECT_EQ(scalar(*ro, "SELECT COUNT(*) FROM stores").as_int(), 0);
    try {
        ro->execute("INSERT INTO stores (name) VALUES (?)", {"x"});
        FAIL() << "wrote through a read-only transaction";
    } catch (const DatabaseError& e) {
        // 25006 is the server's own code for a write in a read-only transaction, so the
        // restriction is enforced there and not merely by the adapter.
        EXPECT_EQ(e.sqlstate(), "25006");
    }
}

TEST_F(PostgresBackend, SkipLockedPassesOverRowsAnotherTransactionHolds) {
    {
        // Committed and closed first, so that both handles below can see the row.
        Connection c = get_connection();
        c->execute("INSERT INTO stores (name) VALUES (?)", {"queued"});
        c->commit();
    }
    Connection holder = get_connection();
    Connection other = get_connection();
    // The row lock lasts until holder's transaction ends, so holder must stay open while other
    // looks for unlocked rows.
    EXPECT_EQ(holder->execute("SELECT id FROM stores " + row_lock_clause()).fetchall().size(), 1u);
    EXPECT_TRUE(
        other->execute("SELECT id FROM stores " + row_lock_clause(true)).fetchall().empty());
    // Ending the transaction releases the lock, and the same query on other now finds the row.
    holder->rollback();
    EXPECT_EQ(other->execute("SELECT id FROM stores " + row_lock_clause(true)).fetchall().size(),
              1u);
}

TEST_F(PostgresBackend, AliasesConfigureAndScopesRestoreThePool) {
    {
        DatabaseConfig c = postgres_config(url_);
        // Surrounding blanks, mixed case and the driver suffix all reduce to the plain backend
        // name.
        c.backend = " PostgreSQL+libpq ";
        ConfiguredDatabase alias(c);
        EXPECT_EQ(get_database_backend(), "postgresql");
        EXPECT_FALSE(alias.sqlite_path().has_value());
        // Declared before the nested scope so that it is destroyed after it: the SQLite database
        // is let go before its directory is removed.
        quilvane::testing::TempDir dir("quilvane-nested");
        DatabaseConfig s;
        s.path = (dir.path() / "nested.db").string();
        ConfiguredDatabase nested(s);
        EXPECT_EQ(get_database_backend(), "sqlite");
        EXPECT_EQ(get_connection()->backend(), "sqlite");
    }
    // Both inner scopes have ended, in reverse order, and the fixture's configuration is active
    // again.
    EXPECT_EQ(get_database_backend(), "postgresql");
    EXPECT_EQ(get_connection()->backend(), "postgresql");
}

TEST_F(PostgresBackend, ExhaustedPoolWaitsThenFails) {
    use_pool(0, 1);
    detail::set_postgres_pool_wait(300ms);
    Connection held = get_connection();
    const auto start = std::chrono::steady_clock::now();
    try {
        get_connection();
        FAIL() << "a second connection from a pool of one";
    } catch (const DatabaseConnectionError& e) {
        EXPECT_STREQ(e.what(), "PostgreSQL connection is unavailable.");
    }
    // The limit is slightly under the 300ms wait to allow for timer tolerance; it still proves
    // that the call waited and did not fail at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

    // A waiter gets the connection as soon as it is given back.
    detail::set_postgres_pool_wait(5s);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        Connection c = get_connection();
        got = scalar(*c, "SELECT 1").as_int() == 1;
    });
    // Gives the thread time to start waiting before the connection is returned. The 5s wait set
    // above is well beyond this pause, so the waiter does not time out first.
    std::this_thread::sleep_for(100ms);
    held->close();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST_F(PostgresBackend, ConfigureOpensTheMinimumAtOnce) {
    // Each pool names its sessions, so the count on the server is exactly its own.
    Connection probe = open_database_connection("postgresql", std::nullopt, url_);
    auto sessions = [&](const std::string& name) {
        probe->rollback();  // a new transaction sees a fresh activity snapshot
        return scalar(*probe, "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = ?",
                      {name})
            .as_int();
    };
    for (const auto& [min, max] :
         std::vector<std::pair<long long, long long>>{{3, 5}, {0, 2}, {1, 1}, {4, 4}}) {
        // The process id keeps other test runs out of the count, and the minimum, different in
        // each of the four cases, separates the pools from one another.
        const std::string name =
            "quilvane-pool-" + std::to_string(::getpid()) + "-" + std::to_string(min);
        // The previous pool is closed before the next opens, so its sessions do not add to the
        // load on the server.
        scope_.reset();
        scope_.emplace(postgres_config(url_ + " application_name='" + name + "'", min, max));
        EXPECT_EQ(sessions(name), min) << "pool " << min << ".." << max;
        // Taking one more than the idle ones opens exactly one more.
        {
            std::vector<Connection> taken;
            // Takes one handle more than the minimum but stops at the maximum, where another
            // request would block. For 3..5 that is four handles and four sessions; for 4..4 it is
            // four handles and no new session.
            for (long long k = 0; k <= min && k < max; ++k) taken.push_back(get_connection());
            EXPECT_EQ(sessions(name), std::min(min + 1, max)) << "pool " << min << ".." << max;
        }
    }
}

TEST_F(PostgresBackend, ConcurrentOperationsShareTheBoundedPool) {
    use_pool(1, 4);
    constexpr int kThreads = 12;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                try {
                    Connection c = get_connection();
                    // Declared after the handle, so it is destroyed first and can still roll back
                    // on a live connection if a statement throws.
                    Transaction tx(*c);
                    c->execute("INSERT INTO stores (name) VALUES (?)",
                               {"t" + std::to_string(t) + "-" + std::to_string(r)});
                    // Once t0-0 is committed, all threads update this same row and queue for its
                    // lock, which adds contention on the server to the contention for the pool.
                    c->execute("UPDATE stores SET active = 1 WHERE name = ?", {"t0-0"});
                    tx.commit();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // 12 threads with 15 rounds each give 180 rows, so a lost or repeated insert would show.
    EXPECT_EQ(count("stores"), kThreads * kRounds);
    Connection c = get_connection();
    // The pool's four plus the fixture's own reset connection.
    EXPECT_LE(scalar(*c,
                     "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND backend_type = 'client backend'")
                  .as_int(),
              5);
}

}  // namespace
}  // namespace quilvane::database
