// The statement rewriting of the PostgreSQL adapter and the backend settings checks;
// none of these needs a server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::database {
namespace {

struct RewriteCase {
    const char* input;
    const char* expected;
};

class QmarkRewrite : public ::testing::TestWithParam<RewriteCase> {};

// Only question marks outside literals, quoted identifiers and comments become %s. Each percent
// sign is doubled wherever it stands, literals and comments included, because in this placeholder
// style a single one would start a format: "?%?" gives "%s%%%s".
TEST_P(QmarkRewrite, MatchesTheScannerRules) {
    EXPECT_EQ(detail::adapt_qmark_sql(GetParam().input), GetParam().expected);
}

// Some rules are easy to miss. A doubled quote does not end a literal, so the mark in 'it''s ?'
// stays. A line comment ends at \n or at \r. GROUP_CONCAT is replaced even inside MY_GROUP_CONCAT,
// while CURRENT_TIMESTAMP must stand as a whole word, so CURRENT_TIMESTAMP1 is left alone. An
// unclosed literal runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, QmarkRewrite,
    ::testing::Values(
        RewriteCase{"SELECT * FROM t WHERE a = ? AND b = ?",
                    "SELECT * FROM t WHERE a = %s AND b = %s"},
        RewriteCase{"SELECT '?', ? -- ?", "SELECT '?', %s -- ?"},
        RewriteCase{"SELECT 'it''s ?', ?", "SELECT 'it''s ?', %s"},
        RewriteCase{"SELECT \"a?\"\"b?\", ?", "SELECT \"a?\"\"b?\", %s"},
        RewriteCase{"SELECT ? -- ?\n, ?", "SELECT %s -- ?\n, %s"},
        RewriteCase{"SELECT ? -- ?\r?", "SELECT %s -- ?\r%s"},
        RewriteCase{"/* ? ' */ ?", "/* ? ' */ %s"},
        RewriteCase{"WHERE a LIKE '10%' AND b LIKE ?", "WHERE a LIKE '10%%' AND b LIKE %s"},
        RewriteCase{"SELECT 5 % 2 -- 100%\n/* 50% */ \"x%\"",
                    "SELECT 5 %% 2 -- 100%%\n/* 50%% */ \"x%%\""},
        RewriteCase{"?%?", "%s%%%s"},
        RewriteCase{"SELECT group_concat(name, ',') FROM t", "SELECT STRING_AGG(name, ',') FROM t"},
        RewriteCase{"SELECT MY_GROUP_CONCAT(x)", "SELECT MY_STRING_AGG(x)"},
        RewriteCase{"SELECT 'GROUP_CONCAT', \"current_timestamp\"",
                    "SELECT 'GROUP_CONCAT', \"current_timestamp\""},
        RewriteCase{"VALUES (current_timestamp)", "VALUES (CAST(CURRENT_TIMESTAMP AS TEXT))"},
        RewriteCase{"CURRENT_TIMESTAMP", "CAST(CURRENT_TIMESTAMP AS TEXT)"},
        RewriteCase{
            "x_CURRENT_TIMESTAMP, CURRENT_TIMESTAMP1, CURRENT_TIMESTAMP_X, 1CURRENT_TIMESTAMP",
            "x_CURRENT_TIMESTAMP, CURRENT_TIMESTAMP1, CURRENT_TIMESTAMP_X, 1CURRENT_TIMESTAMP"},
        RewriteCase{"SELECT 'open ? literal", "SELECT 'open ? literal"}, RewriteCase{"", ""}));

TEST(DollarRewrite, NumbersPlaceholdersAndKeepsPercent) {
    // Numbers count real placeholders and not question marks: the mark after d is the fourth in
    // the text but becomes $2. The percent sign stays single, since this style does no formatting.
    EXPECT_EQ(detail::adapt_dollar_sql("a = ? AND b = '?''?' AND c LIKE '5%' AND d = ? -- ?"),
              "a = $1 AND b = '?''?' AND c LIKE '5%' AND d = $2 -- ?");
    // The function and timestamp replacements are the same as in the %s form.
    EXPECT_EQ(detail::adapt_dollar_sql("SELECT group_concat(x, ?), CURRENT_TIMESTAMP /* ? */"),
              "SELECT STRING_AGG(x, $1), CAST(CURRENT_TIMESTAMP AS TEXT) /* ? */");
}

