/*
 * Checks the canonical JSON writer, whose text must be identical for equal data because
 * payload_digest hashes it. Keys are sorted at each level, floats have one fixed spelling, and the
 * escape mode decides whether text outside ASCII is kept or written as escapes. The same sample is
 * written in both modes so that the two results can be compared. Values with no canonical form,
 * such as NaN, invalid UTF-8, binary data or nesting past 512 levels, must raise InvalidValue.
 */
#include "app/common/canonical_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane {
namespace {

struct FloatCase {
    double value;
    std::string text;
};

TEST(JsonFloats, AreWrittenInShortestRoundTripFormWithPythonLayout) {
    // Plain digits are used from 0.0001 up to just below 1e16, and an exponent of at least two
    // digits outside that range, so 1e-5 becomes 1e-05. Whole values keep .0, which tells them
    // from integers, and negative zero keeps its sign.
    const std::vector<FloatCase> cases = {
        {450.0, "450.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e-5, "1e-05"},
        {5e-5, "5e-05"},
        {0.0001, "0.0001"},
        {1.5e-7, "1.5e-07"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {9999999999999998.0, "9999999999999998.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {1234.5678, "1234.5678"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_json_float(c.value), c.text) << c.text;
}

TEST(JsonFloats, RefuseNaNAndInfinities) {
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(format_json_float(v), InvalidValue);
        // The same refusal must hold inside an object and inside an array, for both document types
        // and both escape modes.
        EXPECT_THROW(canonical_json(Json{{"amount", v}}, JsonEscape::Unicode), InvalidValue);
        EXPECT_THROW(canonical_json(Record{{"items", Record::array({v})}}, JsonEscape::Ascii),
                     InvalidValue);
    }
}

// Data picked to strain the writer: keys given out of order, one of them empty, upper and lower
// case, and outside ASCII; the smallest signed and largest unsigned 64-bit integers, which a
// double could not both hold exactly; and control characters. The s suffix keeps the text that
// follows the zero byte.
Json sample() {
    using namespace std::string_literals;
    return Json{
        {"b", Json::array({1, Json{{"z", true}, {"a", nullptr}}})},
        {"a", "x"},
        {"\u00e9", "\u00e9"},
        {"\U0001F600", "\U0001F600 \U0001F600"},
        {"", 0},
        {"B", std::numeric_limits<std::int64_t>::min()},
        {"u", std::numeric_limits<std::uint64_t>::max()},
        {"ctl", "\x00\x1f\x7f\n\r\t\b\f\"\\/\u2028"s},
    };
}

TEST(CanonicalJson, SortsKeysAtEveryLevelAndKeepsUnicodeInUnicodeMode) {
    // Only control characters below 0x20, quotes and backslashes are escaped here. The 0x7f byte
    // and U+2028 stay raw, and the slash is left alone.
    EXPECT_EQ(canonical_json(sample(), JsonEscape::Unicode),
              "{\"\":0,\"B\":-9223372036854775808,\"a\":\"x\",\"b\":[1,{\"a\":null,\"z\":true}],"
              "\"ctl\":\"\\u0000\\u001f\x7f\\n\\r\\t\\b\\f\\\"\\\\/\u2028\","
              "\"u\":18446744073709551615,\"\u00e9\":\"\u00e9\","
              "\"\U0001F600\":\"\U0001F600 \U0001F600\"}");
}

TEST(CanonicalJson, EscapesOutsideAsciiWithLowerCaseHexAndSurrogatePairs) {
    // Now 0x7f is escaped too. U+1F600 needs a pair: less 0x10000 it is 0xF600, whose upper ten
    // bits 0x3D give d83d and lower ten 0x200 give de00.
    EXPECT_EQ(canonical_json(sample(), JsonEscape::Ascii),
              "{\"\":0,\"B\":-9223372036854775808,\"a\":\"x\",\"b\":[1,{\"a\":null,\"z\":true}],"
              "\"ctl\":\"\\u0000\\u001f\\u007f\\n\\r\\t\\b\\f\\\"\\\\/\\u2028\","
              "\"u\":18446744073709551615,\"\\u00e9\":\"\\u00e9\","
              "\"\\ud83d\\ude00\":\"\\ud83d\\ude00 \\ud83d\\ude00\"}");
}

TEST(CanonicalJson, OrderedRecordsAreSortedLikePlainJson) {
    Record record;
    record["zeta"] = 1;
    record["alpha"] = Record{{"y", 2.0}, {"x", "\u0642\u0645\u064a\u0635"}};
    record["Alpha"] = Record::array({Record{{"b", false}, {"a", 450.0}}});
    const std::string expected =
        "{\"Alpha\":[{\"a\":450.0,\"b\":false}],\"alpha\":{\"x\":\"\u0642\u0645\u064a\u0635\","
        "\"y\":2.0},\"zeta\":1}";
    EXPECT_EQ(canonical_json(record, JsonEscape::Unicode), expected);
    // Passing through text and back into Json must not change the result, so the order in which a
    // record was filled cannot affect its digest.
    EXPECT_EQ(canonical_json(Json::parse(record.dump()), JsonEscape::Unicode), expected);
}

TEST(CanonicalJson, SortsKeysByCodePoint) {
    // "\uff5e" sorts after "\U0001F600" in UTF-16 order but before it by code point.
    const Record record{{"\U0001F600", 1}, {"\uff5e", 2}, {"~", 3}, {"\u00e9", 4}};
    // Sorting has to use the raw keys: in escaped form the backslash (0x5c) would put the other
    // three keys before the tilde (0x7e).
    EXPECT_EQ(canonical_json(record, JsonEscape::Ascii),
              "{\"~\":3,\"\\u00e9\":4,\"\\uff5e\":2,\"\\ud83d\\ude00\":1}");
}

TEST(CanonicalJson, WritesScalarsAndEmptyContainers) {
    EXPECT_EQ(canonical_json(Json(nullptr), JsonEscape::Unicode), "null");
    EXPECT_EQ(canonical_json(Json::object(), JsonEscape::Unicode), "{}");
    EXPECT_EQ(canonical_json(Json::array(), JsonEscape::Unicode), "[]");
    EXPECT_EQ(canonical_json(Json(-7), JsonEscape::Unicode), "-7");
    EXPECT_EQ(canonical_json(Json(12.5), JsonEscape::Unicode), "12.5");
    EXPECT_EQ(canonical_json(Json("a/b"), JsonEscape::Ascii), "\"a/b\"");
}

TEST(CanonicalJson, RefusesInvalidUtf8AndBinaryValues) {
    // 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte character that never ends. Keys are
    // checked as well as values.
    EXPECT_THROW(canonical_json(Json{{"k", "\xff"}}, JsonEscape::Unicode), InvalidValue);
    EXPECT_THROW(canonical_json(Json{{"\xc3", 1}}, JsonEscape::Ascii), InvalidValue);
    EXPECT_THROW(canonical_json(Json::binary({1, 2, 3}), JsonEscape::Unicode), InvalidValue);
}

// `levels` arrays or objects inside one another, built without recursion.
template <class J>
J nested(int levels, bool objects) {
    J value = 1;
    for (int i = 0; i < levels; ++i) {
        J outer = objects ? J::object() : J::array();
        if (objects) {
            // Moved, not copied, as copying would walk the whole nest again at each level.
            outer["k"] = std::move(value);
        } else {
            outer.push_back(std::move(value));
        }
        value = std::move(outer);
    }
    return value;
}

TEST(CanonicalJson, RefusesNestingDeeperThan512) {
    for (bool objects : {false, true}) {
        const std::string inner = objects ? "{\"k\":" : "[";
        std::string expected;
        // The expected text is 512 openings, the number 1 and 512 closings. The number does not
        // count as a level, so 512 containers pass and 513 are refused.
        for (int i = 0; i < 512; ++i) expected += inner;
        expected += "1";
        expected.append(512, objects ? '}' : ']');
        EXPECT_EQ(canonical_json(nested<Json>(512, objects), JsonEscape::Unicode), expected);
        EXPECT_THROW(canonical_json(nested<Json>(513, objects), JsonEscape::Unicode), InvalidValue);
        // Far past the bound the refusal comes before the stack runs out.
        EXPECT_THROW(canonical_json(nested<Record>(50'000, objects), JsonEscape::Ascii),
                     InvalidValue);
        // The digest is taken from the canonical text, so the same depth limit applies to it.
        EXPECT_THROW(payload_digest(nested<Json>(50'000, objects), JsonEscape::Unicode),
                     InvalidValue);
    }
}

TEST(PayloadDigest, IsTheSha256OfTheCanonicalText) {
    // The expected digests are fixed text, so any change to spacing, key order, float layout or
    // escaping shows up here.
    const Json handoff{{"operation", "resolve_handoff"}, {"store_id", 7}, {"handoff_id", 12}};
    EXPECT_EQ(payload_digest(handoff, JsonEscape::Unicode),
              "8680a5ae6b27d5b35bf57a5846a224cf8168ba924046f087d204030dab8cc1a1");
    const Record product{{"price", 450.0}, {"name", "\u0642\u0645\u064a\u0635"}};
    EXPECT_EQ(payload_digest(product, JsonEscape::Unicode),
              "ce0c8619571e0d624d4d198516c462b89caccfd28dfed3138e35250f2d268cdb");
    // The same record gives another digest in Ascii mode because its name lies outside ASCII, so
    // digests can be compared only when made in the same mode.
    EXPECT_EQ(payload_digest(product, JsonEscape::Ascii),
              "bf96eef90f074f96310deff53539c309f6b126a13cd8d2677aaf285c3b3a36fa");
}

}  // namespace
}  // namespace quilvane
