// Mixed Arabic and Latin data of an order as the Orders page draws it, in both languages
// and at the window's usual and smallest sizes: the wrapped address and the cost lines
// read in their writer's order.
#include <string>
#include <vector>

#include "app/ui/tk/display_text.hpp"
#include "tests/desktop_support/data_direction.hpp"
#include "tests/support/mixed_script_words.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/orders/orders_page_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace tk = ui::tk;

std::vector<std::string> drawn_lines(const std::string& drawn) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= drawn.size();) {
        const std::size_t end = std::min(drawn.find('\n', at), drawn.size());
        lines.push_back(drawn.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The labels under `root` whose logical text holds `part`.
void labels_holding(const tk::Widget& root, const std::string& part, std::vector<tk::Widget>& out) {
    for (const tk::Widget& child : root.children()) {
        if (child.widget_class() == "Label" && child.cget("text").find(part) != std::string::npos) {
            out.push_back(child);
        }
        labels_holding(child, part, out);
    }
}

class OrderMixedTexts : public OrdersPageTest {
  protected:
    static tk::BaseDirection interface_direction(const std::string& locale) {
        return locale == "ar" ? tk::BaseDirection::Rtl : tk::BaseDirection::Ltr;
    }
};

TEST_F(OrderMixedTexts, AWrappedAddressReadsLineByLineInItsWritersOrder) {
    // The address, one long enough to wrap in the details at any size, and a Latin
    // one; the long one wraps where its isolate reads left to right and right to left.
    const std::vector<std::string> addresses{
        "12 شارع التحرير، Dokki, Giza - الدور 3 شقة 5",
        "12 شارع التحرير، Dokki, Giza - الدور 3 شقة 5، بجوار بنك مصر فرع الدقي، Building 7, "
        "Apt 12، أمام محطة مترو البحوث 2",
        "Building 7, Apt 12"};
    std::vector<std::int64_t> ids;
    for (const std::string& address : addresses) {
        ids.push_back(order("Mona"));
        sql_run("UPDATE orders SET address = ? WHERE id = ?", {address, ids.back()});
    }
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        for (const char* size : {"1480x900+0+0", "1180x720+0+0"}) {
            SCOPED_TRACE(size);
            harness_->window().geometry(size);
            ui::OrdersTab& tab = open_page();
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                SCOPED_TRACE(addresses[i]);
                ASSERT_TRUE(tab.table().select_order(ids[i]));
                settle();
                const std::string label = ui::tr("Address") + ": ";
                const std::string logical = label + tk::isolate_data(addresses[i]);
                const std::vector<std::string> lines =
                    drawn_lines(tab.details_text().call({"get", "1.0", "end-1c"}));
                // The address runs from the line that shows its label to the blank line.
                const std::string shown_label =
                    tk::display_text(ui::tr("Address") + ":", interface_direction(locale));
                std::size_t first = 0;
                while (first < lines.size() && lines[first].find(shown_label) == std::string::npos)
                    ++first;
                ASSERT_LT(first, lines.size());
                std::vector<std::string> address_lines;
                for (std::size_t k = first; k < lines.size() && !lines[k].empty(); ++k)
                    address_lines.push_back(lines[k]);
                if (i == 1) {
                    EXPECT_GT(address_lines.size(), 1u) << "the long address wraps";
                }
                EXPECT_EQ(address_lines, wrapped_lines_as_read(logical, address_lines,
                                                               interface_direction(locale)));
                harness_->window().lift();
                tk::interp().update();
                save_screenshot("orders-address-" + std::to_string(i) + "-" + locale + "-" +
                                std::string(size).substr(0, std::string(size).find('+')) + ".png");
            }
            page.reset();
        }
    }
}

