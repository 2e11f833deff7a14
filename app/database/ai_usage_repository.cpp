/*
 * Prices model calls, stores them as rows of ai_usage_events, and reads them back as sums for one
 * store or for every store. Pricing happens once, in record_ai_usage(): the amounts, markup and
 * pricing snapshot are written with the token counts, and the summaries add up those stored
 * amounts without pricing again. The display currency lives in its own table and converts nothing
 * here. The functions that read or write these tables call ensure_ai_usage_tables() first,
 * directly or through their public entry point, and share no state beyond the database.
 */
#include "app/database/ai_usage_repository.hpp"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/billing/deepseek_pricing.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"

namespace quilvane::database::ai_usage_repository {
namespace {

namespace pricing = billing::deepseek_pricing;

// The UNIQUE key is the conflict target named in record_ai_usage(), so the two must list the same
// columns. idx_ai_usage_store_time fits the store and time filter of usage_summary(). occurred_at
// is text, which is why ranges compare as strings. IF NOT EXISTS lets the script complete a
// database that has just some of these objects.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS ai_usage_events (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        provider TEXT NOT NULL,
        model TEXT NOT NULL,
        pricing_tier TEXT NOT NULL,
        prompt_tokens INTEGER NOT NULL,
        completion_tokens INTEGER NOT NULL,
        total_tokens INTEGER NOT NULL,
        cache_hit_tokens INTEGER NOT NULL,
        cache_miss_tokens INTEGER NOT NULL,
        provider_cost_usd_nanos INTEGER NOT NULL,
        billable_cost_usd_nanos INTEGER NOT NULL,
        markup_bps INTEGER NOT NULL,
        pricing_snapshot_json TEXT NOT NULL,
        occurred_at TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, provider, request_id)
    );
    CREATE INDEX IF NOT EXISTS idx_ai_usage_store_time
        ON ai_usage_events(store_id, occurred_at, id);
    CREATE INDEX IF NOT EXISTS idx_ai_usage_time ON ai_usage_events(occurred_at, id);
    CREATE TABLE IF NOT EXISTS store_billing_settings (
        store_id INTEGER PRIMARY KEY REFERENCES stores(id) ON DELETE CASCADE,
        display_currency TEXT NOT NULL DEFAULT 'USD',
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
)sql";

// Each name serves twice: as a column of ai_usage_events and as a key of the record from
// price_usage(). The names are pasted into the SQL text, so they must stay fixed identifiers, and
// a new one needs both the column and the key.
constexpr const char* kPricedColumns[] = {"provider",
                                          "model",
                                          "pricing_tier",
                                          "prompt_tokens",
                                          "completion_tokens",
                                          "total_tokens",
                                          "cache_hit_tokens",
                                          "cache_miss_tokens",
                                          "provider_cost_usd_nanos",
                                          "billable_cost_usd_nanos",
                                          "markup_bps",
                                          "pricing_snapshot_json"};

// A blank bound counts as absent. Left in place, an empty "before" would match no row, since no
// text sorts below an empty string.
std::optional<std::string> bound(const std::optional<std::string>& value) {
    if (!value || text::trim(*value).empty()) return std::nullopt;
    return text::trim(*value);
}

// A sum as an integer: PostgreSQL sums BIGINT as NUMERIC; every sum here is whole.
Record whole(const RowReader& row, std::size_t column) {
    // Integers pass through unchanged, and so does a null; floats are cast and text is parsed.
    Record value = row.record_value(column);
    if (value.is_number_float()) return static_cast<std::int64_t>(value.get<double>());
    if (value.is_string()) return Value(value.get<std::string>()).as_int();
    return value;
}

