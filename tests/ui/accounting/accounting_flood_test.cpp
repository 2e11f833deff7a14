// The Accounting page with a hundred thousand expenses in one summary: the expense list
// has no limit of its own, so the page must show them all in order and stay usable.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/flood_size.hpp"
#include "tests/ui/accounting/accounting_fixture.hpp"

namespace quilvane::testing {
namespace {

using AccountingFlood = AccountingPageTest;

// The sanitizers' run shows every row of a smaller list by the same path.
constexpr int kExpenseFlood = flood_size(100000, 5000);

TEST_F(AccountingFlood, AHundredThousandExpensesShowInOrderAndStayUsable) {
    add_expense("Rent", 100.0, "2026-05-01", std::string("Shop rent"));
    client().edit_answers("get_accounting", [](Record summary) {
        const Record one = summary.at("expenses").at(0);
        Record expenses = Record::array();
        for (int i = kExpenseFlood; i >= 1; --i) {
            Record e = one;
            e["id"] = i;
            e["category"] = "Category " + std::to_string(i);
            expenses.push_back(std::move(e));
        }
        summary["expenses"] = std::move(expenses);
        return summary;
    });

    const auto started = std::chrono::steady_clock::now();
    ui::AccountingTab& made = build();
    const auto first_load = std::chrono::steady_clock::now() - started;
    // A guard wide enough for a loaded two-core machine under the sanitizers (28 s seen on
    // eight): a fill at numeric positions ran past 280 s.
    EXPECT_LT(first_load, std::chrono::seconds(240));

    const std::vector<std::string> ids = made.expenses().row_ids();
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kExpenseFlood));
    EXPECT_EQ(ids.front(), std::to_string(kExpenseFlood));
    EXPECT_EQ(ids.back(), "1");
    EXPECT_EQ(ids[kExpenseFlood / 2], std::to_string(kExpenseFlood / 2));
    const std::string middle = std::to_string(kExpenseFlood / 2);
    const std::vector<std::string> row = cells(made.expenses(), middle);
    EXPECT_NE(std::find(row.begin(), row.end(), "Category " + middle), row.end());
    EXPECT_NE(std::find(row.begin(), row.end(), "Shop rent"), row.end());

    // The selection and the record behind it, then a reload of the same summary.
    ASSERT_TRUE(made.expenses().select("42"));
    ASSERT_TRUE(made.expenses().selected_record().has_value());
    EXPECT_EQ((*made.expenses().selected_record())["category"], "Category 42");
    const auto again = std::chrono::steady_clock::now();
    made.refresh();
    settle();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(240));
    EXPECT_EQ(client().count("get_accounting"), 2u);
    EXPECT_EQ(made.expenses().selected_ids(), std::vector<std::string>{"42"});
    EXPECT_EQ(made.expenses().row_ids().size(), static_cast<std::size_t>(kExpenseFlood));
    EXPECT_TRUE(boxes->shown.empty());
}

}  // namespace
}  // namespace quilvane::testing
