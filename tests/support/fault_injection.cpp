/*
 * Makes chosen database statements fail on purpose and compares database contents as text. A
 * StatementFaults guard installs a decorator that wraps connections in FaultyConnection, and
 * guard, decorator and wrappers share one State, so the count runs across connections. A wrapper
 * calls step() before it passes a statement on, so a failing statement does not reach the inner
 * connection. Snapshots turn rows into sorted text, which snapshot_difference relies on.
 */
#include "tests/support/fault_injection.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <string_view>

#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

// Held by shared_ptr from the guard, the decorator and the wrappers, so a connection that outlives
// its guard still has a valid counter and goes on counting and failing by it.
struct StatementFaults::State {
    std::size_t fail_at = 0;
    Persistence persistence = Persistence::Once;
    FaultKind kind = FaultKind::Engine;
    std::size_t count = 0;
    bool triggered = false;

    // Counts one statement; raises when it is one to fail.
    void step() {
        // Counted before the test, so numbering starts at 1. With fail_at 3, calls 1 and 2 pass
        // and call 3 throws; call 4 passes under Once and throws under Sticky.
        ++count;
        const bool fails =
            fail_at != 0 &&
            (count == fail_at || (persistence == Persistence::Sticky && count > fail_at));
        if (!fails) return;
        triggered = true;
        // Both kinds carry the same message, so only the flag and the SQLSTATE (23505 is a unique
        // violation) tell them apart.
        if (kind == FaultKind::UniqueViolation)
            throw database::DatabaseError(kMessage, true, "23505");
        throw database::DatabaseError(kMessage, false, "58030");
    }
};

namespace {

// Leading white space is skipped and case ignored, so "  begin immediate" counts too.
bool begins_transaction(std::string_view sql) {
    while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) {
        sql.remove_prefix(1);
    }
    if (sql.size() < 5) return false;
    std::string word;
    for (char c : sql.substr(0, 5)) word += static_cast<char>(std::toupper(c));
    return word == "BEGIN";
}

// Owns the inner connection. in_transaction_ serves only commit()'s question of whether there is
// something to count: execute raises it; commit, rollback and executescript clear it.
class FaultyConnection final : public database::DatabaseConnection {
  public:
    FaultyConnection(database::Connection inner, std::shared_ptr<StatementFaults::State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    database::Cursor execute(std::string_view statement,
                             const database::Params& parameters) override {
        state_->step();
        database::Cursor cursor = inner_->execute(statement, parameters);
        // Set after the inner call has returned, so a BEGIN that failed, by injection or in the
        // database, leaves the flag down.
        if (begins_transaction(statement)) in_transaction_ = true;
        return cursor;
    }
    Record query_records(std::string_view statement, const database::Params& parameters) override {
        state_->step();
        return inner_->query_records(statement, parameters);
    }
    void for_each_row(std::string_view statement, const database::Params& parameters,
                      const std::function<void(const database::RowReader&)>& visit) override {
        state_->step();
        inner_->for_each_row(statement, parameters, visit);
    }
    database::Cursor executemany(std::string_view statement,
                                 const std::vector<database::Params>& rows) override {
        state_->step();
        return inner_->executemany(statement, rows);
    }
    void executescript(std::string_view script) override {
        state_->step();
        inner_->executescript(script);
        in_transaction_ = false;
    }
    void commit() override {
        // SQLite outside BEGIN has nothing to commit: its statements committed themselves.
        if (in_transaction_ || inner_->backend() != "sqlite") state_->step();
        // Not reached when step() threw: the flag then stays up, the inner transaction is left for
        // the caller to roll back, and a repeated commit is counted again.
        inner_->commit();
        in_transaction_ = false;
    }
    void rollback() override {
        inner_->rollback();
        in_transaction_ = false;
    }
    void close() override { inner_->close(); }
    std::string_view backend() const noexcept override { return inner_->backend(); }

  private:
    database::Connection inner_;
    std::shared_ptr<StatementFaults::State> state_;
    bool in_transaction_ = false;
};

// Does not call the decorator installed before it, so under nested guards a connection is counted
// by the inner State alone.
class FaultyDecorator final : public database::detail::ConnectionDecorator {
  public:
    explicit FaultyDecorator(std::shared_ptr<StatementFaults::State> state)
        : state_(std::move(state)) {}
    database::Connection decorate(database::Connection connection) override {
        return std::make_unique<FaultyConnection>(std::move(connection), state_);
    }

  private:
    std::shared_ptr<StatementFaults::State> state_;
};

// Type and value, so that 1, 1.0 and '1' stay apart.
std::string canonical_value(const database::Value& value) {
    using Type = database::Value::Type;
    const auto& s = value.storage();
    switch (value.type()) {
        case Type::Null:
            return "null";
        case Type::Integer:
            return "i:" + std::to_string(std::get<std::int64_t>(s));
        case Type::Real: {
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double: 1.0 gives "r:1", which only the prefix keeps apart from the integer's "i:1".
            char buf[64];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<double>(s));
            return "r:" + std::string(buf, end);
        }
        case Type::Text:
            // As a JSON string, quotes and line breaks are escaped and a row stays on one line.
            // The replace handler substitutes invalid UTF-8, where the default one would throw.
            return "t:" + Record(std::get<std::string>(s))
                              .dump(-1, ' ', true, Record::error_handler_t::replace);
        case Type::Blob: {
            static const char* hex = "0123456789abcdef";
            std::string out = "b:";
            // High digit first: the bytes 15 and 160 give "b:0fa0".
            for (unsigned char c : std::get<database::Blob>(s).bytes) {
                out += hex[c >> 4];
                out += hex[c & 0xf];
            }
            return out;
        }
    }
    return "?";
}

