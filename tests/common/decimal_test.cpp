/*
 * Checks that decimal values keep exactly the digits they were given. The tests build values from
 * text, a double or an integer, run one operation and mostly compare printed text, because that
 * shows trailing zeros which a numeric comparison hides. Parsing and reading a double answer an
 * optional, so a refusal is an empty result.
 */
#include "app/common/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quilvane {
namespace {

TEST(DecimalText, ParsesAndPrintsExactly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Exponents are written out in plain digits, so "1e-05" becomes 0.00001, while the last zero
    // of "+10.50" is kept.
    for (const Case& c : {Case{"1.5", "1.5"}, Case{" -0.001 ", "-0.001"}, Case{"2E+3", "2000"},
                          Case{"1e-05", "0.00001"}, Case{"3.6725", "3.6725"},
                          Case{"+10.50", "10.50"}, Case{".5", "0.5"}, Case{"7.", "7"}}) {
        std::optional<Decimal> d = Decimal::parse(c.in);
        // An empty result must end the test here, because the next check dereferences it.
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(d->to_string(), c.out) << c.in;
    }
}

TEST(DecimalText, RefusesWhatIsNoNumber) {
    for (const char* bad :
         {"", " ", "abc", "NaN", "inf", "1,5", "1e", "--1", ".", "1.2.3", "0x10", "1e99999999"}) {
        EXPECT_FALSE(Decimal::parse(bad)) << bad;
    }
}

TEST(DecimalFromDouble, TakesTheShortestText) {
    EXPECT_EQ(Decimal::from_double(0.1)->to_string(), "0.1");
    EXPECT_EQ(Decimal::from_double(3.6725)->to_string(), "3.6725");
    EXPECT_EQ(Decimal::from_double(1e-5)->to_string(), "0.00001");
    EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()));
}

TEST(DecimalQuantize, RoundsHalfAwayFromZero) {
    struct Case {
        const char* in;
        std::int64_t exponent;
        const char* out;
    };
    // With no double in between, 2.675 is a true tie and goes up to 2.68. 2.665 gives 2.67 where
    // ties to even would give 2.66.
    for (const Case& c :
         {Case{"2.675", -2, "2.68"}, Case{"2.665", -2, "2.67"}, Case{"-2.675", -2, "-2.68"},
          Case{"0.125", -2, "0.13"}, Case{"0.124999", -2, "0.12"}, Case{"5", -2, "5.00"},
          Case{"149.5", 0, "150"}}) {
        EXPECT_EQ(Decimal::parse(c.in)->quantize(c.exponent).to_string(), c.out) << c.in;
    }
}

TEST(DecimalArithmetic, IsExact) {
    const Decimal a = *Decimal::parse("0.1"), b = *Decimal::parse("0.2");
    EXPECT_EQ((a + b).to_string(), "0.3");
    EXPECT_EQ((b - a).to_string(), "0.1");
    EXPECT_EQ((a * b).to_string(), "0.02");
    EXPECT_TRUE(*Decimal::parse("1.0") == Decimal::from_int(1));
    EXPECT_TRUE(*Decimal::parse("-1") < *Decimal::parse("0.0001"));
    EXPECT_EQ(Decimal::parse("0.000")->sign(), 0);
    EXPECT_DOUBLE_EQ(Decimal::parse("3.6725")->to_double(), 3.6725);
}

}  // namespace
}  // namespace quilvane