// Every store with its usage and its owners' addresses, in one connection. Each
// record is built once, straight from the rows.
Record read_store_usage_summaries() {
    // Two queries are joined in memory by store id. Joining the owners in SQL would repeat a
    // store's row for each owner. Usage is summed in a subquery, so a store without calls still
    // gets a row, with zeros.
    Connection c = get_connection();
    Record out = Record::array();
    auto& items = out.get_ref<Record::array_t&>();
    c->for_each_row(
        R"sql(
        SELECT s.id AS store_id, s.name AS store_name, s.currency AS store_currency,
               COALESCE(b.display_currency, 'USD') AS display_currency,
               COALESCE(u.total_tokens, 0) AS total_tokens,
               COALESCE(u.provider_cost_usd_nanos, 0) AS provider_cost_usd_nanos,
               COALESCE(u.billable_cost_usd_nanos, 0) AS billable_cost_usd_nanos,
               COALESCE(u.request_count, 0) AS request_count, u.last_usage_at
        FROM stores s
        LEFT JOIN (SELECT store_id, SUM(total_tokens) AS total_tokens,
                          SUM(provider_cost_usd_nanos) AS provider_cost_usd_nanos,
                          SUM(billable_cost_usd_nanos) AS billable_cost_usd_nanos,
                          COUNT(*) AS request_count, MAX(occurred_at) AS last_usage_at
                   FROM ai_usage_events GROUP BY store_id) u ON u.store_id = s.id
        LEFT JOIN store_billing_settings b ON b.store_id = s.id
        ORDER BY COALESCE(u.billable_cost_usd_nanos, 0) DESC, s.id ASC)sql",
        {}, [&](const RowReader& r) {
            // Nine fields are added here and owner_emails makes ten, so 11 leaves one slot for the
            // flag. emplace_back appends without looking for an existing key, so a key must not be
            // added twice.
            auto& m = items.emplace_back(Record::value_t::object).get_ref<Record::object_t&>();
            m.reserve(11);  // room for the owners and the platform list's flag
            m.emplace_back("store_id", whole(r, 0));
            m.emplace_back("store_name", r.record_value(1));
            m.emplace_back("store_currency", r.record_value(2));
            m.emplace_back("display_currency", r.record_value(3));
            m.emplace_back("total_tokens", whole(r, 4));
            m.emplace_back("provider_cost_usd_nanos", whole(r, 5));
            m.emplace_back("billable_cost_usd_nanos", whole(r, 6));
            m.emplace_back("request_count", whole(r, 7));
            // Left without a default: null means the store has no recorded call.
            m.emplace_back("last_usage_at", r.record_value(8));
        });
    std::unordered_map<std::int64_t, Record> owners;
    c->for_each_row(R"sql(
             SELECT sm.store_id, m.email FROM store_memberships sm
             JOIN merchants m ON m.id = sm.merchant_id
             WHERE sm.active = 1 AND m.active = 1 AND sm.role = 'OWNER'
             ORDER BY sm.store_id, m.email)sql",
                    {}, [&](const RowReader& r) {
                        // operator[] creates a null Record for a store's first owner, which the
                        // next line turns into an array. Addresses arrive sorted, so the list is
                        // in order as built.
                        Record& list = owners[whole(r, 0).get<std::int64_t>()];
                        if (list.is_null()) list = Record::array();
                        list.push_back(r.record_value(1));
                    });
    // Runs after both queries are read. A store without an active owner gets an empty array, so
    // the key is present in every record.
    for (Record& item : items) {
        auto& m = item.get_ref<Record::object_t&>();
        auto it = owners.find(item.at("store_id").get<std::int64_t>());
        // Each store is one row, so its list moves.
        m.emplace_back("owner_emails",
                       it == owners.end() ? Record::array() : std::move(it->second));
    }
    return out;
}

}  // namespace

// The gate and the schema_migrations test come first, so a database managed by migrations is left
// untouched.
void ensure_ai_usage_tables() {
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    if (table_exists(*c, "schema_migrations")) return;
    // The callers come through here on each call, so this test spares them the script and its
    // commit once the tables and both indexes exist.
    if (channel_common::schema_objects_present(
            *c, {"ai_usage_events", "store_billing_settings", "idx_ai_usage_store_time",
                 "idx_ai_usage_time"})) {
        return;
    }
    c->executescript(kSchema);
    c->commit();
}

bool record_ai_usage(std::int64_t store_id, std::string_view request_id, const Json& usage,
                     std::optional<TimePoint> occurred_at,
                     const std::optional<std::string>& model) {
    // Trimmed before it is stored, so " r1 " and "r1" are the same call to the UNIQUE key.
    const std::string id = text::trim(request_id);
    if (id.empty() || !usage.is_object() || usage.empty()) return false;
    if (pricing::usage_count(usage, "total_tokens") <= 0) return false;
    ensure_ai_usage_tables();
    // One time point both selects the price and is stored as occurred_at, so a row's amounts
    // belong to the time it shows.
    const TimePoint at = occurred_at.value_or(now_utc());
    const Record priced = pricing::price_usage(usage, at, model);

    // Columns, marks and values grow in step: two fixed, twelve priced, then occurred_at, 15 in
    // total. id and created_at are left to the database.
    Params params{store_id, id};
    std::string columns = "store_id, request_id";
    std::string marks = "?, ?";
    for (const char* column : kPricedColumns) {
        columns += std::string(", ") + column;
        marks += ", ?";
        params.push_back(Value::from_json(checked::require(priced, column)));
    }
    columns += ", occurred_at";
    marks += ", ?";
    params.emplace_back(iso_utc(at));
    Connection c = get_connection();
    Transaction tx(*c);
    // A call already recorded, also by a racing writer, stores nothing.
    const bool stored =
        c->execute("INSERT INTO ai_usage_events (" + columns + ") VALUES (" + marks +
                       ") ON CONFLICT (store_id, provider, request_id) DO NOTHING",
                   params)
            .rowcount() == 1;
    // Reached on a conflict too: the insert then changed 0 rows, so the commit has nothing to keep
    // and the result is false.
    tx.commit();
    return stored;
}

