/*
 * Drives a scrollable frame in a real 300x200 Tk window and measures the outcome: the canvas's
 * view fractions, its pixel offset, widget sizes and focus order. Tests that need rows build the
 * frame through make(), which also records each on_scroll call in seen_; the fill_view test builds
 * its own frame and content. Tk defers layout and redraw to its event loop, so a change is
 * followed by update() wherever the next reading depends on new geometry. The expected fractions
 * follow from the fixed window height and the 40-pixel rows.
 */
#include "app/ui/components/scrollable_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ui/design_system.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

class ScrollableFrameTest : public test::KitTest {
  protected:
    // A 300x200 container with `rows` rows of 40 pixels.
    ScrollableFrame make(int rows) {
        top_.geometry("300x200+0+0");
        // The callback captures the fixture, not the local frame, so it stays valid when the frame
        // is returned by value.
        ScrollableFrame frame(top_, {.on_scroll = [this](double first, double last) {
                                  seen_.emplace_back(first, last);
                              }});
        frame.pack({{"fill", "both"}, {"expand", 1}});
        add_rows(frame, rows);
        return frame;
    }
    // Appends rows below those already there, so a test can call it again after clear().
    void add_rows(ScrollableFrame& frame, int rows) {
        for (int i = 0; i < rows; ++i) {
            tk::Widget::create(frame.inner(), "frame", {{"height", 40}, {"width", 100}})
                .pack({{"fill", "x"}});
        }
        // The first update carries out the pending packing, so the inner frame has its new height
        // when the scroll region is synced; the second lets the canvas and its scroll callbacks
        // catch up.
        tk::interp().update();
        frame.sync_scrollregion();
        tk::interp().update();
    }
    // Canvas yview without arguments returns the visible range as a two-element Tcl list, such as
    // "0.0 0.25" for the top quarter.
    std::pair<double, double> view(const ScrollableFrame& frame) {
        auto parts = tk::interp().split_list(frame.canvas().call({"yview"}));
        return {std::stod(parts.at(0)), std::stod(parts.at(1))};
    }
    // Pairs stay in the order received and are not cleared between steps, so tests read back() for
    // the current position.
    std::vector<std::pair<double, double>> seen_;
};

TEST_F(ScrollableFrameTest, LayoutAndDefaults) {
    ScrollableFrame frame = make(2);
    EXPECT_EQ(frame.cget("background"), COLORS.at("surface"));
    EXPECT_EQ(frame.canvas().cget("highlightthickness"), "0");
    EXPECT_EQ(frame.scrollbar().cget("width"), "10");
    EXPECT_EQ(frame.scrollbar().cget("orient"), "vertical");
    // inner takes the canvas's width; the scrollbar is at the right edge.
    EXPECT_EQ(frame.inner().width(), frame.canvas().width());
    EXPECT_GT(frame.scrollbar().rootx(), frame.canvas().rootx());
}

TEST_F(ScrollableFrameTest, TabGoesFromTheContentToTheNextWidgetPastTheScrollbar) {
    ScrollableFrame frame = make(20);
    tk::Widget field = tk::Widget::create(frame.inner(), "entry");
    field.pack();
    tk::Widget after = tk::Widget::create(top_, "button", {{"text", "After"}});
    // Packing the button ahead of the expanding frame reserves its strip at the bottom first. It
    // has to be visible, because Tk's focus traversal skips widgets that are not on screen.
    after.pack({{"side", "bottom"}, {"before", frame.path()}});
    tk::interp().update();
    // Tk's traversal would normally stop at a scrollbar, since that class has key bindings. These
    // calls only return the path of the neighbour; they do not move the focus.
    EXPECT_EQ(tk::interp().call({"tk_focusNext", field.path()}), after.path());
    EXPECT_EQ(tk::interp().call({"tk_focusPrev", after.path()}), field.path());
}

