/*
 * Holds a process-wide set of keys behind one mutex, each made of the path, device, inode and
 * schema name. The key is worked out afresh on every call, so a file replaced under a new inode no
 * longer matches what was remembered.
 */
#include "app/database/ensured_schemas.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "app/database/schema_setup_transaction.hpp"

namespace quilvane::database {
namespace {

using Key = std::tuple<std::string, dev_t, ino_t, std::string>;

std::mutex& ensured_mutex() {
    static std::mutex m;
    return m;
}
std::set<Key, std::less<>>& ensured() {
    static std::set<Key, std::less<>> keys;
    return keys;
}

// Gives no key off SQLite or when stat fails, such as for a missing file. schema_ensured then
// answers false, so the ensure runs again.
std::optional<Key> key_for(std::string_view schema) {
    if (get_database_backend() != "sqlite") return std::nullopt;
    const std::string path = get_database_path().string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Key{path, st.st_dev, st.st_ino, std::string(schema)};
}

}  // namespace

bool schema_ensured(std::string_view schema) {
    const auto key = key_for(schema);
    if (!key) return false;
    std::lock_guard lock(ensured_mutex());
    return ensured().count(*key) != 0;
}

void remember_schema_ensured(std::string_view schema) {
    // Inside a set-up transaction the tables exist only once it commits.
    if (detail::defer_schema_memory(schema)) return;
    if (const auto key = key_for(schema)) {
        std::lock_guard lock(ensured_mutex());
        ensured().insert(*key);
    }
}

void forget_schema_ensured(std::string_view schema) {
    if (const auto key = key_for(schema)) {
        std::lock_guard lock(ensured_mutex());
        ensured().erase(*key);
    }
}

// The search position 0 makes this a prefix test: the phrase later in a message does not count.
bool is_missing_table_error(const DatabaseError& error) {
    return std::string_view(error.what()).rfind("no such table:", 0) == 0;
}

}  // namespace quilvane::database
