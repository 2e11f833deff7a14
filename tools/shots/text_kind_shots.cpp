// A table with narrow columns of data and technical values in both directions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

// Builds the same three-column table once per display direction and saves a picture of each. The
// direction is state outside the fixture: each pass sets it before making its widgets, and
// teardown puts it back to Auto. A pass must lay out, draw and capture its window before
// destroying it.
class TextKindShots : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        top_ = Widget::create(Widget::root(), "toplevel");
    }
    void TearDown() override {
        set_display_direction(BaseDirection::Auto);
        // GoogleTest runs TearDown even when SetUp stops early, so top_ may never have been given
        // a window.
        if (top_.valid() && top_.exists()) top_.destroy();
    }
    Widget top_;
};

TEST_F(TextKindShots, NarrowTableColumns) {
    // Keeps the fixture's empty toplevel from covering the table.
    top_.withdraw();
    for (const auto& [name, direction] : std::vector<std::pair<std::string, BaseDirection>>{
             {"ar", BaseDirection::Rtl}, {"en", BaseDirection::Ltr}}) {
        set_display_direction(direction);
        Widget window = Widget::create(Widget::root(), "toplevel", {{"background", "white"}});
        window.geometry("520x220+260+260");
        Treeview tree(
            Widget::create(window, "ttk::treeview",
                           {{"columns", std::vector<std::string>{"name", "phone", "note"}},
                            {"show", "headings"}}));
        const std::string anchor = direction == BaseDirection::Rtl ? "e" : "w";
        for (const auto& [column, width] : std::vector<std::pair<std::string, int>>{
                 {"name", 110}, {"phone", 120}, {"note", 230}}) {
            tree.heading(column, {{"text", column}, {"anchor", anchor}});
            // With stretch 0 the widths stay fixed: 110 + 120 + 230 = 460 of the window's 520
            // pixels, so long values stay squeezed.
            tree.column(column, {{"width", width}, {"stretch", 0}, {"anchor", anchor}});
        }
        tree.column("phone", {{"textkind", "technical"}});
        for (const auto& row : std::vector<std::vector<std::string>>{
                 {"نورهان مصطفى عبد الرحمن", "+20 100 555 7788", "لا توجد فواتير كويلفان بعد"},
                 {"Blue Linen Shirt Long Name", "104455667788_900000000001",
                  "Yes, cash on delivery"},
                 {"منشور عرض الشتاء 2026", "sara.ali@example.com", "منشور عرض الشتاء 2026"}}) {
            tree.insert("", "end", {{"values", row}});
        }
        tree.pack({{"fill", "both"}, {"expand", 1}});
        // Runs pending layout and drawing events; without this the capture could come before the
        // table is on screen.
        interp().update();
        testing::save_screenshot("narrow_table_" + name + ".png",
                                 interp().call({"winfo", "id", window.path()}));
        // The next pass opens its window at the same position, +260+260.
        window.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::tk
