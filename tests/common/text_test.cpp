/*
 * Runs the UTF-8 text helpers against tables of inputs and expected results, with one loop walking
 * each table. Strings are compared byte for byte, so a result that only looks right on screen
 * still fails. Valid text is covered function by function; malformed bytes go through one shared
 * table in which is_valid_utf8 must answer false and the decoding helpers must throw InvalidValue.
 * The tests share no state, so they can run in any order.
 */
#include "app/common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane::text {
namespace {

// The code point is a raw char32_t, so a row can hold a value that is no character, such as
// 0x110000; is_space must answer false for it.
struct SpaceCase {
    char32_t cp;
    bool space;
};

TEST(TextSpaces, MatchTheUnicodeWhitespaceSetAndInformationSeparators) {
    // 0x1C to 0x1F count as space while 0x1B, just below them, does not. U+200B, U+180E and U+FEFF
    // have no visible ink either, yet must be refused.
    const std::vector<SpaceCase> cases = {
        {U' ', true},   {U'\t', true},   {U'\n', true},     {U'\v', true},   {U'\f', true},
        {U'\r', true},  {0x1C, true},    {0x1D, true},      {0x1E, true},    {0x1F, true},
        {0x85, true},   {0xA0, true},    {0x1680, true},    {0x2000, true},  {0x2005, true},
        {0x200A, true}, {0x2028, true},  {0x2029, true},    {0x202F, true},  {0x205F, true},
        {0x3000, true}, {0x200B, false}, {0x180E, false},   {0xFEFF, false}, {U'a', false},
        {0x1B, false},  {0x00, false},   {0x110000, false},
    };
    for (const auto& c : cases) {
        // C++20 deletes stream output of char32_t to a narrow stream, hence the cast, which also
        // makes the failure message show the code point in hex.
        EXPECT_EQ(is_space(c.cp), c.space) << "U+" << std::hex << static_cast<unsigned>(c.cp);
    }
}

// The title-casing test reuses this input and expected pair.
struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(TextTrim, RemovesEveryUnicodeSpaceAtBothEndsOnly) {
    // A zero-width space is not a space here, so it stops the trim: in the row with blanks around
    // U+200B only the outer blanks go. Inner spaces stay, the ideographic one included.
    const std::vector<TrimCase> cases = {
        {"", ""},
        {"   ", ""},
        {"  abc  ", "abc"},
        {"\t\n\r\v\f abc \x1c\x1d\x1e\x1f", "abc"},
        {"\u00a0\u0085abc\u00a0", "abc"},
        {"\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200aabc", "abc"},
        {"\u2028\u2029\u202f\u205f\u3000abc\u3000", "abc"},
        {"a \u3000 b", "a \u3000 b"},
        {"\u200babc\u200b", "\u200babc\u200b"},
        {" \u200b ", "\u200b"},
        {"  مرحبا  ", "مرحبا"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

struct CaseMapping {
    std::string input;
    std::string lower;
    std::string upper;
    std::string casefold;
};

TEST(TextCase, UsesFullUnicodeMappings) {
    // One character may map to several: U+0130 lowers to i plus U+0307, and sharp s uppercases to
    // SS. Capital sigma at the end of a word lowers to the final form U+03C2, but case folding
    // gives the ordinary U+03C3, so lower and casefold are not interchangeable.
    const std::vector<CaseMapping> cases = {
        {"Hello World", "hello world", "HELLO WORLD", "hello world"},
        {"\u0130", "i\u0307", "\u0130", "i\u0307"},
        {"stra\u00dfe", "stra\u00dfe", "STRASSE", "strasse"},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3",
         "\u03bf\u03b4\u03bf\u03c3"},
        {"\ufb01", "\ufb01", "FI", "fi"},
        {"\u0645\u0631\u062d\u0628\u0627", "\u0645\u0631\u062d\u0628\u0627",
         "\u0645\u0631\u062d\u0628\u0627", "\u0645\u0631\u062d\u0628\u0627"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower(c.input), c.lower) << c.input;
        EXPECT_EQ(upper(c.input), c.upper) << c.input;
        EXPECT_EQ(casefold(c.input), c.casefold) << c.input;
    }
}

// 500 code points become 1000 letters, so an output buffer sized by the number of input characters
// would cut the result short.
TEST(TextCase, LongTextThatGrowsIsMappedWhole) {
    std::string input;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        input += "\u00df";
        expected += "SS";
    }
    EXPECT_EQ(upper(input), expected);
}

TEST(TextTitle, StartsEachLetterRunInCapitalsAndLowersTheRest) {
    // A run starts after anything that is not a letter, so an apostrophe, digit or underscore also
    // brings a capital: 1st becomes 1St. The first letter takes its title form, not its upper one:
    // U+01C6 gives U+01C5, and sharp s gives Ss.
    const std::vector<TrimCase> cases = {
        {"ready to ship", "Ready To Ship"},
        {"READY TO SHIP", "Ready To Ship"},
        {"ready to_ship", "Ready To_Ship"},
        {"my_shop", "My_Shop"},
        {"they're", "They'Re"},
        {"1st place", "1St Place"},
        {"\u00dfa", "Ssa"},
        {"\u01c6emal", "\u01c5emal"},
        {"owner", "Owner"},
        {"\u039f\u0394\u039f\u03a3", "\u039f\u03b4\u03bf\u03c2"},
        {"", ""},
        {"  ", "  "},
    };
    for (const auto& c : cases) EXPECT_EQ(title(c.input), c.expected) << c.input;
}

// The unit is the code point, neither the byte nor the visible character: a four-byte emoji counts
// 1, while e with a combining accent counts 2.
TEST(TextLength, CountsCodePoints) {
    EXPECT_EQ(length(""), 0u);
    EXPECT_EQ(length("abc"), 3u);
    EXPECT_EQ(length("\u0645\u0631\u062d\u0628\u0627"), 5u);
    EXPECT_EQ(length("\U0001F600x"), 2u);
    EXPECT_EQ(length("e\u0301"), 2u);
}

TEST(TextCut, CutsAtCodePointsNeverInsideOne) {
    // Nine code points: five letters, a space and three letters. A limit of 100 therefore returns
    // the whole string, and a limit of 7 ends inside the second word.
    const std::string arabic = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645";
    EXPECT_EQ(cut(arabic, 3), "\u0645\u0631\u062d");
    EXPECT_EQ(cut(arabic, 5), "\u0645\u0631\u062d\u0628\u0627");
    EXPECT_EQ(cut(arabic, 0), "");
    EXPECT_EQ(cut(arabic, 100), arabic);
    EXPECT_EQ(cut("\U0001F600\U0001F601", 1), "\U0001F600");
    EXPECT_TRUE(is_valid_utf8(cut(arabic, 7)));
}

TEST(TextUtf8, RefusesMalformedInputEverywhere) {
    const std::vector<std::string> bad = {
        "\x80",              // lone continuation byte
        "abc\xc3",           // truncated sequence
        "\xc0\xaf",          // overlong "/"
        "\xe0\x80\xaf",      // overlong three-byte form
        "\xed\xa0\x80",      // UTF-16 surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xff",              // never valid
        "\xe2\x82",          // truncated euro sign
    };
    for (const auto& s : bad) {
        EXPECT_FALSE(is_valid_utf8(s));
        try {
            trim(s);
            FAIL() << "trim accepted invalid UTF-8";
        } catch (const InvalidValue& e) {
            // The wording is checked through trim alone; the calls below check only the exception
            // type.
            EXPECT_STREQ(e.what(), "Text must be valid UTF-8.");
        }
        EXPECT_THROW(lower(s), InvalidValue);
        EXPECT_THROW(upper(s), InvalidValue);
        EXPECT_THROW(casefold(s), InvalidValue);
        EXPECT_THROW(title(s), InvalidValue);
        EXPECT_THROW(length(s), InvalidValue);
        // In the row abc plus a lone lead byte, the one character kept is valid, yet cut must
        // still throw: the whole input is checked, not just the part returned.
        EXPECT_THROW(cut(s, 1), InvalidValue);
        EXPECT_THROW(to_u32(s), InvalidValue);
    }
    EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));
    // The explicit length keeps the NUL inside the string; without it the constructor would stop
    // after the a.
    EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
}

