/*
 * Keeps the sales sources of a store, each tied to one channel account, and the products mapped to
 * them. Public calls first run ensure_channel_source_tables, then clean their text arguments and
 * open a connection; writers do their checks and changes in one transaction. Ownership is checked
 * against store_id by owned_source and owned_product or by a store condition in the SQL. The
 * idempotent variants reuse the same helpers inside run_idempotent, which ties the change to a
 * request id and replays the first result on a repeat. Reads return JSON records built from two
 * shared SELECT texts or from mapping_list.
 */
#include "app/database/channel_source_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "app/common/canonical_json.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::channel_source_repository {

using namespace channel_common;

namespace {

// One text covers both refusals of a reused request id: another operation, and the same operation
// with a different payload digest.
constexpr std::string_view kConflict = "Sales Source request conflicts with an earlier request.";
// A larger limit is cut to this value without an error, and the offset is computed from the cut
// value.
constexpr std::int64_t kMaxPageSize = 250;

// Ends without a WHERE so that callers can append their own conditions, which rely on the aliases
// s and a. source_record reads these column names, so a renamed alias has to change there as well.
constexpr std::string_view kSourceSelect = R"(
    SELECT s.id, s.store_id, s.channel_account_record_id, s.external_source_id, s.source_type,
           s.display_name, s.active, s.created_at, s.updated_at,
           a.channel, a.provider_account_id AS account_provider_id,
           a.external_account_id AS account_external_id,
           a.display_name AS channel_account_name, a.account_kind AS channel_account_kind,
           a.active AS channel_account_active
    FROM channel_sources s
    JOIN channel_accounts a ON a.id = s.channel_account_record_id)";

// The mapping count is a subquery rather than a join, so a source stays one row however many
// products it has, and LIMIT and OFFSET count sources. A source without mappings gets 0. Mappings
// to inactive products are counted too.
constexpr std::string_view kManagementSelect = R"(
    SELECT s.id AS source_id, s.external_source_id, s.source_type, s.display_name, s.active,
           s.created_at, s.updated_at, a.channel, a.merchant_ref AS channel_account_ref,
           a.display_name AS channel_account_name, a.account_kind AS channel_account_kind,
           a.active AS channel_account_active,
           (SELECT COUNT(*) FROM channel_source_products m WHERE m.source_id = s.id)
               AS mapping_count
    FROM channel_sources s
    JOIN channel_accounts a ON a.id = s.channel_account_record_id)";

// The cleaned value goes into queries and into request digests. If the cleaning gave another
// result for the same input, repeats of recorded requests would no longer match their digest and
// would be refused.
std::string clean_channel(std::string_view channel) {
    return clean_code(channel, "channel", "Invalid channel.");
}

std::string clean_source_type(std::string_view source_type) {
    return clean_code(source_type, "source_type", "Invalid source_type.");
}

// Turns a kSourceSelect row into the public record. The two provider id columns of the account are
// reduced to a single channel_account_id by provider_id_of, so their aliases do not show up in the
// result.
Record source_record(const Row& row) {
    Record record = Record::object();
    for (std::string_view column :
         {"id", "store_id", "channel_account_record_id", "external_source_id", "source_type",
          "display_name", "active", "created_at", "updated_at", "channel"}) {
        record[std::string(column)] = row[column].to_json();
    }
    record["channel_account_id"] =
        provider_id_of(row["account_provider_id"], row["account_external_id"]);
    for (std::string_view column :
         {"channel_account_name", "channel_account_kind", "channel_account_active"}) {
        record[std::string(column)] = row[column].to_json();
    }
    return record;
}

// Looks the source up by id alone, with no store check, so the caller must already have
// established ownership. On the connection of an open transaction it also sees that transaction's
// own uncommitted write.
Record read_source(DatabaseConnection& connection, std::int64_t source_id) {
    auto row =
        connection.execute(fmt::format("{} WHERE s.id = ?", kSourceSelect), {Value(source_id)})
            .fetchone();
    if (!row) throw Error("Source not found.");
    return source_record(*row);
}

