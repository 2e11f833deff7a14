#include "app/database/merchant_account_repository.hpp"

#include <algorithm>

#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"
#include "app/database/db.hpp"
#include "app/database/ensured_schemas.hpp"

namespace quilvane::database::merchant_account_repository {
namespace {

constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS merchants (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        email TEXT NOT NULL UNIQUE COLLATE NOCASE,
        password_hash TEXT NOT NULL,
        active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS store_memberships (
        merchant_id INTEGER NOT NULL REFERENCES merchants(id) ON DELETE CASCADE,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        role TEXT NOT NULL DEFAULT 'OWNER',
        active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        PRIMARY KEY (merchant_id, store_id)
    );
    CREATE INDEX IF NOT EXISTS idx_store_memberships_store
        ON store_memberships(store_id, active);
    CREATE TABLE IF NOT EXISTS merchant_auth_sessions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        token_hash TEXT NOT NULL UNIQUE,
        merchant_id INTEGER NOT NULL REFERENCES merchants(id) ON DELETE CASCADE,
        expires_at INTEGER NOT NULL,
        revoked_at INTEGER,
        created_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_sessions_lookup
        ON merchant_auth_sessions(token_hash, expires_at, revoked_at);
    CREATE TABLE IF NOT EXISTS merchant_registrations (
        merchant_id INTEGER PRIMARY KEY REFERENCES merchants(id) ON DELETE CASCADE,
        store_id INTEGER NOT NULL UNIQUE REFERENCES stores(id) ON DELETE CASCADE,
        full_name TEXT NOT NULL,
        phone TEXT NOT NULL,
        country_code TEXT NOT NULL,
        email_verified INTEGER NOT NULL DEFAULT 0,
        onboarding_completed INTEGER NOT NULL DEFAULT 0,
        terms_version TEXT NOT NULL,
        terms_accepted_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_registrations_store
        ON merchant_registrations(store_id);
    CREATE TABLE IF NOT EXISTS merchant_account_codes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        merchant_id INTEGER NOT NULL REFERENCES merchants(id) ON DELETE CASCADE,
        purpose TEXT NOT NULL,
        code_hash TEXT NOT NULL UNIQUE,
        expires_at INTEGER NOT NULL,
        consumed_at INTEGER,
        attempt_count INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_merchant_account_codes_active
        ON merchant_account_codes(merchant_id, purpose, consumed_at, expires_at, created_at);
)sql";

constexpr std::string_view kSchemaName = MERCHANT_AUTH_SCHEMA;

template <class F>
decltype(auto) with_tables(F&& operation) {
    return with_merchant_auth_tables(std::forward<F>(operation));
}

constexpr const char* kNulMessage = "Text must not contain NUL characters.";

bool has_nul(std::string_view value) { return value.find('\0') != std::string_view::npos; }

// Values that are stored are refused whole when they hold a NUL.
void refuse_nul(std::string_view value) {
    if (has_nul(value)) throw InvalidValue(kNulMessage);
}

std::string required_text(std::string_view value, std::string_view name) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) throw InvalidValue(std::string(name) + " is required.");
    return trimmed;
}

// Trimmed, lower-cased, with an "@" neither first nor last.
std::string repository_email(std::string_view email) {
    std::string address = text::lower(required_text(email, "email"));
    if (address.find('@') == std::string::npos || address.front() == '@' || address.back() == '@') {
        throw InvalidValue("A valid email is required.");
    }
    return address;
}

// The e-mail rule for an address that is stored: a NUL makes it no valid address.
std::string stored_email(std::string_view email) {
    std::string address = repository_email(email);
    if (has_nul(address)) throw InvalidValue("A valid email is required.");
    return address;
}

std::int64_t seconds_or_now(std::optional<std::int64_t> now) {
    return now ? *now : now_epoch_seconds();
}

// Text time columns are written by the program in the database's own form, so
// both backends hold "YYYY-MM-DD HH:MM:SS" in UTC.
std::string sql_now() { return sql_utc(now_utc()); }

std::optional<Record> one_record(Cursor cursor) {
    auto row = cursor.fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

Record merchant_account(DatabaseConnection& connection, std::int64_t merchant_id) {
    auto record = one_record(connection.execute(
        "SELECT id, email, active, created_at, updated_at FROM merchants WHERE id = ?",
        {merchant_id}));
    if (!record) throw Error("Merchant not found.");
    return *record;
}

void require_active_merchant(DatabaseConnection& connection, std::int64_t merchant_id) {
    auto row =
        connection
            .execute("SELECT id FROM merchants WHERE id = ? AND active = 1 " + row_lock_clause(),
                     {merchant_id})
            .fetchone();
    if (!row) throw Error("Active merchant not found.");
}

void void_open_codes(DatabaseConnection& connection, std::int64_t merchant_id,
                     std::optional<std::string_view> purpose, std::int64_t now) {
    if (purpose) {
        connection.execute(
            "UPDATE merchant_account_codes SET consumed_at = ? "
            "WHERE merchant_id = ? AND purpose = ? AND consumed_at IS NULL",
            {now, merchant_id, *purpose});
    } else {
        connection.execute(
            "UPDATE merchant_account_codes SET consumed_at = ? "
            "WHERE merchant_id = ? AND consumed_at IS NULL",
            {now, merchant_id});
    }
}

}  // namespace

void ensure_merchant_auth_tables() {
    // The gate is closed on every other backend; PostgreSQL takes its schema from migrations.
    if (get_database_backend() != "sqlite") return;
    // Tables known to exist need nothing, whatever the gate would answer.
    if (schema_ensured(kSchemaName)) return;
    if (!legacy_schema_changes_allowed()) return;
    Connection connection = get_connection();
    connection->executescript(kSchema);
    connection->commit();
    connection->close();
    remember_schema_ensured(kSchemaName);
}

std::optional<std::string> session_token_digest(std::string_view token) {
    if (!text::is_valid_utf8(token)) return std::nullopt;
    return sha256_hex(required_text(token, "session token"));
}

Record create_merchant(std::string_view email, std::string_view password_hash) {
    const std::string address = stored_email(email);
    const std::string hash = required_text(password_hash, "password_hash");
    refuse_nul(hash);
    return with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        const std::int64_t id = insert_and_return_id(
            *connection, "INSERT INTO merchants (email, password_hash) VALUES (?, ?)",
            {address, hash});
        Record account = merchant_account(*connection, id);
        tx.commit();
        return account;
    });
}

