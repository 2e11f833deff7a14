/*
 * Checks how typed text becomes a number: read_decimal gives an optional double, read_whole an
 * optional 64-bit integer, and refused text yields an empty optional instead of an exception.
 * Decimal rows are read twice, with the default options and with exponents allowed, so one table
 * pins both forms.
 */
#include "app/common/typed_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace quilvane::typed_number {
namespace {

struct DecimalCase {
    std::string typed;
    std::optional<double> plain;     // the default form: sign and decimal mark
    std::optional<double> exponent;  // the form that also takes an exponent
};

TEST(TypedNumber, ReadsDigitsOfEveryScriptAndRefusesWhatIsNoNumber) {
    const std::optional<double> none;
    // Digits of several scripts may mix, but a grouping mark is refused rather than guessed at, so
    // 1,5 is no number. Values too large for a double are refused instead of becoming infinity:
    // 400 nines fail, while 300 nines round to 1e300.
    const std::vector<DecimalCase> cases = {
        {"50.5", 50.5, 50.5},
        {"\u0665\u0660\u066B\u0665", 50.5, 50.5},  // Arabic-Indic with the Arabic separator
        {"\u0665\u0660.\u0665", 50.5, 50.5},
        {"\u06F1\u06F2\u06F3", 123, 123},  // Extended Arabic-Indic
        {"\u0967\u0968", 12, 12},          // Devanagari
        {"\uFF17\uFF10", 70, 70},          // full-width
        {"\U0001D7D9\U0001D7DA", 12, 12},  // mathematical digits, outside the BMP
        {"1\u0662\u06F3", 123, 123},       // mixed scripts
        {"  \u00A0 42\u3000\t", 42, 42},   // Unicode blanks around it
        {"+7", 7, 7},
        {"-3.25", -3.25, -3.25},
        {"-0", 0, 0},
        {".5", 0.5, 0.5},
        {"5.", 5, 5},
        {"1e5", none, 100000},
        {"2.5E-1", none, 0.25},
        {"\u0661e\u0663", none, 1000},
        {"1e", none, none},
        {"e5", none, none},
        {"1e400", none, none},
        {std::string(400, '9'), none, none},
        {std::string(300, '9'), 1e300, 1e300},
        {"", none, none},
        {" ", none, none},
        {".", none, none},
        {"+", none, none},
        {"0x10", none, none},
        {"inf", none, none},
        {"-infinity", none, none},
        {"nan", none, none},
        {"1,5", none, none},
        {"1\u066C500", none, none},  // the Arabic thousands separator
        {"1.2.3", none, none},
        {"1\u066B2.3", none, none},
        {"--1", none, none},
        {"+-1", none, none},
        {"1-", none, none},
        {"1 2", none, none},
        {"\u00B2", none, none},  // a superscript is no decimal digit
        {"\u2155", none, none},  // nor a vulgar fraction
        {"\u0661\u0662\u0663abc", none, none},
        {"\xFF\xFE", none, none},  // not UTF-8
    };
    for (const DecimalCase& c : cases) {
        EXPECT_EQ(read_decimal(c.typed), c.plain) << c.typed;
        EXPECT_EQ(read_decimal(c.typed, {.exponent = true}), c.exponent) << c.typed;
    }
    // Negative zero compares equal to zero, so the -0 row cannot tell them apart; only the sign
    // bit shows that the minus is dropped.
    EXPECT_FALSE(std::signbit(*read_decimal("-0.0")));
    // A switched-off part makes the whole text invalid; it is not skipped to read the rest.
    EXPECT_EQ(read_decimal("-5", {.sign = false}), std::nullopt);
    EXPECT_EQ(read_decimal("5.5", {.point = false}), std::nullopt);
    EXPECT_EQ(ascii("\u0665\u0660\u066B\u0665"), "50.5");
}

struct WholeCase {
    std::string typed;
    std::optional<std::int64_t> value;
};

TEST(TypedNumber, ReadsWholeNumbersWithinSixtyFourBits) {
    // The two ends of the range are not symmetric: 9223372036854775808 is valid only with a minus
    // sign, so the sign has to be known before the range is judged. 1.0 is refused although its
    // value is whole.
    const std::vector<WholeCase> cases = {
        {"\u0661", 1},
        {"\u06F9\u06F9", 99},
        {" +12 ", 12},
        {"-4", -4},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"1.0", std::nullopt},
        {"1\u066B0", std::nullopt},
        {"1e2", std::nullopt},
        {"", std::nullopt},
        {"--1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const WholeCase& c : cases) EXPECT_EQ(read_whole(c.typed), c.value) << c.typed;
    // With signs switched off, a plus is refused as well as a minus.
    EXPECT_EQ(read_whole("-4", false), std::nullopt);
    EXPECT_EQ(read_whole("+4", false), std::nullopt);
}

}  // namespace
}  // namespace quilvane::typed_number
