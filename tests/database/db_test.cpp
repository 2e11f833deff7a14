/*
 * Exercises the database layer through its public calls: when schema changes are permitted, how
 * SQLite connections are opened, shared between threads and dropped, and how rows, cursors,
 * inserts and transactions behave. SQLite-only tests that call get_connection() without a path
 * declare a SqliteTestDatabase first, so it is destroyed after the connections that use it. The
 * backend-neutral tests form a parameterised suite whose fixture calls init_db() before each body.
 * The environment and the registered host are process-wide state, so scope guards change them and
 * undo the change when a block ends.
 */
#include "app/database/db.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/host_context.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace quilvane;
using namespace quilvane::database;
using quilvane::testing::BackendTest;
using quilvane::testing::ScopedEnv;
using quilvane::testing::SqliteTestDatabase;
using quilvane::testing::TempDir;

namespace {

// A host whose answers the test controls. The fields are public and the object is held by shared
// pointer, so changing a field after registration alters the next gate decision without
// registering again.
class FakeHost : public host::HostApplication {
  public:
    bool active = true;
    // Empty means the flag is not configured, which the gate must treat as a refusal while the
    // context is active.
    std::optional<std::string> auto_ensure;
    bool context_active() const override { return active; }
    std::optional<std::string> config(std::string_view key) const override {
        if (key == "AUTO_ENSURE_SCHEMA") return auto_ensure;
        return std::nullopt;
    }
    std::any extension(std::string_view) const override { return {}; }
    std::optional<std::string> request_id() const override { return std::nullopt; }
};

// Registers a host for one block and clears it in the destructor, so an early return from an
// ASSERT cannot leave it behind for later tests. It clears to null instead of restoring an earlier
// host, so nested scopes would leave none registered once the inner one ends.
struct HostScope {
    explicit HostScope(std::shared_ptr<host::HostApplication> app) {
        host::set_host_application(std::move(app));
    }
    ~HostScope() { host::set_host_application(nullptr); }
};

}  // namespace

TEST(SchemaGate, FollowsAppEnvOutsideScopesAndContexts) {
    SqliteTestDatabase db;
    struct Case {
        const char* app_env;
        bool allowed;
    };
    // Only a whole-word match closes the gate: blanks around the value and letter case are
    // ignored, so "  production \t" and "PROD" are refused, while "production-eu" merely starts
    // with the word and stays allowed. A null pointer stands for an unset variable.
    for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"development", true},
                          Case{"staging", true}, Case{"  production \t", false},
                          Case{"PROD", false}, Case{"prod", false}, Case{"production-eu", true}}) {
        // Built anew in each pass and undone at its end, so one case's value cannot affect the
        // next.
        ScopedEnv env("APP_ENV", c.app_env);
        EXPECT_EQ(legacy_schema_changes_allowed(), c.allowed)
            << (c.app_env ? c.app_env : "(unset)");
    }
}

TEST(SchemaGate, ExplicitMigrationOpensTheGateOnThisThreadOnlyAndNests) {
    SqliteTestDatabase db;
    ScopedEnv env("APP_ENV", "production");
    EXPECT_FALSE(legacy_schema_changes_allowed());
    {
        ExplicitSchemaMigration outer;
        EXPECT_TRUE(legacy_schema_changes_allowed());
        {
            ExplicitSchemaMigration inner;
            EXPECT_TRUE(legacy_schema_changes_allowed());
        }
        EXPECT_TRUE(legacy_schema_changes_allowed())
            << "leaving the inner scope restores, not clears";
        // Starts as true so that the check below passes only if the thread really ran and stored
        // false. join() ends the thread before the variable is read.
        bool other_thread = true;
        std::thread([&] { other_thread = legacy_schema_changes_allowed(); }).join();
        EXPECT_FALSE(other_thread);
    }
    // APP_ENV is still production here, so the gate closes again as soon as the outermost scope
    // ends.
    EXPECT_FALSE(legacy_schema_changes_allowed());
    // The wrapper runs the callable inside a migration scope and hands back its result: the gate
    // was closed one line earlier, yet the lambda sees it open.
    EXPECT_EQ(explicit_schema_migration([] { return legacy_schema_changes_allowed(); }), true);
}

