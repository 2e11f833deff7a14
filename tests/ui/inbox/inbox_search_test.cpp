#include "app/ui/inbox_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/text.hpp"

namespace quilvane::ui::inbox_search {
namespace {

std::u32string u32(const std::string& s) { return text::to_u32(s); }

// One row as the list answer carries it, with the customer's name and phone.
Record row(std::int64_t id, const std::string& name, const std::string& last_text = "Hello",
           const std::string& phone = "01000000000") {
    return Record::parse(R"({"conversation_id": )" + std::to_string(id) +
                         R"(, "channel": "telegram",
        "channel_account": {"display_name": "Shop Bot"},
        "customer": {"display_name": )" +
                         Record(name).dump() + R"(, "phone": )" + Record(phone).dump() + R"(},
        "conversation_type": "direct", "source": null, "message_count": 2,
        "last_message": {"id": 9, "direction": "INBOUND", "text": )" +
                         Record(last_text).dump() + R"(, "sender": "customer",
                         "status": "RECEIVED", "delivery_issue": false,
                         "created_at": "2026-03-04T17:05:09Z"},
        "handoff": {"open": false}, "needs_attention": true, "archived": false,
        "updated_at": "2026-03-04T17:05:09Z"})");
}

TEST(InboxSearchNormalize, FoldsCaseMarksArabicLettersAndPunctuation) {
    struct Case {
        const char* input;
        const char* normalized;
    };
    const Case cases[] = {
        {"Ahmed", "ahmed"},
        {"AHMED", "ahmed"},
        {"\u00C5hmed", "ahmed"},                                         // Åhmed
        {"Stra\u00DFe", "strasse"},                                      // full case folding
        {"\uFB01le", "file"},                                            // ﬁ ligature: NFKD
        {"\u0623\u064E\u062D\u0645\u062F", "\u0627\u062D\u0645\u062F"},  // أَحمد -> احمد
        {"\u0625\u0633\u0644\u0627\u0645", "\u0627\u0633\u0644\u0627\u0645"},  // إسلام
        {"\u0622\u0645\u0646\u0629", "\u0627\u0645\u0646\u0647"},  // آمنة -> امنه
        {"\u0671\u0644", "\u0627\u0644"},                          // alef wasla
        {"\u0645\u0635\u0637\u0641\u0649", "\u0645\u0635\u0637\u0641\u064A"},  // ى -> ي
        {"\u0645\u0633\u0627\u0626\u0644", "\u0645\u0633\u0627\u064A\u0644"},  // ئ -> ي
        {"\u0645\u0624\u0645\u0646", "\u0645\u0648\u0645\u0646"},              // ؤ -> و
        {"\u0645\u0640\u062D\u0640\u0645\u062F", "\u0645\u062D\u0645\u062F"},  // tatweel
        {"\u0645\u062F\u0631\u0633\u0629", "\u0645\u062F\u0631\u0633\u0647"},  // ة -> ه
        {"010-555", "010 555"},
        {"  Hi,   there!! ", "hi there"},
        {"snake_case word", "snake_case word"},
        {"\u0661\u0662\u0663 x", "\u0661\u0662\u0663 x"},  // Arabic-Indic digits are numbers
        {"!!! --- ...", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_search(c.input), c.normalized);
    }
}

TEST(InboxSearchNormalize, InvalidUtf8NeverThrows) {
    EXPECT_EQ(normalize_search(std::string("ab\xFF"
                                           "cd")),
              "ab cd");
}

TEST(InboxSearchRatio, RatcliffObershelpOnCodePoints) {
    struct Case {
        const char* token;
        const char* word;
        std::size_t matching;
        double ratio;
        bool match;
    };
    const Case cases[] = {
        {"ahmad", "ahmed", 4, 0.8, true},
        {"mona", "mena", 3, 0.75, false},
        {"sara", "sarah", 4, 0.889, true},
        {"omar", "amr", 2, 0.571, false},
        // Ties go to the block that starts first in the token: "aaa" at the token's
        // start leaves nothing on its left to match, so M is 3, not 4.
        {"aaaa", "abaaa", 3, 0.667, false},
        // Three Arabic letters of four in common, in code points.
        {"\u0645\u062D\u0645\u062F", "\u0645\u062D\u0645\u0648\u062F", 4, 0.889, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.token) + " / " + c.word);
        EXPECT_EQ(matching_characters(u32(c.token), u32(c.word)), c.matching);
        EXPECT_NEAR(similarity_ratio(u32(c.token), u32(c.word)), c.ratio, 0.0005);
        EXPECT_EQ(fuzzy_token_match(u32(c.token), {u32(c.word)}), c.match);
    }
}

