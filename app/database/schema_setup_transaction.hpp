#pragma once
// One SQLite transaction around a run of ensures on the calling thread, so that
// making a fresh file's tables costs one durable commit instead of one for each
// statement (every statement outside a transaction is a commit of its own).
//
// While a scope lives, get_connection() on its thread, for the configured file and
// writable, hands out a handle on the scope's connection instead of a connection of
// its own. On that handle a Transaction becomes a savepoint; commit() and rollback()
// outside one do nothing, as they do in autocommit mode; closing it leaves the
// scope's connection open. What the ensures remember of the file (ensured_schemas)
// is kept back until the scope commits. Leaving the scope without commit(), after a
// failure or not, rolls back everything done in it.
//
// Only the scope's statements are batched: nothing changes for other threads, later
// connections or the durability of what they write. On other backends, and where the
// schema gate is closed (the ensures then create nothing), a scope does nothing. A scope opened
// while one is open on the same thread joins it. The scope and its handles belong to one thread.
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/database/db.hpp"

namespace quilvane::database {

namespace detail {
struct SetupState;
}  // namespace detail

class SchemaSetupTransaction {
  public:
    // Opens the configured SQLite file and begins "BEGIN IMMEDIATE"; raises what the
    // open or the lock wait raises.
    SchemaSetupTransaction();
    // Rolls back unless commit() ran.
    ~SchemaSetupTransaction();
    SchemaSetupTransaction(const SchemaSetupTransaction&) = delete;
    SchemaSetupTransaction& operator=(const SchemaSetupTransaction&) = delete;

    // Commits what the scope did (one durable commit) and then lets the remembered
    // schemas take effect. Raises DatabaseError when the engine lost the transaction
    // on the way (an I/O failure rolls it back by itself).
    void commit();

  private:
    std::shared_ptr<detail::SetupState> state_;  // null when joined, done or not SQLite
};

namespace detail {
// A handle on this thread's open setup transaction when `path` is its file; else null.
Connection lend_setup_connection(const std::filesystem::path& path);
// True when a setup transaction is open on this thread; it then keeps `schema`
// to be remembered once it commits.
bool defer_schema_memory(std::string_view schema);
}  // namespace detail

}  // namespace quilvane::database