// Checks the source belongs to the store (and is sellable when require_active),
// locking its row and its account's row on PostgreSQL when lock is set.
void owned_source(DatabaseConnection& connection, std::int64_t source_id, std::int64_t store_id,
                  bool require_active, bool lock, bool* active = nullptr) {
    // The lock clause is a fixed text put after the WHERE, while the id stays a bound parameter.
    // With lock set, the flags read here cannot be changed by another PostgreSQL transaction until
    // the caller's transaction ends.
    auto row = connection
                   .execute(fmt::format(R"(SELECT s.store_id, s.active, a.active AS account_active
                                           FROM channel_sources s
                                           JOIN channel_accounts a
                                               ON a.id = s.channel_account_record_id
                                           WHERE s.id = ? {})",
                                        lock ? row_lock_clause() : std::string()),
                            {Value(source_id)})
                   .fetchone();
    if (!row) throw Error("Source not found.");
    // A source of another store gets a different error from a missing one, and this comes before
    // the activity check, so its state is not reported.
    if ((*row)["store_id"].as_int() != store_id) throw Error("Source tenant mismatch.");
    const bool source_active = (*row)["active"].as_bool();
    // Both flags must be set: an active source under an inactive account is refused as well.
    if (require_active && (!source_active || !(*row)["account_active"].as_bool())) {
        throw Error("Source or channel account is inactive.");
    }
    // Hands out the source's own flag only; the account's flag is not part of it.
    // set_channel_source_active_idempotent compares this value with the requested one.
    if (active) *active = source_active;
}

// Checks existence and store but not the product's active flag, so an inactive product can be
// mapped. It is left out later, when mapping_list is asked for sellable products only.
void owned_product(DatabaseConnection& connection, std::int64_t product_id, std::int64_t store_id) {
    auto row = connection.execute("SELECT store_id FROM products WHERE id = ?", {Value(product_id)})
                   .fetchone();
    if (!row) throw Error("Product not found.");
    if ((*row)["store_id"].as_int() != store_id) throw Error("Product tenant mismatch.");
}

// created is false when the source already existed and was updated or switched on again.
struct Registration {
    std::int64_t source_id;
    bool created;
};

// Finds the account first, then updates or inserts the source below it. It neither opens nor
// commits a transaction, so the caller must hold one to keep the lookups and the write together.
Registration register_source(DatabaseConnection& connection, std::int64_t store_id,
                             const std::string& channel, const std::string& account_id,
                             const std::string& external_source_id, const std::string& source_type,
                             const std::optional<std::string>& display_name) {
    // An identity can match several account rows, so the order decides: active rows first, then
    // the highest id. With rows 4 and 7 inactive and 5 active, row 5 is taken; with all three
    // inactive it is 7, which is then refused as inactive. The account id is bound twice because
    // identity_predicate brings two placeholders.
    auto account = connection
                       .execute(fmt::format(R"(SELECT id, store_id, active FROM channel_accounts
                                               WHERE channel = ? AND {}
                                               ORDER BY active DESC, id DESC LIMIT 1)",
                                            identity_predicate()),
                                {Value(channel), Value(account_id), Value(account_id)})
                       .fetchone();
    if (!account) throw Error("Channel account is not registered.");
    // Tested before the active flag, so an account of another store is reported as a tenant
    // mismatch even when it is inactive too.
    if ((*account)["store_id"].as_int() != store_id)
        throw Error("Channel account tenant mismatch.");
    if (!(*account)["active"].as_bool()) throw Error("Channel account is inactive.");
    const std::int64_t account_record_id = (*account)["id"].as_int();

    // The table's UNIQUE constraint covers exactly this pair, so at most one row can match. The
    // same external id under another account is a separate source.
    auto existing = connection
                        .execute(R"(SELECT id, store_id FROM channel_sources
                                    WHERE channel_account_record_id = ? AND external_source_id = ?)",
                                 {Value(account_record_id), Value(external_source_id)})
                        .fetchone();
    if (existing) {
        // The source row carries its own store_id besides the account's, and both must agree with
        // the caller's before anything is written.
        if ((*existing)["store_id"].as_int() != store_id) throw Error("Source tenant mismatch.");
        const std::int64_t id = (*existing)["id"].as_int();
        // Registering again switches an inactive source back on and overwrites its type. A missing
        // name binds NULL, and COALESCE then keeps the stored one. The new updated_at moves the
        // source to the top of the lists, which sort by it.
        connection.execute(R"(UPDATE channel_sources
                              SET source_type = ?, display_name = COALESCE(?, display_name),
                                  active = 1, updated_at = CURRENT_TIMESTAMP
                              WHERE id = ?)",
                           {Value(source_type), Value(display_name), Value(id)});
        return {id, false};
    }
    // store_id was compared with the account's above, so a new source starts in the same store as
    // its account.
    const std::int64_t id =
        insert_and_return_id(connection,
                             R"(INSERT INTO channel_sources
               (store_id, channel_account_record_id, external_source_id, source_type,
                display_name, active)
           VALUES (?, ?, ?, ?, ?, 1))",
                             {Value(store_id), Value(account_record_id), Value(external_source_id),
                              Value(source_type), Value(display_name)});
    return {id, true};
}

