#pragma once
// Pricing of AI model calls: DeepSeek's published token prices for the time of
// the call (peak or off-peak by the UTC clock), with the platform markup from
// AI_USAGE_MARKUP_MULTIPLIER. All amounts are whole nano-dollars (1e-9 USD),
// computed in integers with half-up rounding; never floating point.
//
// Pure apart from reading the environment; safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/common/time.hpp"

namespace quilvane::billing::deepseek_pricing {

inline constexpr std::string_view PROVIDER = "deepseek";
inline constexpr std::string_view SALES_MODEL = "deepseek-v4-flash";

struct TierRates {
    std::string_view cache_hit;
    std::string_view cache_miss;
    std::string_view output;
};
// US dollars per 1,000,000 tokens, as exact decimal texts.
inline constexpr TierRates OFF_PEAK_PRICES_USD_PER_MILLION{"0.007", "0.22", "0.66"};
inline constexpr TierRates PEAK_PRICES_USD_PER_MILLION{"0.014", "0.44", "1.32"};

// "PEAK" Monday to Friday 01:00-04:00 and 06:00-10:00 UTC, else "OFF_PEAK".
std::string pricing_tier(std::optional<TimePoint> at = std::nullopt);

// The multiplier times 10,000, half-up; a value that is not a finite number
// above 0 and at most 1000 counts as 10 (100,000 basis points).
std::int64_t markup_bps();

// The PricedUsage of one call. Counts may be integers or texts of integers
// (absent and null count as 0); booleans, NaN, infinities and other values raise
// InvalidValue, and so do counts whose cost would not fit in 64 bits.
Record price_usage(const Json& usage, std::optional<TimePoint> at = std::nullopt,
                   const std::optional<std::string>& model = std::nullopt);

// A usage count as pricing reads it (see price_usage).
std::int64_t usage_count(const Json& usage, std::string_view key);

}  // namespace quilvane::billing::deepseek_pricing
