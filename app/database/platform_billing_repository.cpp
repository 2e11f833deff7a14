/*
 * Keeps a billing account with an optional timed discount for a store, and lists its invoices and
 * payments. An account row is created on first use, dated from the store's registration where
 * possible. Whether a discount is running is not stored: billing_discount works it out from the
 * row and a given time whenever an account is returned. A function reads the clock once and passes
 * that time on, so that the stored dates and the reported state agree.
 */
#include "app/database/platform_billing_repository.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "app/common/error.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"

namespace quilvane::database::platform_billing_repository {
namespace {

// A discount is held in basis points, 10000 being 100 %. Invoice numbers are unique within a
// store, not across stores. Deleting an invoice keeps its payments and sets their invoice_id to
// null, which the payment list has to allow for.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS store_billing_accounts (
        store_id INTEGER PRIMARY KEY REFERENCES stores(id) ON DELETE CASCADE,
        billing_started_at TEXT NOT NULL,
        discount_bps INTEGER NOT NULL DEFAULT 0,
        discount_starts_at TEXT,
        discount_ends_at TEXT,
        discount_note TEXT,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS platform_billing_invoices (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        invoice_number TEXT NOT NULL,
        period_start TEXT NOT NULL,
        period_end TEXT NOT NULL,
        currency TEXT NOT NULL,
        amount_minor INTEGER NOT NULL,
        status TEXT NOT NULL DEFAULT 'OPEN',
        issued_at TEXT NOT NULL,
        due_at TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, invoice_number)
    );
    CREATE INDEX IF NOT EXISTS idx_platform_billing_invoices_store
        ON platform_billing_invoices(store_id, issued_at, id);
    CREATE TABLE IF NOT EXISTS platform_billing_payments (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        invoice_id INTEGER REFERENCES platform_billing_invoices(id) ON DELETE SET NULL,
        amount_minor INTEGER NOT NULL,
        currency TEXT NOT NULL,
        status TEXT NOT NULL,
        payment_method TEXT,
        provider_reference TEXT,
        paid_at TEXT,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE INDEX IF NOT EXISTS idx_platform_billing_payments_store
        ON platform_billing_payments(store_id, created_at, id);
)sql";

// Database text without a zone counts as UTC; anything that is not a time is absent.
std::optional<TimePoint> time_of(const Record& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_iso(value.get<std::string>());
}

// Rewrites a stored time in one UTC form; text that is not a time becomes null instead of reaching
// the caller.
Record iso_or_null(const Record& value) {
    const std::optional<TimePoint> t = time_of(value);
    return t ? Record(iso_utc(*t)) : Record();
}

// A null record means that the store has no account yet; open_store_billing_account relies on
// that.
Record read_account(DatabaseConnection& c, std::int64_t store_id) {
    std::optional<Row> row =
        c.execute("SELECT * FROM store_billing_accounts WHERE store_id = ?", {store_id}).fetchone();
    return row ? std::move(*row).to_record() : Record();
}

// Takes an account object, not the null of read_account, and adds the discount as it stands at
// `now`.
Record with_discount(Record account, TimePoint now) {
    account["discount"] = billing_discount(account, now);
    return account;
}

// A number from JSON or its text; InvalidValue(message) for anything else,
// booleans, NaN and infinities included.
double number_of(const Json& v, std::string_view message) {
    if (v.is_boolean()) throw InvalidValue(std::string(message));
    double value = 0;
    if (v.is_number()) {
        value = v.get<double>();
    } else if (v.is_string()) {
        const std::string s = text::trim(v.get<std::string>());
        char* end = nullptr;
        value = std::strtod(s.c_str(), &end);
        // The whole trimmed text must be a number: " 15 " passes and "15%" does not. Empty text
        // needs its own test, because strtod then stops at the start, which is also the end.
        if (s.empty() || end != s.c_str() + s.size()) throw InvalidValue(std::string(message));
    } else {
        throw InvalidValue(std::string(message));
    }
    // strtod accepts "inf" and "nan" and turns "1e999" into infinity, so this check has to follow
    // the parsing.
    if (!std::isfinite(value)) throw InvalidValue(std::string(message));
    return value;
}

// Lets set_store_billing_discount take null or blank text as 0 percent, which removes the
// discount.
bool blank(const Json& v) {
    return v.is_null() || (v.is_string() && text::trim(v.get<std::string>()).empty());
}

// The store's account at `at`, its row created on first use, in one transaction.
Record open_store_billing_account(std::int64_t store_id, TimePoint at) {
    // The read, the insert and the second read share one transaction; an unknown store throws
    // before commit.
    Connection c = get_connection();
    Transaction tx(*c);
    Record account = read_account(*c, store_id);
    if (account.is_null()) {
        std::optional<Row> store =
            c->execute("SELECT created_at FROM stores WHERE id = ?", {store_id}).fetchone();
        if (!store) throw InvalidValue("Store not found.");
        std::optional<Row> registration =
            c->execute("SELECT created_at FROM merchant_registrations WHERE store_id = ?",
                       {store_id})
                .fetchone();
        // Billing starts at the registration time, else at the store's creation, else at `at`. A
        // time that cannot be parsed counts as missing and passes to the next choice.
        std::optional<TimePoint> start;
        if (registration) start = time_of((*registration)[0].to_record_value());
        if (!start) start = time_of((*store)[0].to_record_value());
        // A racing first use has created the row already: keep it.
        c->execute(
            "INSERT INTO store_billing_accounts (store_id, billing_started_at, discount_bps,"
            " updated_at) VALUES (?, ?, 0, ?) ON CONFLICT (store_id) DO NOTHING",
            {store_id, iso_utc(start.value_or(at)), iso_utc(at)});
        // Read again because the insert may have done nothing: the row of a racing call, with its
        // own start, is the one to return.
        account = read_account(*c, store_id);
    }
    tx.commit();
    return with_discount(std::move(account), at);
}

}  // namespace

