// The Orders page meets answers of the wrong shape: a refused list keeps the rows shown
// and says why in the interface language; an order record that cannot be read leaves
// nothing to act on and opens no dialog.
#include <functional>
#include <string>
#include <vector>

#include "app/ui/pages/orders_tab.hpp"
#include "tests/ui/pages/orders/orders_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::OrdersTab;

// One way to spoil a good answer: edit receives the real record by value and returns the bad form,
// and what names the case in failure messages.
struct ShapeEdit {
    const char* what;
    std::function<Record(Record)> edit;
};

// Bad forms of the order list (two rows, the first the older order).
const std::vector<ShapeEdit>& bad_order_lists() {
    static const std::vector<ShapeEdit> cases = {
        {"an object where the list is",
         [](Record rows) {
             return Record{{"orders", rows}};
         }},
        {"null where the list is", [](Record) { return Record(); }},
        {"a null row",
         [](Record rows) {
             // The two good rows stay in front of the null one, so a page that kept the readable
             // rows would be caught too: one bad row refuses the whole list.
             rows.push_back(nullptr);
             return rows;
         }},
        {"a row without its id",
         [](Record rows) {
             rows[0].erase("id");
             return rows;
         }},
        {"a text id",
         [](Record rows) {
             // The text reads as a number, but the kind of the value decides, not whether it could
             // be converted.
             rows[0]["id"] = "7";
             return rows;
         }},
        {"a text total",
         [](Record rows) {
             rows[1]["total"] = "a lot";
             return rows;
         }},
        {"a null status",
         [](Record rows) {
             rows[1]["status"] = nullptr;
             return rows;
         }},
        {"one id twice",
         [](Record rows) {
             // Each row is well formed by itself; only a comparison across rows finds this one.
             // The table names its items by order id, so ids have to be unique.
             rows[1]["id"] = rows[0]["id"];
             return rows;
         }},
    };
    return cases;
}

// Bad forms of an order record.
const std::vector<ShapeEdit>& bad_order_records() {
    static const std::vector<ShapeEdit> cases = {
        {"null", [](Record) { return Record(); }},
        {"an array", [](Record order) { return Record::array({order}); }},
        {"a record without its id",
         [](Record order) {
             order.erase("id");
             return order;
         }},
        {"a text id",
         [](Record order) {
             order["id"] = "1";
             return order;
         }},
        {"items as a record",
         [](Record order) {
             // An empty object has no entries, just like an empty array, so it would pass for an
             // order without items unless its kind is checked.
             order["items"] = Record::object();
             return order;
         }},
        {"a null status",
         [](Record order) {
             order["status"] = nullptr;
             return order;
         }},
    };
    return cases;
}

class OrdersAnswerShapes : public OrdersPageTest {
  protected:
    // Item ids from top to bottom, so comparing two of these lists checks both which rows are
    // shown and their order.
    std::vector<std::string> listed() { return page->table().tree().item_children(); }
};

TEST_F(OrdersAnswerShapes, AListOfTheWrongShapeIsToldAndTheShownRowsStay) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        const std::string title =
            locale == std::string("en") ? "Cannot load orders" : ui::tr("Cannot load orders");
        // The Arabic message is written out rather than looked up, so a missing translation fails
        // here.
        const std::string message = locale == std::string("en")
                                        ? "The server sent an answer that could not be used."
                                        : "أرسل الخادم ردًّا لا يمكن استخدامه.";
        // Only the first pass finds no page and seeds the orders. The second pass reuses the same
        // store, which keeps the row count at two.
        if (!page) {
            order("Mona");
            order("Omar");
        }
        page.reset();
        // Lifts the edit left by the last case of the previous language, otherwise the first load
        // of the new page would be refused and there would be no rows to keep.
        client().edit_answers("list_orders", nullptr);
        open_page();
        const std::vector<std::string> rows = listed();
        const std::string count = page->count_text();
        ASSERT_EQ(rows.size(), 2u);
        for (const ShapeEdit& c : bad_order_lists()) {
            // Boxes pile up across cases; emptied here, the count of one below belongs to this
            // case alone.
            boxes->shown.clear();
            client().edit_answers("list_orders", c.edit);
            page->refresh();
            // The list is loaded by a worker, so its result reaches the page only once settle()
            // has waited for it and run the pending calls.
            settle();
            ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
            EXPECT_EQ(boxes->shown[0].title, title) << c.what;
            EXPECT_EQ(boxes->shown[0].message, message) << c.what;
            EXPECT_EQ(listed(), rows) << c.what;
            EXPECT_EQ(page->count_text(), count) << c.what;
            EXPECT_EQ(page->all_orders().size(), 2u) << c.what;
        }
    }
}

