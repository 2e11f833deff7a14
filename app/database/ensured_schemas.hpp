#pragma once
// Remembers, per SQLite file (path and inode) and per schema name, that an
// ensure has made its tables, so hot paths skip the create-if-missing work and
// its extra connections. Thread-safe. Other backends are never remembered: their
// ensures are closed by the schema gate anyway.
//
// A file deleted and made anew can come back under the same inode without its
// tables; callers that skip an ensure run their work through
// `retry_after_missing_table`, which notices that and ensures again.
#include <string_view>

#include "app/database/db.hpp"

namespace quilvane::database {

// True when `schema` was remembered for the configured SQLite file as it is now.
bool schema_ensured(std::string_view schema);
// Remembers `schema` for the configured SQLite file (nothing when it does not exist).
void remember_schema_ensured(std::string_view schema);
// Drops what is remembered of `schema` for the configured file.
void forget_schema_ensured(std::string_view schema);
// Whether an error is SQLite's "no such table: ...".
bool is_missing_table_error(const DatabaseError& error);

// Runs `ensure` and `operation`; when the operation fails on SQLite for a missing
// table, forgets `schema`, ensures again and runs the operation once more. The
// failed attempt changed nothing: its transaction was rolled back.
template <class Ensure, class Operation>
decltype(auto) retry_after_missing_table(std::string_view schema, Ensure&& ensure,
                                         Operation&& operation) {
    ensure();
    try {
        return operation();
    } catch (const DatabaseError& error) {
        if (get_database_backend() != "sqlite" || !is_missing_table_error(error)) throw;
    }
    forget_schema_ensured(schema);
    ensure();
    return operation();
}

}  // namespace quilvane::database
