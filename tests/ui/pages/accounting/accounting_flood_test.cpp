// The Accounting page with a hundred thousand expenses in one summary: the expense list
// has no limit of its own, so the page must show them all in order and stay usable.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/flood_size.hpp"
#include "tests/ui/pages/accounting/accounting_fixture.hpp"

namespace quilvane::testing {
namespace {

using AccountingFlood = AccountingPageTest;

// The sanitizers' run shows every row of a smaller list by the same path.
constexpr int kExpenseFlood = flood_size(100000, 5000);

// A summary whose expense list holds `count` copies of its first expense.
void flood_expenses(ForwardingClient& client, int count) {
    client.edit_answers("get_accounting", [count](Record summary) {
        const Record one = summary.at("expenses").at(0);
        Record expenses = Record::array();
        for (int i = count; i >= 1; --i) {
            Record e = one;
            e["id"] = i;
            e["category"] = "Category " + std::to_string(i);
            expenses.push_back(std::move(e));
        }
        summary["expenses"] = std::move(expenses);
        return summary;
    });
}

// How much longer a list ten times as long may take to show. A fill whose cost grows
// with the rows already shown (an insert at a numeric position walks the tree's list)
// makes it about a hundred; a fill in one pass about ten, less with the page's own
// fixed cost. Both sizes are timed in the same test, so the load cancels out.
constexpr double kTenfoldLimit = 30.0;

TEST_F(AccountingFlood, AHundredThousandExpensesShowInOrderAndStayUsable) {
    add_expense("Rent", 100.0, "2026-05-01", std::string("Shop rent"));
    const auto first_load = [&](int count) {
        flood_expenses(client(), count);
        const auto started = std::chrono::steady_clock::now();
        build();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const double tenth = first_load(kExpenseFlood / 10);
    const double whole = first_load(kExpenseFlood);
    EXPECT_LT(whole / tenth, kTenfoldLimit) << whole << " s against " << tenth << " s";
    ui::AccountingTab& made = *page;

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
    // The same rows again cost no more than showing them the first time.
    const double reload =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
    EXPECT_LT(reload, 2 * whole + 1.0);
    EXPECT_EQ(client().count("get_accounting"), 3u);
    EXPECT_EQ(made.expenses().selected_ids(), std::vector<std::string>{"42"});
    EXPECT_EQ(made.expenses().row_ids().size(), static_cast<std::size_t>(kExpenseFlood));
    EXPECT_TRUE(boxes->shown.empty());
}

}  // namespace
}  // namespace quilvane::testing