// The ascending order is part of the contract: the result is compared element by element with a
// sorted list, and any other order would look like a change.
std::vector<std::int64_t> stored_product_ids(DatabaseConnection& connection,
                                             std::int64_t source_id) {
    std::vector<std::int64_t> ids;
    for (const Row& row : connection
                              .execute("SELECT product_id FROM channel_source_products "
                                       "WHERE source_id = ? ORDER BY product_id",
                                       {Value(source_id)})
                              .fetchall()) {
        ids.push_back(row["product_id"].as_int());
    }
    return ids;
}

// Deletes all pairs and inserts the new ones, so pairs that stay also get a new created_at. The
// ids must be distinct, or the primary key refuses the second copy. The caller's transaction is
// needed so that a failed insert does not leave the source without its old mappings. An empty list
// just clears them.
void write_mappings(DatabaseConnection& connection, std::int64_t source_id,
                    const std::vector<std::int64_t>& product_ids) {
    connection.execute("DELETE FROM channel_source_products WHERE source_id = ?",
                       {Value(source_id)});
    for (std::int64_t product_id : product_ids) {
        connection.execute(
            "INSERT INTO channel_source_products (source_id, product_id) "
            "VALUES (?, ?)",
            {Value(source_id), Value(product_id)});
    }
}

// An existing pair is skipped by the conflict clause and gives a row count of 0, so adding the
// same product twice returns true, then false, without an error.
bool insert_mapping(DatabaseConnection& connection, std::int64_t source_id,
                    std::int64_t product_id) {
    return connection
               .execute(R"(INSERT INTO channel_source_products (source_id, product_id)
                           VALUES (?, ?)
                           ON CONFLICT (source_id, product_id) DO NOTHING)",
                        {Value(source_id), Value(product_id)})
               .rowcount() > 0;
}

// Returns false when the pair was not there, which lets callers report that nothing changed.
bool delete_mapping(DatabaseConnection& connection, std::int64_t source_id,
                    std::int64_t product_id) {
    return connection
               .execute(
                   "DELETE FROM channel_source_products WHERE source_id = ? AND product_id = ?",
                   {Value(source_id), Value(product_id)})
               .rowcount() > 0;
}

// The sellable list drops inactive products and sorts by id; the full list sorts by lower-cased
// name, with the id settling equal names. The store condition on the product applies in both
// cases, so a pair pointing at another store's product would not be listed.
Record mapping_list(DatabaseConnection& connection, std::int64_t source_id, std::int64_t store_id,
                    bool sellable_only) {
    auto rows = connection
                    .execute(fmt::format(R"(SELECT p.id AS product_id, p.name, p.description,
                                                   p.base_price, p.active
                                            FROM channel_source_products m
                                            JOIN products p ON p.id = m.product_id
                                            WHERE m.source_id = ? AND p.store_id = ? {}
                                            ORDER BY {})",
                                         sellable_only ? "AND p.active = 1" : "",
                                         sellable_only ? "p.id" : "LOWER(p.name), p.id"),
                             {Value(source_id), Value(store_id)})
                    .fetchall();
    Record products = Record::array();
    for (const Row& row : rows) products.push_back(row.to_record());
    return products;
}

// ---- the request-id pattern ----

struct Change {
    // Stored in its own column with a cascading foreign key, so deleting the source also deletes
    // its request records, and their ids can then be used afresh.
    std::int64_t source_id;
    // Both the caller's answer and, as JSON, the text kept for replays. Its keys have to agree
    // with the result_keys given to run_idempotent.
    Record result;
};

// Applies `change` once per (store, request id): a stored result of the same
// operation and digest is replayed, any other refused, and a new result is
// recorded in the change's own transaction so that a failure stores nothing.
Record run_idempotent(std::int64_t store_id, const std::string& request_id,
                      std::string_view operation, const Json& payload,
                      std::initializer_list<std::string_view> result_keys,
                      const std::function<Change(DatabaseConnection&)>& change) {
    // The key finds an earlier request, the match columns decide between replay and conflict, and
    // the stored columns are filled from the Params built below in the same order. Changing how
    // the payload is encoded would change the digests, and repeats of requests already recorded
    // would be refused.
    const request_record::Spec spec{
        .table = "source_management_requests",
        .key = {{"store_id", store_id}, {"request_id", request_id}},
        .match = {{"operation", operation},
                  {"payload_hash", payload_digest(payload, JsonEscape::Unicode)}},
        .stored = {"source_id", "result_json"},
        .raise_conflict = [] { throw SourceManagementConflict(std::string(kConflict)); }};
    return request_record::apply_once<Record>(
        spec,
        [&](DatabaseConnection&, const Row& recorded) {
            // A replay is rebuilt from the stored JSON and does not call the change, so it shows
            // the outcome of the first call even if the source has changed since.
            return request_record::decode_result(recorded["result_json"].as_text(), result_keys);
        },
        [&](DatabaseConnection& connection) {
            Change applied = change(connection);
            // The JSON text has to be made before the result is moved out in the return below.
            // Source id first, then JSON, as in the stored columns of the spec.
            Params stored{Value(applied.source_id),
                          Value(canonical_json(applied.result, JsonEscape::Ascii))};
            return request_record::Applied<Record>{std::move(applied.result), std::move(stored)};
        });
}