// An active host context overrides APP_ENV in both directions: development cannot open the gate
// without the flag, and production cannot close it once the flag is "true".
TEST(SchemaGate, HostContextDecidesByItsFlag) {
    SqliteTestDatabase db;
    auto fake = std::make_shared<FakeHost>();
    HostScope scope(fake);
    {
        ScopedEnv env("APP_ENV", "development");
        EXPECT_FALSE(legacy_schema_changes_allowed())
            << "unset flag means no, whatever APP_ENV says";
    }
    fake->auto_ensure = "true";
    {
        ScopedEnv env("APP_ENV", "production");
        EXPECT_TRUE(legacy_schema_changes_allowed());
    }
    // A flag that is present but off refuses just like a missing one, so the gate must read the
    // value and not merely test that it exists.
    fake->auto_ensure = "0";
    EXPECT_FALSE(legacy_schema_changes_allowed());
    fake->active = false;  // outside a request the environment rule applies again
    {
        // The flag is still "0" at this point, so a true result shows that an inactive context's
        // flag is not consulted at all.
        ScopedEnv env("APP_ENV", nullptr);
        EXPECT_TRUE(legacy_schema_changes_allowed());
    }
}

TEST(SqliteConnections, ReadOnlyOnMissingFileFailsAndCreatesNothing) {
    TempDir dir;
    fs::path missing = dir.path() / "no" / "such" / "folder" / "x.db";
    EXPECT_THROW(get_connection({.path = missing, .read_only = true}), DatabaseError);
    // Looks at the topmost missing folder, so even a partly created path would be noticed.
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

TEST(SqliteConnections, WritableOpenCreatesFoldersAndEnforcesForeignKeys) {
    TempDir dir;
    fs::path file = dir.path() / "a" / "b" / "x.db";
    Connection c = get_connection({.path = file});
    EXPECT_TRUE(fs::exists(file.parent_path()));
    // SQLite keeps foreign key enforcement as a per-connection setting, so it has to be switched
    // on at every open and cannot be stored in the file.
    EXPECT_EQ((*c->execute("PRAGMA foreign_keys").fetchone())[0].as_int(), 1);
    // In milliseconds. The writer test below derives its time bounds from this value, so the two
    // must change together.
    EXPECT_EQ((*c->execute("PRAGMA busy_timeout").fetchone())[0].as_int(), 5000);
    EXPECT_EQ(c->backend(), "sqlite");
}

TEST(SqliteConnections, ReadOnlyConnectionRefusesWrites) {
    SqliteTestDatabase db;
    // The schema has to exist first, because a read-only open does not create the file.
    init_db();
    Connection ro = get_connection({.read_only = true});
    EXPECT_THROW(ro->execute("INSERT INTO stores (name) VALUES (?)", {"x"}), DatabaseError);
    // Reading still works on the same connection after the refused write, and the count shows that
    // nothing was stored.
    EXPECT_EQ((*ro->execute("SELECT COUNT(*) FROM stores").fetchone())[0].as_int(), 0);
}

TEST(SqliteConnections, SecondWriterWaitsOutTheBusyTimeoutThenFails) {
    SqliteTestDatabase db;
    init_db();
    Connection first = get_connection();
    // Opening the transaction is enough to take the write lock; no statement has to run on the
    // first connection. It is held until the end of the test, so the second writer can never get
    // in.
    Transaction hold(*first);
    Connection second = get_connection();
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(second->execute("BEGIN IMMEDIATE"), DatabaseError);
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound sits a little under the 5000 ms timeout to allow for timer rounding. The
    // upper bound of three timeouts leaves room for a slow machine but still catches a wait that
    // is repeated again and again.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::milliseconds(15000));
}

// A closed connection is kept open for the thread's next operation on the same
// file; what it carried must not reach that operation.
TEST(SqliteConnections, AReusedConnectionCarriesNothingOver) {
    SqliteTestDatabase db;
    init_db();
    {
        Connection c = get_connection();
        c->execute("BEGIN IMMEDIATE");
        c->execute("INSERT INTO stores (name) VALUES (?)", {"left in a transaction"});
        c->close();  // closing discards the transaction, reused or not
    }
    {
        Connection c = get_connection();
        // Zero rows show that the insert was discarded and did not travel along with a reused
        // connection.
        EXPECT_EQ((*c->execute("SELECT COUNT(*) FROM stores").fetchone())[0].as_int(), 0);
        // SQLite does not nest transactions, so this BEGIN would fail if the previous one were
        // still open. This time the block ends without close() or commit, and dropping the handle
        // must have the same effect as closing it.
        c->execute("BEGIN IMMEDIATE");
        c->execute("INSERT INTO stores (name) VALUES (?)", {"dropped with its connection"});
    }
    // No lock outlives its operation: another thread writes at once.
    std::thread([] {
        Connection other = get_connection();
        Transaction tx(*other);
        other->execute("INSERT INTO stores (name) VALUES (?)", {"kept"});
        // Without the commit the Transaction would discard the row when it goes out of scope, and
        // the count of 1 below would not be reached.
        tx.commit();
    }).join();
    Connection c = get_connection();
    EXPECT_EQ((*c->execute("SELECT COUNT(*) FROM stores").fetchone())[0].as_int(), 1);
    c->close();
    // The handle refuses work after close(), even though the connection beneath it may be kept for
    // another operation.
    EXPECT_THROW(c->execute("SELECT 1"), DatabaseError);
}

// A worker thread's first operation takes the connection an earlier thread left idle
// (each worker of the desktop is a new thread): a table only that connection sees
// shows it.
TEST(SqliteConnections, AnIdleConnectionServesTheNextThread) {
    SqliteTestDatabase db;
    init_db();
    // A temporary table is visible only to the connection that created it and disappears when that
    // connection is really closed, so finding it later proves that the very same connection was
    // handed on.
    std::thread([] { get_connection()->execute("CREATE TEMP TABLE probe (x INTEGER)"); }).join();
    // COUNT(*) cannot give -1, so a query that never ran is told apart from one that found no
    // table.
    std::int64_t seen = -1;
    std::thread([&] {
        Connection c = get_connection();
        seen = (*c->execute("SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'probe'")
                     .fetchone())[0]
                   .as_int();
    }).join();
    EXPECT_EQ(seen, 1);
}

TEST(SqliteConnections, AFileReplacedUnderItsPathIsOpenedAnew) {
    SqliteTestDatabase db;
    init_db();
    // The handle is a temporary that ends with this statement, which leaves an idle connection to
    // the old file behind.
    get_connection()->execute("INSERT INTO stores (name) VALUES (?)", {"old file"});
    // On POSIX systems an open connection goes on reading a removed file, so reuse decided by path
    // alone would still show the old tables.
    fs::remove(db.file());
    {
        // The replacement is built under another name and its handle is dropped before the rename.
        // It holds marker but not stores, so the two queries at the end tell which file was
        // opened.
        Connection fresh = get_connection({.path = db.file().string() + ".new"});
        fresh->execute("CREATE TABLE marker (x INTEGER)");
    }
    fs::rename(db.file().string() + ".new", db.file());
    Connection c = get_connection();
    EXPECT_EQ(c->execute("SELECT name FROM sqlite_master WHERE name = 'stores'").fetchall().size(),
              0u);
    EXPECT_EQ(c->execute("SELECT name FROM sqlite_master WHERE name = 'marker'").fetchall().size(),
              1u);
}

// A connection keeps the statements it ran for the next run of the same text.
// A kept statement follows the schema, and one left midway holds no lock.
TEST(SqliteConnections, KeptStatementsFollowTheSchema) {
    SqliteTestDatabase db;
    Connection c = get_connection();
    c->executescript("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
    const char* read = "SELECT * FROM t";
    // The size of a row is its number of columns, so this records the one-column shape before the
    // table changes.
    EXPECT_EQ(c->execute(read).fetchone()->size(), 1u);
    // The table gains a column while the query text stays the same, so a column list remembered
    // from the first run would produce the wrong record.
    c->executescript(
        "DROP TABLE t; CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (2, 'x');");
    EXPECT_EQ(c->query_records(read).dump(), R"([{"a":2,"b":"x"}])");
    c->executescript("DROP TABLE t;");
    try {
        c->execute(read);
        FAIL() << "a kept statement read a dropped table";
    } catch (const DatabaseError& e) {
        // rfind with position 0 can match only at the very start, which makes this a prefix check:
        // the error must name the missing table first, whatever follows.
        EXPECT_EQ(std::string(e.what()).rfind("no such table:", 0), 0u) << e.what();
    }
}

TEST(SqliteConnections, AKeptStatementLeftMidwayHoldsNoLock) {
    SqliteTestDatabase db;
    init_db();
    {
        Connection c = get_connection();
        for (const char* name : {"a", "b", "c"}) {
            c->execute("INSERT INTO stores (name) VALUES (?)", {name});
        }
    }
    const char* names = "SELECT name FROM stores WHERE id >= ? ORDER BY id";
    {
        Connection c = get_connection();
        // Thrown from the row callback to abandon the query after its first row. It must reach the
        // caller unchanged, not wrapped in a DatabaseError.
        struct Stop {};
        EXPECT_THROW(c->for_each_row(names, {1}, [](const RowReader&) { throw Stop{}; }), Stop);
        // The same text again starts afresh with its own binding.
        std::vector<std::string> seen;
        c->for_each_row(names, {2}, [&](const RowReader& r) { seen.emplace_back(r.text(0)); });
        EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
        // Leaves the statement midway once more just before the block ends, so the connection goes
        // idle in the state the next step needs.
        EXPECT_THROW(c->for_each_row(names, {1}, [](const RowReader&) { throw Stop{}; }), Stop);
    }
    // The connection idles with its statements; another thread writes through another
    // connection (the idle one, newest, is taken and held aside first). A kept statement
    // holding the file would make that write wait out the busy timeout and fail.
    std::string failure;
    // An exception that escapes a thread function terminates the program, so the message is
    // carried out in a string and checked after the join.
    std::thread([&failure] {
        Connection kept = get_connection();
        Connection other = get_connection();
        try {
            Transaction tx(*other);
            other->execute("INSERT INTO stores (name) VALUES (?)", {"d"});
            tx.commit();
        } catch (const DatabaseError& e) {
            failure = e.what();
        }
    }).join();
    EXPECT_EQ(failure, "");
    // More texts than a connection keeps: each still gives its own answer.
    Connection c = get_connection();
    // The second round returns to texts that later ones may have pushed out, with new bindings: k
    // = 7 gives 7 in round 0 and 8 in round 1, so a stale statement or binding would show.
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 50; ++k) {
            const std::string sql = "SELECT ? + ? AS sum_" + std::to_string(k);
            EXPECT_EQ((*c->execute(sql, {round, k}).fetchone())[0].as_int(), round + k) << sql;
        }
    }
    // Three rows from the start of the test plus the "d" written by the other thread.
    EXPECT_EQ(c->query_records("SELECT COUNT(*) AS n FROM stores").dump(), R"([{"n":4}])");
}