// returns_id is true only where the adapter itself added RETURNING id. A statement that brings its
// own RETURNING clause has it false, because its rows belong to the caller.
struct StatementCase {
    const char* input;
    const char* sql;
    bool returns_id;
};

class PostgresStatement : public ::testing::TestWithParam<StatementCase> {};

TEST_P(PostgresStatement, IsAdaptedForTheServer) {
    const auto adapted = detail::adapt_postgres_statement(GetParam().input);
    EXPECT_EQ(adapted.sql, GetParam().sql);
    EXPECT_EQ(adapted.returns_id, GetParam().returns_id);
}

// BEGIN IMMEDIATE is changed only when it is the whole statement. Inserts into stores, products
// and product_variants get RETURNING id; delivery_agents does not, and stores_archive shows that
// the table name must match in full. The word inside 'nonreturning' is not taken for a clause.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresStatement,
    ::testing::Values(
        StatementCase{"BEGIN IMMEDIATE", "BEGIN", false},
        StatementCase{"  begin \t  immediate \n", "BEGIN", false},
        StatementCase{"Begin Immediate", "BEGIN", false},
        StatementCase{"BEGIN IMMEDIATE TRANSACTION", "BEGIN IMMEDIATE TRANSACTION", false},
        StatementCase{"INSERT INTO stores (name) VALUES (?);",
                      "INSERT INTO stores (name) VALUES ($1) RETURNING id", true},
        StatementCase{"  insert\n into  Products(store_id, name) VALUES (?, ?) ;  ",
                      "  insert\n into  Products(store_id, name) VALUES ($1, $2) RETURNING id",
                      true},
        StatementCase{"INSERT INTO product_variants (sku) VALUES (?) ON CONFLICT (sku) DO NOTHING",
                      "INSERT INTO product_variants (sku) VALUES ($1) ON CONFLICT (sku) DO NOTHING "
                      "RETURNING id",
                      true},
        StatementCase{"INSERT INTO stores (name) VALUES (?) -- the shop",
                      "INSERT INTO stores (name) VALUES ($1) -- the shop\nRETURNING id", true},
        StatementCase{"INSERT INTO stores (name) VALUES (?) -- the shop;\n",
                      "INSERT INTO stores (name) VALUES ($1) -- the shop\nRETURNING id", true},
        StatementCase{"INSERT INTO stores (name) VALUES (?) /* -- */ ;",
                      "INSERT INTO stores (name) VALUES ($1) /* -- */ RETURNING id", true},
        StatementCase{"INSERT INTO stores (name) VALUES ('--')",
                      "INSERT INTO stores (name) VALUES ('--') RETURNING id", true},
        StatementCase{"INSERT INTO stores (name) VALUES ('nonreturning')",
                      "INSERT INTO stores (name) VALUES ('nonreturning') RETURNING id", true},
        StatementCase{"INSERT INTO stores (name) VALUES (?) RETURNING id",
                      "INSERT INTO stores (name) VALUES ($1) RETURNING id", false},
        StatementCase{"INSERT INTO stores (name) VALUES (?) returning id, name",
                      "INSERT INTO stores (name) VALUES ($1) returning id, name", false},
        StatementCase{"INSERT INTO delivery_agents (name) VALUES (?)",
                      "INSERT INTO delivery_agents (name) VALUES ($1)", false},
        StatementCase{"INSERT INTO stores_archive (name) VALUES (?)",
                      "INSERT INTO stores_archive (name) VALUES ($1)", false},
        StatementCase{"INSERTINTO stores VALUES (?)", "INSERTINTO stores VALUES ($1)", false},
        StatementCase{"UPDATE stores SET name = ?", "UPDATE stores SET name = $1", false}));