TEST_F(ScrollableFrameTest, OnScrollReceivesTheVisibleFractions) {
    ScrollableFrame frame = make(20);  // 800 pixels of content in 200
    ASSERT_FALSE(seen_.empty());
    EXPECT_DOUBLE_EQ(seen_.back().first, 0.0);
    EXPECT_NEAR(seen_.back().second, 0.25, 0.01);
    // Half of 800 is 400, so the view covers pixels 400 to 600, which is 0.5 to 0.75.
    frame.canvas().call({"yview", "moveto", 0.5});
    tk::interp().update();
    EXPECT_NEAR(seen_.back().first, 0.5, 0.01);
    EXPECT_NEAR(seen_.back().second, 0.75, 0.01);
    // The scrollbar follows as well.
    auto bar = tk::interp().split_list(frame.scrollbar().call({"get"}));
    EXPECT_NEAR(std::stod(bar.at(0)), 0.5, 0.01);
}

TEST_F(ScrollableFrameTest, ClearEmptiesAndScrollsToTop) {
    ScrollableFrame frame = make(20);
    frame.canvas().call({"yview", "moveto", 0.6});
    tk::interp().update();
    // Guards against an empty check: the view must have left the top before clear() can be seen to
    // bring it back. 0.6 is reachable, as the last quarter starts at 0.75.
    ASSERT_GT(view(frame).first, 0.5);
    frame.clear();
    tk::interp().update();
    EXPECT_TRUE(frame.inner().children().empty());
    EXPECT_DOUBLE_EQ(view(frame).first, 0.0);
    // Ten rows make 400 pixels, so 200 visible ones are 0.5; a range left over from the 800 pixels
    // would give 0.25.
    add_rows(frame, 10);
    EXPECT_NEAR(view(frame).second, 0.5, 0.01);  // range recomputed for the new rows
}

TEST_F(ScrollableFrameTest, WheelMovesWholeUnitsCutTowardZero) {
    ScrollableFrame frame = make(40);
    // Fixes one scroll unit at 10 pixels, so a distance in pixels divided by 10 is the number of
    // units.
    frame.canvas().configure("yscrollincrement", 10);
    struct Case {
        int delta;
        int units;
    };
    // A notch is 120 and a negative delta scrolls down. -359 / 120 is -2.99, cut to -2, hence two
    // units down; rounding would give three.
    for (const Case c : {Case{-120, 1}, Case{-240, 2}, Case{-60, 0}, Case{60, 0}, Case{-119, 0},
                         Case{-359, 2}, Case{120, -1}}) {
        SCOPED_TRACE(c.delta);
        // A quarter of 1600 pixels is offset 400, which leaves room both ways, so no case is
        // clamped at an end.
        frame.canvas().call({"yview", "moveto", 0.25});
        tk::interp().update();
        const int before = std::stoi(frame.canvas().call({"canvasy", 0}));
        frame.scroll_wheel(c.delta);
        tk::interp().update();
        EXPECT_EQ(std::stoi(frame.canvas().call({"canvasy", 0})) - before, c.units * 10);
    }
}

TEST_F(ScrollableFrameTest, WheelIsBoundOnlyWhileThePointerIsOver) {
    ScrollableFrame frame = make(40);
    frame.canvas().configure("yscrollincrement", 10);
    top_.update_idletasks();
    auto top_y = [&] { return std::stoi(frame.canvas().call({"canvasy", 0})); };
    frame.canvas().event_generate("<Enter>", {{"x", 5}, {"y", 5}});
    // X11 wheel buttons: Button-5 scrolls down one unit, Button-4 up.
    frame.canvas().event_generate("<Button-5>", {{"x", 5}, {"y", 5}});
    EXPECT_EQ(top_y(), 10);
    frame.inner().event_generate("<Button-5>", {{"x", 5}, {"y", 5}});
    EXPECT_EQ(top_y(), 20);  // over the rows too: the binding is for the whole application
    frame.canvas().event_generate("<Button-4>", {{"x", 5}, {"y", 5}});
    EXPECT_EQ(top_y(), 10);
    // Two notches move two units at once, from 10 to 30.
    frame.canvas().event_generate("<MouseWheel>", {{"delta", -240}});
    EXPECT_EQ(top_y(), 30);
    // Leaving toward the outside unbinds.
    frame.canvas().event_generate("<Leave>", {{"x", -50}, {"y", -50}});
    frame.canvas().event_generate("<Button-5>", {{"x", 5}, {"y", 5}});
    EXPECT_EQ(top_y(), 30);
}

