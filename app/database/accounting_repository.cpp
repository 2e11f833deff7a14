/*
 * Keeps an order's payment record, its returns and its issued invoice in agreement. Payment edits,
 * courier settlement and returns all read the orders row with the row lock clause before they
 * judge any balance. They then write order_financials, read it back on the same connection and
 * copy the result into the invoice snapshot. Caller input is validated before a connection is
 * opened, and amounts are compared through cents(). Edits and returns commit their own
 * transaction, while settlement leaves the commit to its caller.
 */
#include "app/database/accounting_repository.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "app/common/money.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/common/typed_number.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::accounting_repository {
namespace {

// Each statement carries IF NOT EXISTS, so the script can run again over a partly built schema.
// Code below leans on its keys: order_id as primary key of order_financials is what the ON
// CONFLICT upserts match, UNIQUE order_id in invoices means the invoice sync finds at most one
// row, and UNIQUE (store_id, request_id) keeps a return from being stored twice. A table or index
// added here must also be named in ensure_accounting_tables, or databases that already hold the
// rest will skip the script.
constexpr std::string_view kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS store_profiles (
        store_id INTEGER PRIMARY KEY REFERENCES stores(id) ON DELETE CASCADE,
        invoice_name TEXT,
        phone TEXT,
        email TEXT,
        address TEXT,
        tax_number TEXT,
        invoice_prefix TEXT NOT NULL DEFAULT 'INV',
        logo_storage_key TEXT,
        logo_content_type TEXT,
        logo_byte_size INTEGER,
        logo_original_name TEXT,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS order_financials (
        order_id INTEGER PRIMARY KEY REFERENCES orders(id) ON DELETE CASCADE,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        payment_status TEXT NOT NULL DEFAULT 'UNPAID',
        discount_amount REAL NOT NULL DEFAULT 0,
        shipping_income REAL NOT NULL DEFAULT 0,
        shipping_cost REAL NOT NULL DEFAULT 0,
        other_cost REAL NOT NULL DEFAULT 0,
        tax_amount REAL NOT NULL DEFAULT 0,
        paid_amount REAL NOT NULL DEFAULT 0,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE IF NOT EXISTS order_returns (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        reason TEXT,
        refund_amount REAL NOT NULL,
        restock INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, request_id)
    );
    CREATE TABLE IF NOT EXISTS order_return_items (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        return_id INTEGER NOT NULL REFERENCES order_returns(id) ON DELETE CASCADE,
        order_item_id INTEGER NOT NULL REFERENCES order_items(id),
        quantity INTEGER NOT NULL,
        unit_refund REAL NOT NULL,
        line_refund REAL NOT NULL
    );
    CREATE TABLE IF NOT EXISTS business_expenses (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        request_id TEXT NOT NULL,
        category TEXT NOT NULL,
        description TEXT,
        amount REAL NOT NULL,
        occurred_on TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, request_id)
    );
    CREATE TABLE IF NOT EXISTS invoices (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        order_id INTEGER NOT NULL UNIQUE REFERENCES orders(id) ON DELETE CASCADE,
        invoice_number TEXT NOT NULL,
        snapshot_json TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, invoice_number)
    );
    CREATE TABLE IF NOT EXISTS order_cost_corrections (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
        order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
        actor_merchant_id INTEGER NOT NULL REFERENCES merchants(id),
        request_id TEXT NOT NULL,
        payload_hash TEXT NOT NULL,
        reason TEXT NOT NULL,
        changes_json TEXT NOT NULL,
        changed INTEGER NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (store_id, request_id)
    );
    CREATE INDEX IF NOT EXISTS idx_order_financials_store
        ON order_financials(store_id, payment_status);
    CREATE INDEX IF NOT EXISTS idx_order_returns_order
        ON order_returns(store_id, order_id, created_at);
    CREATE INDEX IF NOT EXISTS idx_business_expenses_store_date
        ON business_expenses(store_id, occurred_on, id);
    CREATE INDEX IF NOT EXISTS idx_invoices_store ON invoices(store_id, created_at, id);
    CREATE INDEX IF NOT EXISTS idx_order_cost_corrections_order
        ON order_cost_corrections(store_id, order_id, created_at, id);
)sql";