// The clause goes after the text once trailing blanks and semicolons are cut. If the text ends in
// a line comment, the clause starts on a new line, since it would otherwise become part of the
// comment. A "--" inside a literal, or in a comment that a line break has already ended, needs
// only a space.
TEST(AppendReturning, CutsTheEndAndStaysOutsideATrailingLineComment) {
    struct Case {
        const char* input;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"INSERT INTO t (a) VALUES (?);  ", "INSERT INTO t (a) VALUES (?) RETURNING k"},
             {"INSERT INTO t (a) VALUES (?) -- a",
              "INSERT INTO t (a) VALUES (?) -- a\nRETURNING k"},
             {"INSERT INTO t (a) VALUES (?) --\r\n",
              "INSERT INTO t (a) VALUES (?) --\nRETURNING k"},
             {"INSERT INTO t (a) -- a\nVALUES (?)",
              "INSERT INTO t (a) -- a\nVALUES (?) RETURNING k"},
             {"INSERT INTO t (a) VALUES ('x -- y')",
              "INSERT INTO t (a) VALUES ('x -- y') RETURNING k"},
         }) {
        EXPECT_EQ(detail::append_returning(c.input, "k"), c.expected) << c.input;
    }
}

// Keeps the process settings as they were around a test that configures directly.
class SettingsGuard {
  public:
    // Takes a copy of the settings, so the guard must be declared before the test configures
    // anything.
    SettingsGuard() : saved_(detail::settings()) {}
    // The pool is closed before the old settings return, so that no pool opened by the test lives
    // on beside settings it does not belong to.
    ~SettingsGuard() {
        detail::close_postgres_pool();
        detail::store_settings(saved_);
    }

  private:
    detail::Settings saved_;
};

// The unsupported flag tells which of the two exception types must arrive; the message is compared
// in full.
struct RefusedCase {
    DatabaseConfig config;
    bool unsupported;
    const char* message;
};

// The defaults for pool and timeout are valid, so a case spells out just the value it wants
// refused. The path is left unset.
DatabaseConfig make(const char* backend, long long min = 1, long long max = 10,
                    long long timeout = 10, std::optional<std::string> url = std::nullopt) {
    DatabaseConfig c;
    c.backend = backend;
    c.pool_min_size = min;
    c.pool_max_size = max;
    c.connect_timeout_seconds = timeout;
    c.url = std::move(url);
    return c;
}

class ConfigureRefuses : public ::testing::TestWithParam<RefusedCase> {};

// The type and message must match, and a refusal must come before anything is stored: backend and
// path are compared with their values from before the call.
TEST_P(ConfigureRefuses, WithTheExactMessageAndKeepsTheSettings) {
    SettingsGuard guard;
    const auto before = detail::settings();
    try {
        configure_database(GetParam().config);
        FAIL() << "accepted";
    } catch (const UnsupportedDatabaseBackend& e) {
        EXPECT_TRUE(GetParam().unsupported);
        EXPECT_STREQ(e.what(), GetParam().message);
    } catch (const DatabaseConnectionError& e) {
        EXPECT_FALSE(GetParam().unsupported);
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(detail::settings().backend, before.backend);
    EXPECT_EQ(detail::settings().db_path, before.db_path);
}

constexpr const char* kPoolInvalid = "Database pool configuration is invalid.";
constexpr const char* kTimeoutInvalid = "Database connection timeout is invalid.";
constexpr const char* kIncomplete = "PostgreSQL configuration is incomplete.";
constexpr const char* kUnsupported =
    "The configured database backend is not supported by this build.";

// Pool and timeout are checked for SQLite too. The bad values sit just outside the ranges: a
// minimum of -1, a maximum of 0, a minimum above the maximum, and timeouts of 0 and 121. "
// Postgres " and "PostgreSQL+libpq" are known names, since they get as far as the missing URL, and
// a blank URL counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureRefuses,
    ::testing::Values(RefusedCase{make("mysql"), true, kUnsupported},
                      RefusedCase{make("postgresql+psycopg"), true, kUnsupported},
                      RefusedCase{make(""), true, kUnsupported},
                      RefusedCase{make("sqlite", -1, 10), false, kPoolInvalid},
                      RefusedCase{make("sqlite", 0, 0), false, kPoolInvalid},
                      RefusedCase{make("sqlite", 2, 1), false, kPoolInvalid},
                      RefusedCase{make("sqlite", 1, 10, 0), false, kTimeoutInvalid},
                      RefusedCase{make("sqlite", 1, 10, 121), false, kTimeoutInvalid},
                      RefusedCase{make("postgresql"), false, kIncomplete},
                      RefusedCase{make("postgresql", 1, 10, 10, "   "), false, kIncomplete},
                      RefusedCase{make(" Postgres "), false, kIncomplete},
                      RefusedCase{make("PostgreSQL+libpq"), false, kIncomplete}));

