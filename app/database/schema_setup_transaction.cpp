#include "app/database/schema_setup_transaction.hpp"

#include <sqlite3.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/ensured_schemas.hpp"
#include "app/database/sqlite_connection.hpp"

namespace quilvane::database {

namespace detail {
struct SetupState {
    std::filesystem::path file;
    std::unique_ptr<SqliteConnection> connection;
    std::vector<std::string> deferred_schemas;
    int savepoints = 0;  // names the handles' savepoints
};
}  // namespace detail

namespace {

thread_local std::shared_ptr<detail::SetupState> current_setup;

constexpr const char* kLost = "The schema set-up transaction was rolled back by the engine.";

// "BEGIN", "BEGIN IMMEDIATE", ... as Transaction and hand-written code send it.
bool begins_transaction(std::string_view statement) {
    std::size_t i = 0;
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
    constexpr std::string_view kWord = "BEGIN";
    if (statement.size() - i < kWord.size()) return false;
    for (std::size_t k = 0; k < kWord.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(statement[i + k])) != kWord[k]) return false;
    }
    const std::size_t end = i + kWord.size();
    return end == statement.size() ||
           !(std::isalnum(static_cast<unsigned char>(statement[end])) || statement[end] == '_');
}

// A handle on the setup transaction's connection, as one repository operation holds
// a connection of its own.
class SetupHandle final : public DatabaseConnection {
  public:
    explicit SetupHandle(std::weak_ptr<detail::SetupState> state) : state_(std::move(state)) {}
    ~SetupHandle() override { close(); }

    Cursor execute(std::string_view statement, const Params& parameters) override {
        if (begins_transaction(statement)) {
            begin();
            return Cursor({}, -1, std::nullopt);
        }
        return live()->connection->execute(statement, parameters);
    }
    Record query_records(std::string_view statement, const Params& parameters) override {
        return live()->connection->query_records(statement, parameters);
    }
    void for_each_row(std::string_view statement, const Params& parameters,
                      const std::function<void(const RowReader&)>& visit) override {
        live()->connection->for_each_row(statement, parameters, visit);
    }
    Cursor executemany(std::string_view statement, const std::vector<Params>& rows) override {
        return live()->connection->executemany(statement, rows);
    }
    void executescript(std::string_view script) override {
        const auto state = live();
        commit();  // what a script runner does with a transaction left open
        state->connection->run_script(script);
    }
    void commit() override {
        if (!savepoint_) return;
        const auto state = live();
        state->connection->execute("RELEASE " + *savepoint_);
        savepoint_.reset();
    }
    void rollback() override {
        if (!savepoint_) return;
        const auto state = live();
        const std::string name = *std::exchange(savepoint_, std::nullopt);
        state->connection->execute("ROLLBACK TO " + name);
        state->connection->execute("RELEASE " + name);
    }
    void close() override {
        if (!open_) return;
        // Closing discards what the handle left open, as closing a connection does;
        // should that fail, the scope's commit finds the transaction gone or rolls back.
        if (savepoint_) {
            try {
                rollback();
            } catch (const Error&) {
            }
        }
        open_ = false;
    }
    std::string_view backend() const noexcept override { return "sqlite"; }

  private:
    std::shared_ptr<detail::SetupState> live() const {
        auto state = open_ ? state_.lock() : nullptr;
        if (!state || !state->connection) {
            throw DatabaseError("Cannot operate on a closed database.", false);
        }
        // After an I/O failure the engine may have ended the transaction itself; a
        // statement run now would be a commit of its own.
        if (sqlite3_get_autocommit(state->connection->handle())) throw DatabaseError(kLost, false);
        return state;
    }
    // Transaction's BEGIN: a savepoint inside the setup transaction.
    void begin() {
        const auto state = live();
        if (savepoint_) {
            throw DatabaseError("cannot start a transaction within a transaction", false);
        }
        // The name is ours, never input.
        std::string name = "quilvane_setup_" + std::to_string(++state->savepoints);
        state->connection->execute("SAVEPOINT " + name);
        savepoint_ = std::move(name);
    }

    std::weak_ptr<detail::SetupState> state_;
    std::optional<std::string> savepoint_;
    bool open_ = true;
};

}  // namespace

SchemaSetupTransaction::SchemaSetupTransaction() {
    // Where the ensures may not create tables they open nothing, and neither does this.
    if (get_database_backend() != "sqlite" || current_setup || !legacy_schema_changes_allowed()) {
        return;
    }
    auto state = std::make_shared<detail::SetupState>();
    state->file = get_database_path();
    if (!state->file.parent_path().empty()) {
        std::filesystem::create_directories(state->file.parent_path());
    }
    state->connection = std::make_unique<SqliteConnection>(state->file, false);
    state->connection->execute("BEGIN IMMEDIATE");
    current_setup = state;
    state_ = std::move(state);
}

SchemaSetupTransaction::~SchemaSetupTransaction() {
    if (!state_) return;
    current_setup.reset();
    try {
        state_->connection->rollback();
    } catch (const Error&) {
        // Closing the connection below discards the transaction all the same.
    }
    state_->connection->close();
}

void SchemaSetupTransaction::commit() {
    if (!state_) return;
    const std::shared_ptr<detail::SetupState> state = std::exchange(state_, nullptr);
    current_setup.reset();
    if (sqlite3_get_autocommit(state->connection->handle())) {
        state->connection->close();
        throw DatabaseError(kLost, false);
    }
    try {
        state->connection->commit();
    } catch (...) {
        try {
            state->connection->rollback();
        } catch (const Error&) {
        }
        state->connection->close();
        throw;
    }
    state->connection->close();
    for (const std::string& schema : state->deferred_schemas) remember_schema_ensured(schema);
}

namespace detail {

Connection lend_setup_connection(const std::filesystem::path& path) {
    if (!current_setup || current_setup->file != path) return nullptr;
    return std::make_unique<SetupHandle>(current_setup);
}

bool defer_schema_memory(std::string_view schema) {
    if (!current_setup) return false;
    current_setup->deferred_schemas.emplace_back(schema);
    return true;
}

}  // namespace detail

}  // namespace quilvane::database
