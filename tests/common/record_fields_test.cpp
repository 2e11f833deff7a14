/*
 * Checks the strict readers for JSON records, which raise MalformedAnswer when a value has the
 * wrong form. The first tests read single members by key, and the shape tests check whole records
 * and lists against a table of expected members. Most refusals go through one helper that turns
 * the exception into its detail text, so a table can expect either some refusal or an exact
 * message. The last tests cover the lenient readers, which answer nothing or null instead of
 * raising.
 */
#include "app/common/record_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quilvane::checked {
namespace {

// Runs `read` and answers the detail of the MalformedAnswer it raised, or "" when it
// raised nothing.
std::string refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const MalformedAnswer& error) {
        EXPECT_STREQ(error.what(), MALFORMED_ANSWER_MESSAGE);
        EXPECT_STREQ(error.kind_name(), "MalformedAnswer");
        // An empty detail becomes "?", so that "" can only mean that nothing was raised.
        return error.detail().empty() ? "?" : error.detail();
    }
    return "";
}

// Every reader refuses a record that is not one, a missing member and one of another
// kind, and never reads past the record.
TEST(CheckedFields, TypedReadersRefuseWhatIsMissingOrOfAnotherKind) {
    // One record holds a member of each kind, so a reader can be pointed at a wrong kind just by
    // naming another key. "big" is the largest signed 64-bit value stored as unsigned, and
    // "float_id" is a whole number stored as a float; both still read as whole.
    const Record order{{"id", 7},
                       {"big", 9223372036854775807ULL},
                       {"float_id", 8.0},
                       {"half", 8.5},
                       {"name", "Mona"},
                       {"total", 12.5},
                       {"paid", true},
                       {"items", Record::array()},
                       {"nothing", nullptr},
                       {"financials", Record::object()}};
    EXPECT_EQ(whole(order, "id"), 7);
    EXPECT_EQ(whole(order, "big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(whole(order, "float_id"), 8);
    EXPECT_EQ(number(order, "total"), 12.5);
    EXPECT_EQ(text(order, "name"), "Mona");
    EXPECT_TRUE(flag(order, "paid"));
    EXPECT_TRUE(list(order, "items").is_array());
    EXPECT_TRUE(object(order, "financials").is_object());
    // Readers with a fallback treat null and absent alike. A member that is present but of another
    // kind is still refused, as the rows for list_or_empty and text_or below show.
    EXPECT_EQ(whole_or_null(order, "nothing"), std::nullopt);
    EXPECT_EQ(whole_or_null(order, "absent"), std::nullopt);
    EXPECT_EQ(text_or(order, "nothing", "-"), "-");
    EXPECT_EQ(number_or(order, "absent", 3.0), 3.0);
    EXPECT_FALSE(flag_or(order, "nothing", false));
    EXPECT_TRUE(list_or_empty(order, "absent").empty());
    EXPECT_TRUE(object_or_empty(order, "nothing").is_object());
    // The _if readers do not raise on a wrong kind: a number read as a string gives "" and a text
    // read as a flag gives false.
    EXPECT_EQ(string_if(order, "id"), "");
    EXPECT_TRUE(flag_if(order, "paid"));
    EXPECT_FALSE(flag_if(order, "name"));
    EXPECT_EQ(find(order, "absent"), nullptr);
    // Looking up a key in something that is not an object gives a null pointer, not an exception.
    EXPECT_EQ(find(Record::array({1}), "id"), nullptr);

    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"a missing id", [&] { whole(order, "absent"); }},
        {"a text id", [&] { whole(order, "name"); }},
        {"a fractional id", [&] { whole(order, "half"); }},
        {"a null id", [&] { whole(order, "nothing"); }},
        {"a text total", [&] { number(order, "name"); }},
        {"a number name", [&] { text(order, "id"); }},
        {"a text flag", [&] { flag(order, "name"); }},
        {"a record list", [&] { list(order, "financials"); }},
        {"a list record", [&] { object(order, "items"); }},
        {"a text where an optional list is", [&] { list_or_empty(order, "name"); }},
        {"a number where an optional text is", [&] { text_or(order, "id"); }},
        {"a null record", [] { whole(Record(), "id"); }},
        {"an array record",
         [] {
             // The row inside the array does have an id, but the reader must not look inside the
             // array for it.
             whole(Record::array({Record{{"id", 1}}}), "id");
         }},
        {"a required member of an array", [] { require(Record::array(), "id"); }},
    };
    for (const auto& [what, read] : refused) EXPECT_NE(refusal(read), "") << what;
}