TEST(Rows, ReadByNameByPositionAndAsRecordInColumnOrder) {
    SqliteTestDatabase db;
    Connection c = get_connection();
    auto row = *c->execute("SELECT 7 AS id, 'Zed' AS name, 1.5 AS price, NULL AS note").fetchone();
    EXPECT_EQ(row[0].as_int(), 7);
    EXPECT_EQ(row[1].as_text(), "Zed");
    EXPECT_EQ(row["price"].as_double(), 1.5);
    EXPECT_TRUE(row["note"].is_null());
    EXPECT_THROW(row["missing"], NotFound);
    // Columns count from 0, so 4 is one past the last of the four. An unknown position fails in
    // the same way as an unknown name.
    EXPECT_THROW(row[4], NotFound);
    // Keys keep the order of the select list; sorted keys would put note before price.
    EXPECT_EQ(row.to_record().dump(), R"({"id":7,"name":"Zed","price":1.5,"note":null})");
}

TEST(Cursors, RowcountLastrowidAndFetching) {
    SqliteTestDatabase db;
    init_db();
    Connection c = get_connection();
    Cursor ins = c->execute("INSERT INTO stores (name) VALUES (?)", {"A"});
    EXPECT_EQ(ins.rowcount(), 1);
    ASSERT_TRUE(ins.lastrowid());
    c->execute("INSERT INTO stores (name) VALUES (?)", {"B"});
    EXPECT_EQ(c->execute("UPDATE stores SET active = 0").rowcount(), 2);
    Cursor sel = c->execute("SELECT name FROM stores ORDER BY id");
    // A SELECT reports -1, because the number of rows is not known before they are fetched.
    EXPECT_EQ(sel.rowcount(), -1);
    EXPECT_EQ((*sel.fetchone())["name"].as_text(), "A");
    // Continues from where fetchone() stopped, so only the second row is left.
    auto rest = sel.fetchall();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0][0].as_text(), "B");
    // An exhausted cursor gives an empty result and does not throw, so callers can loop until it
    // is empty.
    EXPECT_FALSE(sel.fetchone());
    // execute() takes exactly one statement; scripts go through executescript().
    EXPECT_THROW(c->execute("SELECT 1; SELECT 2"), DatabaseError);
    // SQLite itself would read an unbound parameter as NULL, so the layer has to compare the
    // counts to report a missing value.
    EXPECT_THROW(c->execute("SELECT ?", {}), DatabaseError);
}

