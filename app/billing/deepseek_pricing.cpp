/*
 * Turns the token counts of one model call into a provider cost and a billable amount, using
 * 128-bit integers and decimal texts instead of floating-point money. price_usage reads the counts
 * through usage_count, reconciles them with each other, takes the rates for the tier named by
 * pricing_tier and adds up the cost in thousandths of a nano-dollar. That sum is rounded to whole
 * nano-dollars, and the rounded figure is multiplied by the basis points from markup_bps.
 * parse_decimal and scale serve both the price texts and the markup setting. A cost that does not
 * fit in 64 bits ends in InvalidValue.
 */
#include "app/billing/deepseek_pricing.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "app/common/canonical_json.hpp"
#include "app/common/env.hpp"
#include "app/common/error.hpp"
#include "app/common/text.hpp"

namespace quilvane::billing::deepseek_pricing {
namespace {

__extension__ typedef __int128 Wide;
constexpr Wide kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kDefaultMarkupBps = 100'000;

[[noreturn]] void too_large() { throw InvalidValue("Token counts are too large to price."); }

// A decimal text as significant digits and a power of ten (value = digits *
// 10^exponent), without leading or trailing zeros ("0" for zero).
struct DecimalText {
    bool negative = false;
    std::string digits;
    // Counts places to the right when positive: "2500" is held as digits "25" with exponent 2, and
    // "0.22" as "22" with exponent -2.
    long exponent = 0;
};

std::optional<DecimalText> parse_decimal(std::string_view raw) {
    const std::string s = text::trim(raw);
    DecimalText d;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
    bool seen_digit = false;
    bool in_fraction = false;
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        if (ch >= '0' && ch <= '9') {
            d.digits += ch;
            seen_digit = true;
            if (in_fraction) --d.exponent;
        } else if (ch == '.' && !in_fraction) {
            in_fraction = true;
        } else {
            break;
        }
    }
    // Refuses an empty text, a lone sign or a lone point, while ".5" and "5." pass.
    if (!seen_digit) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        if (i == s.size()) return std::nullopt;
        long exponent = 0;
        for (; i < s.size(); ++i) {
            // The limit is tested before the next digit is added, so the exponent stays below
            // about ten million and cannot overflow a long.
            if (s[i] < '0' || s[i] > '9' || exponent > 1'000'000) return std::nullopt;
            exponent = exponent * 10 + (s[i] - '0');
        }
        d.exponent += negative ? -exponent : exponent;
    }
    // Anything left over, as in "10x", refuses the whole text instead of using its leading number.
    if (i != s.size()) return std::nullopt;
    const std::size_t first = d.digits.find_first_not_of('0');
    if (first == std::string::npos) return DecimalText{d.negative, "0", 0};
    d.digits.erase(0, first);
    const std::size_t last = d.digits.find_last_not_of('0');
    // Each trailing zero dropped raises the exponent by one, so the value stays the same. scale
    // relies on the last digit being non-zero.
    d.exponent += static_cast<long>(d.digits.size() - last - 1);
    d.digits.erase(last + 1);
    return d;
}

// value * 10^shift as its integer part and whether a non-zero fraction is
// left and whether that fraction is at least one half. The caller bounds the
// value so that the integer part has at most 30 digits.
struct Scaled {
    Wide whole = 0;
    bool fraction = false;
    bool half_or_more = false;
};
Scaled scale(const DecimalText& d, long shift) {
    Scaled out;
    const long exponent = d.exponent + shift;
    const long size = static_cast<long>(d.digits.size());
    // With a negative exponent the last digits fall behind the point. This count goes below zero
    // for small values: "5" with exponent -3 gives -2, meaning two zeros before the first fraction
    // digit.
    const long whole_digits = exponent >= 0 ? size : size + exponent;
    for (long i = 0; i < whole_digits; ++i) out.whole = out.whole * 10 + (d.digits[i] - '0');
    for (long i = 0; i < exponent; ++i) out.whole *= 10;
    if (whole_digits < size) {
        // The digits have no trailing zeros, so any digits left over make a non-zero fraction
        // without being looked at.
        out.fraction = true;
        // The first fraction digit, with zeros in front when the digits start later.
        out.half_or_more = whole_digits >= 0 && d.digits[whole_digits] >= '5';
    }
    return out;
}