TEST(CheckedFields, WholeNumbersStayWithinRange) {
    // The signed 64-bit range runs from -2^63 to 2^63 - 1. The double -9.2233720368547758e18 is
    // exactly -2^63 and fits, while its positive twin is 2^63, one past the end. Converting that
    // one to a signed integer would be undefined, so the range has to be checked first.
    const std::vector<std::pair<Record, bool>> cases = {
        {Record(0), true},
        {Record(std::numeric_limits<std::int64_t>::min()), true},
        {Record(9223372036854775808ULL), false},
        {Record(1e300), false},
        {Record(-9.2233720368547758e18), true},
        {Record(9.2233720368547758e18), false},
        {Record(std::numeric_limits<double>::quiet_NaN()), false},
        {Record(std::numeric_limits<double>::infinity()), false},
        {Record("1"), false},
        {Record(true), false},
    };
    for (const auto& [value, whole_number] : cases) {
        EXPECT_EQ(is_whole(value), whole_number) << value.dump();
    }
    EXPECT_FALSE(is_finite_number(Record(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(is_finite_number(Record(-0.5)));
}

// A list answer passes only whole: a list of records, each of its shape, no id twice.
TEST(CheckedShapes, AListPassesOnlyWhenEveryRowHasItsShape) {
    // Nullable and optional are separate permissions: phone must be present but may be null, while
    // total may be left out.
    const Shape shape = {{.key = "id", .kind = Kind::whole},
                         {.key = "status", .kind = Kind::text},
                         {.key = "phone", .kind = Kind::text, .nullable = true},
                         {.key = "total", .kind = Kind::number, .optional = true}};
    const Record good =
        Record::array({Record{{"id", 1}, {"status", "NEW"}, {"phone", nullptr}},
                       Record{{"id", 2}, {"status", "NEW"}, {"phone", "0100"}, {"total", 3}}});
    // A list that passes comes back unchanged, and an empty list passes because it has no row to
    // fault.
    EXPECT_EQ(checked_list(good, shape, "id"), good);
    EXPECT_EQ(checked_list(Record::array(), shape, "id"), Record::array());

    struct Case {
        const char* what;
        // Each edit gets its own copy of the good list and spoils one thing, so a refusal can only
        // come from that change.
        std::function<Record(Record)> edit;
    };
    const std::vector<Case> cases = {
        {"an object where the list is",
         [](Record rows) {
             return Record{{"orders", rows}};
         }},
        {"null where the list is", [](Record) { return Record(); }},
        {"a null row",
         [](Record rows) {
             rows.push_back(nullptr);
             return rows;
         }},
        {"a list row",
         [](Record rows) {
             rows.push_back(Record::array());
             return rows;
         }},
        {"a row without its id",
         [](Record rows) {
             rows[0].erase("id");
             return rows;
         }},
        {"a text id",
         [](Record rows) {
             rows[0]["id"] = "1";
             return rows;
         }},
        {"a null status",
         [](Record rows) {
             rows[1]["status"] = nullptr;
             return rows;
         }},
        {"a missing nullable phone",
         [](Record rows) {
             rows[0].erase("phone");
             return rows;
         }},
        {"a text total",
         [](Record rows) {
             rows[1]["total"] = "3";
             return rows;
         }},
        {"a repeated id",
         [](Record rows) {
             rows[1]["id"] = 1;
             return rows;
         }},
    };
    for (const Case& c : cases) {
        const Record bad = c.edit(good);
        // Any non-empty detail will do here; the exact wording is checked only where the test
        // depends on it.
        EXPECT_NE(refusal([&] { checked_list(bad, shape, "id"); }), "") << c.what;
    }
    // Without a unique member, one id may come twice.
    Record twice = good;
    // The same repeated id is refused in the table above, where the key to keep unique is named.
    twice[1]["id"] = 1;
    EXPECT_EQ(refusal([&] { checked_list(twice, shape); }), "");
}

// Two keys repeat exactly when their JSON texts are alike, whatever their number kinds,
// and the report names the first repeat in row order.
TEST(CheckedShapes, UniqueKeysCompareAsTheirJsonTexts) {
    // The member accepts any kind and null, so the shape lets these codes through and only the
    // uniqueness check can refuse them.
    const Shape shape = {{.key = "code", .kind = Kind::any, .nullable = true}};
    constexpr std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* what;
        Record codes;
        std::string detail;  // "" when the list passes
    };
    // The integer 5 is written "5" and the float "5.0", so they differ, but signed and unsigned 7
    // are both "7" and repeat. The largest unsigned value and -1 share the same 64 bits, so
    // comparing raw bits would wrongly match them. In 9, "a", 4, "a", 9 the second "a" comes
    // before the second 9, so "a" is the one reported.
    const std::vector<Case> cases = {
        {"distinct integers", Record::array({3, -1, 2, low}), ""},
        {"an integer and its float", Record::array({5, 5.0}), ""},
        {"an integer and its text", Record::array({5, "5"}), ""},
        {"signed and unsigned alike", Record::array({7, std::uint64_t{7}}),
         "two rows share the code 7"},
        {"the largest unsigned twice", Record::array({big, 1, big}),
         "two rows share the code 18446744073709551615"},
        {"the largest unsigned beside -1", Record::array({big, -1}), ""},
        {"nulls never repeat", Record::array({nullptr, nullptr}), ""},
        {"the first repeat named", Record::array({9, "a", 4, "a", 9}),
         "two rows share the code \"a\""},
        {"floats alike", Record::array({1.5, 2, 1.5}), "two rows share the code 1.5"},
    };
    for (const Case& c : cases) {
        Record rows = Record::array();
        for (const Record& code : c.codes) rows.push_back(Record{{"code", code}});
        EXPECT_EQ(refusal([&] { checked_list(rows, shape, "code"); }), c.detail) << c.what;
    }
    // A shape fault before the first repeat is the one reported.
    const Shape whole = {{.key = "code", .kind = Kind::whole}};
    const Record rows =
        Record::array({Record{{"code", 1}}, Record{{"code", "x"}}, Record{{"code", 1}}});
    // The wrong kind is in the second row and the repeat only shows at the third, so the shape
    // fault must win. The expected text comes from checking that row alone, which ties the test to
    // the order of faults and not to their wording.
    EXPECT_EQ(refusal([&] { checked_list(rows, whole, "code"); }),
              refusal([&] { check_record(rows[1], whole); }));
}

TEST(CheckedShapes, ARecordPassesOnlyAsARecordOfItsShape) {
    // Preview may be of any kind and may be absent, yet a null preview is refused below: only
    // nullable lets null through.
    const Shape shape = {{.key = "policy", .kind = Kind::object},
                         {.key = "version", .kind = Kind::whole},
                         {.key = "preview", .kind = Kind::any, .optional = true}};
    const Record view{{"policy", Record::object()}, {"version", 3}};
    EXPECT_EQ(checked_record(view, shape), view);
    const std::vector<std::pair<const char*, Record>> cases = {
        {"null", Record()},
        {"an array", Record::array({view})},
        {"an empty record", Record::object()},
        {"a null policy", Record{{"policy", nullptr}, {"version", 3}}},
        {"a null preview",
         Record{{"policy", Record::object()}, {"version", 3}, {"preview", nullptr}}},
        {"a text version", Record{{"policy", Record::object()}, {"version", "3"}}},
    };
    for (const auto& [what, bad] : cases) {
        EXPECT_NE(refusal([&] { checked_record(bad, shape); }), "") << what;
    }
}

// A number that arrives as text reads as a typed one does, wherever it is shown.
TEST(CheckedFields, NumbersInTextReadAsTypedOnes) {
    struct Case {
        Record value;
        std::optional<double> number;
        std::optional<std::int64_t> whole;
    };
    // The text "2.5e2" is the number 250 but not a whole one, since an exponent is not plain
    // integer text. 9223372036854775807 as text still reads exactly as whole, which a detour
    // through a double would break by rounding it up to 2^63. Digits from other scripts count, but
    // hex, "inf" and trailing letters do not.
    const Case cases[] = {
        {7, 7.0, 7},
        {3.0, 3.0, 3},
        {3.5, 3.5, std::nullopt},
        {" +42 ", 42.0, 42},
        {"\u0664\u0662", 42.0, 42},  // Arabic-Indic
        {"-\u06F7", -7.0, -7},       // Extended Arabic-Indic
        {"2.5e2", 250.0, std::nullopt},
        {"9223372036854775807", 9223372036854775807.0, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", 9223372036854775808.0, std::nullopt},
        {9223372036854775808.0, 9223372036854775808.0, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {true, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
        {Record::array({1}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace names the value in a failure message, as neither check below prints which row
        // it came from.
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(number_in(c.value), c.number);
        EXPECT_EQ(whole_in(c.value), c.whole);
    }
}

TEST(CheckedFields, MemberOrNullReadsNullForWhatIsNotThere) {
    const Record record{{"a", {{"b", 1}}}, {"n", nullptr}};
    // Further keys step down one level each, so this reads "a" and then "b" inside it.
    EXPECT_EQ(member_or_null(record, "a", "b"), Record(1));
    EXPECT_TRUE(member_or_null(record, "n").is_null());
    EXPECT_TRUE(member_or_null(record, "missing").is_null());
    EXPECT_TRUE(member_or_null(record, "a", "missing").is_null());
    EXPECT_TRUE(member_or_null(Record::array({1}), "a").is_null());
    // The walk must stop with null at the first value that is not an object, even with keys left
    // to follow.
    EXPECT_TRUE(member_or_null(Record("text"), "a", "b").is_null());
}

}  // namespace
}  // namespace quilvane::checked
