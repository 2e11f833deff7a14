// The Accounting page meets summaries of the wrong shape: each is told in a box, and the
// figures and tables shown before stay as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/accounting/accounting_fixture.hpp"

namespace quilvane::testing {
namespace {

using AccountingShapes = AccountingPageTest;

// The page is loaded once with two good expenses, and its row ids and first stage figure are kept
// as the baseline. Each case then installs an edit that damages the answer to get_accounting,
// refreshes the page and waits for the result. A damaged answer must give exactly one box, leave
// the baseline on display and end the loading state. As the page is shared by all cases, each also
// shows that it can load again after the failure before it.
TEST_F(AccountingShapes, ASummaryOfTheWrongShapeIsToldAndTheTablesStay) {
    add_expense("Rent", 1500.0, "2026-05-01");
    add_expense("Ads", 300.0, "2026-05-02");
    ui::AccountingTab& made = build();
    const std::string shown = text(made.views().stage_values[0]);
    const auto expenses = made.expenses().row_ids();
    ASSERT_EQ(expenses.size(), 2u);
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
        // Boxes from the case before are dropped, so a count of one belongs to this refresh alone.
        boxes->shown.clear();
        client().edit_answers("get_accounting", c.edit);
        made.refresh();
        settle();
        ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes->shown[0].title, "Cannot load accounting") << c.what;
        EXPECT_EQ(boxes->shown[0].message, "The server sent an answer that could not be used.")
            << c.what;
        // The rows must survive even where the damage lies elsewhere, as in the returns.
        EXPECT_EQ(made.expenses().row_ids(), expenses) << c.what;
        EXPECT_EQ(text(made.views().stage_values[0]), shown) << c.what;
        EXPECT_FALSE(made.loading()) << c.what;
    }
}

}  // namespace
}  // namespace quilvane::testing