TEST(InitDb, CreatesTheCoreTablesOnceAndNothingWhenTheGateIsClosed) {
    SqliteTestDatabase db;
    {
        ScopedEnv env("APP_ENV", "production");
        init_db();
        // A closed gate stops init_db() before it opens a writable connection, so not even an
        // empty file appears.
        EXPECT_FALSE(fs::exists(db.file()));
    }
    init_db();
    // The second call finds everything in place and must succeed without changing it.
    init_db();
    Connection c = get_connection();
    for (const char* t : {"stores", "products", "product_variants"})
        EXPECT_TRUE(table_exists(*c, t));
    // Names and order are compared exactly, so adding or moving a column in the schema means
    // updating this list.
    EXPECT_EQ(table_columns(*c, "product_variants"),
              (std::vector<std::string>{"id", "product_id", "sku", "color", "size", "stock",
                                        "price", "cost_price", "active"}));
    auto idx = c->execute(
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('idx_products_store', 'idx_variants_product')")
                   .fetchone();
    EXPECT_EQ((*idx)[0].as_int(), 2);
    auto created =
        *c->execute("INSERT INTO stores (name) VALUES ('S') RETURNING created_at, currency")
             .fetchone();
    EXPECT_EQ(created["currency"].as_text(), "EGP");
    // A timestamp such as 2020-01-02 03:04:05 has 19 characters, without fractions or a zone.
    EXPECT_EQ(created["created_at"].as_text().size(), 19u);
}

TEST(Ensures, AddMissingColumnsIsAdditiveAndRepeatable) {
    SqliteTestDatabase db;
    init_db();
    Connection c = get_connection();
    // init_db() has already created currency, so only country_code is missing. The first call
    // reports just that column, and the second finds nothing to add.
    std::vector<ColumnDefinition> cols = {{"country_code", "TEXT"},
                                          {"currency", "TEXT NOT NULL DEFAULT 'EGP'"}};
    EXPECT_EQ(add_missing_columns(*c, "stores", cols), std::vector<std::string>{"country_code"});
    EXPECT_TRUE(add_missing_columns(*c, "stores", cols).empty());
    // A table name cannot be bound as a parameter and ends up in the SQL text, so anything but a
    // plain name has to be refused.
    EXPECT_THROW(add_missing_columns(*c, "stores; DROP TABLE stores", cols), InvalidValue);
}

class CoreOnBothBackends : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here before the database is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        init_db();
    }
    // Opens a connection of its own and so sees committed data only. The name is joined into the
    // SQL text, so pass literals.
    long long count(const char* table) {
        Connection c = get_connection();
        std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        return (*c->execute(sql).fetchone())[0].as_int();
    }
};

