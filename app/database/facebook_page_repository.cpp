/*
 * Offers page-shaped operations that read and write channel accounts, and copies each change into
 * the older facebook_pages table. Every public operation first runs the ensure, which creates that
 * table when it is missing and moves uncovered page rows into channel accounts. Writes go to the
 * account first and to the mirror second, in separate transactions. Lookups are answered from
 * channel accounts alone, so facebook_pages matters for reading only during the migration.
 */
#include "app/database/facebook_page_repository.hpp"

#include <fmt/format.h>

#include "app/common/error.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::facebook_page_repository {

using namespace channel_common;
namespace accounts = channel_account_repository;

namespace {

// The UNIQUE on page_id is what the upsert in mirror_page conflicts on; without it SQLite would
// refuse that statement.
constexpr std::string_view kCreateTable = R"(
    CREATE TABLE IF NOT EXISTS facebook_pages (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        page_id TEXT NOT NULL UNIQUE,
        page_name TEXT,
        active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    ))";

// Strips surrounding whitespace so that " 123 " and "123" name the same page, and refuses an id
// that is blank after that.
std::string clean_page_id(std::string_view page_id) {
    std::string cleaned = text::trim(page_id);
    if (cleaned.empty()) throw InvalidValue("Facebook page_id is required.");
    return cleaned;
}

// Page rows whose identity has no channel account in the page's own store:
// either still to migrate or in conflict. None means the migration has nothing to do.
bool migration_pending(DatabaseConnection& connection) {
    // A page is covered when its own store has an account whose provider id equals page_id, or
    // whose provider id is null or empty while the external id equals it. An account in another
    // store does not cover it, so such a page still reaches migrate_pages, where the conflict is
    // raised.
    return connection
        .execute(R"(SELECT 1 FROM facebook_pages p
                                WHERE NOT EXISTS (
                                    SELECT 1 FROM channel_accounts a
                                    WHERE a.channel = ? AND a.store_id = p.store_id
                                      AND (a.provider_account_id = p.page_id
                                           OR (COALESCE(a.provider_account_id, '') = ''
                                               AND a.external_account_id = p.page_id)))
                                LIMIT 1)",
                 {Value(FACEBOOK_CHANNEL)})
        .fetchone()
        .has_value();
}

// Moves legacy page rows into channel accounts in one transaction; returns
// whether any row was inserted. A page whose identity has rows in its own store
// is skipped (when rows exist in several stores, its own store's row decides).
bool migrate_pages(DatabaseConnection& connection) {
    Transaction transaction(connection);
    bool inserted = false;
    // The rows are read in full before the loop runs its own queries and inserts on the same
    // connection.
    const auto pages =
        connection
            .execute(
                "SELECT id, store_id, page_id, page_name, active, created_at, updated_at "
                "FROM facebook_pages ORDER BY id")
            .fetchall();
    for (const Row& page : pages) {
        const std::int64_t store_id = page["store_id"].as_int();
        const std::string page_id = page["page_id"].as_text();
        // The parameters follow the text: the channel, two page ids for the spliced identity
        // predicate, then the store id for the ordering. For a page of store 1 with accounts in
        // stores 1 and 2, the CASE ranks store 1 first and the page is skipped; with an account in
        // store 2 only, that row comes back and raises the conflict.
        auto owner =
            connection
                .execute(fmt::format(R"(SELECT store_id FROM channel_accounts
                                                 WHERE channel = ? AND {}
                                                 ORDER BY CASE WHEN store_id = ? THEN 0 ELSE 1 END,
                                                          id DESC
                                                 LIMIT 1)",
                                     identity_predicate()),
                         {Value(FACEBOOK_CHANNEL), Value(page_id), Value(page_id), Value(store_id)})
                .fetchone();
        if (owner) {
            // The throw leaves the transaction uncommitted, so its destructor also undoes pages
            // inserted earlier in this loop.
            if ((*owner)["store_id"].as_int() != store_id) {
                throw Error(
                    "Facebook Page migration conflict: the Page is registered to a different "
                    "store in channel_accounts.");
            }
            continue;
        }
        // The page's active flag and both timestamps are carried over, so a migrated account keeps
        // its history and an inactive page stays inactive.
        insert_channel_account(connection, {.store_id = store_id,
                                            .channel = FACEBOOK_CHANNEL,
                                            .provider_id = page_id,
                                            .account_kind = Value(FACEBOOK_ACCOUNT_KIND),
                                            .display_name = page["page_name"],
                                            .active = page["active"],
                                            .created_at = page["created_at"],
                                            .updated_at = page["updated_at"]});
        // Tells the ensure that new account rows exist and need its second pass.
        inserted = true;
    }
    transaction.commit();
    return inserted;
}