// Nano-dollars per token, times 1000: a price per million tokens times 10^6.
Wide milli_nanos_per_token(std::string_view price) { return scale(*parse_decimal(price), 6).whole; }

// Both factors fit in 64 bits, so the product fits in 128.
Wide checked_product(Wide a, Wide b) {
    if (a > kInt64Max || b > kInt64Max) too_large();
    return a * b;
}

Wide half_up_div(Wide numerator, Wide denominator) {
    // Rounds correctly only for a numerator that is not negative and an even denominator: 1,499
    // over 1,000 gives 1 and 1,500 gives 2.
    return (numerator + denominator / 2) / denominator;
}

}  // namespace

std::string pricing_tier(std::optional<TimePoint> at) {
    const TimePoint t = at.value_or(now_utc());
    // Flooring to the day, not truncating, keeps the time of day non-negative even for times
    // before 1970.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::weekday weekday{day};
    const auto hour = std::chrono::duration_cast<std::chrono::hours>(t - day).count();
    const bool workday = weekday != std::chrono::Saturday && weekday != std::chrono::Sunday;
    // The end hours are exclusive: 03:59:59 is peak and 04:00:00 is not.
    const bool peak_hour = (hour >= 1 && hour < 4) || (hour >= 6 && hour < 10);
    return workday && peak_hour ? "PEAK" : "OFF_PEAK";
}

std::int64_t markup_bps() {
    const std::optional<DecimalText> multiplier =
        parse_decimal(env_or("AI_USAGE_MARKUP_MULTIPLIER", "10"));
    if (!multiplier || multiplier->negative || multiplier->digits == "0") return kDefaultMarkupBps;
    // Digits before the point: more than four means at least 10,000.
    if (static_cast<long>(multiplier->digits.size()) + multiplier->exponent > 4) {
        return kDefaultMarkupBps;
    }
    // The digit check above must come first. It leaves at most eight whole digits after this
    // shift, whereas a setting such as "1e1000" would overflow Wide inside scale.
    const Scaled bps = scale(*multiplier, 4);
    // The limit is applied before rounding, so "1000.00001" is refused even though it would round
    // down to the permitted 10,000,000.
    if (bps.whole > 10'000'000 || (bps.whole == 10'000'000 && bps.fraction)) {
        return kDefaultMarkupBps;
    }
    // "1.00005" scales to 10,000 with a first fraction digit of 5, so it becomes 10,001.
    return static_cast<std::int64_t>(bps.whole + (bps.half_or_more ? 1 : 0));
}

std::int64_t usage_count(const Json& usage, std::string_view key) {
    const auto it = usage.find(std::string(key));
    if (it == usage.end() || it->is_null()) return 0;
    const Json& v = *it;
    const std::string invalid = std::string(key) + " must be an integer.";
    if (v.is_boolean()) throw InvalidValue(invalid);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) too_large();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) throw InvalidValue(invalid);
        // The bound lies just under 2^63, so the cast below is always defined. Fractions are cut
        // toward zero: 12.7 counts as 12.
        if (std::fabs(d) >= 9.2e18) too_large();
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v.is_string()) {
        const std::string s = text::trim(v.get<std::string>());
        const std::size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        if (s.size() == start) throw InvalidValue(invalid);
        for (std::size_t i = start; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') throw InvalidValue(invalid);
        }
        // Eighteen digits always fit in 64 bits, so stoll cannot throw. Leading zeros count toward
        // the eighteen.
        if (s.size() - start > 18) too_large();
        return std::stoll(s);
    }
    throw InvalidValue(invalid);
}