// Gathers the names first, so the catalogue cursor is gone before the caller reads or empties the
// tables.
std::vector<std::string> table_names(database::DatabaseConnection& c) {
    const bool postgres = c.backend() == "postgresql";
    std::vector<std::string> names;
    for (const database::Row& row : c.execute(
             postgres ? "SELECT tablename FROM pg_tables WHERE schemaname = 'public'"
                        " ORDER BY tablename"
                      : "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        names.push_back(row[0].as_text());
    }
    return names;
}

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

StatementFaults::StatementFaults(std::size_t fail_at, Persistence persistence, FaultKind kind)
    : state_(std::make_shared<State>()) {
    state_->fail_at = fail_at;
    state_->persistence = persistence;
    state_->kind = kind;
    decorator_ = std::make_unique<FaultyDecorator>(state_);
    // Installs a raw pointer to the decorator this guard owns and remembers the one it replaced.
    // Guards must end in reverse order of creation, or a destroyed decorator could be put back.
    previous_ = database::detail::set_connection_decorator(decorator_.get());
}

// The body runs before the members are destroyed, so the decorator is uninstalled before it is
// freed.
StatementFaults::~StatementFaults() { database::detail::set_connection_decorator(previous_); }

std::size_t StatementFaults::statements() const noexcept { return state_->count; }

bool StatementFaults::triggered() const noexcept { return state_->triggered; }

DatabaseSnapshot snapshot_database() {
    database::Connection c = database::get_connection();
    DatabaseSnapshot snapshot;
    for (const std::string& table : table_names(*c)) {
        // Creates the entry even for a table without rows, so that empty tables still appear in
        // comparisons and counts.
        std::vector<std::string>& rows = snapshot[table];
        // Table names come from the catalogue, never from input.
        for (const database::Row& row : c->execute("SELECT * FROM " + quoted(table))) {
            std::string text;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) text += ", ";
                text += row.columns()[i] + "=" + canonical_value(row[i]);
            }
            rows.push_back(std::move(text));
        }
        // A SELECT without ORDER BY promises no order, and set_difference needs sorted input.
        std::sort(rows.begin(), rows.end());
    }
    c->rollback();
    return snapshot;
}

std::string snapshot_difference(const DatabaseSnapshot& before, const DatabaseSnapshot& after) {
    std::string out;
    std::vector<std::string> tables;
    for (const auto& [name, rows] : before) tables.push_back(name);
    for (const auto& [name, rows] : after) {
        if (!before.count(name)) tables.push_back(name);
    }
    // A table absent on one side is compared as having no rows; a named vector lets the references
    // below bind without a copy.
    static const std::vector<std::string> none;
    for (const std::string& name : tables) {
        const auto b = before.find(name);
        const auto a = after.find(name);
        const std::vector<std::string>& old_rows = b == before.end() ? none : b->second;
        const std::vector<std::string>& new_rows = a == after.end() ? none : a->second;
        // The second test catches a table created or dropped while empty: its rows compare equal,
        // but its presence differs.
        if (old_rows == new_rows && (b == before.end()) == (a == after.end())) continue;
        out += "table " + name + (b == before.end() ? " (new)" : "") +
               (a == after.end() ? " (gone)" : "") + ":\n";
        std::vector<std::string> gone, added;
        // Duplicates count one by one: two equal rows before and one after give a single "-" line.
        std::set_difference(old_rows.begin(), old_rows.end(), new_rows.begin(), new_rows.end(),
                            std::back_inserter(gone));
        std::set_difference(new_rows.begin(), new_rows.end(), old_rows.begin(), old_rows.end(),
                            std::back_inserter(added));
        for (const std::string& row : gone) out += "  - " + row + "\n";
        for (const std::string& row : added) out += "  + " + row + "\n";
    }
    return out;
}

std::map<std::string, std::size_t> row_counts(const DatabaseSnapshot& snapshot) {
    std::map<std::string, std::size_t> counts;
    for (const auto& [name, rows] : snapshot) counts[name] = rows.size();
    return counts;
}

void empty_database() {
    if (database::get_database_backend() == "postgresql") {
        reset_postgres_test_database();
        return;
    }
    database::Connection c = database::get_connection();
    // Rows go in any order: the keys are not checked while the tables empty.
    c->execute("PRAGMA foreign_keys = OFF");
    try {
        database::Transaction tx(*c);
        for (const std::string& table : table_names(*c)) {
            c->execute("DELETE FROM " + quoted(table));
        }
        tx.commit();
    } catch (...) {
        c->execute("PRAGMA foreign_keys = ON");
        throw;
    }
    c->execute("PRAGMA foreign_keys = ON");
}

}  // namespace quilvane::testing