// Each bound that is present adds its condition and its value together, which keeps marks and
// values aligned. The upper bound is exclusive, so back-to-back periods count a call on their
// shared boundary once. As text is compared, bounds should have the form iso_utc() writes.
Record usage_summary(std::int64_t store_id, const std::optional<std::string>& occurred_from,
                     const std::optional<std::string>& occurred_before) {
    ensure_ai_usage_tables();
    std::string sql = R"sql(
        SELECT COUNT(*) AS request_count,
               COALESCE(SUM(prompt_tokens), 0) AS prompt_tokens,
               COALESCE(SUM(completion_tokens), 0) AS completion_tokens,
               COALESCE(SUM(total_tokens), 0) AS total_tokens,
               COALESCE(SUM(cache_hit_tokens), 0) AS cache_hit_tokens,
               COALESCE(SUM(cache_miss_tokens), 0) AS cache_miss_tokens,
               COALESCE(SUM(provider_cost_usd_nanos), 0) AS provider_cost_usd_nanos,
               COALESCE(SUM(billable_cost_usd_nanos), 0) AS billable_cost_usd_nanos,
               MIN(occurred_at) AS first_usage_at, MAX(occurred_at) AS last_usage_at
        FROM ai_usage_events WHERE store_id = ?)sql";
    Params params{store_id};
    if (const auto from = bound(occurred_from)) {
        sql += " AND occurred_at >= ?";
        params.emplace_back(*from);
    }
    if (const auto before = bound(occurred_before)) {
        sql += " AND occurred_at < ?";
        params.emplace_back(*before);
    }
    Connection c = get_connection();
    // An aggregate without GROUP BY returns a row even when no call matches, so the result is
    // dereferenced directly.
    Row row = *c->execute(sql, params).fetchone();
    Record out = Record::object();
    // The first eight columns are the count and the sums; the last two are the MIN and MAX times,
    // null when there are no calls. A sum added to the SELECT must go before the times and raise
    // the 8 below.
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Value& v = row[i];
        // PostgreSQL sums BIGINT as NUMERIC; every sum here is a whole number.
        if (i < 8) {
            out[row.columns()[i]] = v.as_int();
        } else {
            out[row.columns()[i]] = v.to_record_value();
        }
    }
    return out;
}

Record list_store_usage_summaries() {
    // Done before the reader is handed over, because the reader queries both usage tables without
    // creating them.
    ensure_ai_usage_tables();
    // The owners come from the merchant tables, which a file made anew may have lost.
    return merchant_account_repository::with_merchant_auth_tables(read_store_usage_summaries);
}

std::string get_display_currency(std::int64_t store_id) {
    ensure_ai_usage_tables();
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT display_currency FROM store_billing_settings WHERE store_id = ?",
                   {store_id})
            .fetchone();
    // Having no row is normal: one appears only after set_display_currency() has run for the
    // store.
    return row ? (*row)[0].as_text() : std::string("USD");
}

void set_display_currency(std::int64_t store_id, std::string_view currency) {
    ensure_ai_usage_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // store_id is the primary key, so a second save updates the same row. updated_at is set
    // explicitly because the column default applies on insert, not on update.
    c->execute(
        "INSERT INTO store_billing_settings (store_id, display_currency, updated_at)"
        " VALUES (?, ?, ?) ON CONFLICT (store_id) DO UPDATE SET"
        " display_currency = excluded.display_currency, updated_at = excluded.updated_at",
        {store_id, currency, iso_utc(now_utc())});
    tx.commit();
}

}  // namespace quilvane::database::ai_usage_repository