Record register_merchant_store(const MerchantStoreRegistration& input) {
    const std::string address = stored_email(input.email);
    for (const std::string* value :
         {&input.password_hash, &input.full_name, &input.phone, &input.store_name,
          &input.country_code, &input.currency, &input.terms_version}) {
        refuse_nul(*value);
    }
    Record result = with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        if (connection->execute("SELECT id FROM merchants WHERE email = ?", {address}).fetchone()) {
            throw MerchantEmailExists("An account already exists for this email.");
        }
        const std::int64_t merchant_id = insert_and_return_id(
            *connection, "INSERT INTO merchants (email, password_hash) VALUES (?, ?)",
            {address, required_text(input.password_hash, "password_hash")});
        required_text(input.store_name, "store name");
        required_text(input.currency, "currency");
        const std::int64_t store_id =
            insert_and_return_id(*connection, "INSERT INTO stores (name, currency) VALUES (?, ?)",
                                 {input.store_name, input.currency});
        connection->execute(
            "INSERT INTO store_memberships (merchant_id, store_id, role, active) "
            "VALUES (?, ?, ?, 1)",
            {merchant_id, store_id, "OWNER"});
        const std::string full_name = required_text(input.full_name, "full name");
        const std::string phone = required_text(input.phone, "phone");
        const std::string country_code = required_text(input.country_code, "country code");
        const std::string terms_version = required_text(input.terms_version, "terms version");
        connection->execute(
            "INSERT INTO merchant_registrations "
            "(merchant_id, store_id, full_name, phone, country_code, email_verified, "
            "terms_version) VALUES (?, ?, ?, ?, ?, 0, ?)",
            {merchant_id, store_id, full_name, phone, country_code, terms_version});
        Record merchant = merchant_account(*connection, merchant_id);
        auto registration = one_record(connection->execute(
            "SELECT * FROM merchant_registrations WHERE merchant_id = ?", {merchant_id}));
        if (!registration) throw Error("Merchant registration not found.");
        tx.commit();

        Record store;
        store["id"] = store_id;
        store["name"] = input.store_name;
        store["currency"] = input.currency;
        store["role"] = "OWNER";
        Record created;
        created["merchant"] = std::move(merchant);
        created["store"] = std::move(store);
        created["registration"] = std::move(*registration);
        return created;
    });
    return result;
}

