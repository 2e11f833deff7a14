/*
 * Keeps channel accounts in one SQL table and answers which store owns a provider identity. The
 * operations that read or write accounts run the schema ensure first, then clean their text
 * arguments, and only then open their connection, so bad input fails before the main query.
 * Registration and the active switch wrap their lookup and write in one transaction. An inactive
 * row carries a "retired:" external id while provider_account_id keeps the plain one, which is why
 * lookups go through the shared identity predicate and results pass through account_record before
 * they leave.
 */
#include "app/database/channel_account_repository.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/common/error.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::channel_account_repository {

using namespace channel_common;

namespace {

constexpr std::string_view kPatternMessage =
    "channel must contain only lowercase letters, digits, _ or -, and must start with a letter "
    "or digit.";

// merchant_ref is not part of this statement; the ensure adds it as a column afterwards, for fresh
// and older tables alike. The UNIQUE pair also counts inactive rows, so a deactivated row has to
// give up its plain external id before another row can hold it.
constexpr std::string_view kCreateTable = R"(
    CREATE TABLE IF NOT EXISTS channel_accounts (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        channel TEXT NOT NULL,
        external_account_id TEXT NOT NULL,
        provider_account_id TEXT,
        account_kind TEXT,
        display_name TEXT,
        active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (channel, external_account_id)
    ))";

// True when the table, its columns and indexes exist and no row awaits a backfill,
// so the ensure needs no write (and no write lock) at all.
bool table_is_current(DatabaseConnection& connection) {
    // These names must match the objects the ensure creates. An index added there but not here
    // would never be built on a database that already passes this check.
    if (!schema_objects_present(
            connection,
            {"channel_accounts", "idx_channel_accounts_store_channel",
             "idx_channel_accounts_channel_active", "idx_channel_accounts_merchant_ref",
             "idx_channel_accounts_provider_active", "idx_channel_accounts_provider_history"})) {
        return false;
    }
    const auto columns = table_columns(connection, "channel_accounts");
    const auto has = [&](std::string_view name) {
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    };
    // CREATE TABLE IF NOT EXISTS leaves an older table's columns alone, so the table's presence
    // does not prove these two exist. The check must come before the query below, which names
    // both.
    if (!has("merchant_ref") || !has("provider_account_id")) return false;
    // One condition for each data repair in the ensure: a blank provider id, a blank reference,
    // and an inactive row still holding its plain id. A single match is enough to require the full
    // run.
    return !connection
                .execute(R"(SELECT 1 FROM channel_accounts
                             WHERE provider_account_id IS NULL OR provider_account_id = ''
                                OR merchant_ref IS NULL OR merchant_ref = ''
                                OR (active = 0 AND external_account_id = provider_account_id)
                             LIMIT 1)")
                .fetchone();
}

// Reads through the caller's connection, so it sees a row that the caller's open transaction has
// just written.
Record read_account(DatabaseConnection& connection, std::int64_t id) {
    auto row = connection
                   .execute(fmt::format("SELECT {} FROM channel_accounts WHERE id = ?",
                                        detail::account_columns()),
                            {Value(id)})
                   .fetchone();
    if (!row) throw Error("Channel account not found for this store.");
    return detail::account_record(*row);
}

}  // namespace

namespace detail {

std::string_view account_columns() {
    return "id, store_id, channel, external_account_id, provider_account_id, account_kind, "
           "display_name, active, created_at, updated_at, merchant_ref";
}

// Copies the row, then replaces the external id with the provider id: a row holding
// "retired:7:123" and "123" reports "123". The replacement is skipped when the row was selected
// without both columns.
Record account_record(const Row& row) {
    Record record = row.to_record();
    if (row.has("provider_account_id") && row.has("external_account_id")) {
        record["external_account_id"] =
            provider_id_of(row["provider_account_id"], row["external_account_id"]);
    }
    return record;
}

}  // namespace detail