// std::unique removes only neighbouring duplicates, hence the sort before it: 7, 3, 7 becomes 3,
// 7, 7 and then 3, 7.
std::vector<std::int64_t> sorted_unique(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Puts a backslash before each LIKE wildcard and before the backslash itself, then wraps the text
// in % to find it anywhere. The search 5%_a becomes %5\%\_a%. The result is only right together
// with an ESCAPE '\' clause. Working by bytes does not break UTF-8, as bytes of multi-byte
// characters never equal these ASCII signs.
std::string like_pattern(const std::string& search) {
    std::string escaped;
    for (char c : search) {
        if (c == '\\' || c == '%' || c == '_') escaped += '\\';
        escaped += c;
    }
    return "%" + escaped + "%";
}

}  // namespace

void ensure_channel_source_tables() {
    // With the gate closed nothing is created or checked, and the queries that follow rely on the
    // tables already being there.
    if (!legacy_schema_changes_allowed()) return;
    // Has to come first because channel_sources refers to channel_accounts by foreign key.
    channel_account_repository::ensure_channel_account_tables();
    auto connection = get_connection();
    // Spares the common call a transaction when everything exists. The list must name each table
    // and index created below: an object left out of it would not be created on a database that
    // already has the others.
    if (schema_objects_present(
            *connection, {"channel_sources", "idx_channel_sources_store_active",
                          "idx_channel_sources_type", "channel_source_products",
                          "idx_channel_source_products_product", "source_management_requests"})) {
        return;
    }
    // The statements run as one unit, and IF NOT EXISTS lets them pass over objects that are
    // already there, for example when only an index is missing.
    Transaction transaction(*connection);
    // The UNIQUE pair is the identity by which register_source finds a source again. Deleting the
    // store or the account deletes its sources.
    connection->execute(R"(
        CREATE TABLE IF NOT EXISTS channel_sources (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            channel_account_record_id INTEGER NOT NULL
                REFERENCES channel_accounts(id) ON DELETE CASCADE,
            external_source_id TEXT NOT NULL,
            source_type TEXT NOT NULL,
            display_name TEXT,
            active INTEGER NOT NULL DEFAULT 1,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            UNIQUE (channel_account_record_id, external_source_id)
        ))");
    // Column order follows the store listing: equality on store and active flag first, then the
    // sort column.
    connection->execute(
        "CREATE INDEX IF NOT EXISTS idx_channel_sources_store_active "
        "ON channel_sources(store_id, active, updated_at)");
    connection->execute(
        "CREATE INDEX IF NOT EXISTS idx_channel_sources_type "
        "ON channel_sources(store_id, source_type, active)");
    // The primary key allows a product once per source and is the conflict target that
    // insert_mapping names.
    connection->execute(R"(
        CREATE TABLE IF NOT EXISTS channel_source_products (
            source_id INTEGER NOT NULL REFERENCES channel_sources(id) ON DELETE CASCADE,
            product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            PRIMARY KEY (source_id, product_id)
        ))");
    // The primary key begins with source_id and so does not help a search by product, such as the
    // cascade when a product is deleted.
    connection->execute(
        "CREATE INDEX IF NOT EXISTS idx_channel_source_products_product "
        "ON channel_source_products(product_id, source_id)");
    // The key holds no operation, so a request id can be used once per store across all
    // operations; using it for a second kind of change is a conflict.
    connection->execute(R"(
        CREATE TABLE IF NOT EXISTS source_management_requests (
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            request_id TEXT NOT NULL,
            operation TEXT NOT NULL,
            payload_hash TEXT NOT NULL,
            source_id INTEGER NOT NULL REFERENCES channel_sources(id) ON DELETE CASCADE,
            result_json TEXT NOT NULL,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            PRIMARY KEY (store_id, request_id)
        ))");
    transaction.commit();
}

