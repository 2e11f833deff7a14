// The PostgreSQL test database of this process: a copy of a migrated template on the
// cluster named by QUILVANE_TEST_POSTGRES_URL, dropped again at process exit.
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {
namespace {
namespace fs = std::filesystem;

// Any fixed number shared by all test processes.
constexpr const char* kTemplateLockKey = "727165119";

// libpq hands back a connection object even when connecting failed, and that object too must go
// through PQfinish, so connect() can throw without leaking it.
struct ConnDeleter {
    void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
struct ResultDeleter {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Takes the place of libpq's default processor, which prints to stderr; otherwise notices such as
// the one from DROP ... IF EXISTS on a missing database would fill the test output.
void ignore_notice(void*, const char*) {}

Conn connect(const std::string& conninfo) {
    Conn conn(PQconnectdb(conninfo.c_str()));
    // PQconnectdb returns null only when memory runs out; after other failures the object exists
    // and carries the error text.
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        std::string why = conn ? PQerrorMessage(conn.get()) : "out of memory";
        throw std::runtime_error("PostgreSQL test server is unusable: " + why);
    }
    PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
    return conn;
}

// Runs SQL (several statements allowed when there are no parameters).
Result exec(PGconn* conn, const std::string& sql, const std::vector<std::string>& params = {}) {
    // These pointers borrow from `params`, which outlives the call, so nothing is copied.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    // A whole migration file goes through PQexec, which accepts several statements and returns the
    // result of the last one. PQexecParams accepts a single statement and sends the values apart
    // from the SQL text, so they need no quoting.
    Result r(params.empty() ? PQexec(conn, sql.c_str())
                            : PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()),
                                           nullptr, values.data(), nullptr, nullptr, 0));
    // A null result counts as a fatal error. Text without any statement, such as an empty
    // migration file, yields PGRES_EMPTY_QUERY and therefore throws as well.
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("PostgreSQL test setup failed: " +
                                 std::string(PQerrorMessage(conn)));
    }
    return r;
}

// CREATE, DROP and ALTER DATABASE take no parameters for names, so names are spliced into the SQL
// and must be quoted here first. The quoted text belongs to libpq and is released with PQfreemem
// once copied.
std::string quote_identifier(PGconn* conn, const std::string& name) {
    char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
    if (!quoted) throw std::runtime_error("Could not quote a database name.");
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

// Inside single quotes a connection string needs a backslash before each quote and backslash: it's
// becomes 'it\'s'. The quotes also keep empty values and values with spaces in one piece.
std::string quote_conninfo_value(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The admin connection text with another database name, as key/value pairs.
std::string with_database(const std::string& admin, const std::string& database) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(admin.c_str(), &error);
    if (!options) {
        if (error) PQfreemem(error);
        throw std::runtime_error("QUILVANE_TEST_POSTGRES_URL cannot be parsed.");
    }
    std::string out;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val || std::string_view(o->keyword) == "dbname") continue;
        out += std::string(o->keyword) + "=" + quote_conninfo_value(o->val) + " ";
    }
    PQconninfoFree(options);
    return out + "dbname=" + quote_conninfo_value(database);
}

fs::path migrations_dir() {
    return fs::path(QUILVANE_SOURCE_DIR) / "app/database/migrations/postgresql";
}

struct Migration {
    std::string name;
    std::string sql;
};

// Directory order is unspecified, so the files are sorted by name; both the order of execution and
// the digest depend on it. The comparison is by character: "10.sql" sorts before "2.sql", so
// numbered names need leading zeros.
std::vector<Migration> read_migrations() {
    std::vector<Migration> out;
    for (const auto& entry : fs::directory_iterator(migrations_dir())) {
        if (!entry.is_regular_file() || entry.path().extension() != ".sql") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        out.push_back({entry.path().filename().string(), buffer.str()});
    }
    std::sort(out.begin(), out.end(),
              [](const Migration& a, const Migration& b) { return a.name < b.name; });
    return out;
}

