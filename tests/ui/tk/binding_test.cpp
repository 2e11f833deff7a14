/*
 * Checks the C++ binding over Tk by comparing what its wrappers report with what Tk itself holds.
 * Text goes in as logical text, reaches widgets that draw it through display_text, and must read
 * back unchanged, so many cases ask both the wrapper and interp().call. Other cases follow the Tcl
 * command made for a C++ callback: it must run, be replaced together with its slot, and vanish
 * with its widget or menu entry. Timers, idle calls and window sizes settle only while the event
 * loop runs, so update, run_until or a modal dialog comes before such checks. Commands kept by the
 * root outlive widgets, so command counts are compared with one taken beforehand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

// Each test builds in its own toplevel, destroyed afterwards.
class Binding : public test::ToplevelTest {
  protected:
    // What Tk itself holds for an option, bypassing the binding's logical text.
    static std::string raw_cget(const Widget& w, const std::string& option) {
        return interp().call({w.path(), "cget", "-" + option});
    }
    // Tcl's "info commands" takes a glob pattern and answers with an empty string when nothing
    // matches, so a name must hold no glob characters to be looked up exactly.
    static bool command_exists(const std::string& name) {
        return !interp().call({"info", "commands", name}).empty();
    }
    // Runs the event loop until a timer of `ms` made now has fired: one made before with
    // no more delay, and every idle call, would have run by then.
    static void run_past_timer(int ms) {
        bool fired = false;
        // The callback writes to a local by reference. The handle is declared after that local and
        // so goes first, which cancels the timer if the wait ended without it firing.
        Timer marker = after(ms, [&] { fired = true; });
        EXPECT_TRUE(interp().run_until([&] { return fired; }, 5000));
    }
    // Commands the binding has made for callbacks and not yet deleted.
    static size_t live_commands() {
        // The answer is a Tcl list, so it is split to count names rather than characters. The
        // number covers the whole interpreter, which is why callers compare it with an earlier
        // count.
        return interp().split_list(interp().call({"info", "commands", "::quilvane::cmd*"})).size();
    }
};

TEST_F(Binding, ArabicLabelShowsDisplayFormAndReadsBackLogicalText) {
    const std::string logical = "صندوق الوارد";
    Widget label = Widget::create(top, "label", {{"text", logical}});
    EXPECT_EQ(label.cget("text"), logical);
    EXPECT_EQ(raw_cget(label, "text"), display_text(logical));
    // Without this check the one above would also pass if display_text returned its input
    // unchanged. Latin text such as "Inbox" below is expected to be the same in both forms.
    EXPECT_NE(raw_cget(label, "text"), logical);

    Widget ttk_label = Widget::create(top, "ttk::label", {{"text", "Inbox"}});
    EXPECT_EQ(ttk_label.cget("text"), "Inbox");
    EXPECT_EQ(raw_cget(ttk_label, "text"), "Inbox");
    EXPECT_EQ(ttk_label.widget_class(), "TLabel");
}

TEST_F(Binding, EmojiAndAstralCharactersSurviveTheRoundTrip) {
    const std::string text = "Done ✅ 🔔 𝄞 café";
    Widget label = Widget::create(top, "label", {{"text", text}});
    EXPECT_EQ(label.cget("text"), text);
    EXPECT_EQ(raw_cget(label, "text"), text);

    // An entry is edited by the user, so its content goes in and comes out as given, with no
    // display form in between.
    Widget entry = Widget::create(top, "ttk::entry");
    entry.call({"insert", 0, text});
    EXPECT_EQ(entry.call({"get"}), text);
    // The string has 15 code points. The bell and the clef lie outside the 16-bit range and take
    // two units each, which gives 15 + 2 = 17.
    EXPECT_EQ(interp().call({"string", "length", text}), "17");  // UTF-16 units in Tcl 8.6

    Variable v(text);
    EXPECT_EQ(v.get(), text);
}

TEST_F(Binding, ScriptLikeTextIsShownInertly) {
    // Each string would do something else if it were pasted into a script: "[exit]" would run a
    // command, "$x {" would read a variable and leave a brace open, and the third would set
    // ::pwned. Passed as separate words, they must arrive byte for byte.
    for (const std::string text : {"[exit]", "$x {", "}{ [set ::pwned 1] \\", "\"quoted\" ;"}) {
        Widget label = Widget::create(top, "label", {{"text", text}});
        EXPECT_EQ(raw_cget(label, "text"), text);
        Widget button = Widget::create(top, "button", {{"text", text}});
        EXPECT_EQ(button.cget("text"), text);
        Widget entry = Widget::create(top, "entry");
        entry.call({"insert", "end", text});
        EXPECT_EQ(entry.call({"get"}), text);
        Variable v(text);
        // Tcl's "set" with only a name reads the variable, so this compares the stored value
        // without going through Variable::get.
        EXPECT_EQ(interp().call({"set", v.name()}), text);
        top.title(text);
        EXPECT_EQ(top.title(), text);
    }
    // The variable exists only if some step above evaluated the third string as a script.
    // Comparing texts alone would not show that side effect.
    EXPECT_FALSE(interp().get_var("::pwned").has_value());
}

TEST_F(Binding, ButtonCommandRunsAndIsDeletedWithItsWidget) {
    int clicks = 0;
    Widget button =
        Widget::create(top, "ttk::button", {{"text", "Go"}, {"command", [&] { ++clicks; }}});
    // The name has to be read while the button lives, since a destroyed widget can no longer be
    // asked for its options. It is then used to look for the command after the destroy.
    const std::string command = button.cget("command");
    ASSERT_TRUE(command_exists(command));
    button.call({"invoke"});
    EXPECT_EQ(clicks, 1);

    button.destroy();
    EXPECT_FALSE(button.exists());
    EXPECT_FALSE(command_exists(command));
}

// Destroying the widget also drops its command while that command is still running. The lambda's
// captures must stay alive until it returns, because the write to ran_after goes through a
// captured reference after the destroy.
TEST_F(Binding, CommandThatDestroysItsOwnWidgetFinishesSafely) {
    Widget button = Widget::create(top, "button");
    bool ran_after = false;
    button.configure("command", [&] {
        button.destroy();
        ran_after = true;
    });
    button.call({"invoke"});
    EXPECT_TRUE(ran_after);
    EXPECT_FALSE(button.exists());
}

TEST_F(Binding, BindingCallbacksGoWithTheirWidgetAndReplaceEachOther) {
    Widget frame = Widget::create(top, "frame");
    frame.pack();
    interp().update();  // events reach only windows that exist on the display
    int first = 0;
    int second = 0;
    std::string data;
    frame.bind("<<Ping>>", [&](Event&) { ++first; });
    // A second bind on the same widget and sequence takes the place of the first, so one event
    // leaves first at 0 and second at 1.
    frame.bind("<<Ping>>", [&](Event& e) {
        ++second;
        data = e.data;
    });
    // The brackets would be a command substitution if the event data were pasted into the binding
    // script, so the data must come through as plain text.
    frame.event_generate("<<Ping>>", {{"data", "payload [x]"}});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(data, "payload [x]");

    const auto script = interp().call({"bind", frame.path(), "<<Ping>>"});
    // Tk returns the bound script, whose first word is the command name and whose later words are
    // event fields. With no space in it, find gives npos and substr keeps the whole script.
    const std::string command = script.substr(0, script.find(' '));
    ASSERT_TRUE(command_exists(command));
    frame.destroy();
    EXPECT_FALSE(command_exists(command));
}

// Tk runs a widget's own binding first and then the one of its class, which does the pasting for
// an entry. Setting stop in the first must keep the second from running, while a callback that
// leaves it alone must not get in its way.
TEST_F(Binding, StopEndsTheBindingChain) {
    Widget stopped = Widget::create(top, "entry");
    Widget open = Widget::create(top, "entry");
    stopped.pack();
    open.pack();
    interp().update();
    stopped.bind("<<Paste>>", [](Event& e) { e.stop = true; });
    int seen = 0;
    open.bind("<<Paste>>", [&](Event&) { ++seen; });
    // Both entries paste from the same clipboard content, so the only difference between them is
    // the stop flag.
    interp().clipboard_clear();
    interp().clipboard_append("pasted");
    stopped.event_generate("<<Paste>>");
    open.event_generate("<<Paste>>");
    EXPECT_EQ(stopped.call({"get"}), "");
    EXPECT_EQ(open.call({"get"}), "pasted");  // the class binding still pastes
    EXPECT_EQ(seen, 1);
}

TEST_F(Binding, TimersAreCancelledWhenTheirHandleGoes) {
    bool fired_dropped = false;
    bool fired_kept = false;
    bool idle_dropped = false;
    {
        // Both handles leave scope before the event loop runs again, so neither callback has had a
        // chance to fire. Their destructors must take the timer and the idle call back from Tk.
        Timer dropped = after(5, [&] { fired_dropped = true; });
        Timer idle = after_idle([&] { idle_dropped = true; });
        EXPECT_TRUE(dropped.pending());
    }
    // This timer is made later and with the same delay as the dropped one. Once it has fired, the
    // dropped one would have been due as well.
    Timer kept = after(5, [&] { fired_kept = true; });
    EXPECT_TRUE(interp().run_until([&] { return fired_kept; }, 5000));
    run_past_timer(5);
    EXPECT_TRUE(fired_kept);
    EXPECT_FALSE(kept.pending());
    EXPECT_FALSE(fired_dropped);
    EXPECT_FALSE(idle_dropped);

    bool moved_fired = false;
    Timer a = after(5, [&] { moved_fired = true; });
    // The move hands over the pending timer, so cancelling through the new handle must stop it
    // even though the old handle is still in scope.
    Timer b = std::move(a);
    b.cancel();
    run_past_timer(5);
    EXPECT_FALSE(moved_fired);
}

TEST_F(Binding, VariableTraceSeesWritesFromTclUntilRemoved) {
    Variable v("a");
    int writes = 0;
    {
        // The trace lasts as long as this handle. Inside the block one write comes from C++ and
        // one from Tcl, making 2; the write of "d" after the block still changes the value but is
        // no longer counted.
        Variable::Trace trace = v.on_write([&] { ++writes; });
        v.set("b");
        interp().call({"set", v.name(), "c"});
        EXPECT_EQ(writes, 2);
    }
    v.set("d");
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(v.get(), "d");
}

TEST_F(Binding, LabelBoundToVariableShowsItsValueTransformed) {
    Variable v("سلام");
    Widget label = Widget::create(top, "ttk::label", {{"textvariable", v}});
    EXPECT_EQ(label.cget("textvariable"), v.name());
    // If Tk copied the variable's value into the label itself, the logical text would show up
    // here. The binding has to put in the display form and do so again after later writes,
    // including the one below that bypasses Variable::set.
    EXPECT_EQ(raw_cget(label, "text"), display_text("سلام"));
    v.set("Inbox");
    EXPECT_EQ(raw_cget(label, "text"), "Inbox");
    interp().set_var(v.name(), "لا");
    EXPECT_EQ(raw_cget(label, "text"), display_text("لا"));

    Widget entry = Widget::create(top, "ttk::entry", {{"textvariable", v}});
    // Unlike the label, the entry is tied directly to the variable, so what the user types can
    // reach it without being turned into display form.
    EXPECT_EQ(raw_cget(entry, "textvariable"), v.name());
    EXPECT_EQ(entry.call({"get"}), "لا");  // inputs keep the logical text
}

TEST_F(Binding, WrappedArabicLabelIsBrokenOnLogicalTextLineByLine) {
    const std::string logical = "هذا نص عربي طويل يجب أن يلتف على عدة أسطر في التسمية";
    Widget label = Widget::create(
        top, "label",
        {{"font", FontToken{"Segoe UI", 10}}, {"wraplength", 120}, {"text", logical}});
    EXPECT_EQ(label.cget("text"), logical);
    EXPECT_EQ(label.cget("wraplength"), "120");
    const std::string shown = raw_cget(label, "text");
    // The line breaks are in the text Tk holds, put there by the binding. Tcl's "split" turns that
    // text into a list with one element per line.
    const auto lines = interp().split_list(interp().call({"split", shown, "\n"}));
    // With a single line, front and back below would be the same element and the order checks
    // would prove nothing.
    ASSERT_GT(lines.size(), 1u);
    // The measuring has to use the font Tk really has for the label, so it is read back instead of
    // being built again from the token.
    const std::string font = raw_cget(label, "font");
    for (const auto& line : lines) EXPECT_LE(font_measure(font, line), 120) << line;
    // Lines stay in reading order: the first line holds the first word, the last the last.
    EXPECT_NE(lines.front().find(display_text("هذا")), std::string::npos);
    EXPECT_NE(lines.back().find(display_text("التسمية")), std::string::npos);
}

TEST_F(Binding, MenuTreeNotebookCanvasAndTitleKeepLogicalTexts) {
    const std::string ar = "الطلبات";
    Menu menu = Menu::create(top, {{"tearoff", 0}});
    menu.add("command", {{"label", ar}});
    menu.add("separator");
    // Inserting at 0 moves the two earlier entries down, giving "First", the Arabic label and the
    // separator. The logical label kept for an entry must move with it, or entrycget(1) would
    // answer for the wrong entry.
    menu.insert(0, "command", {{"label", "First"}});
    EXPECT_EQ(menu.entry_count(), 3);
    EXPECT_EQ(menu.entrycget(0, "label"), "First");
    EXPECT_EQ(menu.entrycget(1, "label"), ar);
    EXPECT_EQ(interp().call({menu.path(), "entrycget", 1, "-label"}), display_text(ar));
    menu.entryconfigure(1, {{"label", "Orders"}});
    EXPECT_EQ(menu.entrycget(1, "label"), "Orders");
    // Removing entry 0 shifts the others up, so the label "Orders" that was at 1 must now be found
    // at 0.
    menu.delete_entries(0, 0);
    EXPECT_EQ(menu.entrycget(0, "label"), "Orders");

    Treeview tree(Widget::create(top, "ttk::treeview",
                                 {{"columns", std::vector<std::string>{"name", "qty"}}}));
    tree.heading("name", {{"text", ar}});
    // The call with an option list sets the heading and the one with an option name reads it. The
    // wrapper gives the logical text, while the direct call on the next line sees the display
    // form.
    EXPECT_EQ(tree.heading("name", "text"), ar);
    EXPECT_EQ(interp().call({tree.path(), "heading", "name", "-text"}), display_text(ar));
    const std::string iid = tree.insert("", "end", {{"values", std::vector<std::string>{ar, "3"}}});
    EXPECT_EQ(tree.values(iid), (std::vector<std::string>{ar, "3"}));
    // With a value, set writes one cell; without it, the same method reads the cell. Changing a
    // single cell must update the logical text kept for the row too.
    tree.set(iid, "qty", "٤ قطع");
    EXPECT_EQ(tree.set(iid, "qty"), "٤ قطع");
    EXPECT_EQ(interp().call({tree.path(), "set", iid, "qty"}), display_text("٤ قطع"));

    Notebook book(Widget::create(top, "ttk::notebook"));
    // The page is created as a child of the notebook and then added as a tab, so the tab text is
    // looked up by the page widget.
    Widget page = Widget::create(book, "ttk::frame");
    book.add(page, {{"text", ar}});
    EXPECT_EQ(book.tab(page, "text"), ar);

    Canvas canvas(Widget::create(top, "canvas"));
    const int id = canvas.create("text", {10, 10}, {{"text", ar}, {"anchor", "nw"}});
    EXPECT_EQ(canvas.itemcget(id, "text"), ar);
    EXPECT_EQ(interp().call({canvas.path(), "itemcget", id, "-text"}), display_text(ar));

    // The window manager draws the title and shapes it itself: it gets the logical text.
    top.title(ar);
    EXPECT_EQ(top.title(), ar);
    EXPECT_EQ(interp().call({"wm", "title", top.path()}), ar);
}

// Window managers and desktop files know the program by its class, set when Tk made the
// main window.
TEST_F(Binding, TheMainWindowHasTheProgramsClass) {
    EXPECT_EQ(interp().call({"winfo", "class", "."}), "Quilvane");
    // Only the start is compared, because Tk appends a number such as " #2" when another running
    // program already uses the name.
    EXPECT_EQ(interp().call({"tk", "appname"}).rfind("quilvane", 0), 0u);
}

// Menus that are filled again and again must not pile up commands. The same rounds go through the
// Menu methods and through plain widget calls, since both roads have to release the commands of
// deleted entries.
TEST_F(Binding, CommandsOfRebuiltMenusGoWithTheirEntries) {
    using AddEntry = std::function<void(Menu&, const std::string&, Callback)>;
    struct Way {
        const char* name;
        AddEntry add;
        std::function<void(Menu&)> clear;
    };
    const Way ways[] = {
        {"menu methods",
         [](Menu& m, const std::string& label, Callback cb) {
             m.add("command", {{"label", label}, {"command", std::move(cb)}});
         },
         [](Menu& m) {
             // On an empty menu the last index would be -1, and the first round starts with an
             // empty menu.
             if (m.entry_count() > 0) m.delete_entries(0, m.entry_count() - 1);
         }},
        {"widget calls",
         [](Menu& m, const std::string& label, Callback cb) {
             m.call({"add", "command", "-label", label, "-command", std::move(cb)});
         },
         [](Menu& m) {
             m.call({"delete", 0, "end"});
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Menu menu = Menu::create(top, {{"tearoff", 0}});
        // Taken after the menu is made and before it has entries, so later differences count entry
        // commands alone. The counts are unsigned, so a drop below this one would wrap to a huge
        // number and fail.
        const size_t before = live_commands();
        int clicked = -1;
        for (int round = 0; round < 50; ++round) {
            way.clear(menu);
            for (int i = 0; i < 10; ++i) {
                // The number is captured by value because both loop counters have moved on by the
                // time an entry is invoked.
                way.add(menu, "الطلب " + std::to_string(i),
                        [&clicked, n = round * 10 + i] { clicked = n; });
            }
        }
        EXPECT_EQ(live_commands() - before, 10u);
        menu.invoke(3);
        // The last round is 49, so entry 3 carries 49 * 10 + 3 = 493. A smaller number would mean
        // a command from an earlier round had survived.
        EXPECT_EQ(clicked, 493);
        EXPECT_EQ(menu.entrycget(3, "label"), "الطلب 3");

        menu.entryconfigure(3, {{"command", [&clicked] { clicked = -2; }}});
        // Giving an entry a new command must delete the old one, so the count stays at 10 and does
        // not become 11.
        EXPECT_EQ(live_commands() - before, 10u);
        menu.invoke(3);
        EXPECT_EQ(clicked, -2);
        menu.destroy();
        EXPECT_EQ(live_commands(), before);
    }
}

TEST_F(Binding, TearOffEntryKeepsLabelsAndCommandsAligned) {
    Menu menu = Menu::create(top, {{"tearoff", 1}});
    const size_t before = live_commands();
    std::string clicked;
    menu.add("command", {{"label", "الثاني"}, {"command", [&] { clicked = "second"; }}});
    // Tk puts the tear-off entry at index 0 and lets nothing go before it, so an insert at 0 lands
    // at 1. The kept labels and commands have to use that real index, which puts this entry at 1
    // and the earlier one at 2.
    menu.insert(0, "command", {{"label", "الأول"}, {"command", [&] { clicked = "first"; }}});
    EXPECT_EQ(menu.entry_type(0), "tearoff");
    EXPECT_EQ(menu.entrycget(1, "label"), "الأول");
    EXPECT_EQ(menu.entrycget(2, "label"), "الثاني");
    menu.delete_entries(1, 1);
    EXPECT_EQ(live_commands() - before, 1u);
    menu.invoke(1);
    EXPECT_EQ(clicked, "second");
    // The range includes the tear-off entry, which Tk does not delete. The binding must release
    // the command of the real entry and still count one entry left.
    menu.delete_entries(0, menu.entry_count() - 1);
    EXPECT_EQ(menu.entry_count(), 1);  // Tk keeps the tear-off entry
    EXPECT_EQ(live_commands(), before);
}

TEST_F(Binding, RepeatedCallsWithACallbackKeepOneCommandPerSlot) {
    Treeview tree(Widget::create(top, "ttk::treeview"));
    const size_t before = live_commands();
    int seen = -1;
    for (int i = 0; i < 50; ++i) {
        // The callback is a plain word in a general call, so the binding must recognise the same
        // tag and sequence each time and drop the previous command. 50 rounds over two slots leave
        // two commands.
        tree.call({"tag", "bind", "row", "<<Pick>>", [&seen, i] { seen = i; }});
        interp().call({"bind", tree.path(), "<<Pick>>", [&seen, i] { seen = 100 + i; }});
    }
    EXPECT_EQ(live_commands() - before, 2u);
    // The inner call reads the bound script and the outer one runs it as a single word. That works
    // because a callback without event fields is bound as a bare command name.
    interp().call({interp().call({tree.path(), "tag", "bind", "row", "<<Pick>>"})});
    EXPECT_EQ(seen, 49);
    interp().call({interp().call({"bind", tree.path(), "<<Pick>>"})});
    EXPECT_EQ(seen, 149);
    tree.destroy();
    EXPECT_EQ(live_commands() - before, 1u);  // the root keeps what interp().call made
}

TEST_F(Binding, TreeItemsWithCallerChosenIdsInsertReadAndDelete) {
    const std::string ar = "طلب";
    Treeview tree(
        Widget::create(top, "ttk::treeview", {{"columns", std::vector<std::string>{"qty"}}}));
    EXPECT_EQ(
        tree.insert("", "end",
                    {{"iid", "order-7"}, {"text", ar}, {"values", std::vector<std::string>{"3"}}}),
        "order-7");
    // The first argument is the parent, so this row goes under "order-7" and must disappear with
    // it further down.
    EXPECT_EQ(tree.insert("order-7", "end", {{"iid", "line-1"}, {"text", "Line"}}), "line-1");
    EXPECT_TRUE(tree.exists_item("order-7"));
    EXPECT_EQ(tree.item("order-7", "text"), ar);
    EXPECT_EQ(tree.values("order-7"), std::vector<std::string>{"3"});
    EXPECT_EQ(tree.item_children("order-7"), std::vector<std::string>{"line-1"});
    tree.item("order-7", {{"text", "Order"}});
    EXPECT_EQ(tree.item("order-7", "text"), "Order");

    tree.delete_items({"order-7"});
    EXPECT_FALSE(tree.exists_item("order-7"));
    EXPECT_FALSE(tree.exists_item("line-1"));
    EXPECT_THROW(tree.delete_items({"order-7"}), TclError);
    // The id is free again because its row went with the parent. The empty text shows that the old
    // logical text "Line" was forgotten and not handed to the new row.
    EXPECT_EQ(tree.insert("", "end", {{"iid", "line-1"}}), "line-1");
    EXPECT_EQ(tree.item("line-1", "text"), "");
}

TEST_F(Binding, DeletingARowCostsAFewToolkitCallsWhateverTheTableSize) {
    Treeview tree(
        Widget::create(top, "ttk::treeview", {{"columns", std::vector<std::string>{"name"}}}));
    std::vector<std::string> rows;
    for (int i = 0; i < 2000; ++i) {
        rows.push_back(tree.insert(
            "", "end", {{"values", std::vector<std::string>{"صف " + std::to_string(i)}}}));
    }
    // The callback shares ownership of the counter because the trace can outlive this function's
    // locals; the tree goes only when the fixture destroys the toplevel.
    auto calls = std::make_shared<int>(0);
    interp().call({"trace", "add", "execution", tree.path(), "enter", [calls] { ++*calls; }});
    tree.delete_items({rows[500]});
    // Checked before anything else, since later questions to the tree would run its command and
    // raise the count. The fixed limit fails if deleting one row walks over the 2,000 others.
    EXPECT_LE(*calls, 4);
    EXPECT_FALSE(tree.exists_item(rows[500]));
    EXPECT_EQ(tree.item_children().size(), 1999u);
    EXPECT_EQ(tree.values(rows[501]), std::vector<std::string>{"صف 501"});
    tree.clear();
    EXPECT_TRUE(tree.item_children().empty());
}

TEST_F(Binding, ReadOnlyTextAreaShowsArabicLinesInVisualFormAndReadsBackLogically) {
    const std::string logical = "العميل يطلب التحدث مع موظف بخصوص طلب التوصيل إلى المدينة";
    Widget text = Widget::create(top, "text", {{"width", 20}, {"height", 6}, {"wrap", "word"}});
    text.configure("state", "disabled");
    // A disabled text widget ignores inserts, so the helper must enable it for the change and then
    // put the state back, as the check below expects.
    show_readonly_text(text, logical);
    EXPECT_EQ(readonly_text(text), logical);
    EXPECT_EQ(text.cget("state"), "disabled");
    // Tk keeps a newline of its own at the end of a text widget; "end-1c" leaves it out.
    const std::string shown = text.call({"get", "1.0", "end-1c"});
    EXPECT_NE(shown, logical);
    EXPECT_NE(shown.find('\n'), std::string::npos);
    // The sixth word of the sentence has to fall on a later line than the first, so the text must
    // be broken before it is turned into display form.
    EXPECT_EQ(shown.substr(0, shown.find('\n')).find(display_text("بخصوص")), std::string::npos);
    EXPECT_NE(shown.find(display_text("العميل")), std::string::npos);

    show_readonly_text(text, "Plain English stays as it is");
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), "Plain English stays as it is");
}

TEST_F(Binding, ChildrenClassesAndMarkers) {
    Widget frame = Widget::create(top, "ttk::frame");
    Widget label = Widget::create(frame, "ttk::label");
    Widget button = Widget::create(frame, "button");
    const auto kids = frame.children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0], label);
    EXPECT_EQ(kids[1].widget_class(), "Button");
    EXPECT_EQ(label.parent(), frame);
    EXPECT_EQ(label.toplevel(), top);

    frame.set_marker("_preserve_alignment", true);
    EXPECT_TRUE(frame.marker("_preserve_alignment"));
    // A marker belongs to the widget it was set on; a child does not inherit it.
    EXPECT_FALSE(label.marker("_preserve_alignment"));
    EXPECT_TRUE(label.has_option("anchor"));
    EXPECT_FALSE(frame.has_option("anchor"));
}

TEST_F(Binding, MessageBoxesCanBeReplaced) {
    struct Fake : MessageBoxes {
        std::vector<std::string> seen;
        void show_info(const std::string& t, const std::string& m, const Widget&) override {
            seen.push_back("info:" + t + ":" + m);
        }
        void show_warning(const std::string& t, const std::string&, const Widget&) override {
            seen.push_back("warning:" + t);
        }
        void show_error(const std::string& t, const std::string&, const Widget&) override {
            seen.push_back("error:" + t);
        }
        bool ask_yes_no(const std::string&, const std::string&, const Widget&) override {
            return true;
        }
        bool ask_ok_cancel(const std::string&, const std::string&, const Widget&) override {
            return false;
        }
        std::optional<bool> ask_yes_no_cancel(const std::string&, const std::string&,
                                              const Widget&) override {
            return std::nullopt;
        }
    };
    auto fake = std::make_shared<Fake>();
    // The previous boxes are kept and put back at the end, because the setting is shared and would
    // otherwise reach code that runs later. The checks in between do not stop the function, so the
    // restore is reached even when one fails.
    auto previous = set_message_boxes(fake);
    message_boxes().show_info("خطأ", "[exit]", top);
    EXPECT_TRUE(message_boxes().ask_yes_no("t", "m", Widget()));
    EXPECT_FALSE(message_boxes().ask_yes_no_cancel("t", "m", top).has_value());
    set_message_boxes(previous);
    EXPECT_EQ(fake->seen, (std::vector<std::string>{"info:خطأ:[exit]"}));
    EXPECT_NE(&message_boxes(), fake.get());
}

TEST_F(Binding, TkMessageBoxShowsDisplayTextAndReturnsTheAnswer) {
    interp().update();
    const std::string dialog = top.path() + ".__tk__messagebox";
    const std::string question = "هل تريد المتابعة؟ [exit] $x {";
    std::string shown_message, shown_title;
    // The call to ask_yes_no blocks until an answer is given, so the button press has to be
    // scheduled first. The dialog's own event loop fires the timer, which reads both texts before
    // pressing, as the press closes the dialog.
    Timer press = after(300, [&] {
        shown_message = interp().call({dialog + ".msg", "cget", "-text"});
        shown_title = interp().call({"wm", "title", dialog});
        interp().call({dialog + ".yes", "invoke"});
    });
    EXPECT_TRUE(tk_message_boxes()->ask_yes_no("سؤال", question, top));
    EXPECT_EQ(shown_message, display_text(question));
    EXPECT_EQ(shown_title, "سؤال") << "the window manager draws the title: logical";
}

TEST_F(Binding, PhotoFromRgbaPixels) {
    // 4 wide, 3 high and 4 bytes per pixel make 48 bytes, all zero at first. Setting the first and
    // last byte of each pixel gives opaque red, read back as "255 0 0".
    std::vector<std::uint8_t> pixels(4 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 3] = 255;
    }
    auto photo = Photo::from_rgba(4, 3, pixels.data());
    EXPECT_EQ(interp().call({"image", "width", photo->name()}), "4");
    EXPECT_EQ(interp().call({"image", "height", photo->name()}), "3");
    EXPECT_EQ(interp().call({photo->name(), "get", 1, 1}), "255 0 0");
    Widget label = Widget::create(top, "label", {{"image", photo}});
    EXPECT_EQ(label.cget("image"), photo->name());
    const std::string name = photo->name();
    // The label now holds a reference of its own, so dropping the local one must leave the image
    // in Tk. It goes when the label is destroyed. The name is copied earlier because photo is null
    // after the reset.
    label.keep("image", photo);
    photo.reset();
    EXPECT_NE(interp().call({"image", "names"}).find(name), std::string::npos);
    label.destroy();
    EXPECT_EQ(interp().call({"image", "names"}).find(name), std::string::npos);
}

// Through the X selection, as a paste reads it. Long texts pass the toolkit in pieces of
// 4,000 bytes, which end inside characters.
TEST_F(Binding, ClipboardRoundTripsUnicode) {
    std::string arabic, mixed;
    while (arabic.size() < 200'000) arabic += "نسخ النص العربي كاملًا، ";
    while (mixed.size() < 200'000) mixed += "طلب 🔔 Order #42 ڤيديو ✅ ";
    for (const std::string& text : {std::string("نسخ 🔔 [x]"), arabic, mixed}) {
        interp().clipboard_clear();
        interp().clipboard_append(text);
        const std::string pasted = interp().clipboard_get().value_or("");
        // Compared inside EXPECT_TRUE so that a failure reports the two sizes and does not print
        // texts of 200,000 bytes. A missing clipboard becomes an empty string and fails here too.
        EXPECT_TRUE(pasted == text) << text.size() << " bytes read back as " << pasted.size();
    }
}

TEST_F(Binding, TokenFontsMapToInstalledFamilies) {
    const auto families = font_families();
    const bool noto = std::find(families.begin(), families.end(), "Noto Sans") != families.end();
    EXPECT_EQ(map_family("Segoe UI"), noto ? "Noto Sans" : "DejaVu Sans");
    // Both names lead to the same installed family, so the heavier cut has to be expressed through
    // the weight, which the bold check below confirms.
    EXPECT_EQ(map_family("Segoe UI Semibold"), map_family("Segoe UI"));
    EXPECT_EQ(map_family("Courier"), "Courier");

    const std::string semibold = font_description(FontToken{"Segoe UI Semibold", 10});
    EXPECT_EQ(font_actual(semibold, "weight"), "bold");
    EXPECT_EQ(font_actual(semibold, "family"), map_family("Segoe UI"));
    EXPECT_EQ(font_actual(font_description(FontToken{"Segoe UI", 9}), "weight"), "normal");

    named_font("QuilvaneTestFont", FontToken{"Segoe UI Semibold", 12});
    EXPECT_EQ(font_actual("QuilvaneTestFont", "weight"), "bold");
    Widget label = Widget::create(top, "label", {{"font", FontToken{"Segoe UI", 11}}});
    EXPECT_NE(label.cget("font").find(map_family("Segoe UI")), std::string::npos);
}

TEST_F(Binding, GeometryAndWindowManager) {
    top.geometry("300x200+10+10");
    top.minsize(100, 80);
    Widget frame = Widget::create(top, "frame", {{"width", 50}, {"height", 40}});
    frame.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    top.grid_columnconfigure(0, {{"weight", 1}});
    EXPECT_EQ(frame.manager(), "grid");
    // Tk refuses to mix grid and pack among the children of one parent, so the frame has to leave
    // the grid before it is packed.
    frame.grid_remove();
    EXPECT_EQ(frame.manager(), "");
    frame.pack({{"fill", "both"}});
    EXPECT_EQ(frame.manager(), "pack");
    interp().update();
    // Tk reports a width of 1 until a window has been laid out, which takes the update above.
    EXPECT_GT(top.width(), 1);
    EXPECT_EQ(frame.pixels("10"), 10);
}

}  // namespace
}  // namespace quilvane::ui::tk
