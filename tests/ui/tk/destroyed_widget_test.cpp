/*
 * Checks what is left of a widget once it has been destroyed: calls through its handle must end in
 * TclError, and the callback commands and objects held for it must be released. Each test reaches
 * destruction by its own route, such as the handle itself, a parent removed by the toolkit, a
 * callback of the dying widget, or a creation that fails halfway. Leaks show up in two ways: a
 * count of live commands compared with an earlier one, and a weak_ptr that has to expire.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

class DestroyedWidget : public test::ToplevelTest {
  protected:
    // Counts the Tcl commands whose names match the pattern. Tests compare two counts rather than
    // expect a fixed number, since other widgets may own commands too. The pattern has to follow
    // the names given to callback commands: if it matched none, the equality checks would pass
    // whatever leaked, and only the EXPECT_LT check would fail.
    static size_t live_commands() {
        return interp().split_list(interp().call({"info", "commands", "::quilvane::cmd*"})).size();
    }
};

// The handle arrives as const, so entries that change the widget work on a copy, Widget(w), or on
// a typed handle such as Menu(w) built from it.
struct Operation {
    const char* name;
    std::function<void(const Widget&)> call;
};

// Runs every operation on every kind, even where they do not belong together, such as a tree
// insert on a label: with the widget gone, the answer must be TclError in each case. 11 kinds
// times 41 operations make 451 calls.
TEST_F(DestroyedWidget, EveryOperationIsACleanTclError) {
    const std::vector<std::pair<const char*, const char*>> kinds{{"label", "label"},
                                                                 {"ttk::button", "button"},
                                                                 {"menu", "menu"},
                                                                 {"ttk::treeview", "tree"},
                                                                 {"canvas", "canvas"},
                                                                 {"ttk::notebook", "notebook"},
                                                                 {"ttk::entry", "entry"},
                                                                 {"text", "text"},
                                                                 {"ttk::combobox", "combobox"},
                                                                 {"listbox", "listbox"},
                                                                 {"ttk::scrollbar", "scrollbar"}};
    const std::vector<Operation> operations{
        {"cget", [](const Widget& w) { w.cget("text"); }},
        {"configure text", [](const Widget& w) { Widget(w).configure("text", "مرحبا"); }},
        {"configure command", [](const Widget& w) { Widget(w).configure("command", [] {}); }},
        {"configure scroll",
         [](const Widget& w) { Widget(w).configure("yscrollcommand", Value::scroll({})); }},
        {"class", [](const Widget& w) { w.widget_class(); }},
        {"children", [](const Widget& w) { w.children(); }},
        {"width", [](const Widget& w) { w.width(); }},
        {"screenwidth", [](const Widget& w) { w.screenwidth(); }},
        {"pack", [](const Widget& w) { Widget(w).pack(); }},
        {"grid",
         [](const Widget& w) {
             Widget(w).grid({{"row", 0}});
         }},
        {"bind", [](const Widget& w) { Widget(w).bind("<<Ping>>", [](Event&) {}); }},
        {"unbind", [](const Widget& w) { Widget(w).unbind("<<Ping>>"); }},
        {"event", [](const Widget& w) { Widget(w).event_generate("<<Ping>>"); }},
        {"set_marker", [](const Widget& w) { Widget(w).set_marker("m", true); }},
        {"keep", [](const Widget& w) { Widget(w).keep("k", std::make_shared<int>(1)); }},
        {"title", [](const Widget& w) { Widget(w).title("x"); }},
        {"protocol", [](const Widget& w) { Widget(w).protocol("WM_DELETE_WINDOW", [] {}); }},
        {"call with callback",
         [](const Widget& w) {
             // Passes a callback through the raw call instead of configure(), so the command count
             // below covers this path as well.
             w.call({"configure", "-command", [] {}});
         }},
        {"wait_window", [](const Widget& w) { wait_window(w); }},
        {"menu add",
         [](const Widget& w) {
             Menu(w).add("command", {{"label", "x"}});
         }},
        {"menu count", [](const Widget& w) { Menu(w).entry_count(); }},
        {"menu entrycget", [](const Widget& w) { Menu(w).entrycget(0, "label"); }},
        {"tree insert",
         [](const Widget& w) {
             Treeview(w).insert("", "end", {{"text", "x"}});
         }},
        {"tree heading", [](const Widget& w) { Treeview(w).heading("#0", "text"); }},
        {"tree set", [](const Widget& w) { Treeview(w).set("i", "#1", "x"); }},
        {"tree clear", [](const Widget& w) { Treeview(w).clear(); }},
        {"canvas create",
         [](const Widget& w) {
             Canvas(w).create("text", {1, 1}, {{"text", "x"}});
         }},
        {"canvas itemcget", [](const Widget& w) { Canvas(w).itemcget(1, "text"); }},
        {"canvas tag_bind",
         [](const Widget& w) { Canvas(w).tag_bind("all", "<1>", [](Event&) {}); }},
        {"notebook add", [](const Widget& w) { Notebook(w).add(Widget(".")); }},
        {"notebook tabs", [](const Widget& w) { Notebook(w).tabs(); }},
        {"entry get", [](const Widget& w) { Entry(w).get(); }},
        {"entry insert", [](const Widget& w) { Entry(w).insert("end", "x"); }},
        {"text insert", [](const Widget& w) { Text(w).insert("end", "x"); }},
        {"text tag_bind", [](const Widget& w) { Text(w).tag_bind("t", "<1>", [](Event&) {}); }},
        {"text undo", [](const Widget& w) { Text(w).edit_undo(); }},
        {"combobox values", [](const Widget& w) { Combobox(w).values({"a"}); }},
        {"combobox get", [](const Widget& w) { Combobox(w).get(); }},
        {"listbox values", [](const Widget& w) { Listbox(w).values({"a"}); }},
        {"listbox get", [](const Widget& w) { Listbox(w).get(0); }},
        {"scrollbar get", [](const Widget& w) { Scrollbar(w).get(); }},
    };
    for (const auto& [type, name] : kinds) {
        Widget w = Widget::create(top, type);
        // The marker and the kept object are set while the widget lives, so that the reads at the
        // end have something to forget.
        w.set_marker("m", true);
        w.keep("k", std::make_shared<int>(1));
        w.destroy();
        // Stops the test here, because on a living widget many operations would succeed and bury
        // the real cause under their failures.
        ASSERT_FALSE(w.exists()) << name;
        // Taken after destroy(), so commands removed with the widget cannot offset ones leaked by
        // the refused calls.
        const size_t commands_before = live_commands();
        for (const auto& op : operations) {
            EXPECT_THROW(op.call(w), TclError) << name << ": " << op.name;
        }
        // Reads of what the binding keeps answer "nothing" rather than a stale value.
        EXPECT_FALSE(w.marker("m")) << name;
        EXPECT_EQ(w.kept("k"), nullptr) << name;
        EXPECT_EQ(live_commands(), commands_before) << name << ": a refused call left a command";
    }
}

TEST_F(DestroyedWidget, DestroyBindingRunsAndItsCommandGoesAfterwards) {
    Widget frame = Widget::create(top, "frame");
    int destroyed = 0;
    std::string seen;
    frame.bind("<Destroy>", [&](Event& e) {
        ++destroyed;
        seen = e.widget;
    });
    // Counted after bind(), so the binding's own command is included and its removal must lower
    // the number.
    const size_t before = live_commands();
    const std::string path = frame.path();
    frame.destroy();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(seen, path);
    EXPECT_LT(live_commands(), before);
}

TEST_F(DestroyedWidget, DestroyedByItsParentReleasesWhatItKept) {
    Widget frame = Widget::create(top, "frame");
    Widget label = Widget::create(frame, "label", {{"text", "x"}});
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    // Moved, so the test keeps no strong reference of its own; otherwise watch could not expire.
    label.keep("object", std::move(held));
    bool child_saw_destroy = false;
    label.bind("<Destroy>", [&](Event&) { child_saw_destroy = true; });
    // Destroyed by the toolkit, not through the handle.
    interp().call({"destroy", frame.path()});
    EXPECT_TRUE(child_saw_destroy);
    // Lets idle work run first, so a release put off until then still counts.
    interp().update_idletasks();
    EXPECT_TRUE(watch.expired());
}

TEST_F(DestroyedWidget, BindingCallsFromADestroyCallbackAreRefusedWithoutALeak) {
    Widget frame = Widget::create(top, "frame");
    std::weak_ptr<int> watch;
    bool refused = false;
    frame.bind("<Destroy>", [&](Event&) {
        // Local to the callback: once it returns, only a reference stored by keep() could hold the
        // object alive.
        auto late = std::make_shared<int>(1);
        watch = late;
        try {
            frame.keep("late", late);
        } catch (const TclError&) {
            // Caught inside the callback and recorded in a flag, so the outcome can be checked
            // after destroy() returns.
            refused = true;
        }
        EXPECT_FALSE(frame.exists());
    });
    frame.destroy();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(watch.expired());
}

TEST_F(DestroyedWidget, CallbackThatDestroysItsOwnWidgetMidCallLeavesNothingBehind) {
    Treeview tree(
        Widget::create(top, "ttk::treeview", {{"columns", std::vector<std::string>{"a"}}}));
    const std::string iid = tree.insert("", "end", {{"values", std::vector<std::string>{"x"}}});
    // A malformed column is the toolkit's kind of error too, not a stray std exception.
    EXPECT_THROW(tree.set(iid, "#x"), TclError);
    // The number is beyond a 32-bit int, whose largest value is 2,147,483,647, so this covers
    // overflow where "#x" covers text that is no number.
    EXPECT_THROW(tree.set(iid, "#99999999999", "v"), TclError);
    // Destroys the widget while its own binding is still running; event_generate() below must
    // nevertheless return without throwing.
    tree.bind("<<Gone>>", [&](Event&) { tree.destroy(); });
    tree.pack();
    interp().update();
    tree.event_generate("<<Gone>>");
    EXPECT_FALSE(tree.exists());
    EXPECT_THROW(tree.values(iid), TclError);
}

// The postcommand callback gives the half-made combobox a command to clean up, and "{" is an
// unbalanced brace, so it cannot be read as a Tcl list. Both counts must return to where they
// stood before the attempt.
TEST_F(DestroyedWidget, HalfMadeWidgetIsDestroyedWhenAnOptionIsRefused) {
    const size_t children = top.children().size();
    const size_t commands = live_commands();
    // The list is refused after the widget was made (choices are set once it exists).
    EXPECT_THROW(Widget::create(top, "ttk::combobox", {{"postcommand", [] {}}, {"values", "{"}}),
                 TclError);
    interp().update_idletasks();
    EXPECT_EQ(top.children().size(), children);
    EXPECT_EQ(live_commands(), commands);
}

}  // namespace
}  // namespace quilvane::ui::tk