// The merchant tables come first, before this function opens its connection. The script runs if
// one of the five objects is missing, so a new object must also be named in this list.
void ensure_platform_billing_tables() {
    if (!legacy_schema_changes_allowed()) return;
    merchant_account_repository::ensure_merchant_auth_tables();
    Connection c = get_connection();
    if (channel_common::schema_objects_present(
            *c, {"store_billing_accounts", "platform_billing_invoices", "platform_billing_payments",
                 "idx_platform_billing_invoices_store", "idx_platform_billing_payments_store"})) {
        return;
    }
    c->executescript(kSchema);
    c->commit();
}

Record ensure_store_billing_account(std::int64_t store_id, std::optional<TimePoint> now) {
    ensure_platform_billing_tables();
    const TimePoint at = now.value_or(now_utc());
    // A first use reads the store's registration from the merchant tables.
    return merchant_account_repository::with_merchant_auth_tables(
        [&] { return open_store_billing_account(store_id, at); });
}

// The ids are collected and the connection returned before the loop, since
// ensure_store_billing_account opens its own. Accounts are created in separate transactions: if a
// store is deleted meanwhile, its "Store not found." ends the loop, but accounts made before it
// remain.
std::map<std::int64_t, Record> ensure_all_store_billing_accounts(std::optional<TimePoint> now) {
    ensure_platform_billing_tables();
    const TimePoint at = now.value_or(now_utc());
    std::vector<std::int64_t> ids;
    {
        Connection c = get_connection();
        for (const Row& r : c->execute("SELECT id FROM stores ORDER BY id").fetchall()) {
            ids.push_back(r[0].as_int());
        }
    }
    std::map<std::int64_t, Record> out;
    for (std::int64_t id : ids) out[id] = ensure_store_billing_account(id, at);
    return out;
}

