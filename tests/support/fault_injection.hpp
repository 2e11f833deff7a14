#pragma once
// Fault injection for the data layer. While a StatementFaults guard lives on a
// thread, every connection that get_connection opens there is wrapped: the
// statements run through the wrapped connections are counted together, and the
// k-th one raises DatabaseError instead of reaching the database (with
// Persistence::Sticky, every later one too). Counted are execute, query_records,
// for_each_row, executemany, executescript, and commit where it has something
// to commit (always on PostgreSQL, after a BEGIN on SQLite, whose statements
// outside one commit by themselves); rollback and close never fail, as the
// guards that clean up after a failure need them.
//
// Beside it, a whole-database snapshot (every table's rows, in a canonical
// order) for the assertion that a failed write left the database as it was.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/database/db.hpp"

namespace quilvane::testing {

enum class Persistence {
    Once,    // only the k-th statement fails
    Sticky,  // the k-th and every later statement fail
};

// What the failing statement raises: an engine failure (I/O), or a unique-key
// violation, which sends the request-record writes down their race path.
enum class FaultKind { Engine, UniqueViolation };

// Not copyable; guards nest (the inner one counts while it lives).
class StatementFaults {
  public:
    // fail_at 0 fails nothing and only counts.
    explicit StatementFaults(std::size_t fail_at = 0, Persistence persistence = Persistence::Once,
                             FaultKind kind = FaultKind::Engine);
    ~StatementFaults();
    StatementFaults(const StatementFaults&) = delete;
    StatementFaults& operator=(const StatementFaults&) = delete;

    // Statements counted so far, the failed ones included.
    std::size_t statements() const noexcept;
    // Whether a statement was made to fail.
    bool triggered() const noexcept;

    // what() of every injected failure.
    static constexpr const char* kMessage = "Injected fault: disk I/O error.";

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<database::detail::ConnectionDecorator> decorator_;
    database::detail::ConnectionDecorator* previous_ = nullptr;
};

// Table name -> its rows, each row one canonical text, sorted. On SQLite every
// table of the schema (sqlite_sequence included, so ids handed out count); on
// PostgreSQL every table of the public schema.
using DatabaseSnapshot = std::map<std::string, std::vector<std::string>>;
DatabaseSnapshot snapshot_database();
// Empty when equal; otherwise the tables that differ, with rows found only on
// one side, for a readable failure message.
std::string snapshot_difference(const DatabaseSnapshot& before, const DatabaseSnapshot& after);
// Table name -> number of rows.
std::map<std::string, std::size_t> row_counts(const DatabaseSnapshot& snapshot);

// Deletes every row of every table (ids start again from 1), keeping the schema.
void empty_database();

}  // namespace quilvane::testing
