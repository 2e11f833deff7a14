/*
 * Checks how layout is mirrored for a right-to-left interface, first as plain string and column
 * mapping that needs no Tk, then on real widgets in a fresh toplevel per test. The widget tests
 * call interp().update() before they read sizes, elements or focus, since Tk settles these in its
 * event loop. The others cover tab order in a notebook, a modal wait that ends when its window is
 * destroyed, and focus and screen queries.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/tk/layout.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

TEST(MirroredLayout, SidesStickiesAndColumns) {
    struct Case {
        const char* given;
        const char* ltr;
        const char* rtl;
    };
    for (const Case& c : {Case{"left", "left", "right"}, Case{"right", "right", "left"},
                          Case{"top", "top", "top"}, Case{"bottom", "bottom", "bottom"}}) {
        EXPECT_EQ(pack_side(c.given, false), c.ltr);
        EXPECT_EQ(pack_side(c.given, true), c.rtl);
    }
    // East and west swap in place and the letter order is kept, so "nsew" becomes "nswe". "center"
    // must pass through whole: swapping its letters one by one would give "cwntwr".
    for (const Case& c : {Case{"w", "w", "e"}, Case{"nw", "nw", "ne"}, Case{"ew", "ew", "we"},
                          Case{"nsew", "nsew", "nswe"}, Case{"", "", ""}, Case{"n", "n", "n"},
                          Case{"center", "center", "center"}}) {
        EXPECT_EQ(mirrored_sticky(c.given, false), c.ltr);
        EXPECT_EQ(mirrored_sticky(c.given, true), c.rtl);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mirrored_column(i, 4, false), i);
        // With 4 columns, column 0 goes to 3 and column 1 to 2.
        EXPECT_EQ(mirrored_column(i, 4, true), 3 - i);
    }
}

class Layout : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        top = Widget::create(Widget::root(), "toplevel");
        top.geometry("+0+0");
    }
    void TearDown() override {
        // TearDown also runs when SetUp stops early, and top then holds no window to destroy.
        if (top.valid()) top.destroy();
    }
    Widget top;
};

TEST_F(Layout, CheckButtonBoxSitsOnTheRightInTheArabicInterface) {
    for (bool rtl : {false, true}) {
        Widget box = check_button(top, {{"text", "تذكرني"}}, rtl);
        box.pack({{"anchor", "w"}});
        interp().update();
        const int w = box.width();
        const int h = box.height();
        auto element_at = [&](int x) {
            return interp().call({box.path(), "identify", "element", x, h / 2});
        };
        // Probes 6 pixels in from each edge at half height, where one side should hit the
        // indicator and the other should not.
        const std::string left = element_at(6);
        const std::string right = element_at(w - 6);
        if (rtl) {
            EXPECT_EQ(right, "Checkbutton.indicator");
            EXPECT_NE(left, "Checkbutton.indicator");
        } else {
            EXPECT_EQ(left, "Checkbutton.indicator");
            EXPECT_NE(right, "Checkbutton.indicator");
        }
        EXPECT_EQ(box.cget("text"), "تذكرني");
        box.destroy();
    }
    // A caller's own style is kept as the base of the mirrored one.
    interp().style("configure", "Card.TCheckbutton", {{"foreground", "#123456"}});
    Widget styled = check_button(top, {{"text", "x"}, {"style", "Card.TCheckbutton"}}, true);
    // ttk looks up a missing option under the name after the first dot, so the prefixed style
    // inherits the foreground from Card.TCheckbutton.
    EXPECT_EQ(styled.cget("style"), "BoxRight.Card.TCheckbutton");
    EXPECT_EQ(interp().call({"ttk::style", "lookup", "BoxRight.Card.TCheckbutton", "-foreground"}),
              "#123456");
}

TEST_F(Layout, NotebookInsertPutsTheTabAtItsPlace) {
    Notebook book(Widget::create(top, "ttk::notebook"));
    Widget a = Widget::create(book, "ttk::frame");
    Widget b = Widget::create(book, "ttk::frame");
    Widget c = Widget::create(book, "ttk::frame");
    book.add(a, {{"text", "A"}});
    book.add(b, {{"text", "B"}});
    book.insert(0, c, {{"text", "الأول"}});
    EXPECT_EQ(book.tabs(), (std::vector<Widget>{c, a, b}));
    EXPECT_EQ(book.tab(c, "text"), "الأول");
    EXPECT_EQ(interp().call({book.path(), "tab", c.path(), "-text"}), display_text("الأول"));
    // Starting from c, a, b, moving c to position 2 gives a, b, c without adding a second tab.
    book.insert(2, c);  // moves a managed tab
    EXPECT_EQ(book.tabs(), (std::vector<Widget>{a, b, c}));
}

TEST_F(Layout, ModalWaitReturnsWhenTheWindowGoes) {
    Widget dialog = Widget::create(top, "toplevel");
    bool closed_inside = false;
    // Queued before the wait starts, so it can run only if wait_window keeps the event loop
    // turning.
    Timer close = after_idle([&] {
        closed_inside = true;
        dialog.destroy();
    });
    wait_window(dialog);
    EXPECT_TRUE(closed_inside);
    EXPECT_FALSE(dialog.exists());
    // The window is already gone, so a second wait must fail at once instead of blocking.
    EXPECT_THROW(wait_window(dialog), TclError);
}

TEST_F(Layout, FocusAndScreenSize) {
    Widget entry = Widget::create(top, "ttk::entry");
    entry.pack();
    interp().update();
    quilvane::testing::force_focus(entry.path());
    interp().update();
    EXPECT_EQ(focus_get(), entry);
    entry.destroy();
    interp().update();
    // The Widget value still carries the old path, so this shows that focus is no longer reported
    // on a destroyed window.
    EXPECT_NE(focus_get(), entry);

    const int width = std::stoi(interp().call({"winfo", "screenwidth", "."}));
    EXPECT_EQ(top.screenwidth(), width);
    EXPECT_GT(top.screenheight(), 0);
}

}  // namespace
}  // namespace quilvane::ui::tk