// The order of the steps matters: columns before the updates that fill them, and filled values
// before the unique indexes that constrain them. When the table is already current it returns
// before a transaction is opened.
void ensure_channel_account_tables() {
    if (!legacy_schema_changes_allowed()) return;
    auto connection = get_connection();
    if (table_is_current(*connection)) return;
    Transaction transaction(*connection);
    connection->execute(kCreateTable);
    connection->execute(
        "CREATE INDEX IF NOT EXISTS idx_channel_accounts_store_channel "
        "ON channel_accounts(store_id, channel, active)");
    connection->execute(
        "CREATE INDEX IF NOT EXISTS idx_channel_accounts_channel_active "
        "ON channel_accounts(channel, active)");
    // Must precede the updates and the indexes below that use these columns.
    add_missing_columns(*connection, "channel_accounts",
                        {{"merchant_ref", "TEXT"}, {"provider_account_id", "TEXT"}});
    // Has to run before the retiring update, which compares the two ids and would not match a row
    // whose provider id is still null.
    connection->execute(
        "UPDATE channel_accounts SET provider_account_id = external_account_id "
        "WHERE provider_account_id IS NULL OR provider_account_id = ''");
    // Row 7 with id "123" becomes "retired:7:123". The row id in the text keeps several retired
    // rows of one identity distinct under the table's UNIQUE pair. Rows already renamed no longer
    // equal their provider id and are left alone.
    connection->execute(
        "UPDATE channel_accounts "
        "SET external_account_id = 'retired:' || CAST(id AS TEXT) || ':' || external_account_id "
        "WHERE active = 0 AND external_account_id = provider_account_id");
    // Every row needs its own generated value, so this cannot be one UPDATE with a bound
    // reference. It runs before the unique index on merchant_ref because two empty strings would
    // collide there.
    for (const Row& row :
         connection
             ->execute("SELECT id FROM channel_accounts "
                       "WHERE merchant_ref IS NULL OR merchant_ref = '' ORDER BY id")
             .fetchall()) {
        connection->execute("UPDATE channel_accounts SET merchant_ref = ? WHERE id = ?",
                            {Value(new_merchant_ref()), row["id"]});
    }
    connection->execute(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_channel_accounts_merchant_ref "
        "ON channel_accounts(merchant_ref)");
    // The index covers active rows only, so an identity may have many inactive rows but one active
    // owner. Writes that would activate a second row are rejected by the database itself.
    connection->execute(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_channel_accounts_provider_active "
        "ON channel_accounts(channel, provider_account_id) WHERE active = 1");
    connection->execute(
        "CREATE INDEX IF NOT EXISTS idx_channel_accounts_provider_history "
        "ON channel_accounts(channel, provider_account_id, active, id)");
    transaction.commit();
}

std::string clean_channel(std::string_view channel) {
    return clean_code(channel, "channel", kPatternMessage);
}

// Looks for a row to reuse, then either revives it or inserts a new one. A revived row keeps its
// id and merchant_ref, so references handed out earlier still resolve.
Record register_channel_account(std::int64_t store_id, std::string_view channel,
                                std::string_view external_account_id,
                                const std::optional<std::string>& display_name,
                                const std::optional<std::string>& account_kind) {
    // The ensure uses its own connection and transaction, so it must finish before this function
    // opens its transaction.
    ensure_channel_account_tables();
    const std::string code = clean_channel(channel);
    const std::string provider_id = required_text(external_account_id, "external_account_id");
    const auto name = optional_text(display_name);
    const auto kind = optional_text(account_kind);

    auto connection = get_connection();
    Transaction transaction(*connection);
    if (!connection->execute("SELECT id FROM stores WHERE id = ?", {Value(store_id)}).fetchone()) {
        throw Error("Store not found.");
    }
    // Considers an active row of any store and this store's own rows in any state. Active rows
    // sort first so that a foreign owner is noticed: if store 1 holds active row 4 and store 2 has
    // inactive row 9, store 2 gets row 4 here and is refused below instead of reviving row 9. The
    // provider id is bound twice because the predicate has two placeholders.
    auto existing =
        connection
            ->execute(fmt::format(R"(SELECT id, store_id FROM channel_accounts
                                     WHERE channel = ? AND {} AND (active = 1 OR store_id = ?)
                                     ORDER BY active DESC, id DESC LIMIT 1 {})",
                                  identity_predicate(), row_lock_clause()),
                      {Value(code), Value(provider_id), Value(provider_id), Value(store_id)})
            .fetchone();
    std::int64_t id = 0;
    if (existing) {
        if ((*existing)["store_id"].as_int() != store_id) {
            throw Error("This channel account is already registered to another store.");
        }
        id = (*existing)["id"].as_int();
        // Writing the plain id to both columns undoes the retired form. COALESCE keeps the stored
        // name and kind when the argument is absent or blank, so registering again cannot clear
        // them.
        connection->execute(
            R"(UPDATE channel_accounts
                               SET external_account_id = ?, provider_account_id = ?,
                                   display_name = COALESCE(?, display_name),
                                   account_kind = COALESCE(?, account_kind),
                                   active = 1, updated_at = CURRENT_TIMESTAMP
                               WHERE id = ?)",
            {Value(provider_id), Value(provider_id), Value(name), Value(kind), Value(id)});
    } else {
        // The active member stays unset, which makes the insert write 1.
        id = insert_channel_account(*connection, {.store_id = store_id,
                                                  .channel = code,
                                                  .provider_id = provider_id,
                                                  .account_kind = Value(kind),
                                                  .display_name = Value(name),
                                                  .merchant_ref = new_merchant_ref()});
    }
    // Read back before the commit, so the result includes columns the database filled, such as the
    // timestamps.
    Record account = read_account(*connection, id);
    transaction.commit();
    return account;
}

std::optional<Record> get_channel_account(std::string_view channel,
                                          std::string_view external_account_id,
                                          bool include_inactive) {
    ensure_channel_account_tables();
    const std::string code = clean_channel(channel);
    const std::string provider_id = required_text(external_account_id, "external_account_id");
    auto connection = get_connection();
    // Retired rows can still be found by their plain id, since the predicate compares
    // provider_account_id. The state of the owning store is not checked here.
    auto row = connection
                   ->execute(fmt::format(R"(SELECT {} FROM channel_accounts
                                            WHERE channel = ? AND {} {}
                                            ORDER BY active DESC, id DESC LIMIT 1)",
                                         detail::account_columns(), identity_predicate(),
                                         include_inactive ? "" : "AND active = 1"),
                             {Value(code), Value(provider_id), Value(provider_id)})
                   .fetchone();
    if (!row) return std::nullopt;
    return detail::account_record(*row);
}

