/*
 * Checks a requested database configuration, stores it as the process-wide settings and, for
 * PostgreSQL, opens and installs the pool that later connections draw on. Validation is complete
 * before the old pool is closed, so a rejected configuration leaves the running one in place. The
 * scoped variant takes a copy of the settings, configures, and later puts the copy back through
 * the same path. Direct connections go around the stored backend and the pool, though they still
 * borrow some defaults from the settings.
 */
#include "app/database/database_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/common/text.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/database/postgres_pool.hpp"

namespace quilvane::database {
namespace {

// These texts are fixed, so the errors thrown here do not carry the connection URL.
constexpr const char* kPoolInvalid = "Database pool configuration is invalid.";
constexpr const char* kTimeoutInvalid = "Database connection timeout is invalid.";
constexpr const char* kIncomplete = "PostgreSQL configuration is incomplete.";
constexpr const char* kPoolFailed = "PostgreSQL connection pool could not be initialized.";
constexpr const char* kDirectInvalid = "Database connection configuration is invalid.";
constexpr const char* kUnsupported =
    "The configured database backend is not supported by this build.";

// The cast to unsigned char is required because std::tolower is undefined for negative values,
// which a plain char can hold.
std::string lower_trimmed(std::string_view s) {
    std::string out(text::trim_ascii_blanks(s));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Expands a leading "~" or "~user". For "~svc/a.db" the slash is at 4, so the user is the 3
// characters "svc" and "a.db" is joined to that account's home. A bare "~" prefers HOME and falls
// back to the password entry of the current user.
std::filesystem::path expand_home(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const std::size_t slash = path.find('/');
    const std::string user =
        path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        if (const char* h = std::getenv("HOME"); h && *h) {
            home = h;
        } else if (const passwd* pw = getpwuid(getuid())) {
            home = pw->pw_dir;
        }
    } else if (const passwd* pw = getpwnam(user.c_str())) {
        home = pw->pw_dir;
    }
    // With no home found the path comes back unchanged, and the tilde is then treated as an
    // ordinary file name character.
    if (home.empty()) return path;
    return slash == std::string::npos ? std::filesystem::path(home)
                                      : std::filesystem::path(home) / path.substr(slash + 1);
}

// Relative paths are fixed against the current directory now, so a later change of directory does
// not move the database. Normalising is purely textual: the file need not exist and links are not
// followed.
std::filesystem::path absolute_path(const std::filesystem::path& p) {
    return std::filesystem::absolute(p).lexically_normal();
}

}  // namespace

Record configure_database(const DatabaseConfig& config) {
    std::string backend = lower_trimmed(config.backend);
    // Aliases collapse to one name, because later code compares the backend with exactly
    // "postgresql".
    if (backend == "postgres" || backend == "postgresql+libpq") backend = "postgresql";
    if (backend != "sqlite" && backend != "postgresql")
        throw UnsupportedDatabaseBackend(kUnsupported);
    // The pool bounds and the timeout are checked for SQLite as well. A minimum of 0 is allowed; a
    // minimum of 5 with a maximum of 3 is refused.
    if (config.pool_min_size < 0 || config.pool_max_size < 1 ||
        config.pool_min_size > config.pool_max_size) {
        throw DatabaseConnectionError(kPoolInvalid);
    }
    if (config.connect_timeout_seconds < 1 || config.connect_timeout_seconds > 120) {
        throw DatabaseConnectionError(kTimeoutInvalid);
    }
    detail::Settings settings;
    settings.backend = backend;
    settings.db_path = config.path && !config.path->empty()
                           ? absolute_path(expand_home(*config.path))
                           : absolute_path(default_db_path());
    // A blank URL counts as none, so PostgreSQL with only spaces fails as incomplete below.
    if (config.url) {
        std::string url(text::trim_ascii_blanks(*config.url));
        if (!url.empty()) settings.url = std::move(url);
    }
    if (backend == "postgresql" && !settings.url) throw DatabaseConnectionError(kIncomplete);
    settings.pool_min_size = config.pool_min_size;
    settings.pool_max_size = config.pool_max_size;
    settings.connect_timeout_seconds = config.connect_timeout_seconds;

    // The old pool goes first, also when switching to SQLite or configuring the same server again.
    // From here on a failure no longer leaves the earlier state intact, which is why
    // ConfiguredDatabase restores it itself.
    detail::close_postgres_pool();
    detail::store_settings(settings);
    if (backend == "postgresql") {
        auto pool = postgres::open_pool(*settings.url, settings.pool_min_size,
                                        settings.pool_max_size, settings.connect_timeout_seconds);
        if (!pool) throw DatabaseConnectionError(kPoolFailed);
        postgres::install_pool(std::move(pool));
    }
    return Record{{"backend", backend}};
}

namespace {

// An empty db_path is left unset, so configuring from the result picks the default path again.
DatabaseConfig config_from(const detail::Settings& s) {
    DatabaseConfig c;
    c.backend = s.backend;
    if (!s.db_path.empty()) c.path = s.db_path.string();
    c.url = s.url;
    c.pool_min_size = s.pool_min_size;
    c.pool_max_size = s.pool_max_size;
    c.connect_timeout_seconds = s.connect_timeout_seconds;
    return c;
}

// Must not throw: it runs in a destructor and inside a catch block, where a second exception would
// end the process or hide the first.
void restore(const detail::Settings& previous) noexcept {
    try {
        configure_database(config_from(previous));
    } catch (const std::exception&) {
        // The earlier settings are stored again even when their pool does not come up.
    }
}

}  // namespace

// The earlier settings are copied in the initialiser, before anything changes. When a constructor
// throws, its destructor does not run, so the catch block has to restore by hand before passing
// the error on.
ConfiguredDatabase::ConfiguredDatabase(const DatabaseConfig& config)
    : previous_(detail::settings()) {
    try {
        configure_database(config);
    } catch (...) {
        restore(previous_);
        throw;
    }
    const detail::Settings now = detail::settings();
    if (now.backend == "sqlite") path_ = get_database_path();
}

// Nested scopes must end in reverse order, since each one puts back what it found.
ConfiguredDatabase::~ConfiguredDatabase() { restore(previous_); }

Connection open_database_connection(std::string_view backend,
                                    const std::optional<std::filesystem::path>& path,
                                    const std::optional<std::string>& url, bool read_only) {
    const std::string name = lower_trimmed(backend);
    if (name == "sqlite") {
        // Always SQLite, also in a process configured for PostgreSQL.
        return open_sqlite_connection(path ? absolute_path(*path) : get_database_path(), read_only);
    }
    const std::string text = url ? std::string(text::trim_ascii_blanks(*url)) : std::string();
    // PostgreSQL needs an explicit URL here and does not fall back to the configured one; only the
    // connect timeout comes from the process settings.
    if (name != "postgresql" || text.empty()) throw DatabaseConnectionError(kDirectInvalid);
    return detail::direct_postgres_connection(text, detail::settings().connect_timeout_seconds,
                                              read_only);
}

}  // namespace quilvane::database