// Renames account fields to page fields: external_account_id becomes page_id and display_name
// becomes page_name.
Record page_view(const Record& account) {
    Record view = Record::object();
    view["id"] = checked::require(account, "id");
    view["store_id"] = checked::require(account, "store_id");
    view["page_id"] = checked::require(account, "external_account_id");
    view["page_name"] = checked::require(account, "display_name");
    view["active"] = checked::require(account, "active");
    view["created_at"] = checked::require(account, "created_at");
    view["updated_at"] = checked::require(account, "updated_at");
    return view;
}

// Upserts on page_id, so a page has one mirror row whichever store holds it. If page "123" moves
// from store 1 to store 2, its row changes to store 2 but keeps its id and created_at, which the
// update list leaves out. It opens its own connection, so the account change must be committed
// before this runs.
void mirror_page(const Record& account) {
    auto connection = get_connection();
    Transaction transaction(*connection);
    connection->execute(
        R"(INSERT INTO facebook_pages (store_id, page_id, page_name, active, created_at, updated_at)
           VALUES (?, ?, ?, ?, ?, ?)
           ON CONFLICT (page_id) DO UPDATE SET
               store_id = excluded.store_id,
               page_name = excluded.page_name,
               active = excluded.active,
               updated_at = excluded.updated_at)",
        {Value::from_json(checked::require(account, "store_id")),
         Value::from_json(checked::require(account, "external_account_id")),
         Value::from_json(checked::require(account, "display_name")),
         Value::from_json(checked::require(account, "active")),
         Value::from_json(checked::require(account, "created_at")),
         Value::from_json(checked::require(account, "updated_at"))});
    transaction.commit();
}

}  // namespace

void ensure_facebook_page_tables() {
    if (!legacy_schema_changes_allowed()) return;
    // The account tables must exist first, because the pending test reads them and the migration
    // inserts into them.
    accounts::ensure_channel_account_tables();
    bool inserted = false;
    {
        // The inner scope closes this connection before the second account ensure below does its
        // work.
        auto connection = get_connection();
        if (!schema_objects_present(*connection,
                                    {"facebook_pages", "idx_facebook_pages_store_active"})) {
            connection->execute(kCreateTable);
            connection->execute(
                "CREATE INDEX IF NOT EXISTS idx_facebook_pages_store_active "
                "ON facebook_pages(store_id, active)");
            // Ends any transaction the table creation left open; migrate_pages starts with BEGIN
            // IMMEDIATE, which SQLite refuses inside another transaction.
            connection->commit();
        }
        // The plain read comes first so that calls with nothing to migrate do not take the write
        // lock.
        if (migration_pending(*connection)) inserted = migrate_pages(*connection);
    }
    // Migrated rows come without a reference and, when inactive, with the plain id.
    if (inserted) accounts::ensure_channel_account_tables();
}

Record register_facebook_page(std::int64_t store_id, std::string_view page_id,
                              const std::optional<std::string>& page_name) {
    ensure_facebook_page_tables();
    const std::string id = clean_page_id(page_id);
    const auto name = optional_text(page_name);
    Record account = accounts::register_channel_account(store_id, FACEBOOK_CHANNEL, id, name,
                                                        std::string(FACEBOOK_ACCOUNT_KIND));
    // Runs only once the account is registered, since the mirror copies the record that call
    // returned, not the caller's arguments.
    mirror_page(account);
    return page_view(account);
}

std::optional<Record> get_facebook_page(std::string_view page_id, bool include_inactive) {
    ensure_facebook_page_tables();
    const std::string id = clean_page_id(page_id);
    auto account = accounts::get_channel_account(FACEBOOK_CHANNEL, id, include_inactive);
    if (!account) return std::nullopt;
    return page_view(*account);
}

std::optional<std::int64_t> resolve_store_id_for_page(std::string_view page_id) {
    ensure_facebook_page_tables();
    const std::string id = clean_page_id(page_id);
    // Resolves through channel accounts, so a mirror row that lags behind cannot send a page to
    // the wrong store.
    return accounts::resolve_store_id_for_channel_account(FACEBOOK_CHANNEL, id);
}

void set_facebook_page_active(std::int64_t store_id, std::string_view page_id, bool active) {
    ensure_facebook_page_tables();
    const std::string id = clean_page_id(page_id);
    accounts::set_channel_account_active(store_id, FACEBOOK_CHANNEL, id, active);
    // The account is read again with inactive rows included; without that flag a page just
    // switched off would not be found and its mirror row would stay active.
    auto account = accounts::get_channel_account(FACEBOOK_CHANNEL, id, true);
    if (account) mirror_page(*account);
}

}  // namespace quilvane::database::facebook_page_repository
