#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

// Tk keeps every window name it has been given until the process ends, so a page that
// rebuilds its rows must not need a new name per widget; yet a path must never come back,
// or a handle kept from a destroyed widget would reach its successor.
class WidgetNames : public test::ToplevelTest {
  protected:
    void TearDown() override {
        ToplevelTest::TearDown();
        interp().update();
    }
    static std::string last_name(const Widget& w) {
        return w.path().substr(w.path().rfind('.') + 1);
    }
    static size_t live_commands() {
        return interp().split_list(interp().call({"info", "commands", "::quilvane::cmd*"})).size();
    }
};

TEST_F(WidgetNames, RebuiltRowsNeedNoNewNamesBelowTheRowAndNoPathComesBack) {
    Widget list = Widget::create(top, "frame");
    list.pack();
    const size_t commands_before = live_commands();
    constexpr int kRounds = 30;
    constexpr int kRows = 4;
    std::set<std::string> paths;
    std::set<std::string> names;
    std::vector<Widget> made;
    for (int round = 0; round < kRounds; ++round) {
        for (const Widget& child : list.children()) {
            Widget row = child;
            row.destroy();
        }
        for (int r = 0; r < kRows; ++r) {
            Widget row = Widget::create(list, "frame", {{"background", "#ffffff"}});
            row.pack({{"fill", "x"}});
            Widget strip = Widget::create(row, "frame", {{"width", 4}});
            Widget body = Widget::create(row, "frame");
            std::vector<Widget> row_widgets{row, strip, body};
            for (int l = 0; l < 5; ++l) {
                Widget label =
                    Widget::create(body, "label", {{"text", "row " + std::to_string(r)}});
                label.grid({{"row", l}, {"column", 0}});
                row_widgets.push_back(label);
            }
            for (Widget& w : row_widgets) {
                w.bind("<Button-1>", [](Event&) {});
                paths.insert(w.path());
                names.insert(last_name(w));
                made.push_back(w);
            }
        }
        interp().update();
    }
    // Every widget had a path of its own,
    EXPECT_EQ(paths.size(), made.size());
    // the names are no more than the most children one parent has had (the list's rows),
    EXPECT_LE(names.size(), static_cast<size_t>(kRounds * kRows));
    // and the handles of destroyed rows still name nothing.
    for (size_t i = 0; i + kRows * 8 < made.size(); i += 7) {
        EXPECT_FALSE(made[i].exists()) << made[i].path();
    }
    for (const Widget& child : list.children()) {
        Widget row = child;
        row.destroy();
    }
    interp().update();
    EXPECT_EQ(live_commands(), commands_before);
}

TEST_F(WidgetNames, ChildOfAWindowMadeAgainUnderTheSameNameGetsANewPath) {
    // The toolkit's own dialogs come back under fixed names: a child made in the second
    // one must not take the path of a child of the first.
    const std::string fixed = top.path() + ".fixed";
    std::vector<std::string> children;
    for (int i = 0; i < 3; ++i) {
        interp().call({"frame", fixed});
        Widget child = Widget::create(Widget(fixed), "label", {{"text", "x"}});
        children.push_back(child.path());
        interp().call({"destroy", fixed});
        EXPECT_FALSE(Widget(children.back()).exists());
    }
    EXPECT_EQ(std::set<std::string>(children.begin(), children.end()).size(), children.size());
}

}  // namespace
}  // namespace quilvane::ui::tk
