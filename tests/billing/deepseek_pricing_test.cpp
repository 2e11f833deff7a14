// AI usage pricing: the peak windows, the markup setting, the token rules and
// the integer nano-dollar amounts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "app/billing/deepseek_pricing.hpp"
#include "app/common/error.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::billing {
namespace {

namespace pricing = deepseek_pricing;
using quilvane::testing::expect_error;

// The result of parse_iso is dereferenced with no check, so pass only text that parses.
TimePoint at(const char* iso) { return *parse_iso(iso); }

// Sets AI_USAGE_MARKUP_MULTIPLIER for the scope (unset for nothing).
class Multiplier {
  public:
    // A null value removes the variable so that a test can see the default; the final 1 makes
    // setenv replace a value already there.
    explicit Multiplier(const char* value) {
        if (value) {
            setenv("AI_USAGE_MARKUP_MULTIPLIER", value, 1);
        } else {
            unsetenv("AI_USAGE_MARKUP_MULTIPLIER");
        }
    }
    // Unsets the variable without putting an earlier value back, so the setting is gone even if an
    // outer Multiplier is still alive.
    ~Multiplier() { unsetenv("AI_USAGE_MARKUP_MULTIPLIER"); }
};

TEST(PricingTier, PeakWindowsAreWeekdayUtcHours) {
    // The windows include their first second and exclude their end: 01:00:00 is peak, 04:00:00 and
    // 10:00:00 are not. The Saturday case falls inside the second window's hours and is still
    // off-peak. Offsets are turned into UTC before the hour is judged.
    const struct {
        const char* time;
        const char* tier;
    } cases[] = {
        {"2026-09-08T00:59:59Z", "OFF_PEAK"},  // Tuesday
        {"2026-09-08T01:00:00Z", "PEAK"},      {"2026-09-08T03:59:59Z", "PEAK"},
        {"2026-09-08T04:00:00Z", "OFF_PEAK"},  {"2026-09-08T09:59:00Z", "PEAK"},
        {"2026-09-08T10:00:00Z", "OFF_PEAK"},  {"2026-09-12T07:00:00Z", "OFF_PEAK"},  // Saturday
        {"2026-09-14T06:30:00Z", "PEAK"},                                             // Monday
        {"2026-09-08T10:30:00+03:00", "PEAK"},                                        // 07:30 UTC
        {"2026-09-08 08:00:00", "PEAK"},  // no zone: UTC
    };
    for (const auto& c : cases) EXPECT_EQ(pricing::pricing_tier(at(c.time)), c.tier) << c.time;
}

TEST(PricingMarkup, BadSettingsCountAsTen) {
    // Basis points are the multiplier times 10,000, so 1.5 gives 15,000. The top value 1000 is
    // accepted and 1000.00001 is not. Rounding is half up: 0.00004 is 0.4 of a point and becomes
    // 0, 0.00005 is 0.5 and becomes 1. Zero itself is refused and gives the default, while a tiny
    // positive value may round to 0.
    const struct {
        const char* value;
        std::int64_t bps;
    } cases[] = {{nullptr, 100'000},   {"abc", 100'000},  {"0", 100'000},
                 {"-2", 100'000},      {"1001", 100'000}, {"1000.00001", 100'000},
                 {"1000", 10'000'000}, {" 1.5 ", 15'000}, {"0.00004", 0},
                 {"0.00005", 1},       {"1e1", 100'000},  {"NaN", 100'000},
                 {"Infinity", 100'000}};
    for (const auto& c : cases) {
        // Scoped to the loop body, so the setting is removed before the next case.
        Multiplier m(c.value);
        EXPECT_EQ(pricing::markup_bps(), c.bps) << (c.value ? c.value : "unset");
    }
}

TEST(PriceUsage, WorkedFigures) {
    Multiplier m(nullptr);
    // Off-peak rates in dollars per million tokens come to 7, 220 and 660 nanos a token: 1000 * 7
    // + 2000 * 220 + 500 * 660 = 777,000, and the default markup of ten makes 7,770,000.
    const Json call = {{"prompt_tokens", 3000},
                       {"cache_hit_tokens", 1000},
                       {"cache_miss_tokens", 2000},
                       {"completion_tokens", 500}};
    const Record off = pricing::price_usage(call, at("2026-09-08T12:00:00Z"));
    EXPECT_EQ(off["provider_cost_usd_nanos"], 777'000);
    EXPECT_EQ(off["billable_cost_usd_nanos"], 7'770'000);
    EXPECT_EQ(off["markup_bps"], 100'000);
    EXPECT_EQ(off["model"], "deepseek-v4-flash");
    EXPECT_EQ(off["provider"], "deepseek");
    // Compared as exact text, so key order, spacing and the rates being strings are all part of
    // what is stored.
    EXPECT_EQ(off["pricing_snapshot_json"],
              "{\"currency\":\"USD\",\"observed_on\":\"2026-09-09\",\"peak_hours_utc\":\"Mon-Fri "
              "01:00-04:00 and 06:00-10:00\",\"rates\":{\"cache_hit\":\"0.007\",\"cache_miss\":"
              "\"0.22\",\"output\":\"0.66\"},\"source\":\"DeepSeek official Models & "
              "Pricing\",\"tier\":\"OFF_PEAK\",\"unit\":\"per_1m_tokens\"}");
    // Peak rates are double the off-peak ones, and the model name is trimmed.
    const Record peak = pricing::price_usage(call, at("2026-09-08T02:00:00Z"), " chat-x ");
    EXPECT_EQ(peak["provider_cost_usd_nanos"], 1'554'000);
    EXPECT_EQ(peak["billable_cost_usd_nanos"], 15'540'000);
    EXPECT_EQ(peak["model"], "chat-x");

    Multiplier one_and_half("1.5");
    const auto billable = [](const Json& usage) {
        // The lambda returns by value, so the amount outlives the temporary record it is read
        // from.
        return pricing::price_usage(usage, at("2026-09-08T12:00:00Z"))["billable_cost_usd_nanos"];
    };
    // 7 * 1.5 = 10.5 becomes 11, which rounding half to even would make 10; 21 * 1.5 = 31.5
    // becomes 32.
    EXPECT_EQ(billable({{"prompt_tokens", 1}, {"cache_hit_tokens", 1}}), 11);  // 7 nanos
    EXPECT_EQ(billable({{"prompt_tokens", 3}, {"cache_hit_tokens", 3}}), 32);  // 21 nanos
}

TEST(PriceUsage, TokenRules) {
    // Cache hits are capped at the prompt count, 150 of 100 giving 100. Misses are the larger of
    // the reported count and prompt minus hits: a reported 10 is raised to 70, a reported 90
    // stays. The total is prompt plus completion, so a sent total of 5 is ignored for 10 + 3 = 13.
    // Negative and null counts become 0.
    const struct {
        Json usage;
        std::int64_t hit, miss, total;
    } cases[] = {
        {{{"prompt_tokens", 100}, {"cache_hit_tokens", 150}}, 100, 0, 100},
        {{{"prompt_tokens", 100}, {"cache_hit_tokens", 30}, {"cache_miss_tokens", 0}}, 30, 70, 100},
        {{{"prompt_tokens", 100}, {"cache_hit_tokens", 30}, {"cache_miss_tokens", 10}},
         30,
         70,
         100},
        {{{"prompt_tokens", 100}, {"cache_hit_tokens", 30}, {"cache_miss_tokens", 90}},
         30,
         90,
         100},
        {{{"prompt_tokens", "10"}, {"completion_tokens", " 3 "}, {"total_tokens", 5}}, 0, 10, 13},
        {{{"prompt_tokens", -5}, {"completion_tokens", nullptr}}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Record priced = pricing::price_usage(c.usage, at("2026-09-08T12:00:00Z"));
        EXPECT_EQ(priced["cache_hit_tokens"], c.hit) << c.usage.dump();
        EXPECT_EQ(priced["cache_miss_tokens"], c.miss) << c.usage.dump();
        EXPECT_EQ(priced["total_tokens"], c.total) << c.usage.dump();
    }
}

TEST(PriceUsage, RefusesNonNumbersAndCostsThatWouldOverflow) {
    const Json refused[] = {
        {{"prompt_tokens", true}},
        {{"prompt_tokens", "ten"}},
        {{"prompt_tokens", "1.5"}},
        {{"completion_tokens", std::numeric_limits<double>::quiet_NaN()}},
        {{"completion_tokens", std::numeric_limits<double>::infinity()}},
        {{"prompt_tokens", Json::array()}},
    };
    for (const Json& usage : refused) {
        EXPECT_THROW(pricing::price_usage(usage), InvalidValue) << usage.dump();
    }
    // 2^62 completion tokens cost 660 nanos each: far beyond 64 bits, refused
    // instead of wrapping to a small or negative amount.
    const std::int64_t huge = std::int64_t{1} << 62;
    expect_error<InvalidValue>(
        [&] {
            pricing::price_usage({{"completion_tokens", huge}}, at("2026-09-08T12:00:00Z"));
        },
        "Token counts are too large to price.");
    // Both the token sum and the prompt cost pass 64 bits here, and the same error must come out.
    expect_error<InvalidValue>(
        [&] {
            pricing::price_usage({{"prompt_tokens", std::numeric_limits<std::int64_t>::max()},
                                  {"completion_tokens", 1}});
        },
        "Token counts are too large to price.");
    // The largest cost that fits is still priced exactly.
    const std::int64_t fits = std::numeric_limits<std::int64_t>::max() / 660 / 10;
    const Record priced =
        pricing::price_usage({{"completion_tokens", fits}}, at("2026-09-08T12:00:00Z"));
    EXPECT_EQ(priced["provider_cost_usd_nanos"], fits * 660);
}

}  // namespace
}  // namespace quilvane::billing