Record register_channel_source(std::int64_t store_id, std::string_view channel,
                               std::string_view channel_account_id,
                               std::string_view external_source_id, std::string_view source_type,
                               const std::optional<std::string>& display_name) {
    ensure_channel_source_tables();
    // The arguments are cleaned before a connection is taken, so bad input fails without a
    // transaction being opened.
    const std::string code = clean_channel(channel);
    const std::string account_id = required_text(channel_account_id, "channel_account_id");
    const std::string external_id = required_text(external_source_id, "external_source_id");
    const std::string type = clean_source_type(source_type);
    const auto name = optional_text(display_name);

    auto connection = get_connection();
    Transaction transaction(*connection);
    const Registration registration =
        register_source(*connection, store_id, code, account_id, external_id, type, name);
    // Read before the commit, so the returned record is the state this transaction wrote and not a
    // later change by someone else.
    Record record = read_source(*connection, registration.source_id);
    transaction.commit();
    // Not a column of the table; it is added to the record here from the registration's outcome.
    record["created"] = registration.created;
    return record;
}

// An unknown source gives an empty optional, not an error. Unless include_inactive is set, a
// source that is switched off, or whose account is, counts as unknown too.
std::optional<Record> get_channel_source(std::int64_t store_id, std::string_view channel,
                                         std::string_view channel_account_id,
                                         std::string_view external_source_id,
                                         bool include_inactive) {
    ensure_channel_source_tables();
    const std::string code = clean_channel(channel);
    const std::string account_id = required_text(channel_account_id, "channel_account_id");
    const std::string external_id = required_text(external_source_id, "external_source_id");
    auto connection = get_connection();
    // The same external id can exist under several account rows of one identity. The one under an
    // active account wins, then the newest source. The account id is bound twice for the two
    // placeholders of identity_predicate.
    auto row =
        connection
            ->execute(fmt::format(R"({} WHERE s.store_id = ? AND a.channel = ? AND {}
                                               AND s.external_source_id = ? {}
                                            ORDER BY a.active DESC, s.id DESC LIMIT 1)",
                                  kSourceSelect, identity_predicate("a"),
                                  include_inactive ? "" : "AND s.active = 1 AND a.active = 1"),
                      {Value(store_id), Value(code), Value(account_id), Value(account_id),
                       Value(external_id)})
            .fetchone();
    if (!row) return std::nullopt;
    return source_record(*row);
}

Record list_store_sources(std::int64_t store_id, const std::optional<std::string>& channel,
                          bool include_inactive) {
    ensure_channel_source_tables();
    // Conditions are appended as fixed text and their values go into params; the placeholders are
    // positional, so both must grow in the same order.
    std::string sql = fmt::format("{} WHERE s.store_id = ?", kSourceSelect);
    Params params{Value(store_id)};
    if (channel) {
        sql += " AND a.channel = ?";
        params.emplace_back(clean_channel(*channel));
    }
    if (!include_inactive) sql += " AND s.active = 1 AND a.active = 1";
    // Timestamps can be equal, as SQLite's CURRENT_TIMESTAMP counts whole seconds, so the id makes
    // the order definite.
    sql += " ORDER BY s.updated_at DESC, s.id DESC";
    auto connection = get_connection();
    Record sources = Record::array();
    for (const Row& row : connection->execute(sql, params).fetchall()) {
        sources.push_back(source_record(row));
    }
    return sources;
}