TEST(ConfigureDatabase, AcceptsTheLimitsOfTheRanges) {
    quilvane::testing::TempDir dir("quilvane-config");
    // The rows hold the smallest values allowed, the longest timeout, and a minimum equal to the
    // maximum.
    for (const auto& [min, max, timeout] : std::vector<std::tuple<long long, long long, long long>>{
             {0, 1, 1}, {1, 1, 120}, {10, 10, 10}}) {
        DatabaseConfig c = make(" SQLite ", min, max, timeout);
        c.path = (dir.path() / "x.db").string();
        ConfiguredDatabase scope(c);
        EXPECT_EQ(get_database_backend(), "sqlite");
        EXPECT_EQ(detail::settings().pool_max_size, max);
    }
}

TEST(ConfigureDatabase, ReturnsTheBackendAndExpandsTheHomeFolder) {
    SettingsGuard guard;
    quilvane::testing::TempDir home("quilvane-home");
    const char* old_home = std::getenv("HOME");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    DatabaseConfig c = make("sqlite");
    c.path = "~/nested/db.sqlite";
    const Record answer = configure_database(c);
    // HOME is put back before the checks, so a failing expectation cannot leave the temporary
    // folder in the environment.
    if (old_home) ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(answer, Record({{"backend", "sqlite"}}));
    // When HOME was set before the test, it has its old value again here. The path can then only
    // match if "~" was expanded during configure_database and not on this read.
    EXPECT_EQ(get_database_path(), home.path() / "nested" / "db.sqlite");
}

TEST(ConfiguredDatabase, GivesTheAbsoluteFileAndRestoresOnLeaving) {
    const auto backend_before = get_database_backend();
    const auto path_before = get_database_path();
    {
        // The inner block ends the scope object before the checks below, which look at the
        // settings its destructor restores.
        DatabaseConfig c = make("sqlite");
        c.path = "relative-folder/file.db";
        ConfiguredDatabase scope(c);
        ASSERT_TRUE(scope.sqlite_path().has_value());
        EXPECT_TRUE(scope.sqlite_path()->is_absolute());
        EXPECT_EQ(scope.sqlite_path()->filename(), "file.db");
    }
    EXPECT_EQ(get_database_path(), path_before);
    EXPECT_EQ(get_database_backend(), backend_before);
}

// A URL with a password to a port where nothing listens.
constexpr const char* kSecret = "s3cret-Pa55";
const std::string kDeadUrl =
    std::string("postgresql://quilvane:") + kSecret + "@127.0.0.1:1/quilvane?connect_timeout=2";

// Looks for the host as well as the password, because driver messages for a failed connection
// usually name the host.
void expect_no_secret(const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
}

TEST(PostgresPool, ThatCannotComeUpFailsAndLaterConnectionsAreUnavailable) {
    SettingsGuard guard;
    try {
        // A minimum of one connection makes the pool connect during configuration, so the closed
        // port is noticed here and not at first use.
        configure_database(make("postgresql", 1, 10, 2, kDeadUrl));
        FAIL() << "a pool came up on a closed port";
    } catch (const DatabaseConnectionError& e) {
        EXPECT_STREQ(e.what(), "PostgreSQL connection pool could not be initialized.");
        expect_no_secret(e);
    }
    // Unlike a refused configuration, a pool that cannot start leaves the new backend selected.
    // Later connections then fail as unavailable and do not fall back to the earlier database.
    EXPECT_EQ(get_database_backend(), "postgresql");
    try {
        get_connection();
        FAIL() << "a connection without a pool";
    } catch (const DatabaseConnectionError& e) {
        EXPECT_STREQ(e.what(), "PostgreSQL connection is unavailable.");
        expect_no_secret(e);
    }
}

TEST(ConfiguredDatabase, ThatFailsLeavesTheEarlierSettings) {
    const auto backend_before = get_database_backend();
    const auto path_before = get_database_path();
    // The destructor does not run for an object whose constructor throws, so the constructor
    // itself has to put the settings back before the exception leaves it.
    EXPECT_THROW(ConfiguredDatabase scope(make("postgresql", 1, 10, 2, kDeadUrl)),
                 DatabaseConnectionError);
    EXPECT_EQ(get_database_backend(), backend_before);
    EXPECT_EQ(get_database_path(), path_before);
}

