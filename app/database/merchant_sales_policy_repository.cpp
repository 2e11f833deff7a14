/*
 * Keeps one versioned sales policy per store and guards changes to it by version and, if wanted,
 * by request id. Both setters clean their input first and then go through save, which locks the
 * store, compares versions and writes inside the caller's transaction. The plain setter opens that
 * transaction itself, while the idempotent one lets request_record::apply_once run save and keep
 * its result for repeated requests. Policies are compared and stored as canonical text, so saving
 * an equal policy creates no new version.
 */
#include "app/database/merchant_sales_policy_repository.hpp"

#include <cmath>
#include <string>

#include "app/common/canonical_json.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::merchant_sales_policy_repository {
namespace {

// The request key includes the store, so two stores may use the same request_id without meeting.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS merchant_sales_policies (
        store_id INTEGER PRIMARY KEY REFERENCES stores(id) ON DELETE CASCADE,
        version INTEGER NOT NULL,
        policy_json TEXT NOT NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_sales_policies_updated
        ON merchant_sales_policies(updated_at);
    CREATE TABLE IF NOT EXISTS merchant_sales_policy_requests (
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        operation TEXT NOT NULL,
        payload_hash TEXT NOT NULL,
        result_json TEXT NOT NULL,
        created_at TEXT NOT NULL,
        PRIMARY KEY (store_id, request_id)
    );
)sql";

// Accepts at least 8 characters, with 128 passed on as the maximum, all from ASCII letters,
// digits, dot, underscore and hyphen. For example, "order-42" has 8 and passes, while "order-4"
// has 7 and is refused.
std::string clean_policy_request_id(std::string_view raw) {
    const std::string id = request_record::clean_request_id(raw, {.max_length = 128});
    bool valid = id.size() >= 8;
    for (char ch : id) {
        const bool allowed = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                             (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        valid = valid && allowed;
    }
    if (!valid) throw InvalidValue("request_id is invalid.");
    return id;
}

// Drops the fraction, so 3.9 becomes 3. The finite check must come first, because NaN would pass
// both range comparisons and reach the cast. The upper bound lies below 2^53, where a double still
// holds each whole number exactly, and well inside the range of the result type.
std::int64_t whole_version(double value) {
    if (!std::isfinite(value)) throw InvalidValue("expected_version is invalid.");
    const double cut = std::trunc(value);
    if (cut < 0 || cut > 9.0e15) throw InvalidValue("expected_version is invalid.");
    return static_cast<std::int64_t>(cut);
}

// The version the caller last read: a whole number from 0, never a boolean.
std::int64_t clean_expected_version(const Json& v) {
    if (v.is_null() || v.is_boolean()) throw InvalidValue("expected_version is required.");
    if (v.is_number_integer()) {
        const std::int64_t n = v.get<std::int64_t>();
        if (n < 0) throw InvalidValue("expected_version is invalid.");
        return n;
    }
    if (v.is_number_unsigned()) throw InvalidValue("expected_version is invalid.");
    if (v.is_number_float()) return whole_version(v.get<double>());
    if (v.is_string()) {
        const std::string s = text::trim(v.get<std::string>());
        std::size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        // At most 15 digits keeps std::stoll within range. An empty text or a lone sign fails
        // here, "+12" gives 12, and "-3" passes as digits but is refused by the sign check after
        // the conversion.
        bool digits = s.size() > start && s.size() - start <= 15;
        for (std::size_t i = start; i < s.size() && digits; ++i) {
            digits = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
        }
        if (!digits) throw InvalidValue("expected_version is invalid.");
        const std::int64_t n = std::stoll(s);
        if (n < 0) throw InvalidValue("expected_version is invalid.");
        return n;
    }
    throw InvalidValue("expected_version is invalid.");
}

// Parses the stored text so the caller receives the policy as data. There is no changed field
// here; save adds it, so plain reads do not carry one.
Record stored_view(const Row& row) {
    return Record{{"store_id", row["store_id"].as_int()},
                  {"version", row["version"].as_int()},
                  {"policy", Record::parse(row["policy_json"].as_text())},
                  {"created_at", row["created_at"].as_text()},
                  {"updated_at", row["updated_at"].as_text()}};
}

std::optional<Row> read_policy(DatabaseConnection& c, std::int64_t store_id, bool lock) {
    return c
        .execute(
            "SELECT store_id, version, policy_json, created_at, updated_at"
            " FROM merchant_sales_policies WHERE store_id = ? " +
                (lock ? row_lock_clause() : std::string()),
            {store_id})
        .fetchone();
}

// Steps 7 to 9 of a save, inside the caller's transaction.
Record save(DatabaseConnection& c, std::int64_t store_id, const std::string& canonical,
            const std::optional<std::int64_t>& expected, const std::string& now) {
    // The store row is locked before the policy is read because a first save has no policy row to
    // lock; two first saves for one store then meet on this row.
    std::optional<Row> store =
        c.execute("SELECT id FROM stores WHERE id = ? AND active = 1 " + row_lock_clause(),
                  {store_id})
            .fetchone();
    if (!store) throw InvalidValue("Active Store was not found.");
    std::optional<Row> current = read_policy(c, store_id, true);
    // A store without a policy counts as version 0, so a caller creating the first one expects 0
    // and gets version 1.
    const std::int64_t version = current ? (*current)["version"].as_int() : 0;
    // Checked before the text comparison, so a stale caller gets the conflict even when its policy
    // equals the stored one. With version 4 stored, expecting 3 fails, while expecting 4 with a
    // new policy gives 5. Without an expected version the check is skipped.
    if (expected && *expected != version) {
        throw MerchantSalesPolicyConflict("Merchant sales policy version conflict.");
    }
    // Equal text keeps both the version and updated_at as they were.
    if (current && (*current)["policy_json"].as_text() == canonical) {
        Record result = stored_view(*current);
        result["changed"] = false;
        return result;
    }
    if (!current) {
        c.execute(
            "INSERT INTO merchant_sales_policies (store_id, version, policy_json, created_at,"
            " updated_at) VALUES (?, ?, ?, ?, ?)",
            {store_id, version + 1, canonical, now, now});
    } else if (c.execute("UPDATE merchant_sales_policies SET version = ?, policy_json = ?,"
                         " updated_at = ? WHERE store_id = ? AND version = ?",
                         {version + 1, canonical, now, store_id, version})
                   .rowcount() != 1) {
        // The update also names the version just read, so changing no row means the policy moved
        // on in between.
        throw MerchantSalesPolicyConflict("Merchant sales policy version conflict.");
    }
    Record result = stored_view(*read_policy(c, store_id, false));
    result["changed"] = true;
    return result;
}

}  // namespace