TEST_F(ScrollableFrameTest, AListWithMoreThanItShowsTakesTheWheelAndThePageStays) {
    ScrollableFrame frame = make(40);
    frame.canvas().configure("yscrollincrement", 10);
    auto list = [&](int rows) {
        tk::Widget tree = tk::Widget::create(frame.inner(), "ttk::treeview", {{"height", 3}});
        for (int i = 0; i < rows; ++i) tree.call({"insert", "", "end", "-text", std::to_string(i)});
        // Puts the list above the first row, so it is inside the view while the page is at the
        // top. The rows were created earlier, so front() is still a row and not the new list.
        tree.pack({{"before", frame.inner().children().front().path()}});
        tk::interp().update();
        return tree;
    };
    auto top_y = [&] { return std::stoi(frame.canvas().call({"canvasy", 0})); };
    frame.canvas().event_generate("<Enter>", {{"x", 5}, {"y", 5}});

    tk::Widget longer = list(30);
    longer.event_generate("<Button-5>", {{"x", 5}, {"y", 5}});
    tk::interp().update();
    EXPECT_EQ(top_y(), 0) << "the page moved under a list that scrolled itself";
    // The first three characters hold one decimal, so the list must have moved by at least 3 of
    // its 30 rows (3/30 = 0.1).
    EXPECT_NE(longer.call({"yview"}).substr(0, 3), "0.0");

    // A list that shows everything has nothing to scroll: the page takes the wheel.
    longer.destroy();
    tk::Widget shorter = list(2);
    shorter.event_generate("<Button-5>", {{"x", 5}, {"y", 5}});
    tk::interp().update();
    EXPECT_EQ(top_y(), 10);
    // The wheel binding covers the whole application, so it is released here before the test ends.
    frame.canvas().event_generate("<Leave>", {{"x", -50}, {"y", -50}});
}

TEST_F(ScrollableFrameTest, FillViewStretchesToTheViewAndScrollsOnlyWhenTaller) {
    top_.geometry("300x200+0+0");
    ScrollableFrame frame(top_, {.fill_view = true});
    frame.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget content = tk::Widget::create(frame.inner(), "frame");
    content.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    tk::Widget fixed = tk::Widget::create(content, "frame", {{"height", 60}});
    fixed.pack({{"fill", "x"}});
    tk::Widget stretching = tk::Widget::create(content, "frame", {{"height", 20}});
    stretching.pack({{"fill", "both"}, {"expand", 1}});
    tk::interp().update();
    EXPECT_EQ(content.height(), 200) << "a short content fills the view";
    // The fixed part keeps 60 of the 200 pixels and the expanding part gets the other 140.
    EXPECT_EQ(stretching.height(), 140);
    EXPECT_EQ(view(frame), std::make_pair(0.0, 1.0));

    // Content taller than the view keeps its height and scrolls; the canvas follows the
    // request without any call.
    fixed.configure("height", 350);
    tk::interp().update();
    EXPECT_EQ(content.height(), 370);
    EXPECT_LT(view(frame).second, 1.0);
    // A hundred notches go far beyond the 170 hidden pixels; the view has to stop exactly at the
    // end.
    frame.scroll_wheel(-120 * 100);
    tk::interp().update();
    EXPECT_DOUBLE_EQ(view(frame).second, 1.0);

    // A taller window gives the room back.
    fixed.configure("height", 60);
    top_.geometry("300x500+0+0");
    tk::interp().update();
    EXPECT_EQ(content.height(), 500);
    EXPECT_EQ(view(frame), std::make_pair(0.0, 1.0));
}

}  // namespace
}  // namespace quilvane::ui::components