TEST(PostgresPool, WithMinimumZeroConfiguresAndFailsOnUse) {
    SettingsGuard guard;
    // With a minimum of zero nothing connects during configuration, so the same dead URL is
    // accepted and the failure moves to get_connection.
    EXPECT_EQ(configure_database(make("postgresql", 0, 1, 2, kDeadUrl)),
              Record({{"backend", "postgresql"}}));
    try {
        get_connection();
        FAIL() << "connected to a closed port";
    } catch (const DatabaseConnectionError& e) {
        EXPECT_STREQ(e.what(), "PostgreSQL connection is unavailable.");
        expect_no_secret(e);
    }
}

TEST(PostgresPool, ConnectTimeoutBoundsASilentServer) {
    SettingsGuard guard;
    // A listener that completes the TCP handshake but never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which lets the system choose a free one; getsockname reads the choice
    // back for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes handshakes for a listening socket by itself. As accept is never called,
    // the client connects and then waits for an answer that does not come.
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // This URL has no connect_timeout of its own, so the one second from the configuration is the
    // limit being tested.
    const std::string url = "postgresql://quilvane:" + std::string(kSecret) +
                            "@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/quilvane";
    const auto start = std::chrono::steady_clock::now();
    try {
        configure_database(make("postgresql", 1, 2, 1, url));
        ADD_FAILURE() << "a silent server gave a pool";
    } catch (const DatabaseConnectionError& e) {
        EXPECT_STREQ(e.what(), "PostgreSQL connection pool could not be initialized.");
        expect_no_secret(e);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(listener);
    // The lower bound shows that the attempt really waited and was not refused at once, with 100
    // ms of slack below the one second. The upper bound shows that the wait ended.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(PostgresPool, UnparsableUrlFailsAtConfigure) {
    SettingsGuard guard;
    // A minimum of zero opens no connection, yet the URL is still parsed during configuration, so
    // a malformed one fails there.
    EXPECT_THROW(configure_database(make("postgresql", 0, 1, 2, "postgresql://u:pw@[broken")),
                 DatabaseConnectionError);
}

TEST(OpenDatabaseConnection, RefusesBadConfigurationAndHidesTheDriverText) {
    // An unknown backend, a missing or blank URL and a key=value connection string all get the
    // same message, which does not say what was wrong.
    for (const auto& [backend, url] :
         std::vector<std::pair<const char*, std::optional<std::string>>>{
             {"mysql", std::string("x")},
             {"postgresql", std::nullopt},
             {"postgresql", std::string("  ")},
             {"postgres", std::string("host=/tmp")}}) {
        try {
            open_database_connection(backend, std::nullopt, url);
            ADD_FAILURE() << backend << " accepted";
        } catch (const DatabaseConnectionError& e) {
            EXPECT_STREQ(e.what(), "Database connection configuration is invalid.");
        }
    }
    // The configuration is valid here and only the server is absent, so the message is a different
    // one, again without driver details.
    try {
        open_database_connection("postgresql", std::nullopt, kDeadUrl);
        FAIL() << "connected to a closed port";
    } catch (const DatabaseConnectionError& e) {
        EXPECT_STREQ(e.what(), "Database connection is unavailable.");
        expect_no_secret(e);
    }
}

TEST(OpenDatabaseConnection, SqliteStaysSqliteEvenWhenPostgresIsConfigured) {
    SettingsGuard guard;
    quilvane::testing::TempDir dir("quilvane-open");
    // The zero minimum is what lets the dead URL be configured without an error. If the call below
    // used the configured backend, it would fail to connect.
    configure_database(make("postgresql", 0, 1, 2, kDeadUrl));
    Connection c = open_database_connection(" SQLite ", dir.path() / "tool.db");
    EXPECT_EQ(c->backend(), "sqlite");
    c->execute("CREATE TABLE t (x INTEGER)");
    // SQLite creates the file only when something is written, so the check below relies on this
    // committed table.
    c->commit();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tool.db"));
}

}  // namespace
}  // namespace quilvane::database
