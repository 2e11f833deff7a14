/*
 * Checks the lenient readers that turn a JSON value of whatever kind into a flag or a text. Tables
 * run one value through related readers side by side, so a row shows where they agree and where
 * they part. The last test reads members of a record by key, where a missing member or a value
 * that is not an object gives empty text.
 */
#include "app/common/loose_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilvane::loose {
namespace {

struct FlagCase {
    const char* what;
    Record value;
    bool truthy;
    bool scalar_truthy;
};

// The two flag readers agree on every scalar and part on containers: a full array or
// object is a set flag to truthy and never one to scalar_truthy.
TEST(LooseFlags, ReadEveryKindOfValue) {
    // Text counts as set whenever it is not empty; its words are not interpreted, so "false" and
    // "0" are both true. The unsigned zero has a row of its own because JSON values store signed
    // and unsigned integers as separate kinds.
    const std::vector<FlagCase> cases = {
        {"null", nullptr, false, false},
        {"false", false, false, false},
        {"true", true, true, true},
        {"zero", 0, false, false},
        {"unsigned zero", Record(0u), false, false},
        {"float zero", 0.0, false, false},
        {"negative", -3, true, true},
        {"fraction", 0.25, true, true},
        {"empty text", "", false, false},
        {"text false", "false", true, true},
        {"text zero", "0", true, true},
        {"empty array", Record::array(), false, false},
        {"full array", Record::array({1}), true, false},
        {"empty object", Record::object(), false, false},
        {"full object", Record{{"a", 1}}, true, false},
    };
    for (const FlagCase& c : cases) {
        EXPECT_EQ(truthy(c.value), c.truthy) << c.what;
        EXPECT_EQ(scalar_truthy(c.value), c.scalar_truthy) << c.what;
    }
}

struct TextCase {
    const char* what;
    Record value;
    std::string text;
    Record trimmed;         // trimmed_or_null
    Record trimmed_string;  // trimmed_string_or_null
};

TEST(LooseTexts, ReadEveryKindOfValue) {
    // For a number, trimmed_or_null gives its text, so 42 becomes "42", while
    // trimmed_string_or_null gives null for whatever is not text. Blank text becomes null in both,
    // though to_text keeps its spaces.
    const std::vector<TextCase> cases = {
        {"null", nullptr, "", nullptr, nullptr},
        {"text", "  Mona  ", "  Mona  ", "Mona", "Mona"},
        {"blank text", " \t ", " \t ", nullptr, nullptr},
        {"integer", 42, "42", "42", nullptr},
        {"float", 2.5, "2.5", "2.5", nullptr},
        {"boolean", true, "true", "true", nullptr},
        {"array", Record::array({1, "a"}), R"([1,"a"])", R"([1,"a"])", nullptr},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(to_text(c.value), c.text) << c.what;
        EXPECT_EQ(trimmed_or_null(c.value), c.trimmed) << c.what;
        EXPECT_EQ(trimmed_string_or_null(c.value), c.trimmed_string) << c.what;
    }
}

TEST(LooseTexts, AMemberIsTrimmedOnlyWhenItIsText) {
    const Record record{{"url", "  https://hooks.example/x/  "},
                        {"count", 3},
                        {"nested", {{"a", " b "}}},
                        {"gone", nullptr}};
    EXPECT_EQ(trimmed_text_of(record, "url"), "https://hooks.example/x/");
    EXPECT_EQ(trimmed_text_of(record, "count"), "3");
    // A nested object is written out as JSON, and the spaces inside its own strings stay as they
    // are.
    EXPECT_EQ(trimmed_text_of(record, "nested"), R"({"a":" b "})");
    EXPECT_EQ(trimmed_text_of(record, "gone"), "");
    EXPECT_EQ(trimmed_text_of(record, "missing"), "");
    // The array holds the text "url" as an element, which must not be taken for a member of that
    // name.
    EXPECT_EQ(trimmed_text_of(Record::array({"url"}), "url"), "");
    EXPECT_EQ(trimmed_text_of(nullptr, "url"), "");
}

}  // namespace
}  // namespace quilvane::loose