TEST_P(CoreOnBothBackends, FailedTransactionLeavesTheDatabaseAsItWas) {
    {
        Connection c = get_connection();
        Transaction tx(*c);
        insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?)", {"Kept"});
        tx.commit();
    }
    // The second "P" throws before commit() is reached. Unwinding then destroys the transaction
    // before the connection, as it was declared later, so the rollback still has a connection to
    // run on.
    EXPECT_THROW(
        {
            Connection c = get_connection();
            Transaction tx(*c);
            std::int64_t store = insert_and_return_id(
                *c, "INSERT INTO stores (name, currency) VALUES (?, ?)", {"Lost", "USD"});
            c->execute("INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
                       {store, "P", 1.0});
            // A duplicate name in the same store breaks the unique key half-way.
            c->execute("INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
                       {store, "P", 2.0});
            tx.commit();
        },
        DatabaseError);
    // Only "Kept" remains: the store "Lost" and its first product had been inserted without error
    // and must vanish together with the failed row.
    EXPECT_EQ(count("stores"), 1);
    EXPECT_EQ(count("products"), 0);
}

TEST_P(CoreOnBothBackends, ConstraintErrorsAreRecognisedOnEitherBackend) {
    Connection c = get_connection();
    std::int64_t store = insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?)", {"S"});
    std::int64_t product = insert_and_return_id(
        *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
        {store, "P", 1.0});
    c->execute("INSERT INTO product_variants (product_id, sku) VALUES (?, ?)", {product, "SKU-1"});
    // Committed so that the rollback after the duplicate removes nothing but the failed insert.
    c->commit();
    try {
        c->execute("INSERT INTO product_variants (product_id, sku) VALUES (?, ?)",
                   {product, "SKU-1"});
        FAIL() << "duplicate sku accepted";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.constraint());
        EXPECT_TRUE(e.unique_violation());
    }
    // PostgreSQL rejects further statements in a transaction after an error until it is rolled
    // back. Without this the next insert would fail for that reason and not because of its foreign
    // key.
    c->rollback();
    try {
        c->execute("INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
                   {999999, "Orphan", 1.0});
        FAIL() << "foreign key not enforced";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.constraint());
        // Both failures count as constraint errors, but only the duplicate is a unique violation,
        // so callers can tell "already exists" from other refusals.
        EXPECT_FALSE(e.unique_violation());
    }
}