// This order is shared by position with the SELECT in read_financials, the input list in
// update_order_financials and the indexes in payable_amount. Moving a name here without moving the
// others would put amounts under the wrong label.
constexpr std::array<std::string_view, 6> kAmountColumns = {"discount_amount", "shipping_income",
                                                            "shipping_cost",   "other_cost",
                                                            "tax_amount",      "paid_amount"};

// Exact, case-sensitive match, so callers pass text that is already trimmed and in upper case.
bool is_payment_status(std::string_view s) {
    return std::find(PAYMENT_STATUSES.begin(), PAYMENT_STATUSES.end(), s) != PAYMENT_STATUSES.end();
}

// These two statuses come from recorded returns. The payment edit can neither enter nor leave
// them, and settlement treats them on a separate path.
bool is_refund_status(std::string_view s) { return s == "PARTIALLY_REFUNDED" || s == "REFUNDED"; }

// A finite double from a JSON number or its decimal text; never a boolean.
std::optional<double> parse_amount(const Record& value) {
    double result = 0;
    if (value.is_boolean()) return std::nullopt;
    if (value.is_number()) {
        result = value.get<double>();
    } else if (value.is_string()) {
        // Typed digits of any script and either decimal mark count, as in every form.
        std::optional<double> typed =
            typed_number::read_decimal(value.get<std::string>(), {.exponent = true});
        if (!typed) return std::nullopt;
        result = *typed;
    } else {
        return std::nullopt;
    }
    // Stops NaN and infinities from either branch before they reach rounding and the comparisons
    // in cents, where they would have no usable value.
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

// A whole number of a return entry: an integer, a float without fraction, or its text.
std::optional<std::int64_t> parse_whole(const Record& value) {
    if (value.is_number_integer()) {
        // JSON integers above INT64_MAX are held as unsigned, and reading one as a signed number
        // would turn it negative, so it is refused first.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 is accepted and 3.5 is not. The 9e15 bound stays under 2^53, where a double still
        // holds every whole number exactly, and keeps the cast below within range.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9e15) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        const std::string s = text::trim(value.get<std::string>());
        std::int64_t parsed = 0;
        // from_chars stops at the first character it cannot use, so the end check makes the whole
        // text count: "12" passes, while "12.0", "1 2" and "+3" do not. A number too large for 64
        // bits sets ec. "-3" does parse, and create_return then refuses it as a quantity below 1.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return parsed;
    }
    return std::nullopt;
}

// Turns a column name into the words of an error message: discount_amount becomes "discount
// amount", which money() then continues with "must be a valid amount."
std::string label_of(std::string_view column) {
    std::string label(column);
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

Record financials_record(std::string_view status, const std::array<double, 6>& amounts) {
    Record r{{"payment_status", status}};
    for (std::size_t i = 0; i < kAmountColumns.size(); ++i) {
        // Adding 0.0 turns a stored negative zero into plain zero, so the answer does not carry a
        // minus sign.
        r[std::string(kAmountColumns[i])] = amounts[i] + 0.0;
    }
    return r;
}

// The defaults are what an order without a row reports. The exists flag tells that case from a
// stored row of zeros, which settlement needs to choose between UPDATE and INSERT.
struct StoredFinancials {
    bool exists = false;
    std::string status = "UNPAID";
    std::array<double, 6> amounts{};
};

// The writers pass lock as true because they decide from these values and then overwrite them.
// Plain reads, including the read-back after a write, pass false.
StoredFinancials read_financials(DatabaseConnection& c, std::int64_t store_id,
                                 std::int64_t order_id, bool lock) {
    StoredFinancials f;
    std::optional<Row> row =
        c.execute(
             "SELECT payment_status, discount_amount, shipping_income, shipping_cost,"
             " other_cost, tax_amount, paid_amount FROM order_financials"
             " WHERE order_id = ? AND store_id = ? " +
                 (lock ? row_lock_clause() : std::string()),
             {order_id, store_id})
            .fetchone();
    if (!row) return f;
    f.exists = true;
    // A NULL status reads as UNPAID, and case and outer spaces are evened out, because later
    // checks compare the status by exact text.
    f.status = text::upper(text::trim((*row)[0].optional_text().value_or("UNPAID")));
    for (std::size_t i = 0; i < f.amounts.size(); ++i) {
        // Column 0 is the status, so amount i sits in column i + 1. A NULL amount counts as 0.
        f.amounts[i] = (*row)[i + 1].optional_double().value_or(0.0);
    }
    return f;
}

// The order's product sales, locked for the transaction; InvalidValue when absent.
double locked_order_total(DatabaseConnection& c, std::int64_t store_id, std::int64_t order_id) {
    std::optional<Row> row =
        c.execute("SELECT total FROM orders WHERE id = ? AND store_id = ? " + row_lock_clause(),
                  {order_id, store_id})
            .fetchone();
    // The store is part of the WHERE clause, so an order of another store gives the same answer as
    // one that does not exist.
    if (!row) throw InvalidValue("Order not found.");
    return (*row)[0].as_double();
}

// What the order's returns have refunded so far, on the caller's connection.
double refunded_total(DatabaseConnection& c, std::int64_t store_id, std::int64_t order_id) {
    // COALESCE turns the NULL sum of an order without returns into 0. Since it runs on the
    // caller's connection, it also counts a return inserted earlier in the same transaction.
    const auto row = c.execute(
                          "SELECT COALESCE(SUM(refund_amount), 0) FROM order_returns"
                          " WHERE store_id = ? AND order_id = ?",
                          {store_id, order_id})
                         .fetchone();
    return (*row)[0].as_double();
}

// Product total minus discount, plus shipping income and tax. The shipping and other costs are the
// store's own expense and stay out. With a total of 100, discount 10, shipping income 5 and tax 8
// the customer owes 103. The result can be negative if the discount outweighs the rest, so callers
// must rule that out.
double payable_amount(double total, const std::array<double, 6>& a) {
    return round_money(total - a[0] + a[1] + a[4]) + 0.0;
}

// An issued invoice keeps its snapshot's members; only `financials` follows the order.
void sync_invoice_financials(DatabaseConnection& c, std::int64_t store_id, std::int64_t order_id,
                             const Record& financials) {
    // The snapshot is read, changed and written back as one text, so the row is selected with the
    // lock clause. Otherwise a writer in between could have its change overwritten.
    std::optional<Row> row =
        c.execute("SELECT id, snapshot_json FROM invoices WHERE store_id = ? AND order_id = ? " +
                      row_lock_clause(),
                  {store_id, order_id})
            .fetchone();
    // An order that has not been invoiced has nothing to update, which is a normal case.
    if (!row) return;
    Record snapshot = Record::parse((*row)[1].as_text());
    snapshot["financials"] = financials;
    c.execute("UPDATE invoices SET snapshot_json = ? WHERE id = ?",
              {snapshot.dump(), (*row)[0].as_int()});
}

}  // namespace

void ensure_accounting_tables() {
    // Cost corrections name merchants, and every table here names orders.
    merchant_account_repository::ensure_merchant_auth_tables();
    orders::ensure_order_tables();
    // With schema changes switched off nothing is created here, and the functions below rely on
    // the tables already being there.
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    // A quick check that spares the schema statements on later calls. Both the column and the
    // named objects must be present, so a half-finished schema goes on to the full path.
    const std::vector<std::string> variant_columns = table_columns(*c, "product_variants");
    if (std::find(variant_columns.begin(), variant_columns.end(), "cost_price") !=
            variant_columns.end() &&
        channel_common::schema_objects_present(
            *c, {"store_profiles", "order_financials", "order_returns", "order_return_items",
                 "business_expenses", "invoices", "order_cost_corrections",
                 "idx_order_financials_store", "idx_order_returns_order",
                 "idx_business_expenses_store_date", "idx_invoices_store",
                 "idx_order_cost_corrections_order"})) {
        return;
    }
    // The table script does not create or alter product_variants and order_items, so their cost
    // columns are added separately.
    add_missing_columns(*c, "product_variants", {{"cost_price", "REAL"}});
    add_missing_columns(*c, "order_items", {{"unit_cost", "REAL"}, {"line_cost", "REAL"}});
    c->executescript(kSchema);
    c->commit();
}

std::optional<std::string> clean_text(const std::optional<std::string>& value,
                                      std::size_t max_length, bool required) {
    std::string trimmed = text::trim(value.value_or(""));
    if (trimmed.empty()) {
        if (required) throw InvalidValue("A required value is missing.");
        return std::nullopt;
    }
    // The length is taken after trimming, so outer spaces do not count towards the limit.
    if (text::length(trimmed) > max_length) throw InvalidValue("A value is longer than allowed.");
    return trimmed;
}

std::optional<double> money(const Record& value, std::string_view label, bool allow_none) {
    // Only null and the exactly empty string mean no amount. A given 0 is a real amount and is
    // returned as 0. Without allow_none the function either throws or returns a value, which is
    // why callers can dereference the result directly.
    if (allow_none &&
        (value.is_null() || (value.is_string() && value.get<std::string>().empty()))) {
        return std::nullopt;
    }
    std::optional<double> amount = parse_amount(value);
    if (!amount) throw InvalidValue(std::string(label) + " must be a valid amount.");
    // Rounding comes before the sign check, so -0.004 becomes zero and is accepted, while -0.006
    // becomes -0.01 and is refused.
    const double rounded = round_money(*amount);
    if (rounded < 0) throw InvalidValue(std::string(label) + " cannot be negative.");
    return rounded + 0.0;  // folds -0.0 into 0.0
}

// Rounding to the nearest integer matters because 0.29 * 100.0 is 28.999999999999996 in a double,
// and plain truncation would give 28 rather than 29. It also makes 0.1 + 0.2 equal to 0.3, both
// being 30.
std::int64_t cents(double amount) { return std::llround(round_money(amount) * 100.0); }

Record get_order_financials(std::int64_t store_id, std::int64_t order_id,
                            DatabaseConnection* connection) {
    // A caller inside a transaction must pass its connection, since a separate one would not see
    // the uncommitted row. This path also skips the schema ensure, which the caller has to have
    // run. Neither path checks that the order exists: an unknown order reads as UNPAID with zeros.
    if (connection) {
        StoredFinancials f = read_financials(*connection, store_id, order_id, false);
        return financials_record(f.status, f.amounts);
    }
    ensure_accounting_tables();
    Connection c = get_connection();
    StoredFinancials f = read_financials(*c, store_id, order_id, false);
    return financials_record(f.status, f.amounts);
}

Record update_order_financials(std::int64_t store_id, std::int64_t order_id,
                               const FinancialsInput& input) {
    // An absent, null or blank status means UNPAID and does not keep the stored one. An edit that
    // carries a paid amount must therefore name its status.
    std::string status = "UNPAID";
    if (input.payment_status && !input.payment_status->is_null()) {
        if (!input.payment_status->is_string()) throw InvalidValue("Payment status is invalid.");
        std::string given = text::upper(text::trim(input.payment_status->get<std::string>()));
        if (!given.empty()) status = std::move(given);
    }
    if (!is_payment_status(status)) throw InvalidValue("Payment status is invalid.");
    const std::array<const std::optional<Record>*, 6> given = {
        &input.discount_amount, &input.shipping_income, &input.shipping_cost,
        &input.other_cost,      &input.tax_amount,      &input.paid_amount};
    std::array<double, 6> amounts{};
    for (std::size_t i = 0; i < given.size(); ++i) {
        // An absent amount keeps the 0 from the initialiser, so the edit replaces the whole set of
        // amounts and does not merge with the stored ones. A present null still reaches money()
        // and is refused there.
        if (*given[i]) amounts[i] = *money(**given[i], label_of(kAmountColumns[i]));
    }
    const double discount = amounts[0], paid = amounts[5];

    ensure_accounting_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    const double total = locked_order_total(*c, store_id, order_id);
    const StoredFinancials existing = read_financials(*c, store_id, order_id, true);
    const double payable = payable_amount(total, amounts);
    // With the discount held to the product total, and shipping income and tax never negative, the
    // payable amount cannot fall below zero for a non-negative total.
    if (cents(discount) > cents(total)) throw InvalidValue("Discount cannot exceed product sales.");
    if (cents(paid) > cents(payable)) {
        throw InvalidValue("Paid amount cannot exceed the order payable amount.");
    }
    // Together with the next check this lets a refund status pass only when it equals the stored
    // one. The amounts of a refunded order can still be edited by sending its current status
    // along.
    if (is_refund_status(status) && !is_refund_status(existing.status)) {
        throw InvalidValue(
            "Refund status is created by recording a return, not by editing payment details.");
    }
    if (is_refund_status(existing.status) && status != existing.status) {
        throw InvalidValue(
            "Record or review the return before changing a refunded payment status.");
    }
    if (status == "UNPAID" && cents(paid) != 0) {
        throw InvalidValue("An unpaid order must have an amount paid of zero.");
    }
    // Both bounds are strict. For a payable amount of 103.00 the paid amount may run from 0.01 to
    // 102.99; at 103.00 the status has to be PAID.
    if (status == "PARTIALLY_PAID" && !(cents(paid) > 0 && cents(paid) < cents(payable))) {
        throw InvalidValue(
            "A partially paid order needs an amount greater than zero and less than the amount "
            "due.");
    }
    // Both sides are whole hundredths, so "within 0.009" is equality in cents.
    if (status == "PAID" && cents(paid) != cents(payable)) {
        throw InvalidValue("A paid order needs an amount paid equal to the amount due.");
    }
    // The row may not exist yet, so this inserts or overwrites in one statement. The conflict
    // branch leaves store_id alone and sets updated_at itself, because the column default applies
    // only to inserts.
    c->execute(
        "INSERT INTO order_financials (order_id, store_id, payment_status, discount_amount,"
        " shipping_income, shipping_cost, other_cost, tax_amount, paid_amount)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (order_id) DO UPDATE SET"
        " payment_status = excluded.payment_status, discount_amount = excluded.discount_amount,"
        " shipping_income = excluded.shipping_income, shipping_cost = excluded.shipping_cost,"
        " other_cost = excluded.other_cost, tax_amount = excluded.tax_amount,"
        " paid_amount = excluded.paid_amount, updated_at = " +
            std::string(orders::database_now_sql(*c)),
        {order_id, store_id, status, amounts[0], amounts[1], amounts[2], amounts[3], amounts[4],
         amounts[5]});
    // Read back on the same connection so that the caller and the invoice receive the values as
    // stored, before anyone else can see them.
    Record result = get_order_financials(store_id, order_id, c.get());
    sync_invoice_financials(*c, store_id, order_id, result);
    // The payment row and the invoice snapshot take effect together here. A throw before this line
    // skips the commit.
    tx.commit();
    return result;
}

// Opens no transaction and commits nothing, so the result holds only once the caller commits. It
// does not run the schema ensure either.
Record settle_order_collection(DatabaseConnection& c, std::int64_t store_id,
                               std::int64_t order_id) {
    const double total = locked_order_total(c, store_id, order_id);
    const StoredFinancials existing = read_financials(c, store_id, order_id, true);
    const double payable = payable_amount(total, existing.amounts);
    if (is_refund_status(existing.status)) {
        // No return can be recorded once the order waits for collection, so without this
        // way out the order could never complete: it completes once what was paid and
        // what was refunded cover the payable amount, and its refund record stays as is.
        const double refunded = refunded_total(c, store_id, order_id);
        // With 80.00 payable, 50.00 paid and 30.00 refunded, 8000 meets 8000 and the order may
        // complete; with 20.00 refunded, 7000 falls short and it is refused. This branch writes
        // nothing, so the invoice needs no sync.
        if (cents(payable) < 0 || cents(existing.amounts[5] + refunded) < cents(payable)) {
            throw InvalidValue("Review the recorded return before completing courier collection.");
        }
        return get_order_financials(store_id, order_id, &c);
    }
    if (cents(payable) < 0) throw InvalidValue("The order payable amount cannot be negative.");
    // An existing row keeps its discount, shipping, cost and tax figures, which already went into
    // the payable amount. Only the status, the paid amount and the time change.
    if (existing.exists) {
        c.execute(
            "UPDATE order_financials SET payment_status = 'PAID', paid_amount = ?,"
            " updated_at = " +
                std::string(orders::database_now_sql(c)) + " WHERE order_id = ? AND store_id = ?",
            {payable, order_id, store_id});
    } else {
        // Without a row the adjustments are all zero, so the payable amount is just the rounded
        // product total.
        c.execute(
            "INSERT INTO order_financials (order_id, store_id, payment_status, discount_amount,"
            " shipping_income, shipping_cost, other_cost, tax_amount, paid_amount)"
            " VALUES (?, ?, 'PAID', 0, 0, 0, 0, 0, ?)",
            {order_id, store_id, payable});
    }
    Record result = get_order_financials(store_id, order_id, &c);
    sync_invoice_financials(c, store_id, order_id, result);
    return result;
}

Record create_return(std::int64_t store_id, std::int64_t order_id, const ReturnInput& input) {
    // The request id is mandatory because it is the only thing that tells a repeated submission
    // from a second, separate return.
    const std::string request_id = request_record::clean_request_id(
        input.request_id.value_or(""), {.max_length = 200,
                                        .required = "A required value is missing.",
                                        .too_long = "A value is longer than allowed."});
    const std::optional<std::string> reason = clean_text(input.reason, 500);
    if (!input.items.is_array() || input.items.empty()) {
        throw InvalidValue("At least one returned item is required.");
    }
    struct Entry {
        std::int64_t item_id;
        std::int64_t quantity;
    };
    std::vector<Entry> entries;
    // Each order line may appear once per request. The quantity check further down sees only
    // stored returns, so a line with 2 sold, listed twice with quantity 2, would pass both times
    // and return 4.
    std::set<std::int64_t> named;
    for (const Record& entry : input.items) {
        if (!entry.is_object()) throw InvalidValue("Returned quantities are invalid.");
        // A missing key yields a null Record, which parse_whole turns into none, so absent and
        // malformed values end in the same refusal.
        auto item_id = parse_whole(entry.value("order_item_id", Record()));
        auto quantity = parse_whole(entry.value("quantity", Record()));
        if (!item_id || !quantity || *quantity < 1 || !named.insert(*item_id).second) {
            throw InvalidValue("Returned quantities are invalid.");
        }
        entries.push_back({*item_id, *quantity});
    }

    ensure_accounting_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // A return is matched by its request id alone: a repeat replays whatever it carries.
    const request_record::Spec spec{
        .table = "order_returns",
        .key = {{"store_id", store_id}, {"request_id", request_id}},
        .stored = {"id", "refund_amount"},
        .lock_key = orders::request_lock_key("order_return", store_id, request_id),
        .written_by_change = true};
    // This comes before the order checks so that a repeat still gets its first answer when the
    // order's status has changed or its items are by now fully returned. Nothing is restocked or
    // refunded again.
    if (std::optional<Row> earlier = request_record::find(*c, spec)) {
        tx.commit();
        return Record{{"return_id", (*earlier)[0].as_int()},
                      {"refund_amount", (*earlier)[1].as_double()},
                      {"created", false}};
    }
    // The order row is selected with the lock clause before earlier returns are summed, so that
    // two returns of one order do not both count the same remaining quantity.
    std::optional<Row> order =
        c->execute(
             "SELECT status, total FROM orders WHERE id = ? AND store_id = ? " + row_lock_clause(),
             {order_id, store_id})
            .fetchone();
    if (!order) throw InvalidValue("Order not found.");
    const std::string status = text::upper(text::trim((*order)[0].as_text()));
    if (status != orders::ORDER_STATUS_SHIPPED && status != orders::ORDER_STATUS_COMPLETED) {
        throw InvalidValue("Returns are available after an order is shipped or completed.");
    }
    const double total = (*order)[1].as_double();

    struct Line {
        std::int64_t item_id, variant_id, quantity;
        double unit_price, line_refund;
    };
    std::vector<Line> lines;
    double value_of_items = 0;
    // Every line is checked and priced before the first insert, because the refund limit needs the
    // value of all lines together.
    for (const Entry& e : entries) {
        std::optional<Row> item = c->execute(
                                       "SELECT variant_id, quantity, unit_price FROM order_items"
                                       " WHERE id = ? AND order_id = ?",
                                       {e.item_id, order_id})
                                      .fetchone();
        if (!item) throw InvalidValue("Returned item does not belong to this order.");
        // Units of this line already taken back by earlier returns; the CAST keeps the sum an
        // integer for as_int. With 5 sold and 3 returned before, 2 more reach 5 and pass, while 3
        // more reach 6 and are refused.
        const std::int64_t returned =
            c->execute(
                 "SELECT CAST(COALESCE(SUM(ri.quantity), 0) AS INTEGER)"
                 " FROM order_return_items ri JOIN order_returns r ON r.id = ri.return_id"
                 " WHERE ri.order_item_id = ? AND r.store_id = ? AND r.order_id = ?",
                 {e.item_id, store_id, order_id})
                .fetchone()
                ->
                operator[](0)
                .as_int();
        if (returned + e.quantity > (*item)[1].as_int()) {
            throw InvalidValue("Returned quantity exceeds the quantity sold.");
        }
        const double unit_price = (*item)[2].as_double();
        // The price is the one recorded on the order line, not the current catalogue price. Each
        // line is rounded by itself: 3 units at 3.333 give 9.999, stored as 10.00.
        const double line_refund = round_money(unit_price * static_cast<double>(e.quantity)) + 0.0;
        value_of_items += line_refund;
        lines.push_back({e.item_id, (*item)[0].as_int(), e.quantity, unit_price, line_refund});
    }
    // The sum of rounded lines can itself carry binary noise (0.1 + 0.2).
    value_of_items = round_money(value_of_items) + 0.0;
    // Only a null or empty amount falls back to the value of the items. An explicit 0 stays 0 and
    // records a return without a refund.
    const double refund =
        money(input.refund_amount, "Refund amount", true).value_or(value_of_items);
    // The refund may be lower than the value of the items but not higher, so shipping or tax
    // cannot be refunded on top through this amount.
    if (cents(refund) > cents(value_of_items)) {
        throw InvalidValue("Refund amount cannot exceed the value of the returned items.");
    }

    // The header row goes first because the item rows refer to its id.
    const std::int64_t return_id = insert_and_return_id(
        *c,
        "INSERT INTO order_returns (store_id, order_id, request_id, reason, refund_amount, restock)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {store_id, order_id, request_id, reason, refund, input.restock});
    for (const Line& line : lines) {
        c->execute(
            "INSERT INTO order_return_items (return_id, order_item_id, quantity, unit_refund,"
            " line_refund) VALUES (?, ?, ?, ?, ?)",
            {return_id, line.item_id, line.quantity, line.unit_price, line.line_refund});
        // The stock is raised relative to its current value inside the statement, so sales made
        // since the order are kept. The restock choice covers the whole return, not single lines.
        if (input.restock) {
            c->execute("UPDATE product_variants SET stock = stock + ? WHERE id = ?",
                       {line.quantity, line.variant_id});
        }
    }
    // Summed after the insert, so the return being recorded is included.
    const double refunded = refunded_total(*c, store_id, order_id);
    // Compared in hundredths: the stored total is an unrounded sum of line totals.
    const std::string refund_status =
        cents(refunded) >= cents(total) ? "REFUNDED" : "PARTIALLY_REFUNDED";
    // Only the status and time change on an existing row. The paid amount stays as it was, and
    // settlement later adds the refunds to it. A new row takes zero amounts from the column
    // defaults.
    c->execute(
        "INSERT INTO order_financials (order_id, store_id, payment_status) VALUES (?, ?, ?)"
        " ON CONFLICT (order_id) DO UPDATE SET payment_status = excluded.payment_status,"
        " updated_at = " +
            std::string(orders::database_now_sql(*c)),
        {order_id, store_id, refund_status});
    sync_invoice_financials(*c, store_id, order_id,
                            get_order_financials(store_id, order_id, c.get()));
    tx.commit();
    return Record{{"return_id", return_id}, {"refund_amount", refund}, {"created", true}};
}

Record list_returns(std::int64_t store_id, std::optional<std::int64_t> order_id) {
    ensure_accounting_tables();
    Connection c = get_connection();
    Params params{store_id};
    std::string filter;
    if (order_id) {
        filter = " AND r.order_id = ?";
        // The value is bound as a parameter, and its place after store_id must match the order of
        // the question marks in the statement.
        params.emplace_back(*order_id);
    }
    Record returns = Record::array();
    // Returned units are summed in a subquery for each return, so the list keeps one row per
    // return, and a return without item rows shows 0. Ids grow with each insert, so descending id
    // puts the newest first.
    for (const Row& row :
         c->execute("SELECT r.id, r.store_id, r.order_id, r.request_id, r.reason, r.refund_amount,"
                    " r.restock, r.created_at,"
                    " CAST(COALESCE((SELECT SUM(i.quantity) FROM order_return_items i"
                    " WHERE i.return_id = r.id), 0) AS INTEGER) AS returned_units"
                    " FROM order_returns r WHERE r.store_id = ?" +
                        filter + " ORDER BY r.id DESC",
                    params)) {
        Record record = row.to_record();
        // The column is an INTEGER, so its value in the record is replaced by a real boolean.
        record["restock"] = row["restock"].as_bool();
        returns.push_back(std::move(record));
    }
    return returns;
}

double policy_shipping_charge(std::int64_t store_id, double subtotal, std::string_view currency) {
    const std::optional<Record> stored =
        merchant_sales_policy_repository::get_merchant_sales_policy(store_id);
    // A store without a policy, or with a policy that has no delivery part, ends up with an empty
    // object. The fee is then null and the charge is 0.
    const Record delivery = stored && stored->at("policy").contains("delivery")
                                ? stored->at("policy").at("delivery")
                                : Record::object();
    const Record fee = delivery.value("fee_amount", Record());
    if (fee.is_null()) return 0.0;
    const std::string order_currency = text::upper(text::trim(currency));
    std::string fee_currency = text::trim(checked::string_if(delivery, "fee_currency"));
    // A fee without a currency is taken to be in the order's own currency, so it still applies.
    if (fee_currency.empty()) fee_currency = order_currency;
    // Amounts are not converted: a fee in another currency is left out instead of being charged at
    // its face number.
    if (text::upper(fee_currency) != order_currency) return 0.0;
    const Record threshold = delivery.value("free_delivery_threshold", Record());
    // Reaching the threshold is enough. With a threshold of 50, a subtotal of 50.00 ships free and
    // 49.99 pays the fee. A threshold that is not a JSON number is ignored.
    if (threshold.is_number() && subtotal >= threshold.get<double>()) return 0.0;
    // money() is called without allow_none, so it returns an amount or throws, and an invalid or
    // negative fee raises InvalidValue instead of becoming a free delivery.
    return *money(fee, "Delivery fee");
}

}  // namespace quilvane::database::accounting_repository