TEST(InboxSearchRatio, LengthAndSizeGates) {
    // Ratio 0.857 but the token has only three characters.
    EXPECT_GE(similarity_ratio(u32("ahd"), u32("ahmd")), 0.78);
    EXPECT_FALSE(fuzzy_token_match(u32("ahd"), {u32("ahmd")}));
    // Ratio 0.87 with a length gap of 3: no match; a gap of 2 with a like ratio matches.
    EXPECT_GE(similarity_ratio(u32("abcdefghix"), u32("abcdefghiwxyz")), 0.78);
    EXPECT_FALSE(fuzzy_token_match(u32("abcdefghix"), {u32("abcdefghiwxyz")}));
    EXPECT_TRUE(fuzzy_token_match(u32("abcdefghix"), {u32("abcdefghiwxy")}));
    // Any one word is enough.
    EXPECT_TRUE(fuzzy_token_match(u32("ahmad"), {u32("x"), u32("telegram"), u32("ahmed")}));
    EXPECT_FALSE(fuzzy_token_match(u32("ahmad"), {}));
}

TEST(InboxSearchIndexText, EveryScalarInReceivedOrder) {
    const Record r = Record::parse(R"({"b": "Zed", "a": 5, "flag": true, "none": null,
        "list": [1, {"x": "Y", "off": false}], "f": 2.5, "empty": {}})");
    // Received order (b before a), True/False, nulls skipped, numbers in decimal.
    EXPECT_EQ(normalized_row_text(r), "zed 5 true 1 y false 2 5");
    const std::string full = normalized_row_text(row(42, "Ahmed Ali", "Is it in stock?"));
    EXPECT_EQ(full,
              "42 telegram shop bot ahmed ali 01000000000 direct 2 9 inbound is it in stock "
              "customer received false 2026 03 04t17 05 09z false true false 2026 03 04t17 05 "
              "09z");
}

struct MatchCase {
    const char* query;
    std::vector<std::string> names;  // rows' customer names
    std::vector<bool> expected;
};

TEST(InboxSearchMatching, TheEdgeCases) {
    const MatchCase cases[] = {
        {"ahmad", {"Ahmed", "Omar"}, {true, false}},
        {"\u0623\u062D\u0645\u062F",  // أحمد
         {"\u0627\u062D\u0645\u062F", "\u0623\u064E\u062D\u0645\u062F", "\u0645\u0646\u0649"},
         {true, true, false}},
        {"\u0645\u062F\u0631\u0633\u0629", {"\u0645\u062F\u0631\u0633\u0647"}, {true}},  // مدرسة
        {"AHMED", {"\u00C5hmed"}, {true}},
        // A three-character token matches only as a substring.
        {"ahm", {"Ahmed"}, {true}},
        {"ahd", {"Ahmd"}, {false}},
        // Every token must match, each on its own, in any order.
        {"sara cairo", {"Sarah Cairo", "Sarah Giza", "Cairo Sara"}, {true, false, true}},
        {"mona", {"Mena"}, {false}},
        {"sara", {"Sarah"}, {true}},
        {"omar", {"Amr"}, {false}},
        {"aaaa", {"abaaa"}, {false}},
        // Punctuation separates words: 010-555 is the tokens 010 and 555.
        {"010-555", {"555 and 010", "010 only"}, {true, false}},
        // Only punctuation, or nothing: every row.
        {"", {"Ahmed", "Omar"}, {true, true}},
        {"?!-", {"Ahmed", "Omar"}, {true, true}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.query);
        Record rows = Record::array();
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            rows.push_back(row(static_cast<std::int64_t>(i + 1), c.names[i], "x", "n/a"));
        }
        SearchIndex index;
        index.rebuild(rows);
        const Query q = make_query(c.query);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            SCOPED_TRACE(c.names[i]);
            EXPECT_EQ(index.row_matches(rows[i], q), c.expected[i]);
        }
    }
}

TEST(InboxSearchMatching, FlagsAndPhonesArePartOfTheIndex) {
    Record rows = Record::array({row(1, "Ahmed", "Hi", "010-555-1234")});
    Record none_false = row(2, "Omar");
    for (const char* key : {"needs_attention", "archived"}) none_false[key] = true;
    none_false["handoff"]["open"] = true;
    none_false["last_message"]["delivery_issue"] = true;
    rows.push_back(none_false);
    SearchIndex index;
    index.rebuild(rows);
    EXPECT_TRUE(index.row_matches(rows[0], make_query("false")));
    EXPECT_FALSE(index.row_matches(rows[1], make_query("false")));
    EXPECT_TRUE(index.row_matches(rows[0], make_query("555 1234")));
}

TEST(InboxSearchMatching, ARowMissingFromTheIndexMatchesOnlyTheEmptyQuery) {
    SearchIndex index;
    index.rebuild(Record::array({row(1, "Ahmed")}));
    const Record stranger = row(7, "Ahmed");
    EXPECT_EQ(index.find(stranger), nullptr);
    EXPECT_FALSE(index.row_matches(stranger, make_query("ahmed")));
    EXPECT_TRUE(index.row_matches(stranger, make_query("  ")));
    EXPECT_TRUE(index.row_matches(Record::array({row(1, "Ahmed")})[0], make_query("ahmed")));
}

}  // namespace
}  // namespace quilvane::ui::inbox_search