TEST_P(CoreOnBothBackends, InsertAndReturnIdGivesNewIdsAndRefusesAnInsertThatStoredNothing) {
    Connection c = get_connection();
    // One statement ends in a semicolon and the next does not; the helper must find the new id
    // either way.
    std::int64_t a = insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?);", {"A"});
    std::int64_t b = insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?)", {"B"});
    EXPECT_GT(b, a);
    std::int64_t p = insert_and_return_id(
        *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)", {a, "P", 1.0});
    c->execute("INSERT INTO product_variants (product_id, sku) VALUES (?, ?)", {p, "X"});
    // DO NOTHING stores no row, so there is no new id. The helper has to throw, since returning an
    // id left over from an earlier insert would point the caller at the wrong row.
    EXPECT_THROW(
        insert_and_return_id(*c,
                             "INSERT INTO product_variants (product_id, sku) VALUES (?, ?) "
                             "ON CONFLICT (sku) DO NOTHING",
                             {p, "X"}),
        Error);
    c->commit();
    auto name = c->execute("SELECT name FROM stores WHERE id = ?", {b}).fetchone();
    ASSERT_TRUE(name);
    EXPECT_EQ((*name)[0].as_text(), "B");
}

TEST_P(CoreOnBothBackends, InsertAndReturnIdAnswersFromTheStatementForAnUpsert) {
    Connection c = get_connection();
    std::int64_t store = insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?)", {"S"});
    std::int64_t product = insert_and_return_id(
        *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
        {store, "P", 1.0});
    // After the loop this holds the id of sku "C", the row the upserts below run into.
    std::int64_t variant = 0;
    for (const char* sku : {"A", "B", "C"}) {
        variant = insert_and_return_id(
            *c, "INSERT INTO product_variants (product_id, sku) VALUES (?, ?)", {product, sku});
    }
    // The last insert before the upsert is into another table, under another id.
    std::int64_t other = insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?)", {"T"});
    // With fresh tables the second store has id 2 and variant "C" has id 3. If they were equal, a
    // wrong answer taken from the last insert could not be told from the right one.
    ASSERT_NE(other, variant);
    const char* upsert =
        "INSERT INTO product_variants (product_id, sku, stock) VALUES (?, ?, ?) "
        "ON CONFLICT (sku) DO UPDATE SET stock = excluded.stock";
    EXPECT_EQ(insert_and_return_id(*c, upsert, {product, "C", 5}), variant);
    // Through execute() an upsert that updated never reports another row's id.
    Cursor updated = c->execute(upsert, {product, "C", 6});
    // For an upsert that updated, PostgreSQL reports the id of the affected row, while SQLite
    // reports none. Callers that need the id on both backends use insert_and_return_id().
    EXPECT_EQ(updated.lastrowid(),
              on_postgres() ? std::optional<std::int64_t>(variant) : std::optional<std::int64_t>());
    std::int64_t fresh = insert_and_return_id(*c, upsert, {product, "D", 1});
    EXPECT_GT(fresh, variant);
    c->commit();
    auto stock =
        c->execute("SELECT stock FROM product_variants WHERE id = ?", {variant}).fetchone();
    ASSERT_TRUE(stock);
    // The second upsert replaced the 5 written by the first.
    EXPECT_EQ((*stock)[0].as_int(), 6);
}