void ensure_merchant_sales_policy_tables() {
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    // Where this table exists the script is not run, even if the policy tables are absent.
    if (table_exists(*c, "schema_migrations")) return;
    if (channel_common::schema_objects_present(
            *c, {"merchant_sales_policies", "merchant_sales_policy_requests",
                 "idx_merchant_sales_policies_updated"})) {
        return;
    }
    c->executescript(kSchema);
    c->commit();
}

std::optional<Record> get_merchant_sales_policy(std::int64_t store_id) {
    ensure_merchant_sales_policy_tables();
    Connection c = get_connection();
    std::optional<Row> row = read_policy(*c, store_id, false);
    if (!row) return std::nullopt;
    return stored_view(*row);
}

Record set_merchant_sales_policy(std::int64_t store_id, const Json& policy,
                                 const Json& expected_version) {
    ensure_merchant_sales_policy_tables();
    // Null means no version check here. It has to be tested first, because clean_expected_version
    // refuses null.
    const std::optional<std::int64_t> expected =
        expected_version.is_null() ? std::nullopt
                                   : std::optional(clean_expected_version(expected_version));
    const std::string canonical = normalize_merchant_sales_policy(policy).second;
    const std::string now = iso_utc(now_utc());
    Connection c = get_connection();
    Transaction tx(*c);
    Record result = save(*c, store_id, canonical, expected, now);
    tx.commit();
    return result;
}

Record set_merchant_sales_policy_idempotent(std::int64_t store_id, const Json& policy,
                                            const Json& expected_version,
                                            std::string_view request_id) {
    ensure_merchant_sales_policy_tables();
    const std::string id = clean_policy_request_id(request_id);
    // A version is required on this path, since null throws here.
    const std::int64_t expected = clean_expected_version(expected_version);
    const Json normal = normalize_merchant_sales_policy(policy).first;
    const std::string canonical = canonical_json(normal, JsonEscape::Unicode);
    // The digest covers the cleaned version and the normalized policy, so a retry that sends "3"
    // where the first call sent 3 still matches.
    const std::string digest = payload_digest(
        Json{{"expected_version", expected}, {"policy", normal}}, JsonEscape::Unicode);
    const std::string now = iso_utc(now_utc());

    // The key finds an earlier request and the match fields must agree with it; reusing an id for
    // a different policy or version raises the conflict. The lock key holds the store and the id,
    // so different requests do not share one.
    const request_record::Spec spec{
        .table = "merchant_sales_policy_requests",
        .key = {{"store_id", store_id}, {"request_id", id}},
        .match = {{"operation", UPDATE_OPERATION}, {"payload_hash", digest}},
        .stored = {"result_json", "created_at"},
        .raise_conflict =
            [] {
                throw MerchantSalesPolicyRequestConflict(
                    "Merchant sales policy request conflicts with an earlier request.");
            },
        .lock_key = "sales-policy-request:" + std::to_string(store_id) + ":" + id};
    // A repeat is answered from the stored result, including its original version and changed
    // flag, even if the policy has been changed since.
    return request_record::apply_once<Record>(
        spec,
        [](DatabaseConnection&, const Row& row) {
            return request_record::decode_result(
                row["result_json"].as_text(),
                {"store_id", "version", "policy", "created_at", "updated_at", "changed"});
        },
        [&](DatabaseConnection& c) {
            // The stored values must follow the order of spec.stored: first result_json, then
            // created_at.
            Record result = save(c, store_id, canonical, expected, now);
            return request_record::Applied<Record>{
                result, {canonical_json(result, JsonEscape::Unicode), now}};
        });
}

}  // namespace quilvane::database::merchant_sales_policy_repository