TEST_F(OrderMixedTexts, CostLinesShowEachValueAsItReadsAlone) {
    const std::int64_t id = order("Mona", {}, 100.0, 2);
    const std::string name = "طقم ولادي مقاس 4-5Y لونين · 0989";
    sql_run("UPDATE order_items SET product_name = ?, color = ?, size = ? WHERE order_id = ?",
            {name, "بيج", "4-5Y", id});
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        ui::OrdersTab& tab = open_page();
        ASSERT_TRUE(tab.table().select_order(id));
        settle();
        tab.correct_product_costs();
        settle();
        std::vector<tk::Widget> found;
        labels_holding(harness_->window(), name, found);
        ASSERT_EQ(found.size(), 1u);
        found[0].toplevel().lift();
        tk::interp().update();
        save_screenshot("orders-costs-" + locale + ".png");
        const std::string drawn = tk::interp().call({found[0].path(), "cget", "-text"});
        SCOPED_TRACE(drawn);
        // The name, then the variant, then the quantity, in the interface's reading order.
        const bool rtl = locale == "ar";
        std::size_t before = rtl ? drawn.size() : 0;
        for (const std::string& value : {name, std::string("بيج / 4-5Y"), std::string("2")}) {
            const std::string alone = tk::display_text(value, tk::BaseDirection::Auto);
            const std::size_t at =
                !rtl ? drawn.find(alone, before)
                     : (before < alone.size() ? std::string::npos
                                              : drawn.rfind(alone, before - alone.size()));
            ASSERT_NE(at, std::string::npos) << value;
            before = rtl ? at : at + alone.size();
        }
        for (tk::Widget child : harness_->window().children()) {
            if (child.widget_class() == "Toplevel") child.destroy();
        }
        page.reset();
    }
}

// A code, size or amount right after an Arabic word, inside a value that starts with a
// Latin word, reads whole in both dialogs' item lines, in both languages: the value reads
// left to right there, where the bidi algorithm alone takes its digits to the Arabic word.
TEST_F(OrderMixedTexts, ItemLinesKeepACodeAfterAnArabicWordWhole) {
    const auto& items = kCodesAfterArabicWords;
    const std::int64_t id = order("Mona", path_to("SHIPPED"), 100.0, 2);
    sql_run("UPDATE order_items SET product_name = ?, color = ?, size = ? WHERE order_id = ?",
            {items[0].name, items[0].color, items[0].size, id});
    for (std::size_t k = 1; k < std::size(items); ++k) {
        sql_run(
            "INSERT INTO order_items (order_id, product_id, variant_id, product_name, sku, "
            "color, size, quantity, unit_price, line_total, unit_cost, line_cost) "
            "SELECT order_id, product_id, variant_id, ?, sku, ?, ?, quantity, unit_price, "
            "line_total, unit_cost, line_cost FROM order_items WHERE order_id = ? LIMIT 1",
            {items[k].name, items[k].color, items[k].size, id});
    }
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        ui::OrdersTab& tab = open_page();
        ASSERT_TRUE(tab.table().select_order(id));
        settle();
        for (const auto open :
             {&ui::OrdersTab::correct_product_costs, &ui::OrdersTab::record_return}) {
            (tab.*open)();
            settle();
            for (const auto& item : items) {
                SCOPED_TRACE(item.name);
                std::vector<tk::Widget> found;
                labels_holding(harness_->window(), item.name, found);
                ASSERT_EQ(found.size(), 1u);
                const std::string drawn = tk::interp().call({found[0].path(), "cget", "-text"});
                EXPECT_NE(drawn.find(item.whole), std::string::npos) << drawn;
            }
            std::vector<tk::Widget> first;
            labels_holding(harness_->window(), items[0].name, first);
            first.at(0).toplevel().lift();
            tk::interp().update();
            save_screenshot("orders-item-lines-" + locale + "-" +
                            (open == &ui::OrdersTab::record_return ? "return" : "costs") + ".png");
            for (tk::Widget child : harness_->window().children()) {
                if (child.widget_class() == "Toplevel") child.destroy();
            }
        }
        page.reset();
    }
}

}  // namespace
}  // namespace quilvane::testing