Record price_usage(const Json& usage, std::optional<TimePoint> at,
                   const std::optional<std::string>& model) {
    const std::int64_t prompt = std::max<std::int64_t>(0, usage_count(usage, "prompt_tokens"));
    const std::int64_t completion =
        std::max<std::int64_t>(0, usage_count(usage, "completion_tokens"));
    // Cached tokens are part of the prompt, so a larger reported figure is cut to the prompt
    // count.
    const std::int64_t hit =
        std::clamp<std::int64_t>(usage_count(usage, "cache_hit_tokens"), 0, prompt);
    // A reported miss of 0 looks the same as an absent one, and both are replaced by the prompt
    // tokens not served from the cache.
    const std::int64_t reported_miss = usage_count(usage, "cache_miss_tokens");
    std::int64_t miss = reported_miss != 0 ? std::max<std::int64_t>(0, reported_miss)
                                           : std::max<std::int64_t>(0, prompt - hit);
    // Raises a miss count that is too low, so that no prompt token goes unpriced: prompt 1,000,
    // hit 400 and miss 100 give a miss of 600. A count that is too high is kept.
    if (hit + miss < prompt) miss = prompt - hit;
    const Wide sum = static_cast<Wide>(prompt) + completion;
    if (sum > kInt64Max) too_large();
    // The reported total wins only when it exceeds prompt plus completion. It is recorded but does
    // not affect the cost.
    const std::int64_t total =
        std::max<std::int64_t>(static_cast<std::int64_t>(sum), usage_count(usage, "total_tokens"));

    const std::string tier = pricing_tier(at);
    const TierRates& rates =
        tier == "PEAK" ? PEAK_PRICES_USD_PER_MILLION : OFF_PEAK_PRICES_USD_PER_MILLION;
    // Off-peak, 400 hits, 600 misses and 100 completion tokens give 400 * 7,000 + 600 * 220,000 +
    // 100 * 660,000 = 200,800,000, which is 200,800 nano-dollars after the division by 1,000.
    const Wide milli_nanos = checked_product(hit, milli_nanos_per_token(rates.cache_hit)) +
                             checked_product(miss, milli_nanos_per_token(rates.cache_miss)) +
                             checked_product(completion, milli_nanos_per_token(rates.output));
    const Wide provider = half_up_div(milli_nanos, 1000);
    if (provider > kInt64Max) too_large();
    const std::int64_t markup = markup_bps();
    // Starts from the rounded provider cost, so the billable amount can be recomputed from the
    // returned provider cost and markup. 200,800 at 100,000 basis points gives 2,008,000.
    const Wide billable = half_up_div(checked_product(provider, markup), 10'000);
    if (billable > kInt64Max) too_large();

    // Stores the rates actually used with the result, so a later change to the price constants
    // does not hide how this cost came about.
    const Json snapshot = {{"currency", "USD"},
                           {"observed_on", "2026-09-09"},
                           {"peak_hours_utc", "Mon-Fri 01:00-04:00 and 06:00-10:00"},
                           {"rates",
                            {{"cache_hit", rates.cache_hit},
                             {"cache_miss", rates.cache_miss},
                             {"output", rates.output}}},
                           {"source", "DeepSeek official Models & Pricing"},
                           {"tier", tier},
                           {"unit", "per_1m_tokens"}};
    // The model is only a label here: the rates depend on the tier alone.
    std::string chosen_model = text::trim(model.value_or(""));
    if (chosen_model.empty()) chosen_model = SALES_MODEL;
    return Record{{"provider", PROVIDER},
                  {"model", chosen_model},
                  {"pricing_tier", tier},
                  {"prompt_tokens", prompt},
                  {"completion_tokens", completion},
                  {"total_tokens", total},
                  {"cache_hit_tokens", hit},
                  {"cache_miss_tokens", miss},
                  {"provider_cost_usd_nanos", static_cast<std::int64_t>(provider)},
                  {"billable_cost_usd_nanos", static_cast<std::int64_t>(billable)},
                  {"markup_bps", markup},
                  {"pricing_snapshot_json", canonical_json(snapshot, JsonEscape::Ascii)}};
}

}  // namespace quilvane::billing::deepseek_pricing
