// The Accounting page meets summaries of the wrong shape: each is told in a box, and the
// figures and tables shown before stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/pages/accounting/accounting_fixture.hpp"

namespace quilvane::testing {
namespace {

using AccountingShapes = AccountingPageTest;

// One good load gives the baseline, the first stage figure and the expense row ids. The wrong
// answers then run one after another on the same page, so a case that half-filled a table or left
// the page stuck would fail its own checks.
TEST_F(AccountingShapes, ASummaryOfTheWrongShapeIsToldAndTheTablesStay) {
    // Two expenses are needed because the first case copies the id of entry 0 onto entry 1.
    add_expense("Rent", 1500.0, "2026-05-01");
    add_expense("Ads", 300.0, "2026-05-02");
    ui::AccountingTab& made = build();
    const std::string shown = text(made.views().stage_values[0]);
    const auto expenses = made.expenses().row_ids();
    ASSERT_EQ(expenses.size(), 2u);
    // An edit takes the whole summary by value and returns the one to serve, which lets the last
    // two cases swap the entire answer for null or for an array around it.
    struct Case {
        const char* what;
        std::function<Record(Record)> edit;
    };
    const std::vector<Case> cases = {
        {"one expense twice",
         [](Record s) {
             s["expenses"][1]["id"] = s["expenses"][0]["id"];
             return s;
         }},
        {"an expense without its id",
         [](Record s) {
             s["expenses"][0].erase("id");
             return s;
         }},
        {"a null expense",
         [](Record s) {
             s["expenses"].push_back(nullptr);
             return s;
         }},
        {"expenses as a record",
         [](Record s) {
             s["expenses"] = Record{{"rows", s["expenses"]}};
             return s;
         }},
        {"a null return row",
         [](Record s) {
             s["returns"] = Record::array({nullptr});
             return s;
         }},
        {"null", [](Record) { return Record(); }},
        {"an array", [](Record s) { return Record::array({s}); }},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that the size check counts only the box of this refresh.
        boxes->shown.clear();
        client().edit_answers("get_accounting", c.edit);
        made.refresh();
        settle();
        ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes->shown[0].title, "Cannot load accounting") << c.what;
        EXPECT_EQ(boxes->shown[0].message, "The server sent an answer that could not be used.")
            << c.what;
        EXPECT_EQ(made.expenses().row_ids(), expenses) << c.what;
        EXPECT_EQ(text(made.views().stage_values[0]), shown) << c.what;
        // The loading mark has to come off after a refused answer too. Were it left on, the next
        // case's refresh would be dropped as one made during a load and its box would never
        // appear.
        EXPECT_FALSE(made.loading()) << c.what;
    }
}

TEST_F(AccountingShapes, AnExcludedOrderCountThatIsNoCountIsToldAndTheNoticeStays) {
    // The returned edit keeps its own copy of the count, since it runs when a load is answered,
    // long after this call has returned.
    auto with_count = [](Record count) {
        return [count](Record s) {
            s["currency_mismatch_count"] = count;
            return s;
        };
    };
    // The page starts from a valid count of 2 so that a real notice is on show; the refused counts
    // below are then checked against that text.
    client().edit_answers("get_accounting", with_count(2));
    ui::AccountingTab& made = build();
    const std::string notice = text(made.views().notice);
    ASSERT_NE(notice.find("2 order(s) in a different currency"), std::string::npos) << notice;
    const std::string stage = text(made.views().stage_values[0]);
    struct Case {
        const char* what;
        Record count;
    };
    // The floats test the edge of the range: the largest int64 is 9223372036854775807, and as a
    // double it rounds up to two to the 63rd, so a plain "not greater than the maximum" check in
    // doubles would let that value in. The flag must not pass as 1, nor the list or the record for
    // the 2 inside it.
    const std::vector<Case> bad = {
        {"negative", -1},
        {"a fraction", 2.5},
        {"beyond int64 as a float", 1e19},
        {"two to the 63rd", 9223372036854775808.0},
        {"beyond int64 as an integer", std::numeric_limits<std::uint64_t>::max()},
        {"a word", "many"},
        {"a fraction as text", "2.5"},
        {"a negative text", "-3"},
        {"a flag", true},
        {"a list", Record::array({2})},
        {"a record", Record{{"count", 2}}},
    };
    for (const Case& c : bad) {
        boxes->shown.clear();
        client().edit_answers("get_accounting", with_count(c.count));
        made.refresh();
        settle();
        ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes->shown[0].title, "Cannot load accounting") << c.what;
        EXPECT_EQ(boxes->shown[0].message, "The server sent an answer that could not be used.")
            << c.what;
        EXPECT_EQ(text(made.views().notice), notice) << c.what;
        EXPECT_EQ(text(made.views().stage_values[0]), stage) << c.what;
        EXPECT_FALSE(made.loading()) << c.what;
    }
    // A whole float and a whole number in text count as numbers, and the largest int64 is still
    // accepted and printed digit for digit. These run on the page that has just refused every bad
    // count, so they also show that it recovers.
    const std::vector<std::pair<Record, std::string>> good = {
        {3, "3 order(s)"},
        {4.0, "4 order(s)"},
        {"5", "5 order(s)"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807 order(s)"},
    };
    for (const auto& [count, shown] : good) {
        boxes->shown.clear();
        client().edit_answers("get_accounting", with_count(count));
        made.refresh();
        settle();
        EXPECT_TRUE(boxes->shown.empty()) << count.dump();
        EXPECT_NE(text(made.views().notice).find(shown), std::string::npos)
            << text(made.views().notice);
    }
    // Zero and null are valid answers meaning that no order was excluded, so no box appears. The
    // notice may be hidden or may show other text; its words count only while it is mapped,
    // because an unmapped label can still hold the old sentence.
    for (const Record& none : {Record(0), Record(nullptr)}) {
        client().edit_answers("get_accounting", with_count(none));
        made.refresh();
        settle();
        EXPECT_TRUE(boxes->shown.empty()) << none.dump();
        const bool counted = made.views().notice.ismapped() &&
                             text(made.views().notice).find("order(s)") != std::string::npos;
        EXPECT_FALSE(counted) << none.dump();
    }
}

}  // namespace
}  // namespace quilvane::testing