TEST_P(CoreOnBothBackends, NewRowIdsSurviveATrailingComment) {
    Connection c = get_connection();
    // A "--" comment runs to the end of its line, so SQL appended there would be swallowed, and a
    // semicolon inside it ends nothing. The other texts put the comment before a real semicolon or
    // in the middle of the statement.
    for (const char* sql : {"INSERT INTO stores (name) VALUES (?) -- the shop",
                            "INSERT INTO stores (name) VALUES (?) -- the shop\n",
                            "INSERT INTO stores (name) VALUES (?) -- the shop; ",
                            "INSERT INTO stores (name) VALUES (?) /* the shop */;",
                            "INSERT INTO stores (name)\n-- the shop\nVALUES (?)"}) {
        // Stays empty if the helper throws. EXPECT_NO_THROW then records the failure and the loop
        // goes on to the remaining texts.
        std::optional<std::int64_t> id;
        EXPECT_NO_THROW(id = insert_and_return_id(*c, sql, {"Shop"})) << sql;
        // An identity table reports its id through execute() as well.
        Cursor cursor = c->execute(sql, {"Shop"});
        ASSERT_TRUE(cursor.lastrowid().has_value()) << sql;
        if (id) {
            EXPECT_GT(*cursor.lastrowid(), *id) << sql;
        }
    }
    c->commit();
}