Record list_source_management_rows(std::int64_t store_id, const ManagementQuery& query) {
    ensure_channel_source_tables();
    // Besides refusing senseless pages, this keeps zero away from the division by limit further
    // down.
    if (query.page < 1 || query.limit < 1) {
        throw InvalidValue("page and limit must be greater than 0.");
    }
    // The offset uses the reduced limit: page 3 with a limit of 1000 starts at row 500, not 2000,
    // so pages still follow each other without gaps.
    const std::int64_t limit = std::min(query.limit, kMaxPageSize);
    std::string sql = fmt::format("{} WHERE s.store_id = ?", kManagementSelect);
    Params params{Value(store_id)};
    if (auto channel = optional_text(query.channel)) {
        sql += " AND a.channel = ?";
        params.emplace_back(clean_channel(*channel));
    }
    // Three cases: absent lists both kinds, true only active sources, false only inactive ones.
    // The account's flag is returned but not filtered on.
    if (query.active) {
        sql += " AND s.active = ?";
        params.emplace_back(*query.active);
    }
    // A source matches when one of five columns contains the text in lower case. A source without
    // a display name yields NULL for that term, and the other four decide.
    if (auto search = optional_text(query.search)) {
        // Bound pattern with the backslash as escape character: the text matches literally.
        sql += R"( AND (LOWER(s.display_name) LIKE LOWER(?) ESCAPE '\'
                     OR LOWER(s.external_source_id) LIKE LOWER(?) ESCAPE '\'
                     OR LOWER(s.source_type) LIKE LOWER(?) ESCAPE '\'
                     OR LOWER(a.channel) LIKE LOWER(?) ESCAPE '\'
                     OR LOWER(COALESCE(a.display_name, '')) LIKE LOWER(?) ESCAPE '\'))";
        const std::string pattern = like_pattern(*search);
        // One copy of the pattern for each of the five placeholders above; a column added to the
        // search needs the count raised as well.
        for (int i = 0; i < 5; ++i) params.emplace_back(pattern);
    }
    // Absent means no filter. The value only picks between two fixed texts, so nothing is bound
    // here.
    if (query.mapped) {
        sql += fmt::format(
            " AND {} EXISTS (SELECT 1 FROM channel_source_products m WHERE m.source_id = s.id)",
            *query.mapped ? "" : "NOT");
    }
    Record rows = Record::array();
    // No store has a row past the largest integer offset: such a page is empty.
    if (query.page - 1 > std::numeric_limits<std::int64_t>::max() / limit) return rows;
    sql += " ORDER BY s.updated_at DESC, s.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(static_cast<long long>(limit));
    // Page 3 with a limit of 50 skips 100 rows. The product cannot overflow because of the check
    // above: with a limit of 250, a page - 1 above 36893488147419103 has already returned the
    // empty list.
    params.emplace_back(static_cast<long long>((query.page - 1) * limit));
    auto connection = get_connection();
    for (const Row& row : connection->execute(sql, params).fetchall()) {
        rows.push_back(row.to_record());
    }
    return rows;
}

// The store is part of the condition, so another store's source looks the same as a missing one:
// both give an empty optional, where owned_source would raise different errors.
std::optional<Record> get_source_management_row(std::int64_t source_id, std::int64_t store_id) {
    ensure_channel_source_tables();
    auto connection = get_connection();
    auto row = connection
                   ->execute(fmt::format("{} WHERE s.id = ? AND s.store_id = ?", kManagementSelect),
                             {Value(source_id), Value(store_id)})
                   .fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

Record get_source_management_metrics(std::int64_t store_id) {
    ensure_channel_source_tables();
    auto connection = get_connection();
    // An aggregate without GROUP BY returns one row even for a store without sources, so the row
    // is used without a test. SUM over no rows is NULL, which COALESCE turns into 0.
    auto row = connection
                   ->execute(R"(SELECT COUNT(*) AS total,
                                       COALESCE(SUM(CASE WHEN s.active = 1 THEN 1 ELSE 0 END), 0)
                                           AS active,
                                       COALESCE(SUM(CASE WHEN EXISTS (
                                                    SELECT 1 FROM channel_source_products m
                                                    WHERE m.source_id = s.id)
                                                THEN 1 ELSE 0 END), 0) AS mapped
                                FROM channel_sources s WHERE s.store_id = ?)",
                             {Value(store_id)})
                   .fetchone();
    Record metrics = Record::object();
    const std::int64_t total = (*row)["total"].as_int();
    // Counts sources that have a mapping, not the mappings: a source with five products adds 1.
    // With 12 sources of which 9 are mapped, unmapped comes out as 3.
    const std::int64_t mapped = (*row)["mapped"].as_int();
    metrics["total"] = total;
    metrics["active"] = (*row)["active"].as_int();
    metrics["mapped"] = mapped;
    metrics["unmapped"] = total - mapped;
    return metrics;
}

// Sets the flag in one UPDATE and renews updated_at even when the flag already had that value,
// unlike the idempotent variant.
void set_channel_source_active(std::int64_t source_id, std::int64_t store_id, bool active) {
    ensure_channel_source_tables();
    auto connection = get_connection();
    Transaction transaction(*connection);
    const auto changed = connection
                             ->execute(R"(UPDATE channel_sources
                                          SET active = ?, updated_at = CURRENT_TIMESTAMP
                                          WHERE id = ? AND store_id = ?)",
                                       {Value(active), Value(source_id), Value(store_id)})
                             .rowcount();
    // No row changed means the id is unknown or belongs to another store; both get the same error,
    // and the throw leaves before the commit.
    if (changed < 1) throw Error("Source not found.");
    transaction.commit();
}