std::optional<Record> get_merchant_credentials(std::string_view email) {
    const std::string address = repository_email(email);
    // No stored address holds a NUL.
    if (has_nul(address)) return std::nullopt;
    return with_tables([&] {
        Connection connection = get_connection();
        return one_record(connection->execute(
            "SELECT id, email, password_hash, active, created_at, updated_at FROM merchants "
            "WHERE email = ?",
            {address}));
    });
}

std::optional<Record> get_merchant_registration(std::int64_t merchant_id) {
    return with_tables([&] {
        Connection connection = get_connection();
        return one_record(connection->execute(
            "SELECT * FROM merchant_registrations WHERE merchant_id = ?", {merchant_id}));
    });
}

void create_account_code(std::int64_t merchant_id, std::string_view purpose,
                         std::string_view code_hash, const CodeIssue& issue) {
    const std::string kind = required_text(purpose, "purpose");
    const std::string digest = required_text(code_hash, "code hash");
    refuse_nul(kind);
    refuse_nul(digest);
    const std::string upper_kind = text::upper(kind);
    const std::int64_t now = seconds_or_now(issue.now);
    if (issue.expires_at <= now) throw InvalidValue("Account code expiry must be in the future.");
    with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        require_active_merchant(*connection, merchant_id);
        void_open_codes(*connection, merchant_id, upper_kind, now);
        connection->execute(
            "INSERT INTO merchant_account_codes "
            "(merchant_id, purpose, code_hash, expires_at, attempt_count, created_at) "
            "VALUES (?, ?, ?, ?, 0, ?)",
            {merchant_id, upper_kind, digest, issue.expires_at, now});
        tx.commit();
    });
}

std::string consume_account_code(std::int64_t merchant_id, std::string_view purpose,
                                 std::string_view code_hash, const CodeCheck& check) {
    const std::string kind = text::upper(required_text(purpose, "purpose"));
    const std::string digest = required_text(code_hash, "code hash");
    const int limit = std::max(1, check.max_attempts);
    const std::int64_t now = seconds_or_now(check.now);
    // No code is ever stored under a purpose holding a NUL.
    if (has_nul(kind)) return std::string(CODE_INVALID);
    return with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        // Locked on PostgreSQL: a second check waits here and then sees the new count.
        auto row = connection
                       ->execute(
                           "SELECT id, code_hash, expires_at, attempt_count "
                           "FROM merchant_account_codes "
                           "WHERE merchant_id = ? AND purpose = ? AND consumed_at IS NULL "
                           "ORDER BY created_at DESC, id DESC LIMIT 1 " +
                               row_lock_clause(),
                           {merchant_id, kind})
                       .fetchone();
        if (!row) {
            tx.commit();
            return std::string(CODE_INVALID);
        }
        const std::int64_t id = (*row)["id"].as_int();
        const auto close_code = [&] {
            connection->execute("UPDATE merchant_account_codes SET consumed_at = ? WHERE id = ?",
                                {now, id});
        };
        std::string_view outcome;
        const std::int64_t attempts = (*row)["attempt_count"].as_int();
        if ((*row)["expires_at"].as_int() <= now) {
            close_code();
            outcome = CODE_EXPIRED;
        } else if (attempts >= limit) {
            close_code();
            outcome = CODE_LOCKED;
        } else if (!constant_time_equal((*row)["code_hash"].as_text(), digest)) {
            const std::int64_t count = attempts + 1;
            const bool locked = count >= limit;
            connection->execute(
                "UPDATE merchant_account_codes SET attempt_count = ?, consumed_at = ? WHERE id = ?",
                {count, locked ? Value(now) : Value(), id});
            outcome = locked ? CODE_LOCKED : CODE_INVALID;
        } else {
            close_code();
            outcome = CODE_CONSUMED;
        }
        tx.commit();
        return std::string(outcome);
    });
}

