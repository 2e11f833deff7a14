/*
 * Checks rounding and printing of money amounts held as doubles. Rounding works on the exact
 * binary value, so a decimal that looks like a tie goes whichever way its stored value leans, and
 * only a true tie goes to the even digit. One test pins the standard library formatting that this
 * depends on. Values that are not finite, and place counts out of range, raise InvalidValue.
 */
#include "app/common/money.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane {
namespace {

struct RoundCase {
    double value;
    int places;
    double expected;
};

TEST(MoneyRounding, RoundsTheExactBinaryValueWithTiesToEven) {
    // 0.015 is stored slightly below the tie and gives 0.01, while 0.025 is stored slightly above
    // and gives 0.03. At 1e16 neighbouring doubles are 2 apart, so there are no decimals to round
    // and the value must come back unchanged.
    const std::vector<RoundCase> cases = {
        {2.675, 2, 2.67},    // stored as 2.67499999...
        {12.345, 2, 12.35},  // stored as 12.3450000000000006...
        {0.125, 2, 0.12},    // exact tie, even digit kept
        {0.375, 2, 0.38},    // exact tie, rounds up to even
        {-2.675, 2, -2.67},
        {0.005, 2, 0.01},
        {0.015, 2, 0.01},
        {0.025, 2, 0.03},
        {0.045, 2, 0.04},
        {0.285, 2, 0.28},
        {1.005, 2, 1.0},
        {99.995, 2, 100.0},
        {10.0, 2, 10.0},
        {1234567.891, 2, 1234567.89},
        {1e16, 2, 1e16},
        {1.7976931348623157e308, 2, 1.7976931348623157e308},
        {5e-324, 2, 0.0},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {0.5, 0, 0.0},
        {123.456, 1, 123.5},
        {1.0000000000000002, 15, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_places(c.value, c.places), c.expected)
            << c.value << " to " << c.places << " places";
        // round_money must agree with round_places at two places, so those rows test both.
        if (c.places == 2) {
            EXPECT_EQ(round_money(c.value), c.expected) << c.value;
        }
    }
}

TEST(MoneyRounding, KeepsTheSignOfNegativeZero) {
    const double r = round_money(-0.001);
    EXPECT_EQ(r, 0.0);
    // Negative and positive zero compare equal, so only the sign bit shows that the minus was
    // kept.
    EXPECT_TRUE(std::signbit(r));
}

// The rounding relies on the library's fixed formatting sending exact ties to
// the even digit; this pins that behaviour down on the library in use.
TEST(MoneyRounding, LibraryFixedFormattingRoundsExactTiesToEven) {
    const std::vector<std::pair<double, std::string>> ties = {
        {0.125, "0.12"}, {0.375, "0.38"}, {2.5, "2"}, {3.5, "4"}, {-0.625, "-0.62"}};
    for (const auto& [value, text] : ties) {
        std::array<char, 64> buf{};
        // The place count comes from the expected text: "-0.62" has 5 characters with the point at
        // index 2, giving 5 - 2 - 1 = 2. Text without a point means 0 places.
        const int places = text.find('.') == std::string::npos
                               ? 0
                               : static_cast<int>(text.size() - text.find('.') - 1);
        const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                       std::chars_format::fixed, places);
        // to_chars writes no terminating NUL, so the end of the text has to come from res.ptr.
        EXPECT_EQ(std::string(buf.data(), res.ptr), text);
    }
}

TEST(MoneyRounding, RefusesNonFiniteValuesAndBadPlaces) {
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(round_money(v), InvalidValue);
        EXPECT_THROW(round_places(v, 0), InvalidValue);
    }
    // The accepted range ends at 15 places, which the rounding table uses; -1 and 16 are the first
    // values outside it.
    EXPECT_THROW(round_places(1.0, -1), InvalidValue);
    EXPECT_THROW(round_places(1.0, 16), InvalidValue);
}

TEST(RequireFinite, PassesFiniteValuesAndRaisesTheGivenMessage) {
    EXPECT_EQ(require_finite(12.5, "unused"), 12.5);
    // The exception is caught by hand because EXPECT_THROW would check its type but not its
    // message.
    try {
        require_finite(std::numeric_limits<double>::quiet_NaN(), "Price must be a number.");
        FAIL() << "NaN accepted";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(), "Price must be a number.");
    }
    EXPECT_THROW(require_finite(-std::numeric_limits<double>::infinity(), "x"), InvalidValue);
}

TEST(GroupThousands, CommasBetweenThousandsWithTheSignInFront) {
    struct Case {
        double value;
        int places;
        const char* expected;
    };
    // Rounding comes before grouping: 999.995 becomes 1000.00 and so needs a comma. An amount that
    // rounds to zero loses its minus, unlike in round_money, and the sign of -999 does not count
    // as a digit when grouping.
    const std::vector<Case> cases{{0, 2, "0.00"},
                                  {999.995, 2, "1,000.00"},
                                  {1234.5, 2, "1,234.50"},
                                  {-1234.5, 2, "-1,234.50"},
                                  {-0.001, 2, "0.00"},
                                  {1234567.891, 2, "1,234,567.89"},
                                  {100, 2, "100.00"},
                                  {-100000, 0, "-100,000"},
                                  {15, 1, "15.0"},
                                  {12345.67, 1, "12,345.7"},
                                  {1e15, 0, "1,000,000,000,000,000"},
                                  {-999, 0, "-999"}};
    for (const Case& c : cases) {
        EXPECT_EQ(group_thousands(c.value, c.places), c.expected) << c.value << " " << c.places;
    }
    EXPECT_THROW(group_thousands(std::numeric_limits<double>::quiet_NaN(), 2), InvalidValue);
    EXPECT_THROW(group_thousands(std::numeric_limits<double>::infinity(), 2), InvalidValue);
}

}  // namespace
}  // namespace quilvane
