// Pictures of the Orders page and each of its dialogs in both languages for a person to
// look at (QUILVANE_SHOT_DIR); without the folder the test still builds, opens and lays
// out every screen.
#include "app/ui/pages/order_dialogs.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/orders/orders_page_fixture.hpp"

namespace quilvane::testing {
namespace {

// Each match overwrites the one before, so the last Toplevel among the children is returned. With
// none there, the result is an empty Widget, which the caller has to test with valid().
ui::tk::Widget newest_dialog(const ui::tk::Widget& top) {
    ui::tk::Widget found;
    for (const ui::tk::Widget& child : top.children()) {
        if (child.widget_class() == "Toplevel") found = child;
    }
    return found;
}

class OrdersPageScreens : public OrdersPageTest {};

TEST_F(OrdersPageScreens, PageAndDialogsInBothLanguages) {
    // Seeded once, outside the loop, so both languages show the same orders.
    const std::vector<std::int64_t> ids = seed_orders();
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        ui::OrdersTab& tab = open_page();
        ui::tk::Widget frame = tab.frame();
        ui::translate_widget_tree(frame);
        ASSERT_TRUE(tab.table().select_order(ids[17]));  // shipped, with a return
        settle();
        ASSERT_EQ(tab.current_order_id(), ids[17]);
        harness_->window().lift();  // over the root window
        settle();
        save_screenshot("orders_page_" + locale + ".png", "root", "1280x860+0+0");

        struct Shot {
            const char* name;
            std::int64_t order;
            void (ui::OrdersTab::*open)();
        };
        // The orders are picked for what seed_orders() gave them: 0 has a shipment, 3 a payment, 5
        // a cost correction, and 17 is shipped (17 % 7 = 3) with an odd index, hence a return.
        const Shot shots[] = {
            {"notifications", ids[17], &ui::OrdersTab::open_notification_manager},
            {"customer", ids[0], &ui::OrdersTab::edit_customer_details},
            {"shipping", ids[0], &ui::OrdersTab::edit_fulfillment},
            {"payments", ids[3], &ui::OrdersTab::edit_financials},
            {"costs", ids[5], &ui::OrdersTab::correct_product_costs},
            {"return", ids[17], &ui::OrdersTab::record_return},
        };
        for (const Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            ASSERT_TRUE(tab.table().select_order(shot.order));
            settle();
            (tab.*shot.open)();
            settle();
            ui::tk::Widget dialog = newest_dialog(harness_->window());
            ASSERT_TRUE(dialog.valid())
                << (boxes->shown.empty() ? "" : boxes->shown.back().message);
            // The picture is cut from the screen's top left corner, so the dialog is moved there,
            // and its size is read only after settle() has laid it out.
            dialog.wm("geometry", {"+0+0"});
            settle();
            dialog.lift();
            settle();
            const std::string size =
                std::to_string(dialog.width()) + "x" + std::to_string(dialog.height()) + "+0+0";
            save_screenshot("orders_" + std::string(shot.name) + "_" + locale + ".png", "root",
                            size);
            // Must be gone before the next shot, or newest_dialog() could pick it up again when
            // the next one fails to open.
            dialog.destroy();
            settle();
        }
        // The streamed text is evaluated only when the check fails, so back() is not called on an
        // empty list.
        EXPECT_TRUE(boxes->shown.empty()) << boxes->shown.back().title;
        page.reset();
    }
}

}  // namespace
}  // namespace quilvane::testing
