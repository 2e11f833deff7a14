/*
 * Keeps the platform's provider credential rows and carries out administrator actions on stores
 * and merchants. An action passes through request_record::apply_once, which either answers from
 * the row stored under its request id or runs the change and hands back the values to store with
 * it; both merchant actions share merchant_action for this. The credential functions normalise the
 * provider key first and then read or write a single row. The two list functions combine separate
 * query results in memory. Public functions that touch this schema call
 * ensure_platform_admin_tables() before opening their own connection.
 */
#include "app/database/platform_admin_repository.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <string>

#include "app/common/canonical_json.hpp"
#include "app/common/error.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/conversation_common.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::platform_admin_repository {
namespace {

// request_id is the primary key of both action tables, so an id can stand for one action per
// table. old_active and new_active may be null for merchants, because a password reset has no such
// values, while a store action must fill both.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS platform_ai_credentials (
        provider TEXT PRIMARY KEY,
        credential_reference TEXT,
        masked_hint TEXT,
        status TEXT NOT NULL DEFAULT 'NOT_CONFIGURED',
        last_verified_at TEXT,
        last_error_code TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS platform_store_actions (
        request_id TEXT PRIMARY KEY,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        actor_merchant_id INTEGER NOT NULL REFERENCES merchants(id) ON DELETE CASCADE,
        operation TEXT NOT NULL,
        payload_hash TEXT NOT NULL,
        old_active INTEGER NOT NULL,
        new_active INTEGER NOT NULL,
        changed INTEGER NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE INDEX IF NOT EXISTS idx_platform_store_actions_store
        ON platform_store_actions(store_id, created_at);
    CREATE TABLE IF NOT EXISTS platform_merchant_actions (
        request_id TEXT PRIMARY KEY,
        merchant_id INTEGER NOT NULL REFERENCES merchants(id) ON DELETE CASCADE,
        actor_merchant_id INTEGER NOT NULL REFERENCES merchants(id) ON DELETE CASCADE,
        operation TEXT NOT NULL,
        payload_hash TEXT NOT NULL,
        old_active INTEGER,
        new_active INTEGER,
        changed INTEGER NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE INDEX IF NOT EXISTS idx_platform_merchant_actions_merchant
        ON platform_merchant_actions(merchant_id, created_at);
)sql";

// Serves for a missing id and for one that is too long, so callers see one message for both.
constexpr std::string_view kInvalidRequest = "A valid request ID is required.";
// The codes set_ai_credential accepts, compared after trimming and upper-casing.
constexpr std::array<std::string_view, 4> kCredentialStatuses{"NOT_CONFIGURED", "STORED",
                                                              "VERIFIED", "NEEDS_ATTENTION"};

// Reads and writes go through the same key, so "DeepSeek" and "deepseek" reach one row. A lookup
// that skipped this step could miss a stored credential.
std::string provider_key(std::string_view provider) {
    return text::lower(channel_common::required_text(provider, "provider"));
}

// An id over the limit of 200 is refused with the same text as an absent one, not shortened; two
// long ids with a common beginning therefore cannot become the same request.
std::string clean_action_id(std::string_view raw) {
    return request_record::clean_request_id(
        raw, {.max_length = 200, .required = kInvalidRequest, .too_long = kInvalidRequest});
}

// The digest is stored as payload_hash and matched when a request id comes back. Changing the
// payload's keys or the escape mode would give old requests another digest, and their replays
// would then be taken for conflicts.
std::string action_digest(const Json& payload) {
    return payload_digest(payload, JsonEscape::Ascii);
}

// Works on the caller's connection so that the revocation belongs to the same unit of work as the
// change that caused it. Sessions revoked earlier keep their first revoked_at.
void revoke_open_sessions(DatabaseConnection& c, std::int64_t merchant_id) {
    c.execute(
        "UPDATE merchant_auth_sessions SET revoked_at = ? WHERE merchant_id = ?"
        " AND revoked_at IS NULL",
        {now_epoch_seconds(), merchant_id});
}

// The merchant tables, ensured again should a file made anew have lost them.
using merchant_account_repository::with_merchant_auth_tables;

// Either `active` or `password_hash` is set. merchant_action dereferences password_hash without a
// check when `active` is empty, so a new kind of action must keep to this pairing.
struct MerchantAction {
    std::string_view operation;
    std::optional<bool> active;  // none: password reset
    std::optional<std::string> password_hash;
};

// Shared path of suspension, activation and password reset. The id is cleaned and the digest built
// first; apply_once then calls the first lambda to answer from a stored row, or the second to make
// the change and return what is to be stored.
Record merchant_action(std::int64_t merchant_id, std::int64_t actor, std::string_view request_id,
                       const MerchantAction& action) {
    ensure_platform_admin_tables();
    const std::string id = clean_action_id(request_id);
    // The operation name tells suspension from activation, so reusing an id for the opposite
    // action does not match. The actor and the password hash are left out: a retry that carries a
    // freshly computed hash still counts as the same request and gets the stored answer.
    const std::string digest =
        action_digest(Json{{"merchant_id", merchant_id}, {"operation", action.operation}});
    // `stored` fixes the order of the values that the Applied results below must supply. The
    // prefix of lock_key keeps it apart from the key of a store action that happens to use the
    // same id.
    const request_record::Spec spec{
        .table = "platform_merchant_actions",
        .key = {{"request_id", id}},
        .match = {{"merchant_id", merchant_id}, {"payload_hash", digest}},
        .stored = {"actor_merchant_id", "operation", "old_active", "new_active", "changed"},
        .raise_conflict =
            [] { throw Error("Platform merchant action conflicts with an earlier request."); },
        .lock_key = "platform-merchant-action:" + id};
    // A password reset stores a null new_active, so the flag is converted only when the action has
    // one; the answer for a reset then has no "active" field. First runs and replays share this
    // lambda and so return the same shape.
    const auto answer = [&](const Value& active, bool changed) {
        Record out{{"merchant_id", merchant_id}};
        if (action.active) out["active"] = active.as_bool();
        out["changed"] = changed;
        return out;
    };
    return with_merchant_auth_tables([&] {
        return request_record::apply_once<Record>(
            spec,
            [&](DatabaseConnection&, const Row& r) {
                return answer(r["new_active"], r["changed"].as_bool());
            },
            [&](DatabaseConnection& c) {
                // row_lock_clause() is appended because old_active and `changed` are worked out
                // from this read and must still hold when the UPDATE below runs.
                std::optional<Row> merchant =
                    c.execute("SELECT active FROM merchants WHERE id = ? " + row_lock_clause(),
                              {merchant_id})
                        .fetchone();
                // Thrown before the first write, so an unknown merchant leaves neither a change
                // nor an action row.
                if (!merchant) throw NotFound("Merchant not found.");
                const std::string now = conversation_common::database_now(c);
                // A reset is written without comparing the old hash and reports changed as true.
                // Its action row holds null for both flags, in the order actor, operation, old,
                // new, changed.
                if (!action.active) {
                    c.execute("UPDATE merchants SET password_hash = ?, updated_at = ? WHERE id = ?",
                              {*action.password_hash, now, merchant_id});
                    // Sessions opened with the old password must not outlive it.
                    revoke_open_sessions(c, merchant_id);
                    return request_record::Applied<Record>{
                        answer(Value(), true), {actor, action.operation, Value(), Value(), 1}};
                }
                // Suspending a merchant who is suspended already gives old 0, new 0, changed 0:
                // updated_at and the sessions stay as they are, but the request is still handed
                // over for recording, so that a replay gets the same answer.
                const bool old_active = (*merchant)[0].as_bool();
                const bool changed = old_active != *action.active;
                if (changed) {
                    c.execute("UPDATE merchants SET active = ?, updated_at = ? WHERE id = ?",
                              {*action.active, now, merchant_id});
                    // Only a suspension ends sessions. A later activation does not bring them
                    // back, since revoked_at stays set; the merchant has to sign in again.
                    if (!*action.active) revoke_open_sessions(c, merchant_id);
                }
                return request_record::Applied<Record>{answer(Value(*action.active), changed),
                                                       {actor, action.operation, old_active ? 1 : 0,
                                                        *action.active ? 1 : 0, changed ? 1 : 0}};
            });
    });
}

// Every merchant's overview, read in one connection.
Record read_merchant_overviews() {
    // The totals come from separate grouped queries, joined below by merchant id. Putting
    // messages, conversations and variants into one join would multiply the rows: 3 messages and 2
    // conversations in a store would count as 6 of both.
    Connection c = get_connection();
    // Per merchant, over its active memberships of active stores.
    const auto per_merchant = [&](std::string_view select, std::string_view joins) {
        // `select` must yield one number, and `joins` may refer to sm and s. The joins are inner,
        // so a merchant with nothing to count is absent from the map and count_of supplies the 0.
        // A store with two active members counts for both of them.
        std::map<std::int64_t, std::int64_t> out;
        for (const Row& r :
             c->execute(conversation_common::concat(
                            {"SELECT sm.merchant_id, ", select,
                             " FROM store_memberships sm JOIN stores s ON s.id = sm.store_id"
                             " AND s.active = 1 ",
                             joins, " WHERE sm.active = 1 GROUP BY sm.merchant_id"}))
                 .fetchall()) {
            // SUM yields null when the stock values of a group are all null; that is reported as
            // 0.
            out[r[0].as_int()] = r[1].is_null() ? 0 : r[1].as_int();
        }
        return out;
    };
    const auto active_stores = per_merchant("COUNT(*)", "");
    const auto inbox =
        per_merchant("COUNT(im.id)", "JOIN inbound_messages im ON im.store_id = sm.store_id");
    const auto conversations =
        per_merchant("COUNT(cv.id)", "JOIN conversations cv ON cv.store_id = sm.store_id");
    const auto products = per_merchant(
        "COUNT(DISTINCT p.id)", "JOIN products p ON p.store_id = sm.store_id AND p.active = 1");
    // One row per active variant of an active product, so variants with 10 and 5 in stock add up
    // to 15.
    const auto stock = per_merchant("SUM(v.stock)",
                                    "JOIN products p ON p.store_id = sm.store_id AND p.active = 1"
                                    " JOIN product_variants v ON v.product_id = p.id"
                                    " AND v.active = 1");
    // A set of lower-cased names: two stores connected to the same channel give one entry, and the
    // names come out sorted. The connected_channel_count below is therefore a number of distinct
    // channels, not of connections.
    std::map<std::int64_t, std::set<std::string>> channels;
    for (const Row& r : c->execute("SELECT sm.merchant_id, cc.channel FROM store_memberships sm"
                                   " JOIN stores s ON s.id = sm.store_id AND s.active = 1"
                                   " JOIN channel_connections cc ON cc.store_id = sm.store_id"
                                   " WHERE sm.active = 1 AND UPPER(cc.status) = 'CONNECTED'")
                            .fetchall()) {
        channels[r[0].as_int()].insert(text::lower(r[1].as_text()));
    }
    // Unlike the totals, this list keeps inactive memberships and inactive stores and marks them
    // with flags, so "stores" can be longer than active_store_count.
    std::map<std::int64_t, std::vector<std::pair<std::string, Record>>> memberships;
    for (const Row& r :
         c->execute("SELECT sm.merchant_id, sm.store_id, s.name, sm.role, sm.active, s.active"
                    " FROM store_memberships sm JOIN stores s ON s.id = sm.store_id")
             .fetchall()) {
        const std::int64_t store = r[1].as_int();
        // Sorted by full lower-casing in the program, so both backends agree.
        memberships[r[0].as_int()].emplace_back(
            text::lower(r[2].as_text()) + '\0' + fmt::format("{:020}", store),
            Record{{"store_id", store},
                   {"store_name", r[2].as_text()},
                   {"role", r[3].as_text()},
                   {"active", r[4].as_bool()},
                   {"store_active", r[5].as_bool()}});
    }
    const auto count_of = [](const std::map<std::int64_t, std::int64_t>& m, std::int64_t id) {
        auto it = m.find(id);
        return it == m.end() ? std::int64_t{0} : it->second;
    };
    // The left join keeps merchants without a registration; their registration columns arrive as
    // null.
    std::vector<Row> merchants =
        c->execute(
             "SELECT m.id, m.email, m.active, m.created_at, m.updated_at, r.full_name, r.phone,"
             " r.country_code, r.store_id, r.email_verified, r.onboarding_completed"
             " FROM merchants m LEFT JOIN merchant_registrations r ON r.merchant_id = m.id")
            .fetchall();
    // Lower-cased here and not in SQL, as for the store names. The id settles equal addresses,
    // which keeps the order the same from call to call.
    std::sort(merchants.begin(), merchants.end(), [](const Row& a, const Row& b) {
        const std::string ea = text::lower(a[1].as_text());
        const std::string eb = text::lower(b[1].as_text());
        return ea != eb ? ea < eb : a[0].as_int() < b[0].as_int();
    });
    Record out = Record::array();
    for (const Row& m : merchants) {
        const std::int64_t id = m[0].as_int();
        Record stores = Record::array();
        auto& list = memberships[id];
        // The key is the lower-cased name, a zero byte and the id padded to 20 digits. The zero
        // byte sorts "ann" before "ann b", and the padding makes text order follow the number for
        // equal names: store 9 comes before store 10, where plain digits would put "10" first.
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : list) stores.push_back(std::move(entry.second));
        Record names = Record::array();
        for (const std::string& name : channels[id]) names.push_back(name);
        // The nullable registration fields pass through as null, except the two flags: these test
        // for null first and become false for a merchant without a registration.
        Record row{{"id", id},
                   {"email", m[1].as_text()},
                   {"active", m[2].as_bool()},
                   {"created_at", m[3].to_record_value()},
                   {"updated_at", m[4].to_record_value()},
                   {"full_name", m[5].to_record_value()},
                   {"phone", m[6].to_record_value()},
                   {"country_code", m[7].to_record_value()},
                   {"registration_store_id", m[8].to_record_value()},
                   {"email_verified", !m[9].is_null() && m[9].as_bool()},
                   {"onboarding_completed", !m[10].is_null() && m[10].as_bool()},
                   {"stores", std::move(stores)},
                   {"active_store_count", count_of(active_stores, id)},
                   {"connected_channels", names},
                   {"connected_channel_count", names.size()},
                   {"inbox_message_count", count_of(inbox, id)},
                   {"conversation_count", count_of(conversations, id)},
                   {"product_count", count_of(products, id)},
                   {"stock_units", count_of(stock, id)}};
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

// The merchant tables are ensured first because both action tables refer to merchants, and before
// this function takes a connection of its own. The script runs when one of the five named objects
// is missing; its IF NOT EXISTS clauses leave the others alone, so it can be repeated. A new table
// or index must be added to the name list as well, or a database that has the old five will not
// receive it.
void ensure_platform_admin_tables() {
    if (!legacy_schema_changes_allowed()) return;
    merchant_account_repository::ensure_merchant_auth_tables();
    Connection c = get_connection();
    if (table_exists(*c, "schema_migrations")) return;
    if (channel_common::schema_objects_present(
            *c, {"platform_ai_credentials", "platform_store_actions", "platform_merchant_actions",
                 "idx_platform_store_actions_store", "idx_platform_merchant_actions_merchant"})) {
        return;
    }
    c->executescript(kSchema);
    c->commit();
}

// Selects whole rows, so a column added to the table appears in the record without a change here.
std::optional<Record> get_ai_credential(std::string_view provider) {
    const std::string key = provider_key(provider);
    ensure_platform_admin_tables();
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT * FROM platform_ai_credentials WHERE provider = ?", {key}).fetchone();
    if (!row) return std::nullopt;
    return std::move(*row).to_record();
}

// The status is checked before the database is touched, so a refused call changes nothing; "
// stored " is accepted as "STORED". The verification fields are cleared even when the status given
// is VERIFIED, since they belonged to the credential being replaced.
void set_ai_credential(std::string_view provider, const std::optional<std::string>& reference,
                       const std::optional<std::string>& masked_hint, std::string_view status) {
    const std::string key = provider_key(provider);
    const std::string code = text::upper(text::trim(status));
    if (std::find(kCredentialStatuses.begin(), kCredentialStatuses.end(), code) ==
        kCredentialStatuses.end()) {
        throw InvalidValue("Credential status is invalid.");
    }
    ensure_platform_admin_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now = conversation_common::database_now(*c);
    // A single upsert, so there is no gap between looking for the row and writing it. created_at
    // is not in the update list: a replaced credential keeps the time of its first insertion.
    c->execute(
        "INSERT INTO platform_ai_credentials (provider, credential_reference, masked_hint, status,"
        " last_verified_at, last_error_code, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, NULL, NULL, ?, ?) ON CONFLICT (provider) DO UPDATE SET"
        " credential_reference = excluded.credential_reference,"
        " masked_hint = excluded.masked_hint, status = excluded.status,"
        " last_verified_at = NULL, last_error_code = NULL, updated_at = excluded.updated_at",
        {key, reference, masked_hint, code, now, now});
    tx.commit();
}

// A failed check leaves last_verified_at alone, so the row still shows when the credential last
// passed. A successful one removes the earlier error code.
void mark_ai_credential_verification(std::string_view provider, bool valid,
                                     const std::optional<std::string>& error_code) {
    const std::string key = provider_key(provider);
    std::string code = text::trim(error_code.value_or(""));
    // An absent or blank code still has to leave a reason beside NEEDS_ATTENTION.
    if (code.empty()) code = "VALIDATION_FAILED";
    ensure_platform_admin_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now = conversation_common::database_now(*c);
    if (valid) {
        c->execute(
            "UPDATE platform_ai_credentials SET status = 'VERIFIED', last_verified_at = ?,"
            " last_error_code = NULL, updated_at = ? WHERE provider = ?",
            {now, now, key});
    } else {
        c->execute(
            "UPDATE platform_ai_credentials SET status = 'NEEDS_ATTENTION', last_error_code = ?,"
            " updated_at = ? WHERE provider = ?",
            {code, now, key});
    }
    tx.commit();
}

// An update and not a delete, so created_at survives; for a provider without a row it matches
// nothing and creates nothing.
void clear_ai_credential(std::string_view provider) {
    const std::string key = provider_key(provider);
    ensure_platform_admin_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const std::string now = conversation_common::database_now(*c);
    c->execute(
        "UPDATE platform_ai_credentials SET credential_reference = NULL, masked_hint = NULL,"
        " status = 'NOT_CONFIGURED', last_verified_at = NULL, last_error_code = NULL,"
        " updated_at = ? WHERE provider = ?",
        {now, key});
    tx.commit();
}

// The usage summaries decide which stores appear and in what order; the flags are looked up by id.
// A store that is missing from the second read, for instance one deleted between the two, is
// listed as inactive.
Record list_platform_stores() {
    Record rows = ai_usage_repository::list_store_usage_summaries();
    std::unordered_map<std::int64_t, bool> active;
    {
        // The block gives the connection back before the rows are merged.
        Connection c = get_connection();
        c->for_each_row("SELECT id, active FROM stores", {}, [&](const RowReader& r) {
            active[Value::from_json(r.record_value(0)).as_int()] =
                Value::from_json(r.record_value(1)).as_bool();
        });
    }
    for (Record& row : rows) {
        auto it = active.find(row.at("store_id").get<std::int64_t>());
        row.get_ref<Record::object_t&>().emplace_back("active", it != active.end() && it->second);
    }
    return rows;
}

// Follows the same course as merchant_action, against its own table. The digest holds the flag
// itself in place of the operation name, so an id first used to suspend a store conflicts when it
// is sent again to activate it. The actor is not compared.
Record set_store_active(std::int64_t store_id, bool active, std::int64_t actor_merchant_id,
                        std::string_view request_id) {
    ensure_platform_admin_tables();
    const std::string id = clean_action_id(request_id);
    const std::string operation = active ? "ACTIVATE_STORE" : "SUSPEND_STORE";
    const std::string digest = action_digest(Json{{"active", active}, {"store_id", store_id}});
    const request_record::Spec spec{
        .table = "platform_store_actions",
        .key = {{"request_id", id}},
        .match = {{"store_id", store_id}, {"payload_hash", digest}},
        .stored = {"actor_merchant_id", "operation", "old_active", "new_active", "changed"},
        .raise_conflict = [] { throw Error("Platform action conflicts with an earlier request."); },
        .lock_key = "platform-store-action:" + id};
    const auto answer = [&](bool flag, bool changed) {
        return Record{{"store_id", store_id}, {"active", flag}, {"changed", changed}};
    };
    // The action row names its actor in merchants.
    return with_merchant_auth_tables([&] {
        return request_record::apply_once<Record>(
            spec,
            [&](DatabaseConnection&, const Row& r) {
                return answer(r["new_active"].as_bool(), r["changed"].as_bool());
            },
            [&](DatabaseConnection& c) {
                std::optional<Row> store =
                    c.execute("SELECT active FROM stores WHERE id = ? " + row_lock_clause(),
                              {store_id})
                        .fetchone();
                if (!store) throw NotFound("Store not found.");
                const bool old_active = (*store)[0].as_bool();
                const bool changed = old_active != active;
                // A store already in the wanted state is not written, yet the request is stored
                // with changed 0, so its replay answers alike.
                if (changed)
                    c.execute("UPDATE stores SET active = ? WHERE id = ?", {active, store_id});
                return request_record::Applied<Record>{
                    answer(active, changed),
                    {actor_merchant_id, operation, old_active ? 1 : 0, active ? 1 : 0,
                     changed ? 1 : 0}};
            });
    });
}

Record set_merchant_active(std::int64_t merchant_id, bool active, std::int64_t actor_merchant_id,
                           std::string_view request_id) {
    return merchant_action(merchant_id, actor_merchant_id, request_id,
                           {active ? "ACTIVATE_MERCHANT" : "SUSPEND_MERCHANT", active, {}});
}

// The hash is stored as given; hashing the password is the caller's task.
Record reset_merchant_password(std::int64_t merchant_id, std::string_view password_hash,
                               std::int64_t actor_merchant_id, std::string_view request_id) {
    return merchant_action(merchant_id, actor_merchant_id, request_id,
                           {"RESET_MERCHANT_PASSWORD", std::nullopt, std::string(password_hash)});
}

// The overview reads channel connections, conversations and merchant tables, so their owners
// ensure them before its connection is opened.
Record list_platform_merchants() {
    ensure_platform_admin_tables();
    channel_connection_repository::ensure_channel_connection_tables();
    conversation_repository::ensure_conversation_tables();
    return with_merchant_auth_tables(read_merchant_overviews);
}

}  // namespace quilvane::database::platform_admin_repository