// First 12 hex digits of SHA-256 over every file's name and contents.
std::string migrations_digest(const std::vector<Migration>& migrations) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    for (const auto& m : migrations) {
        EVP_DigestUpdate(ctx.get(), m.name.data(), m.name.size());
        // The NUL after each name and each text marks where it ends; without it, name "a" with
        // text "bc" would hash like name "ab" with text "c".
        EVP_DigestUpdate(ctx.get(), "\0", 1);
        EVP_DigestUpdate(ctx.get(), m.sql.data(), m.sql.size());
        EVP_DigestUpdate(ctx.get(), "\0", 1);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first: 0x3f adds "3f", so six bytes make the twelve
    // digits.
    for (unsigned int i = 0; i < 6; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

bool database_exists(PGconn* admin, const std::string& name) {
    // The temporary Result lives until the end of this full expression, so the rows are counted
    // before they are cleared.
    return PQntuples(exec(admin, "SELECT 1 FROM pg_database WHERE datname = $1", {name}).get()) > 0;
}

// Builds the template under another name first, so a crash part-way never leaves a
// template that looks complete. The caller holds the advisory lock.
void build_template(PGconn* admin, const std::string& admin_url, const std::string& name) {
    const std::string building = name + "_new";
    // A build that died part-way may have left this database behind, and CREATE DATABASE would
    // fail on it.
    exec(admin, "DROP DATABASE IF EXISTS " + quote_identifier(admin, building));
    exec(admin, "CREATE DATABASE " + quote_identifier(admin, building));
    {
        // This scope closes the connection before the rename below, because PostgreSQL refuses to
        // rename a database that has sessions connected.
        Conn target = connect(with_database(admin_url, building));
        for (const auto& m : read_migrations()) {
            try {
                exec(target.get(), m.sql);
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(m.name + ": " + e.what());
            }
        }
    }
    exec(admin, "ALTER DATABASE " + quote_identifier(admin, building) + " RENAME TO " +
                    quote_identifier(admin, name));
}

// Six hex digits with leading zeros, so 0x1a2b gives "001a2b". It tells apart databases whose
// process ids happen to be equal.
std::string random_suffix() {
    std::random_device rd;
    std::uniform_int_distribution<unsigned> dist(0, 0xffffffu);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06x", dist(rd));
    return buf;
}

// `mutex` guards the other fields. `ready` is true only while `name` and `url` refer to a database
// that was created; `reset_conn` stays open between resets to save reconnecting.
struct TestDatabase {
    std::mutex mutex;
    bool ready = false;
    std::string admin_url;
    std::string name;
    std::string url;
    Conn reset_conn;
};

TestDatabase& test_database() {
    // Constructed before create_test_database() registers the exit handler, so the handler runs
    // before this object is destroyed and can still use it.
    static TestDatabase db;
    return db;
}

void drop_test_database() {
    TestDatabase& db = test_database();
    std::lock_guard lock(db.mutex);
    if (!db.ready) return;
    db.reset_conn.reset();
    // An exception leaving an exit handler would end the process through std::terminate, so
    // failures stop here.
    try {
        Conn admin = connect(db.admin_url);
        exec(admin.get(),
             "DROP DATABASE IF EXISTS " + quote_identifier(admin.get(), db.name) + " WITH (FORCE)");
    } catch (const std::exception&) {
        // A throwaway cluster; a leftover database does no harm.
    }
    db.ready = false;
}

// Drops the databases of test processes on this host that died before their exit
// handler ran. The caller holds the advisory lock.
void drop_orphans(PGconn* admin) {
    // The backslashes make each underscore literal; a bare one in LIKE matches any character.
    Result names =
        exec(admin, "SELECT datname FROM pg_database WHERE datname LIKE 'quilvane\\_test\\_%'");
    for (int i = 0; i < PQntuples(names.get()); ++i) {
        const std::string name = PQgetvalue(names.get(), i, 0);
        // Parsing stops at the underscore after the process id: "quilvane_test_4711_0a1b2c" gives
        // 4711.
        const long pid = std::strtol(name.c_str() + std::strlen("quilvane_test_"), nullptr, 10);
        // Signal 0 only asks whether the process exists. Just ESRCH proves it gone; EPERM means it
        // lives under another user, so its database stays. Values of zero or below would address
        // process groups.
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        // Calls PQexec directly instead of exec(), so a failed drop is ignored and does not stop
        // the setup.
        PQclear(PQexec(
            admin, ("DROP DATABASE IF EXISTS " + quote_identifier(admin, name) + " WITH (FORCE)")
                       .c_str()));
    }
}

void create_test_database(TestDatabase& db, const std::string& admin_url) {
    Conn admin = connect(admin_url);
    const std::string tpl = "quilvane_tpl_" + migrations_digest(read_migrations());
    // drop_orphans() reads the process id straight after the prefix, so the two must change
    // together.
    const std::string name = "quilvane_test_" + std::to_string(::getpid()) + "_" + random_suffix();
    // The lock belongs to this session, so the server also releases it if the process dies. It
    // keeps two test processes from building the same template at once.
    exec(admin.get(), std::string("SELECT pg_advisory_lock(") + kTemplateLockKey + ")");
    try {
        drop_orphans(admin.get());
        // The digest in the name means changed migrations lead to a new template, while unchanged
        // ones reuse the existing one.
        if (!database_exists(admin.get(), tpl)) build_template(admin.get(), admin_url, tpl);
        exec(admin.get(), "CREATE DATABASE " + quote_identifier(admin.get(), name) + " TEMPLATE " +
                              quote_identifier(admin.get(), tpl));
    } catch (...) {
        // A failure to unlock is ignored here so that it cannot replace the exception being
        // rethrown.
        PQclear(PQexec(admin.get(), "SELECT pg_advisory_unlock_all()"));
        throw;
    }
    exec(admin.get(), "SELECT pg_advisory_unlock_all()");
    db.admin_url = admin_url;
    db.name = name;
    db.url = with_database(admin_url, name);
    // Set only after the database exists; if an earlier step throws, it stays false and the next
    // call tries again.
    db.ready = true;
    std::atexit(drop_test_database);
}

}  // namespace

// An unset or empty variable gives "", which callers read as no server. Otherwise the first call
// creates the database and later ones return the same URL.
std::string postgres_test_url() {
    const char* admin = std::getenv("QUILVANE_TEST_POSTGRES_URL");
    if (!admin || !*admin) return "";
    TestDatabase& db = test_database();
    std::lock_guard lock(db.mutex);
    if (!db.ready) create_test_database(db, admin);
    return db.url;
}

void reset_postgres_test_database() {
    // Called before taking the lock, since it locks the same non-recursive mutex itself.
    const std::string url = postgres_test_url();
    if (url.empty()) return;
    TestDatabase& db = test_database();
    std::lock_guard lock(db.mutex);
    if (!db.reset_conn || PQstatus(db.reset_conn.get()) != CONNECTION_OK) {
        db.reset_conn = connect(url);
        // A test that left a transaction open must not hang the next one.
        exec(db.reset_conn.get(), "SET lock_timeout = '20s'");
    }
    PGconn* conn = db.reset_conn.get();
    Result tables = exec(conn,
                         "SELECT quote_ident(tablename) FROM pg_tables WHERE schemaname = 'public' "
                         "ORDER BY tablename");
    // TRUNCATE needs at least one table name.
    if (PQntuples(tables.get()) == 0) return;
    std::string sql = "TRUNCATE TABLE ";
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        if (i > 0) sql += ", ";
        sql += PQgetvalue(tables.get(), i, 0);
    }
    // One statement names all the tables, so foreign keys between them do not block it, and
    // sequences start again. Rows that migrations inserted into public tables are removed too.
    exec(conn, sql + " RESTART IDENTITY CASCADE");
}

}  // namespace quilvane::testing