TEST_P(CoreOnBothBackends, QueriesBecomeRecordsInColumnOrder) {
    Connection c = get_connection();
    for (const char* name : {"Zed", "Amal"}) {
        c->execute("INSERT INTO stores (name, currency) VALUES (?, ?)", {name, "USD"});
    }
    c->commit();
    // The last column reuses the name id, which is why ORDER BY names stores.id: a bare id could
    // mean either output column.
    const std::string sql =
        "SELECT name, id, currency AS zone, NULL AS note, 1.5 AS rate, name AS id"
        " FROM stores ORDER BY stores.id";
    // A repeated column name keeps its first place and takes the last value.
    const std::string expected =
        R"([{"name":"Zed","id":"Zed","zone":"USD","note":null,"rate":1.5},)"
        R"({"name":"Amal","id":"Amal","zone":"USD","note":null,"rate":1.5}])";
    EXPECT_EQ(c->query_records(sql).dump(), expected);
    Cursor cursor = c->execute(sql);
    EXPECT_EQ(cursor.to_records().dump(), expected);
    EXPECT_FALSE(cursor.fetchone()) << "the rows were handed over";
    EXPECT_EQ(c->query_records("SELECT id, name FROM stores WHERE name = ?", {"Amal"}).dump(),
              R"([{"id":2,"name":"Amal"}])");
    // No rows give an empty array and not null, so callers can iterate without a check.
    EXPECT_EQ(c->query_records("SELECT id FROM stores WHERE id < 0"), Record::array());
    Row row = *c->execute("SELECT id, name FROM stores ORDER BY id").fetchone();
    EXPECT_EQ(row.to_record().dump(), R"({"id":1,"name":"Zed"})");
    // The moving call comes last, because the row's content cannot be relied on afterwards.
    EXPECT_EQ(std::move(row).to_record().dump(), R"({"id":1,"name":"Zed"})");
}

TEST_P(CoreOnBothBackends, RowLockClauseMatchesTheBackend) {
    EXPECT_EQ(row_lock_clause(), on_postgres() ? "FOR UPDATE" : "");
    EXPECT_EQ(row_lock_clause(true), on_postgres() ? "FOR UPDATE SKIP LOCKED" : "");
    Connection c = get_connection();
    Transaction tx(*c);
    // On SQLite the clause is empty and the text merely ends in a blank. No store with id 1 has
    // been added, so this checks that the statement is accepted, not that a row gets locked.
    c->execute("SELECT id FROM stores WHERE id = ? " + row_lock_clause(), {1});
    tx.commit();
}

TEST_P(CoreOnBothBackends, DemoSeedIsCreatedOnceAndShown) {
    if (on_postgres()) {
        // The demo seed is a local-mode convenience; the shared parts are covered above.
        std::int64_t first = seed_demo_store();
        EXPECT_EQ(seed_demo_store(), first);
        return;
    }
    std::ostringstream empty;
    show_demo_store(empty);
    EXPECT_EQ(empty.str(), "Demo Store not found.\n");
    std::int64_t id = seed_demo_store();
    // The second call finds the existing store and returns its id; the counts below would double
    // if it seeded again.
    EXPECT_EQ(seed_demo_store(), id);
    EXPECT_EQ(count("stores"), 1);
    EXPECT_EQ(count("products"), 3);
    EXPECT_EQ(count("product_variants"), 10);
    std::ostringstream shown;
    show_demo_store(shown);
    EXPECT_NE(shown.str().find("Black T-Shirt - 450.00"), std::string::npos) << shown.str();
    EXPECT_NE(shown.str().find("HOODIE-BLK-L | Black | L | stock 3"), std::string::npos);
    EXPECT_NE(shown.str().find(get_database_path().string()), std::string::npos);
}

// Without this instantiation the TEST_P bodies above would not run on either backend.
QUILVANE_BOTH_BACKENDS(CoreOnBothBackends);