std::optional<std::int64_t> resolve_store_id_for_channel_account(
    std::string_view channel, std::string_view external_account_id) {
    ensure_channel_account_tables();
    const std::string code = clean_channel(channel);
    const std::string provider_id = required_text(external_account_id, "external_account_id");
    auto connection = get_connection();
    // The inner join drops an account whose store is inactive. Both tables have id and active
    // columns, so the account's columns are qualified with the alias "a", also inside the
    // predicate.
    auto row = connection
                   ->execute(fmt::format(R"(SELECT a.store_id FROM channel_accounts a
                                            JOIN stores s ON s.id = a.store_id
                                            WHERE a.channel = ? AND {} AND a.active = 1
                                              AND s.active = 1
                                            ORDER BY a.id DESC LIMIT 1)",
                                         identity_predicate("a")),
                             {Value(code), Value(provider_id), Value(provider_id)})
                   .fetchone();
    if (!row) return std::nullopt;
    return (*row)["store_id"].as_int();
}

Record list_store_channel_accounts(std::int64_t store_id, const std::optional<std::string>& channel,
                                   bool include_inactive) {
    ensure_channel_account_tables();
    std::optional<std::string> code;
    // A channel that is given but blank raises an error; only an absent one lists all channels.
    if (channel) code = clean_channel(*channel);
    std::string sql = fmt::format("SELECT {} FROM channel_accounts WHERE store_id = ?",
                                  detail::account_columns());
    Params params{Value(store_id)};
    // Placeholders and parameters are appended together, so they stay in the same order.
    if (code) {
        sql += " AND channel = ?";
        params.emplace_back(*code);
    }
    if (!include_inactive) sql += " AND active = 1";
    // SQLite and PostgreSQL place nulls differently in an ascending sort; the CASE puts unnamed
    // accounts last on both. The final id makes the order stable for equal names.
    sql +=
        " ORDER BY channel ASC, CASE WHEN display_name IS NULL THEN 1 ELSE 0 END ASC,"
        " display_name ASC, id ASC";
    auto connection = get_connection();
    Record accounts = Record::array();
    for (const Row& row : connection->execute(sql, params).fetchall()) {
        accounts.push_back(detail::account_record(row));
    }
    return accounts;
}

void set_channel_account_active(std::int64_t store_id, std::string_view channel,
                                std::string_view external_account_id, bool active) {
    ensure_channel_account_tables();
    const std::string code = clean_channel(channel);
    const std::string provider_id = required_text(external_account_id, "external_account_id");
    auto connection = get_connection();
    Transaction transaction(*connection);
    // Limited to the store's own rows, whatever their state, so one store cannot switch another's
    // account.
    auto rows =
        connection
            ->execute(fmt::format(R"(SELECT id FROM channel_accounts
                                             WHERE store_id = ? AND channel = ? AND {} {})",
                                  identity_predicate(), row_lock_clause()),
                      {Value(store_id), Value(code), Value(provider_id), Value(provider_id)})
            .fetchall();
    // Fetching all matches lets several rows of one identity count as an error too, instead of
    // changing an arbitrary one.
    if (rows.size() != 1) throw Error("Channel account not found for this store.");
    const Value id = rows.front()["id"];
    if (active) {
        // Both assignments read the row as it was before the update, so "retired:7:123" with
        // provider id "123" ends as "123" in both columns. The expression has no placeholders,
        // leaving the row id as the single parameter.
        connection->execute(fmt::format(R"(UPDATE channel_accounts
                                           SET external_account_id = {0},
                                               provider_account_id = {0},
                                               active = 1, updated_at = CURRENT_TIMESTAMP
                                           WHERE id = ?)",
                                        provider_id_sql()),
                            {id});
    } else {
        // The clause sets the ids, the active flag and the timestamp together, so the row cannot
        // become inactive while keeping its plain id.
        connection->execute(
            fmt::format("UPDATE channel_accounts SET {} WHERE id = ?", retire_set_clause()), {id});
    }
    transaction.commit();
}

std::optional<Record> get_store_channel_account_by_ref(std::int64_t store_id,
                                                       std::string_view merchant_ref,
                                                       bool require_active) {
    ensure_channel_account_tables();
    // The reference is trimmed but not lower-cased, and an empty one is reported under the name
    // "account_ref".
    const std::string ref = required_text(merchant_ref, "account_ref");
    auto connection = get_connection();
    auto row = connection
                   ->execute(fmt::format(R"(SELECT {} FROM channel_accounts
                                            WHERE store_id = ? AND merchant_ref = ? {})",
                                         detail::account_columns(),
                                         require_active ? "AND active = 1" : ""),
                             {Value(store_id), Value(ref)})
                   .fetchone();
    if (!row) return std::nullopt;
    return detail::account_record(*row);
}

}  // namespace quilvane::database::channel_account_repository
