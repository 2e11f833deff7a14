#pragma once
// The SQLite side of the connection contract (C API, autocommit mode: a
// transaction exists only between an explicit BEGIN and its COMMIT/ROLLBACK).
#include <filesystem>
#include <string>
#include <vector>

#include "app/database/db.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quilvane::database {

class SqliteConnection final : public DatabaseConnection {
  public:
    // Opens `path` (absolute); read_only opens without creating anything.
    SqliteConnection(const std::filesystem::path& path, bool read_only);
    ~SqliteConnection() override;

    Cursor execute(std::string_view statement, const Params& parameters = {}) override;
    Record query_records(std::string_view statement, const Params& parameters = {}) override;
    void for_each_row(std::string_view statement, const Params& parameters,
                      const std::function<void(const RowReader&)>& visit) override;
    Cursor executemany(std::string_view statement, const std::vector<Params>& rows) override;
    void executescript(std::string_view script) override;
    // The statements of `script` as they stand, inside the transaction that is open
    // (executescript commits that one first).
    void run_script(std::string_view script);
    void commit() override;
    void rollback() override;
    void close() override;
    std::string_view backend() const noexcept override { return "sqlite"; }

    sqlite3* handle() const noexcept { return db_; }
    // No transaction open and no statement running: the state a connection may idle in.
    bool at_rest() const noexcept;

    // A statement in use: one of the connection's kept statements, reset and unbound
    // when the lease ends, or one of its own (finalized) while the kept one is running.
    class Lease;

  private:
    [[noreturn]] void fail(int rc) const;
    void exec_plain(const char* sql);
    Lease prepare_bound(std::string_view statement, const Params& parameters);
    bool keep(std::string_view statement, sqlite3_stmt* prepared);
    void drop_statements() noexcept;

    struct KeptStatement {
        std::string sql;
        sqlite3_stmt* statement;
    };

    sqlite3* db_ = nullptr;
    // The statements run last, prepared once and kept for the next run of the same
    // text; the most recent last.
    std::vector<KeptStatement> kept_;
};

// A writable connection on `path` (absolute), taken from the process's idle
// connections on that very file when one is there. Closing the returned
// connection outside a transaction hands the open connection back instead of
// closing it, so the next operation skips the open and the schema parse; a
// connection left inside a transaction, or whose file was replaced, is closed.
// Idle connections hold no lock; one thread at a time uses a connection, handed
// from thread to thread under the pool's lock; a few in all.
Connection reusable_sqlite_connection(const std::filesystem::path& path);

}  // namespace quilvane::database