bool map_product_to_source(std::int64_t source_id, std::int64_t product_id, std::int64_t store_id) {
    ensure_channel_source_tables();
    auto connection = get_connection();
    Transaction transaction(*connection);
    // Taken first so that, on PostgreSQL, mapping changes of one source wait for each other.
    // Activity is not required, so products can be arranged while the source is switched off.
    owned_source(*connection, source_id, store_id, false, true);
    owned_product(*connection, product_id, store_id);
    const bool inserted = insert_mapping(*connection, source_id, product_id);
    transaction.commit();
    return inserted;
}

bool unmap_product_from_source(std::int64_t source_id, std::int64_t product_id,
                               std::int64_t store_id) {
    ensure_channel_source_tables();
    auto connection = get_connection();
    Transaction transaction(*connection);
    owned_source(*connection, source_id, store_id, false, true);
    // Removal checks the product as well, so an unknown product or one of another store raises an
    // error, whereas a product that is merely not mapped returns false.
    owned_product(*connection, product_id, store_id);
    const bool deleted = delete_mapping(*connection, source_id, product_id);
    transaction.commit();
    return deleted;
}

std::vector<std::int64_t> replace_source_product_mappings(
    std::int64_t source_id, const std::vector<std::int64_t>& product_ids, std::int64_t store_id) {
    ensure_channel_source_tables();
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    for (std::int64_t id : product_ids) {
        // Keeps the first occurrence and the caller's order: 7, 3, 7 is returned as 7, 3. A
        // duplicate passed on would break the primary key in write_mappings.
        if (seen.insert(id).second) ids.push_back(id);
    }
    auto connection = get_connection();
    Transaction transaction(*connection);
    owned_source(*connection, source_id, store_id, false, true);
    // All products are checked before write_mappings deletes anything, so one foreign or missing
    // id refuses the whole list.
    for (std::int64_t id : ids) owned_product(*connection, id, store_id);
    write_mappings(*connection, source_id, ids);
    transaction.commit();
    return ids;
}

Record list_source_product_mappings(std::int64_t source_id, std::int64_t store_id) {
    ensure_channel_source_tables();
    auto connection = get_connection();
    // The source's row lock needs a transaction on PostgreSQL; SQLite has no row
    // lock, and an immediate transaction there would take the write lock for a read.
    const bool row_lock = connection->backend() == "postgresql";
    std::optional<Transaction> transaction;
    // The transaction exists only on PostgreSQL. The lock flag below follows the same condition,
    // so a row lock is not requested outside a transaction.
    if (row_lock) transaction.emplace(*connection);
    // On PostgreSQL this waits for a mapping change in progress on the same source, since those
    // changes lock the same row. An inactive source is accepted here.
    owned_source(*connection, source_id, store_id, false, row_lock);
    Record products = mapping_list(*connection, source_id, store_id, false);
    if (transaction) transaction->commit();
    return products;
}

// Gives what can be sold through the source right now. An inactive source or account raises an
// error, while an active source with no active products returns an empty array, so callers can
// tell the two apart.
Record resolve_products_for_source(std::int64_t source_id, std::int64_t store_id) {
    ensure_channel_source_tables();
    auto connection = get_connection();
    owned_source(*connection, source_id, store_id, true, false);
    return mapping_list(*connection, source_id, store_id, true);
}

Record register_channel_source_idempotent(std::int64_t store_id, std::string_view channel,
                                          std::string_view channel_account_id,
                                          std::string_view external_source_id,
                                          std::string_view source_type,
                                          const std::optional<std::string>& display_name,
                                          std::string_view request_id) {
    ensure_channel_source_tables();
    const std::string id = request_record::clean_request_id(request_id);
    const std::string code = clean_channel(channel);
    const std::string account_id = required_text(channel_account_id, "channel_account_id");
    const std::string external_id = required_text(external_source_id, "external_source_id");
    const std::string type = clean_source_type(source_type);
    const auto name = optional_text(display_name);
    // Built from the cleaned values, the same ones that are written. A missing name is recorded as
    // null, so repeating the request id with a name added gives another digest and is refused.
    const Json payload{{"operation", "register_sales_source"},
                       {"store_id", store_id},
                       {"channel", code},
                       {"channel_account_id", account_id},
                       {"external_source_id", external_id},
                       {"source_type", type},
                       {"display_name", name ? Json(*name) : Json(nullptr)}};
    // The answer holds just the source id and the created flag, not the full record of
    // register_channel_source. A repeat of a request that created the source still says created is
    // true, because the stored answer is returned.
    return run_idempotent(store_id, id, "register_sales_source", payload, {"source_id", "created"},
                          [&](DatabaseConnection& connection) {
                              const Registration registration = register_source(
                                  connection, store_id, code, account_id, external_id, type, name);
                              Record result = Record::object();
                              result["source_id"] = registration.source_id;
                              result["created"] = registration.created;
                              return Change{registration.source_id, result};
                          });
}