void mark_email_verified(std::int64_t merchant_id, std::optional<std::int64_t> now) {
    const std::int64_t at = seconds_or_now(now);
    with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        Cursor changed = connection->execute(
            "UPDATE merchant_registrations SET email_verified = 1, updated_at = ? "
            "WHERE merchant_id = ?",
            {sql_now(), merchant_id});
        if (changed.rowcount() != 1) throw Error("Merchant registration not found.");
        void_open_codes(*connection, merchant_id, std::string_view("VERIFY_EMAIL"), at);
        tx.commit();
    });
}

void replace_merchant_password(std::int64_t merchant_id, std::string_view password_hash,
                               std::optional<std::int64_t> now) {
    const std::string hash = required_text(password_hash, "password hash");
    refuse_nul(hash);
    const std::int64_t at = seconds_or_now(now);
    with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        Cursor changed = connection->execute(
            "UPDATE merchants SET password_hash = ?, updated_at = ? WHERE id = ? AND active = 1",
            {hash, sql_now(), merchant_id});
        if (changed.rowcount() != 1) throw Error("Active merchant not found.");
        connection->execute(
            "UPDATE merchant_auth_sessions SET revoked_at = ? "
            "WHERE merchant_id = ? AND revoked_at IS NULL",
            {at, merchant_id});
        void_open_codes(*connection, merchant_id, std::nullopt, at);
        tx.commit();
    });
}

void set_merchant_active(std::int64_t merchant_id, bool active) {
    with_tables([&] {
        Connection connection = get_connection();
        Cursor changed =
            connection->execute("UPDATE merchants SET active = ?, updated_at = ? WHERE id = ?",
                                {active ? 1 : 0, sql_now(), merchant_id});
        connection->commit();
        if (changed.rowcount() < 1) throw Error("Merchant not found.");
    });
}

void set_store_membership(std::int64_t merchant_id, std::int64_t store_id, std::string_view role,
                          bool active) {
    const std::string name = text::upper(required_text(role, "role"));
    if (std::find(MEMBERSHIP_ROLES.begin(), MEMBERSHIP_ROLES.end(), name) ==
        MEMBERSHIP_ROLES.end()) {
        throw InvalidValue("Invalid membership role.");
    }
    with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        const bool merchant =
            connection->execute("SELECT id FROM merchants WHERE id = ?", {merchant_id})
                .fetchone()
                .has_value();
        const bool store = connection->execute("SELECT id FROM stores WHERE id = ?", {store_id})
                               .fetchone()
                               .has_value();
        if (!merchant || !store) throw Error("Merchant or Store not found.");
        const std::string stamp = sql_now();
        connection->execute(
            "INSERT INTO store_memberships (merchant_id, store_id, role, active, created_at, "
            "updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (merchant_id, store_id) DO UPDATE SET "
            "role = excluded.role, active = excluded.active, updated_at = excluded.updated_at",
            {merchant_id, store_id, name, active ? 1 : 0, stamp, stamp});
        tx.commit();
    });
}