// Derives the discount without touching the database.
Record billing_discount(const Record& account, std::optional<TimePoint> now) {
    const TimePoint at = now.value_or(now_utc());
    const Record bps_value = account.value("discount_bps", Record(0));
    // A value that is not a number counts as 0, and a stored 12000 is treated as 10000.
    const std::int64_t bps = std::clamp<std::int64_t>(
        bps_value.is_number() ? bps_value.get<std::int64_t>() : 0, 0, 10'000);
    const std::optional<TimePoint> start = time_of(account.value("discount_starts_at", Record()));
    const std::optional<TimePoint> end = time_of(account.value("discount_ends_at", Record()));
    // The window includes its start and excludes its end, so at the exact end the discount is
    // over. Without an end it stays active; without a valid start it is neither active nor
    // scheduled.
    const bool active = bps > 0 && start && at >= *start && (!end || at < *end);
    const bool scheduled = bps > 0 && start && at < *start;
    // The percentage is built from integers, so no rounding enters: 1250 gives "12.50" and 5 gives
    // "0.05".
    return Record{{"percentage", fmt::format("{}.{:02}", bps / 100, bps % 100)},
                  {"basis_points", bps},
                  {"starts_at", iso_or_null(account.value("discount_starts_at", Record()))},
                  {"ends_at", iso_or_null(account.value("discount_ends_at", Record()))},
                  {"active", active},
                  {"scheduled", scheduled},
                  {"note", account.value("discount_note", Record())}};
}

Record set_store_billing_discount(std::int64_t store_id, const Json& percentage,
                                  const Json& duration_days, const std::optional<std::string>& note,
                                  std::optional<TimePoint> now) {
    const TimePoint at = now.value_or(now_utc());
    // The UPDATE below needs an existing row, or it would match nothing. As this runs before the
    // input checks, a refused discount can still leave a new account behind.
    ensure_store_billing_account(store_id, at);
    const double percent =
        blank(percentage) ? 0.0 : number_of(percentage, "Discount percentage must be a number.");
    if (percent < 0 || percent > 100) {
        throw InvalidValue("Discount percentage must be between 0 and 100.");
    }
    // Rounds to whole basis points after the range check: 12.5 becomes 1250, while 0.004 becomes 0
    // and is handled as no discount.
    const auto bps = static_cast<std::int64_t>(std::nearbyint(percent * 100));
    // Both stay null for a zero discount, which clears the old window; the duration is then not
    // examined.
    Value starts;
    Value ends;
    if (bps > 0) {
        const double days =
            duration_days.is_null()
                ? 0.0
                : std::trunc(number_of(duration_days, "Discount duration must be a number."));
        // Tested after truncation: 1.9 counts as 1 day, while 0.5 and a null duration become 0 and
        // are refused. The upper bound also keeps the cast to int in range.
        if (days < 1 || days > 3650) {
            throw InvalidValue("Discount duration must be between 1 and 3650 days.");
        }
        starts = iso_utc(at);
        ends = iso_utc(at + std::chrono::days(static_cast<int>(days)));
    }
    // A blank note is stored as null. The note is written even when the discount is removed.
    const std::string cleaned_note = text::trim(note.value_or(""));
    Connection c = get_connection();
    c->execute(
        "UPDATE store_billing_accounts SET discount_bps = ?, discount_starts_at = ?,"
        " discount_ends_at = ?, discount_note = ?, updated_at = ? WHERE store_id = ?",
        {bps, starts, ends, cleaned_note.empty() ? Value() : Value(cleaned_note), iso_utc(at),
         store_id});
    c->commit();
    return with_discount(read_account(*c, store_id), at);
}

// The limit is clamped, not refused: 0 gives 1 row and 1000 gives 500. The id orders invoices
// issued at the same time.
Record list_platform_billing_invoices(std::int64_t store_id, std::int64_t limit) {
    ensure_platform_billing_tables();
    Connection c = get_connection();
    return c
        ->execute(
            "SELECT id, invoice_number, period_start, period_end, currency, amount_minor, status,"
            " issued_at, due_at FROM platform_billing_invoices WHERE store_id = ?"
            " ORDER BY issued_at DESC, id DESC LIMIT ?",
            {store_id, std::clamp<std::int64_t>(limit, 1, 500)})
        .to_records();
}

// The left join keeps payments without an invoice, whose invoice_number is null. A payment with no
// paid_at is placed by its created_at.
Record list_platform_billing_payments(std::int64_t store_id, std::int64_t limit) {
    ensure_platform_billing_tables();
    Connection c = get_connection();
    return c
        ->execute(
            "SELECT p.id, p.invoice_id, i.invoice_number, p.amount_minor, p.currency, p.status,"
            " p.payment_method, p.provider_reference, p.paid_at, p.created_at"
            " FROM platform_billing_payments p"
            " LEFT JOIN platform_billing_invoices i ON i.id = p.invoice_id"
            " WHERE p.store_id = ? ORDER BY COALESCE(p.paid_at, p.created_at) DESC, p.id DESC"
            " LIMIT ?",
            {store_id, std::clamp<std::int64_t>(limit, 1, 500)})
        .to_records();
}

}  // namespace quilvane::database::platform_billing_repository
