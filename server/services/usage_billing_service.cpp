/*
 * Turns recorded AI usage into money, for a merchant looking at one store and for the platform
 * owner looking at all of them. Costs arrive as whole nano-dollars from the usage repository,
 * decorate() converts them with the current exchange rates, and the discount from the billing
 * account is then taken off. Each public operation checks its caller before reading or changing
 * data: merchants through store authorization, the owner through a list of addresses in the
 * environment. Sums are exact decimals and become rounded text only on output, but the two
 * audiences round at different steps, so their amounts due need not match.
 */
#include "server/services/usage_billing_service.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "app/billing/fx_rates.hpp"
#include "app/common/decimal.hpp"
#include "app/common/text.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/platform_billing_repository.hpp"
#include "server/security/security_events.hpp"

namespace quilvane::services {
namespace {

namespace fx = billing::fx_rates;
namespace usage_repo = database::ai_usage_repository;
namespace billing_repo = database::platform_billing_repository;

constexpr int kMerchantPlaces = 2;
constexpr int kUsageListPlaces = 6;
constexpr int kUsdCostPlaces = 6;
constexpr std::int64_t kListLimit = 100;

// decorate() turns these into integers where they are present; a missing key stays missing and is
// not filled with 0.
constexpr const char* kIntegerTotals[] = {
    "request_count",    "prompt_tokens",     "completion_tokens",       "total_tokens",
    "cache_hit_tokens", "cache_miss_tokens", "provider_cost_usd_nanos", "billable_cost_usd_nanos"};

// Compared after the payment's status has been put in upper case, so new entries must be written
// in upper case too.
constexpr std::string_view kPaidStatuses[] = {"PAID", "SUCCESS", "COMPLETED", "SUCCEEDED"};

// Every amount leaves the service rounded half-up to its fixed places.
std::string fixed(const Decimal& value, int places) { return value.quantize(-places).to_string(); }

// A whole number as the repositories hand it out (integer, float or text); 0 otherwise.
std::int64_t whole(const Record& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float loses its fraction, so 12.9 becomes 12.
        return std::isfinite(d) ? static_cast<std::int64_t>(d) : 0;
    }
    if (value.is_string()) {
        const std::string s = text::trim(value.get<std::string>());
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole text must be a number: "12.9", "+5", empty text and values beyond 64 bits all
        // give 0.
        if (ec == std::errc() && end == s.data() + s.size()) return out;
    }
    return 0;
}

// The exact value units * 10^exponent. It goes through text because mpz_class cannot be built from
// a long long, which is what int64_t is on some platforms.
Decimal scaled(std::int64_t units, std::int64_t exponent) {
    return Decimal(mpz_class(std::to_string(units)), exponent);
}

// 1500000 nanos are 0.0015 dollars.
Decimal nanos_to_usd(const Record& nanos) { return scaled(whole(nanos), -9); }
Decimal minor_to_amount(std::int64_t minor) { return scaled(minor, -2); }

// 1250 basis points are 0.125, that is 12.5 percent.
Decimal basis_points_fraction(std::int64_t bps) { return scaled(bps, -4); }

// The discount's basis points when it is active now, else 0.
std::int64_t active_basis_points(const Record& discount) {
    // A discount that is not an object or lacks the flag counts as inactive. The dates are not
    // looked at here; the flag alone decides.
    if (!discount.is_object() || !discount.value("active", false)) return 0;
    return whole(discount.value("basis_points", Record(0)));
}

// Supplies only the default; whether the code is a known currency is not checked here.
std::string currency_or_usd(const Record& value) {
    if (!value.is_string()) return "USD";
    std::string code = text::trim(value.get<std::string>());
    return code.empty() ? std::string("USD") : code;
}

// The usage totals with a display currency: costs in US dollars, the rate as
// the snapshot holds it, and the billable cost in that currency.
struct CostView {
    // Carries the rate as text; the decimal beside it lets callers convert further amounts, and is
    // empty when the currency has no rate.
    Record record;
    std::optional<Decimal> rate;
};

// Takes the totals by value, adds the money fields and keeps all other keys. `places` affects only
// the display amount; dollar costs keep six places.
CostView decorate(Record totals, const std::optional<std::string>& currency, int places) {
    const std::string code = fx::validate_currency(currency);
    // One snapshot is held for the whole call, so rate and update time belong together even if the
    // rates are refreshed meanwhile.
    const std::shared_ptr<const fx::FxRateSnapshot> snapshot = fx::current_rates();
    std::optional<Decimal> rate;
    // An unknown rate leaves the display amount null, not zero, so that it cannot be read as
    // nothing owed.
    if (auto it = snapshot->rates.find(code); it != snapshot->rates.end()) rate = it->second;

    for (const char* key : kIntegerTotals) {
        if (totals.contains(key)) totals[key] = whole(totals[key]);
    }
    const Decimal provider = nanos_to_usd(totals.value("provider_cost_usd_nanos", Record(0)));
    const Decimal billable = nanos_to_usd(totals.value("billable_cost_usd_nanos", Record(0)));
    totals["provider_cost_usd"] = fixed(provider, kUsdCostPlaces);
    totals["billable_cost_usd"] = fixed(billable, kUsdCostPlaces);
    totals["display_currency"] = code;
    totals["exchange_rate_per_usd"] = rate ? Record(rate->to_string()) : Record();
    // Multiplies the unrounded cost. 1234567890 nanos at a rate of 4 give 4.93827156, shown as
    // "4.94" with two places, next to a dollar cost of "1.234568".
    totals["billable_display_amount"] = rate ? Record(fixed(billable * *rate, places)) : Record();
    totals["fx_rate_available"] = rate.has_value();
    totals["fx_last_update_unix"] =
        snapshot->time_last_update_unix ? Record(*snapshot->time_last_update_unix) : Record();
    totals["fx_source"] = fx::SOURCE_NAME;
    totals["fx_source_url"] = fx::SOURCE_URL;
    return {std::move(totals), rate};
}

// Invoice or payment rows with `amount` (2 places) in place of `amount_minor`.
Record with_amounts(const Record& rows) {
    // Works on a copy and keeps the order of rows; 1999 minor units become "19.99".
    Record out = Record::array();
    for (const Record& row : rows) {
        Record item = Record::object();
        for (const auto& [key, value] : row.items()) {
            if (key == "amount_minor") {
                item["amount"] = fixed(minor_to_amount(whole(value)), 2);
            } else {
                item[key] = value;
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

std::string billing_start(const Record& account) {
    // An account whose start is not text gives an empty string, while a missing key throws.
    const Record& start = account.at("billing_started_at");
    return start.is_string() ? start.get<std::string>() : std::string();
}

// The owner's view of one store over its billing period. With a summary row
// (the billing overview) the row's keys come first and the period's sums
// replace its all-time ones; without one only the period's keys are given.
Record owner_snapshot(std::int64_t store_id, const Record& account,
                      const std::optional<Record>& summary_row) {
    // With a summary row the currency comes from that row, so it is not looked up again for each
    // store of the overview.
    const std::string currency = summary_row
                                     ? currency_or_usd(summary_row->value("display_currency", ""))
                                     : usage_repo::get_display_currency(store_id);
    Record totals = summary_row ? *summary_row : Record::object();
    const Record period = usage_repo::usage_summary(store_id, billing_start(account));
    for (const auto& [key, value] : period.items()) totals[key] = value;
    CostView view = decorate(std::move(totals), currency, kMerchantPlaces);

    // The owner's path starts from the six-place US-dollar text, so its amount
    // due may differ from the merchant's by a hundredth.
    const Decimal before = *Decimal::parse(view.record["billable_cost_usd"].get<std::string>());
    const Record discount = account.value("discount", Record::object());
    // A cost of 10.123457 with 1250 basis points gives 1.265432125 off and 8.858024875 after. Both
    // stay unrounded until output.
    const Decimal off = before * basis_points_fraction(active_basis_points(discount));
    const Decimal after = before - off;

    Record& out = view.record;
    out["discount"] = discount;
    // Each amount is rounded on its own: the example above shows 10.12, 1.27 and 8.86, although
    // 10.12 - 1.27 is 8.85.
    out["accrued_before_discount_usd"] = fixed(before, 2);
    out["accrued_discount_usd"] = fixed(off, 2);
    out["accrued_after_discount_usd"] = fixed(after, 2);
    // Converts the unrounded amount. At a rate of 4 the example gives 35.43, where the rounded
    // 8.86 would have given 35.44.
    out["amount_due_display"] = view.rate ? Record(fixed(after * *view.rate, 2)) : Record();
    // These rows keep `amount_minor`, unlike the merchant's, because platform_billing adds them up
    // from that field.
    out["invoices"] = billing_repo::list_platform_billing_invoices(store_id, kListLimit);
    out["payments"] = billing_repo::list_platform_billing_payments(store_id, kListLimit);
    // The explicit move is needed, since returning a member of a local object would otherwise copy
    // it.
    return std::move(view.record);
}

// The double's exact binary value as a decimal (no shortest-text rounding).
Decimal exact_decimal(double value) {
    // The value must be finite. frexp gives a fraction below 1 in magnitude, and scaling it by
    // 2^53 makes it a whole number, because a double has 53 significant bits.
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    mpz_class mantissa;
    mpz_set_d(mantissa.get_mpz_t(), std::ldexp(fraction, 53));
    exponent -= 53;
    if (exponent >= 0) {
        mpz_mul_2exp(mantissa.get_mpz_t(), mantissa.get_mpz_t(),
                     static_cast<mp_bitcnt_t>(exponent));
        return Decimal(std::move(mantissa), 0);
    }
    // m / 2^k = m * 5^k / 10^k
    mpz_class five;
    // For 0.125 the mantissa is 2^52 and the exponent -55, so the result is 2^52 * 5^55 with
    // decimal exponent -55, which is exactly 0.125.
    mpz_ui_pow_ui(five.get_mpz_t(), 5, static_cast<unsigned long>(-exponent));
    return Decimal(mantissa * five, exponent);
}

// Two decimals with an exact tie going to the even digit.
std::string two_places_half_even(double value) {
    // Works on the exact binary value, so only true ties count as ties: 2.675 is stored slightly
    // below the tie and gives "2.67".
    const Decimal exact = exact_decimal(value);
    if (exact.exponent() >= -2) return exact.quantize(-2).to_string();
    mpz_class divisor;
    // Ten to the number of digits beyond the second place, so the quotient counts hundredths and
    // the remainder is what gets cut off.
    mpz_ui_pow_ui(divisor.get_mpz_t(), 10, static_cast<unsigned long>(-2 - exact.exponent()));
    // Rounding is done on the magnitude and the sign put back afterwards, so -0.125 mirrors 0.125.
    const mpz_class magnitude = abs(exact.coefficient());
    mpz_class quotient, remainder;
    mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), magnitude.get_mpz_t(),
                divisor.get_mpz_t());
    // Doubling the remainder compares it with one half without fractions. 0.125 is a tie on the
    // even 12 and stays "0.12"; 0.375 is a tie on the odd 37 and becomes "0.38".
    const int half = cmp(mpz_class(remainder * 2), divisor);
    if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
    if (exact.sign() < 0) quotient = -quotient;
    return Decimal(std::move(quotient), -2).to_string();
}

// The percentage asked for as the event reports it: "12.50%"; absent or blank is 0.
// Only called after the repository accepted the value, so it reads as a number.
std::string percentage_outcome(const Json& percentage) {
    // Stays 0 for null and for any JSON type other than number or text.
    double value = 0;
    if (percentage.is_number()) {
        value = percentage.get<double>();
    } else if (percentage.is_string()) {
        const std::string s = text::trim(percentage.get<std::string>());
        if (!s.empty()) value = std::strtod(s.c_str(), nullptr);
    }
    // exact_decimal cannot take infinities or NaN, so they are replaced before the call.
    if (!std::isfinite(value)) value = 0;
    return two_places_half_even(value) + "%";
}

}  // namespace

// Reads the environment anew at each call and caches nothing. Without the variable the list is
// empty, and then nobody is a platform owner.
std::vector<std::string> platform_owner_emails() {
    std::vector<std::string> out;
    const char* raw = std::getenv(PLATFORM_OWNER_EMAILS);
    if (raw == nullptr) return out;
    std::string_view rest(raw);
    while (true) {
        // Without a further comma this is npos, and substr then takes the whole rest. Blank
        // entries, as from a trailing comma, are dropped.
        const std::size_t comma = rest.find(',');
        const std::string address = text::lower(text::trim(rest.substr(0, comma)));
        if (!address.empty()) out.push_back(address);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Trims and lowers the address just as the list is prepared, so case and surrounding blanks do not
// matter. A missing, non-text or blank address is never an owner.
bool is_platform_owner(const Record& merchant) {
    if (!merchant.is_object()) return false;
    const auto it = merchant.find("email");
    if (it == merchant.end() || !it->is_string()) return false;
    const std::string email = text::lower(text::trim(it->get<std::string>()));
    if (email.empty()) return false;
    for (const std::string& owner : platform_owner_emails()) {
        if (owner == email) return true;
    }
    return false;
}

UsageBillingService::UsageBillingService(std::shared_ptr<const auth::MerchantAuthService> auth)
    : auth_(std::move(auth)) {
    // Tests the member, because the parameter has been moved from by now.
    if (!auth_) throw Error("Usage billing needs the merchant authentication service.");
}

// Decides by the address in the validated session, never by anything the caller passes in. The
// identity is returned so that a change can be logged with the owner's id.
Record UsageBillingService::require_platform_owner(std::string_view session_token) const {
    Record identity = auth_->validate_session(session_token);
    if (!is_platform_owner(identity)) {
        throw PlatformOwnerRequired(std::string(PLATFORM_OWNER_REQUIRED_MESSAGE));
    }
    return identity;
}

Record UsageBillingService::merchant_usage(std::string_view session_token, std::int64_t store_id,
                                           const std::optional<std::string>& currency) const {
    auth_->authorize_store(session_token, store_id);
    // A blank currency counts as not given, and the store's saved one is used. Either way the code
    // is validated.
    const bool asked = currency && !text::trim(*currency).empty();
    const std::string code =
        fx::validate_currency(asked ? *currency : usage_repo::get_display_currency(store_id));
    // Fetched before the usage, whose period begins at the account's billing start.
    const Record account = billing_repo::ensure_store_billing_account(store_id);
    const CostView view = decorate(usage_repo::usage_summary(store_id, billing_start(account)),
                                   code, kMerchantPlaces);

    // Null when there is no rate; the discount and the amount due then stay null as well.
    Record before = view.record["billable_display_amount"];
    Record off;
    Record due;
    if (view.rate) {
        // The discount applies to the two-place amount; off and due are each
        // rounded on their own, so they may miss the amount by a hundredth.
        const Decimal amount = *Decimal::parse(before.get<std::string>());
        // An amount of 0.01 at 5000 basis points gives 0.005 for both parts, and each rounds up to
        // "0.01".
        const Decimal exact_off =
            amount * basis_points_fraction(active_basis_points(account.at("discount")));
        off = fixed(exact_off, 2);
        due = fixed(amount - exact_off, 2);
    }
    // `billable_display_amount` is the amount after the discount here, whereas the field of that
    // name made by decorate() is the one before it.
    return Record{
        {"store_id", store_id},
        {"request_count", view.record["request_count"]},
        {"display_currency", code},
        {"usage_display_amount", before},
        {"before_discount_display_amount", before},
        {"discount_amount_display", off},
        {"billable_display_amount", due},
        {"amount_due_display", due},
        {"fx_rate_available", view.rate.has_value()},
        {"discount", account.at("discount")},
        {"billing_period",
         Record{{"starts_at", account.at("billing_started_at")}, {"ends_at", nullptr}}},
        {"invoices",
         with_amounts(billing_repo::list_platform_billing_invoices(store_id, kListLimit))},
        {"payments",
         with_amounts(billing_repo::list_platform_billing_payments(store_id, kListLimit))},
        {"currencies", fx::currency_catalog()},
    };
}

Record UsageBillingService::set_merchant_currency(std::string_view session_token,
                                                  std::int64_t store_id,
                                                  std::string_view currency) const {
    auth_->authorize_store(session_token, store_id);
    const std::string code = fx::validate_currency(std::string(currency));
    // Saved only after validation, so an unknown code leaves the earlier choice in place.
    usage_repo::set_display_currency(store_id, code);
    // Passes the new code on, so the answer is already in the chosen currency. The store is
    // authorized a second time on the way.
    return merchant_usage(session_token, store_id, code);
}

Record UsageBillingService::set_store_discount(std::string_view session_token,
                                               std::int64_t store_id,
                                               const StoreDiscountChange& change) const {
    const Record owner = require_platform_owner(session_token);
    const Record account = billing_repo::set_store_billing_discount(
        store_id, change.percentage, change.duration_days, change.note);
    // Emitted only once the repository has accepted the change; a refused one throws before this
    // and leaves no such event.
    security::emit_security_event("platform_store_discount_changed",
                                  Record{{"merchant_id", owner.at("id")},
                                         {"store_id", store_id},
                                         {"outcome", percentage_outcome(change.percentage)},
                                         {"action_request_id", change.request_id.value_or("")}});
    return owner_snapshot(store_id, account, std::nullopt);
}

Record UsageBillingService::platform_billing(std::string_view session_token) const {
    require_platform_owner(session_token);
    // The accounts drive the loop below, so a store without a usage summary is still listed. The
    // map also puts the stores in ascending id order.
    const std::map<std::int64_t, Record> accounts =
        billing_repo::ensure_all_store_billing_accounts();
    std::map<std::int64_t, Record> summaries;
    for (Record& row : usage_repo::list_store_usage_summaries()) {
        // Read before the row is moved into the map on the next line.
        const std::int64_t id = whole(row.at("store_id"));
        summaries.emplace(id, std::move(row));
    }

    Decimal before_total, discount_total, after_total;
    struct Ledger {
        Decimal invoiced, paid;
    };
    // Amounts are grouped by currency and never converted into one another. The map's order sorts
    // the rows by currency code.
    std::map<std::string, Ledger> ledger;
    Record stores = Record::array();
    for (const auto& [store_id, account] : accounts) {
        const auto row = summaries.find(store_id);
        Record snapshot = owner_snapshot(
            store_id, account, row == summaries.end() ? std::nullopt : std::optional(row->second));
        const auto add_text = [&](Decimal& total, const char* key) {
            // Adds the rounded text shown for each store, so the totals equal the sum of the
            // visible figures. owner_snapshot always sets these keys to decimal text, which is why
            // the parse result is used unchecked.
            total = total + *Decimal::parse(snapshot[key].get<std::string>());
        };
        add_text(before_total, "accrued_before_discount_usd");
        add_text(discount_total, "accrued_discount_usd");
        add_text(after_total, "accrued_after_discount_usd");
        for (const Record& invoice : snapshot["invoices"]) {
            Ledger& entry = ledger[currency_or_usd(invoice.value("currency", Record()))];
            entry.invoiced = entry.invoiced + minor_to_amount(whole(invoice.at("amount_minor")));
        }
        for (const Record& payment : snapshot["payments"]) {
            const Record status = payment.value("status", Record());
            const std::string upper =
                status.is_string() ? text::upper(status.get<std::string>()) : std::string();
            bool paid = false;
            for (std::string_view s : kPaidStatuses) paid = paid || upper == s;
            // Skipped before the ledger is touched, so a payment that is not settled cannot create
            // a currency row of its own.
            if (!paid) continue;
            Ledger& entry = ledger[currency_or_usd(payment.value("currency", Record()))];
            entry.paid = entry.paid + minor_to_amount(whole(payment.at("amount_minor")));
        }
        // Must stay last in the loop, as the snapshot is empty after the move.
        stores.push_back(std::move(snapshot));
    }

    Record ledger_rows = Record::array();
    for (const auto& [currency, entry] : ledger) {
        Decimal outstanding = entry.invoiced - entry.paid;
        // Payments beyond the invoices show as nothing outstanding: 50.00 invoiced and 60.00 paid
        // give "0.00", not "-10.00".
        if (outstanding.sign() < 0) outstanding = Decimal();
        ledger_rows.push_back(Record{{"currency", currency},
                                     {"invoiced", fixed(entry.invoiced, 2)},
                                     {"paid", fixed(entry.paid, 2)},
                                     {"outstanding", fixed(outstanding, 2)}});
    }
    Record summary{{"store_count", static_cast<std::int64_t>(accounts.size())},
                   {"accrued_before_discount_usd", fixed(before_total, 2)},
                   {"discounts_usd", fixed(discount_total, 2)},
                   {"accrued_after_discount_usd", fixed(after_total, 2)},
                   {"ledger_by_currency", std::move(ledger_rows)}};
    return Record{{"summary", std::move(summary)}, {"stores", std::move(stores)}};
}

Record UsageBillingService::platform_usage(std::string_view session_token) const {
    require_platform_owner(session_token);
    Record stores = Record::array();
    for (Record& row : usage_repo::list_store_usage_summaries()) {
        // Taken out before the call, because the row is moved in that call and could not be read
        // reliably among its arguments.
        const std::string currency = currency_or_usd(row.value("display_currency", Record()));
        stores.push_back(decorate(std::move(row), currency, kUsageListPlaces).record);
    }
    return Record{{"stores", std::move(stores)}, {"currencies", fx::currency_catalog()}};
}

}  // namespace quilvane::services
