/*
 * Drives the wrapped input widgets against a live Tk and compares two views of each text: the
 * logical string the wrapper returns, and the shaped string Tk holds, fetched with a raw
 * interp().call that goes around the wrapper. Each test makes its widgets under the fixture's top
 * and works through them in order, so later checks rely on the state left by earlier steps. The
 * last test builds a right-to-left and a left-to-right panel, switching the shared display
 * direction for each and then setting it to Auto.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

class Inputs : public test::ToplevelTest {
  protected:
};

// The Arabic entries change when shaped while "Paid" stays the same, so a mix-up of logical and
// shaped text shows. "تم الشحن" also holds a space, which tests list quoting.
const std::vector<std::string> kChoices{"قيد الانتظار", "تم الشحن", "Paid"};

TEST_F(Inputs, ComboboxShowsChoicesShapedAndReadsThemBackLogical) {
    Combobox combo(Widget::create(top, "ttk::combobox", {{"values", kChoices}}));
    EXPECT_EQ(combo.values(), kChoices);
    // Tk hands back all values as one Tcl list string, so it is split before single choices are
    // compared.
    const auto shown = interp().split_list(interp().call({combo.path(), "cget", "-values"}));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], display_text(kChoices[0]));
    // Without this check the line above would also pass if display_text returned its input
    // unchanged.
    EXPECT_NE(shown[0], kChoices[0]);
    EXPECT_EQ(shown[2], "Paid");

    combo.current(1);
    EXPECT_EQ(combo.current(), 1);
    EXPECT_EQ(combo.get(), kChoices[1]);
    EXPECT_EQ(interp().call({combo.path(), "get"}), display_text(kChoices[1]));

    combo.set(kChoices[0]);
    EXPECT_EQ(combo.current(), 0);
    EXPECT_EQ(combo.get(), kChoices[0]);
    combo.set("نص حر");  // not a choice: kept as typed
    // -1 means that the text matches none of the choices; get() still returns it.
    EXPECT_EQ(combo.current(), -1);
    EXPECT_EQ(combo.get(), "نص حر");
    EXPECT_EQ(combo.cget("values"), interp().join_list(kChoices));

    combo.values({"Only"});
    EXPECT_EQ(combo.values(), std::vector<std::string>{"Only"});
    // One choice is left, so index 5 is out of range and Tk's error must surface as an exception.
    EXPECT_THROW(combo.current(5), TclError);
}

// Tk opens a combobox's list left-aligned whatever the box's justification; ours follow
// the box, given at creation or later.
TEST_F(Inputs, ComboboxListTakesTheBoxJustification) {
    Combobox combo(Widget::create(
        top, "ttk::combobox", {{"values", kChoices}, {"justify", "right"}, {"state", "readonly"}}));
    // This is the path ttk gives the listbox inside the drop-down. The box is never opened here,
    // so the list must already exist for the query to work.
    const std::string list = combo.path() + ".popdown.f.l";
    EXPECT_EQ(interp().call({list, "cget", "-justify"}), "right");
    combo.configure("justify", "center");
    EXPECT_EQ(interp().call({list, "cget", "-justify"}), "center");
    EXPECT_EQ(combo.cget("justify"), "center");
    EXPECT_EQ(combo.values(), kChoices);
}

TEST_F(Inputs, ListboxShowsRowsShapedAndReadsThemBackLogical) {
    Listbox list(Widget::create(top, "listbox"));
    list.values(kChoices);
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.values(), kChoices);
    EXPECT_EQ(interp().call({list.path(), "get", 0}), display_text(kChoices[0]));
    EXPECT_EQ(list.get(0), kChoices[0]);

    list.insert(1, {"جديد"});
    list.append({"Last"});
    EXPECT_EQ(list.values(),
              (std::vector<std::string>{kChoices[0], "جديد", kChoices[1], "Paid", "Last"}));
    // Both ends are included: rows 0 and 1 go, which leaves kChoices[1], "Paid" and "Last".
    list.delete_rows(0, 1);
    EXPECT_EQ(list.get(0), kChoices[1]);
    // A row past the end reads as an empty string, where the combobox throws for a bad index.
    EXPECT_EQ(list.get(99), "");

    list.selection_set(1, 2);
    EXPECT_EQ(list.curselection(), (std::vector<int>{1, 2}));
    list.selection_clear(0, 2);
    EXPECT_TRUE(list.curselection().empty());
    list.see(2);
    list.activate(1);
    EXPECT_EQ(interp().call({list.path(), "index", "active"}), "1");
}

TEST_F(Inputs, EntryEditsSelectsAndIndexes) {
    Entry entry(Widget::create(top, "ttk::entry"));
    entry.insert("end", "hello world");
    // The end index is excluded, so characters 0 to 4 of "hello world" remain.
    entry.delete_text("5", "end");
    EXPECT_EQ(entry.get(), "hello");
    // Square brackets mean command substitution in Tcl, so this text must arrive as plain data.
    // Its 4 characters plus the 5 of "hello" give the end index 9 below.
    entry.insert("0", "[x] ");
    EXPECT_EQ(entry.get(), "[x] hello");
    entry.icursor("2");
    EXPECT_EQ(entry.index("insert"), 2);
    EXPECT_EQ(entry.index("end"), 9);
    EXPECT_FALSE(entry.selected_text().has_value());
    entry.selection_range("4", "end");
    EXPECT_TRUE(entry.selection_present());
    EXPECT_EQ(entry.selected_text().value_or(""), "hello");
    entry.selection_clear();
    EXPECT_FALSE(entry.selection_present());
    entry.set("مرحبا 🔔");
    EXPECT_EQ(entry.get(), "مرحبا 🔔");
    // Five letters and a space come first, so index 6 is the bell, which must come back whole
    // although it takes four bytes in UTF-8.
    entry.selection_range("6", "end");
    EXPECT_EQ(entry.selected_text().value_or(""), "🔔");

    Spinbox spin(Widget::create(top, "ttk::spinbox", {{"from", 1}, {"to", 9}}));
    spin.set("3");
    EXPECT_EQ(spin.get(), "3");
}

TEST_F(Inputs, TextEditsTagsMarksCountsAndUndoes) {
    Text text(Widget::create(top, "text", {{"undo", 1}, {"width", 20}, {"height", 3}}));
    // An empty undo stack gives false, although Tk's own command raises an error there.
    EXPECT_FALSE(text.edit_undo());  // nothing yet
    text.insert("end", "first line\n");
    // Splits the two inserts into separate undo steps; otherwise the single undo further down
    // would remove both.
    text.edit_separator();
    text.insert("end", "ثاني", {"ar", "bold"});
    EXPECT_EQ(text.get(), "first line\nثاني");
    // "first line" and its newline make 11 characters, and the second line adds 4. The "-1c"
    // leaves out the newline Tk keeps at the end of every text widget.
    EXPECT_EQ(text.count("1.0", "end-1c"), 15);
    EXPECT_EQ(text.count("1.0", "end", "lines"), 2);
    EXPECT_EQ(text.index("end-1c"), "2.4");
    EXPECT_EQ(text.tag_ranges("ar"), (std::vector<TextRange>{{"2.0", "2.4"}}));
    EXPECT_EQ(text.tag_names("2.1"), (std::vector<std::string>{"ar", "bold"}));
    text.tag_remove("bold", "1.0", "end");
    EXPECT_TRUE(text.tag_ranges("bold").empty());
    text.tag_add("bold", "1.0", "1.5");
    text.tag_configure("bold", {{"foreground", "red"}});
    EXPECT_EQ(interp().call({text.path(), "tag", "cget", "bold", "-foreground"}), "red");
    text.mark_set("insert", "1.5");
    EXPECT_EQ(text.index("insert"), "1.5");
    text.see("end");
    EXPECT_TRUE(text.edit_modified());
    text.edit_modified(false);
    EXPECT_FALSE(text.edit_modified());

    // Tag and mark changes are not on Tk's undo stack, so this takes back the second insert.
    EXPECT_TRUE(text.edit_undo());
    EXPECT_EQ(text.get(), "first line\n");
    EXPECT_TRUE(text.edit_redo());
    EXPECT_EQ(text.get(), "first line\nثاني");
    EXPECT_FALSE(text.edit_redo());
    text.edit_reset();
    EXPECT_FALSE(text.edit_undo());
    text.delete_text("1.0", "2.0");
    EXPECT_EQ(text.get(), "ثاني");
    text.set("new");
    EXPECT_EQ(text.get(), "new");
}

TEST_F(Inputs, ScrollbarSetAndGet) {
    Scrollbar bar(Widget::create(top, "ttk::scrollbar"));
    // Quarters are exact in binary, so the doubles can be compared for equality after the round
    // trip through Tk.
    bar.set(0.25, 0.75);
    EXPECT_EQ(bar.get(), (std::pair<double, double>{0.25, 0.75}));
}

}  // namespace
}  // namespace quilvane::ui::tk

namespace quilvane::ui::tk {
namespace {

// Arabic and English panels of the wrapped widgets side by side; with QUILVANE_SHOT_DIR
// set the screen is saved there (inputs.png) for a person to look at.
TEST_F(Inputs, ArabicAndEnglishPanelsFitTheirWindow) {
    top.geometry("640x260+0+0");
    const std::vector<std::pair<BaseDirection, std::vector<std::string>>> panels{
        {BaseDirection::Rtl, {"قيد الانتظار", "تم الشحن", "ملغى"}},
        {BaseDirection::Ltr, {"Pending", "Shipped", "Cancelled"}}};
    std::vector<Widget> made;
    for (const auto& [direction, rows] : panels) {
        // Set before the panel's widgets are made, so that their text is prepared for this
        // direction.
        set_display_direction(direction);
        const bool rtl = direction == BaseDirection::Rtl;
        Widget frame = Widget::create(top, "ttk::frame", {{"padding", 8}});
        frame.pack({{"side", rtl ? "right" : "left"}, {"fill", "both"}, {"expand", 1}});
        Combobox combo(Widget::create(frame, "ttk::combobox",
                                      {{"values", rows}, {"justify", rtl ? "right" : "left"}}));
        combo.current(0);
        combo.pack({{"fill", "x"}});
        Listbox list(
            Widget::create(frame, "listbox", {{"height", 3}, {"justify", rtl ? "right" : "left"}}));
        list.values(rows);
        list.pack({{"fill", "x"}, {"pady", 6}});
        Widget label = Widget::create(frame, "ttk::label", {{"text", rows[1]}});
        label.pack({{"anchor", rtl ? "e" : "w"}});
        made.push_back(list);
        EXPECT_EQ(combo.get(), rows[0]);
        EXPECT_EQ(list.values(), rows);
    }
    set_display_direction(BaseDirection::Auto);
    // Tk works out sizes when idle; without this the widths compared below would not be the
    // laid-out ones.
    interp().update();
    for (const auto& w : made) EXPECT_LE(w.reqwidth(), w.width() + 1) << "clipped";
    if (!testing::screenshot_dir().empty()) {
        EXPECT_TRUE(testing::save_screenshot("inputs.png"));
    }
}

}  // namespace
}  // namespace quilvane::ui::tk