TEST(TextUtf8, RoundTripsThroughCodePoints) {
    // Covers the UTF-8 lengths of one, two, three and four bytes.
    const std::string s = "a\u00e9\u0645\u20ac\U0001F600";
    const std::u32string cps = to_u32(s);
    EXPECT_EQ(cps, (std::u32string{U'a', 0xE9, 0x645, 0x20AC, 0x1F600}));
    EXPECT_EQ(from_u32(cps), s);
    EXPECT_THROW(from_u32(std::u32string{0xD800}), InvalidValue);
    EXPECT_THROW(from_u32(std::u32string{0x110000}), InvalidValue);
}

TEST(TextHtmlEscape, WritesTheFiveMarkupCharactersAsReferences) {
    // Escaping is not idempotent: an ampersand that already begins a reference is escaped again,
    // so text must pass through html_escape once only.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain عربي", "plain عربي"},
        {"<b>&\"'", "&lt;b&gt;&amp;&quot;&#x27;"},
        {"a&amp;b", "a&amp;amp;b"},
        {"\" onerror=\"x", "&quot; onerror=&quot;x"},
    };
    for (const auto& [raw, escaped] : cases) EXPECT_EQ(html_escape(raw), escaped) << raw;
}

}  // namespace
}  // namespace quilvane::text