Record set_channel_source_active_idempotent(std::int64_t source_id, std::int64_t store_id,
                                            bool active, std::string_view request_id) {
    ensure_channel_source_tables();
    const std::string id = request_record::clean_request_id(request_id);
    // The wanted flag is part of the digest, so one request id cannot switch a source on and later
    // off.
    const Json payload{{"operation", "set_sales_source_active"},
                       {"store_id", store_id},
                       {"source_id", source_id},
                       {"active", active}};
    return run_idempotent(
        store_id, id, "set_sales_source_active", payload, {"source_id", "active", "changed"},
        [&](DatabaseConnection& connection) {
            bool stored_active = false;
            // Read under the row lock on PostgreSQL, so the flag compared next is still the stored
            // one when the UPDATE runs.
            owned_source(connection, source_id, store_id, false, true, &stored_active);
            const bool changed = stored_active != active;
            // An unchanged flag writes nothing to the source and leaves updated_at, and with it
            // the list order, alone. The request is still recorded, with changed set to false.
            if (changed) {
                connection.execute(
                    "UPDATE channel_sources SET active = ?, updated_at = CURRENT_TIMESTAMP "
                    "WHERE id = ?",
                    {Value(active), Value(source_id)});
            }
            Record result = Record::object();
            result["source_id"] = source_id;
            result["active"] = active;
            result["changed"] = changed;
            return Change{source_id, result};
        });
}

Record replace_source_product_mappings_idempotent(std::int64_t source_id,
                                                  const std::vector<std::int64_t>& product_ids,
                                                  std::int64_t store_id,
                                                  std::string_view request_id) {
    ensure_channel_source_tables();
    const std::string id = request_record::clean_request_id(request_id);
    // Sorting before the digest makes the order and duplicates of the input irrelevant: 7, 3 and
    // 3, 7, 7 count as the same request. The comparison with the stored ids needs the same order.
    const std::vector<std::int64_t> ids = sorted_unique(product_ids);
    const Json payload{{"operation", "replace_sales_source_products"},
                       {"store_id", store_id},
                       {"source_id", source_id},
                       {"product_ids", ids}};
    return run_idempotent(store_id, id, "replace_sales_source_products", payload,
                          {"source_id", "product_ids", "changed"},
                          [&](DatabaseConnection& connection) {
                              owned_source(connection, source_id, store_id, false, true);
                              for (std::int64_t product_id : ids)
                                  owned_product(connection, product_id, store_id);
                              // Both lists are ascending and free of duplicates, so unequal
                              // vectors mean unequal sets. For an equal set the rows and their
                              // created_at stay as they are.
                              const bool changed = stored_product_ids(connection, source_id) != ids;
                              if (changed) write_mappings(connection, source_id, ids);
                              Record result = Record::object();
                              result["source_id"] = source_id;
                              result["product_ids"] = ids;
                              result["changed"] = changed;
                              return Change{source_id, result};
                          });
}

Record change_source_product_mapping_idempotent(std::int64_t source_id, std::int64_t product_id,
                                                std::int64_t store_id,
                                                const MappingChange& change) {
    ensure_channel_source_tables();
    const std::string id = request_record::clean_request_id(change.request_id);
    // The name goes into the digest and the operation column, so an id used to add a product is
    // refused when it is used to remove one.
    const char* operation = change.add ? "add_sales_source_product" : "remove_sales_source_product";
    const Json payload{{"operation", operation},
                       {"store_id", store_id},
                       {"source_id", source_id},
                       {"product_id", product_id}};
    return run_idempotent(
        store_id, id, operation, payload, {"source_id", "product_id", "mapped", "changed"},
        [&](DatabaseConnection& connection) {
            owned_source(connection, source_id, store_id, false, true);
            owned_product(connection, product_id, store_id);
            // False when the pair was already in the wanted state: adding a mapped product or
            // removing an unmapped one succeeds without a change.
            const bool changed = change.add ? insert_mapping(connection, source_id, product_id)
                                            : delete_mapping(connection, source_id, product_id);
            Record result = Record::object();
            result["source_id"] = source_id;
            result["product_id"] = product_id;
            // The state after the call, which is the requested one whether or not a row was
            // touched; changed tells the difference.
            result["mapped"] = change.add;
            result["changed"] = changed;
            return Change{source_id, result};
        });
}

}  // namespace quilvane::database::channel_source_repository
