// Pictures of the table and the status control in both languages for a person to look
// at (QUILVANE_SHOT_DIR); without the folder the test only builds and lays them out.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/components/order_status_control.hpp"
#include "app/ui/components/orders_table.hpp"
#include "app/ui/i18n.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/orders/orders_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using OrdersScreensTest = test::OrdersUiTest;

TEST_F(OrdersScreensTest, TableAndStatusControlInBothLanguages) {
    top_.withdraw();  // the fixture's own window would cover the picture
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        tk::Widget top = tk::Widget::create(tk::Widget::root(), "toplevel");
        top.geometry("600x520+0+0");
        OrderStatusControl control(top);
        control.pack({{"side", "bottom"}, {"fill", "x"}, {"padx", 18}, {"pady", 15}});
        OrdersTable table(top);
        table.pack({{"fill", "both"}, {"expand", 1}});
        Record rows = Record::array();
        const char* statuses[] = {
            "CONFIRMED", "PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION",
            "COMPLETED", "CANCELLED", "ON_HOLD"};
        const char* names[] = {"منى عادل", "Omar Said", "سارة", "Hassan & Sons"};
        for (int i = 0; i < 12; ++i) {
            rows.push_back(summary(100 + i, statuses[i % 8], names[i % 4], 250.0 * (i + 1)));
        }
        table.set_rows(rows, std::string("EG"), std::string("EGP"));
        control.set_order("CONFIRMED", {"PREPARING", "CANCELLED"});
        translate_widget_tree(top);
        settle();
        ASSERT_TRUE(table.select_order(103));
        settle();
        EXPECT_EQ(table.status_label(100).manager(), "place");
        test::OrdersUiTest::settle();
        top.lift();
        testing::save_screenshot("orders_table_" + locale + ".png", "root", "600x520+0+0");
        top.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::components