TEST_F(OrdersAnswerShapes, APollOfTheWrongShapeChangesNothingAndShowsNoBox) {
    order("Mona");
    order("Omar");
    open_page();
    const std::vector<std::string> rows = listed();
    page->set_active(true);
    for (const ShapeEdit& c : bad_order_lists()) {
        client().edit_answers("list_orders", c.edit);
        // One full poll period on the manual clock, so each case gets exactly one poll.
        clock()->advance(8000);
        settle();
        EXPECT_EQ(listed(), rows) << c.what;
        // A refused answer must not end the polling; the next case depends on another poll being
        // due.
        EXPECT_TRUE(page->poller().scheduled()) << c.what;
    }
    // Checked once at the end, since nothing empties the list between cases.
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(OrdersAnswerShapes, AnOrderRecordOfTheWrongShapeLeavesNothingToActOn) {
    const std::int64_t id = order("Mona");
    open_page();
    for (const ShapeEdit& c : bad_order_records()) {
        // A good record is shown first, so that every case has a current order to lose. Without
        // this the checks for nullopt would pass on what the case before left behind.
        client().edit_answers("get_order", nullptr);
        ASSERT_TRUE(page->table().select_order(id));
        page->show_selected_order();
        ASSERT_EQ(page->current_order_id(), id) << c.what;
        client().edit_answers("get_order", c.edit);
        page->show_selected_order();
        EXPECT_EQ(page->current_order_id(), std::nullopt) << c.what;
        EXPECT_EQ(page->status_control().current_status(), std::nullopt) << c.what;
        EXPECT_EQ(page->details_meta(), "Cannot load order") << c.what;
        EXPECT_EQ(ui::tk::readonly_text(page->details_text()),
                  "The server sent an answer that could not be used.\n")
            << c.what;
    }
}

// Each action reads the order again before it opens its dialog: an answer it cannot read
// opens none and says why.
TEST_F(OrdersAnswerShapes, ActionsOnAnOrderRecordOfTheWrongShapeOpenNoDialog) {
    const std::int64_t id = order("Mona");
    open_page();
    // Seven actions against six bad records make 42 combinations, each starting again from an
    // order that was read correctly.
    const std::pair<const char*, void (OrdersTab::*)()> actions[] = {
        {"customer details", &OrdersTab::edit_customer_details},
        {"payments", &OrdersTab::edit_financials},
        {"shipping", &OrdersTab::edit_fulfillment},
        {"customer notice", &OrdersTab::notify_customer},
        {"costs", &OrdersTab::correct_product_costs},
        {"return", &OrdersTab::record_return},
        {"invoice", &OrdersTab::open_invoice},
    };
    for (const auto& [what, action] : actions) {
        for (const ShapeEdit& c : bad_order_records()) {
            // The order has to be on show before the action runs; otherwise the action would stop
            // for want of a selection and never reach its own read of the record.
            client().edit_answers("get_order", nullptr);
            ASSERT_TRUE(page->table().select_order(id));
            page->show_selected_order();
            client().edit_answers("get_order", c.edit);
            // Emptied after the order is shown and just before the action, so whatever is recorded
            // comes from the action.
            boxes->shown.clear();
            boxes->asked.clear();
            (page.get()->*action)();
            settle();
            ASSERT_EQ(boxes->shown.size(), 1u) << what << ", " << c.what;
            EXPECT_EQ(boxes->shown[0].title, "Cannot load order") << what << ", " << c.what;
            EXPECT_EQ(boxes->shown[0].message, "The server sent an answer that could not be used.")
                << what << ", " << c.what;
            EXPECT_TRUE(boxes->asked.empty()) << what << ", " << c.what;
            // A dialog would be a Toplevel child of the page's window, so finding none proves that
            // nothing was opened, not even behind the message box.
            for (const ui::tk::Widget& child : harness_->window().children()) {
                EXPECT_NE(child.widget_class(), "Toplevel") << what << ", " << c.what;
            }
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