Record list_authorized_stores(std::int64_t merchant_id) {
    struct Entry {
        std::string key;
        std::int64_t id;
        Record store;
    };
    std::vector<Entry> entries = with_tables([&] {
        Connection connection = get_connection();
        Cursor cursor = connection->execute(
            "SELECT s.id AS id, s.name AS name, s.currency AS currency, sm.role AS role, "
            "r.country_code AS country_code "
            "FROM store_memberships sm "
            "JOIN merchants m ON m.id = sm.merchant_id "
            "JOIN stores s ON s.id = sm.store_id "
            "LEFT JOIN merchant_registrations r ON r.store_id = s.id "
            "WHERE sm.merchant_id = ? AND sm.active = 1 AND m.active = 1 AND s.active = 1",
            {merchant_id});
        std::vector<Entry> found;
        for (const Row& row : cursor) {
            Record store;
            store["id"] = row["id"].as_int();
            store["name"] = row["name"].as_text();
            store["currency"] = row["currency"].as_text();
            store["role"] = row["role"].as_text();
            if (!row["country_code"].is_null()) {
                store["country_code"] = row["country_code"].as_text();
            }
            // Sorted here, by code point, so both backends give one order whatever their
            // collation.
            found.push_back(
                {text::lower(row["name"].as_text()), row["id"].as_int(), std::move(store)});
        }
        return found;
    });
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.key, a.id) < std::tie(b.key, b.id);
    });
    Record stores = Record::array();
    for (auto& e : entries) stores.push_back(std::move(e.store));
    return stores;
}

std::string create_auth_session(std::int64_t merchant_id, std::int64_t ttl_seconds,
                                std::optional<std::int64_t> now) {
    if (ttl_seconds < MIN_SESSION_TTL_SECONDS || ttl_seconds > MAX_SESSION_TTL_SECONDS) {
        throw InvalidValue("Session lifetime must be between one minute and 30 days.");
    }
    const std::int64_t at = seconds_or_now(now);
    const std::string token = base64url_encode(random_bytes(48));
    with_tables([&] {
        Connection connection = get_connection();
        Transaction tx(*connection);
        require_active_merchant(*connection, merchant_id);
        connection->execute(
            "INSERT INTO merchant_auth_sessions (token_hash, merchant_id, expires_at, created_at) "
            "VALUES (?, ?, ?, ?)",
            {sha256_hex(token), merchant_id, at + ttl_seconds, at});
        tx.commit();
    });
    return token;
}

std::optional<Record> validate_auth_session(std::string_view token,
                                            std::optional<std::int64_t> now) {
    const std::optional<std::string> digest = session_token_digest(token);
    if (!digest) return std::nullopt;
    const std::int64_t at = seconds_or_now(now);
    return with_tables([&] {
        Connection connection = get_connection();
        return one_record(connection->execute(
            "SELECT m.id AS id, m.email AS email, m.active AS active, s.expires_at AS expires_at "
            "FROM merchant_auth_sessions s JOIN merchants m ON m.id = s.merchant_id "
            "WHERE s.token_hash = ? AND s.revoked_at IS NULL AND s.expires_at > ? "
            "AND m.active = 1",
            {*digest, at}));
    });
}

bool revoke_auth_session(std::string_view token, std::optional<std::int64_t> now) {
    const std::optional<std::string> digest = session_token_digest(token);
    if (!digest) return false;
    const std::int64_t at = seconds_or_now(now);
    return with_tables([&] {
        Connection connection = get_connection();
        Cursor changed = connection->execute(
            "UPDATE merchant_auth_sessions SET revoked_at = ? "
            "WHERE token_hash = ? AND revoked_at IS NULL",
            {at, *digest});
        connection->commit();
        return changed.rowcount() > 0;
    });
}

}  // namespace quilvane::database::merchant_account_repository
