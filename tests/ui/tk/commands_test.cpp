/*
 * Checks the callbacks to which Tk passes words of its own: scroll fractions, scrollbar commands,
 * validation details and event fields. The cases set up a widget in a fresh toplevel, register a
 * callback that records what it receives, and then cause the call by editing, scrolling or
 * generating events. The recorded values must be typed correctly and in logical text, and the
 * widget must react to what the callback returns. Layout and hit testing need a drawn window, so
 * packing and update come before the steps that depend on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

// Commands that Tk calls with words of its own, and bindings with event data.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        top = Widget::create(Widget::root(), "toplevel");
        top.geometry("400x300+0+0");
    }
    // googletest runs this even when SetUp ended early, in which case top is still a default
    // Widget. The check also covers a toplevel that is already gone.
    void TearDown() override {
        if (top.valid()) top.destroy();
    }
    Widget top;
};

TEST_F(Commands, ScrollFractionsReachTheCallback) {
    std::vector<std::pair<double, double>> seen;
    Text text(Widget::create(
        top, "text", {{"height", 5}, {"yscrollcommand", Value::scroll([&](double a, double b) {
                                          seen.emplace_back(a, b);
                                      })}}));
    text.pack();
    // 50 lines in a window 5 lines high show about a tenth of the text, so the second fraction
    // stays well below 0.5 until the view moves to the end.
    for (int i = 0; i < 50; ++i) text.insert("end", "line " + std::to_string(i) + "\n");
    interp().update();
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.back().first, 0.0);
    EXPECT_GT(seen.back().second, 0.0);
    EXPECT_LT(seen.back().second, 0.5);
    text.see("end");
    interp().update();
    EXPECT_GT(seen.back().first, 0.5);
    EXPECT_DOUBLE_EQ(seen.back().second, 1.0);
}

TEST_F(Commands, ScrollbarDrivesItsTargetAndFollowsIt) {
    Widget list = Widget::create(top, "listbox", {{"height", 4}});
    Scrollbar bar(Widget::create(top, "ttk::scrollbar", {{"orient", "vertical"}}));
    // Attaching links both directions: the bar's command scrolls the list, and the list reports
    // its view back to the bar. The checks below need both halves.
    bar.attach(list);
    list.pack({{"side", "left"}});
    bar.pack({{"side", "left"}, {"fill", "y"}});
    Listbox rows(list);
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("row " + std::to_string(i));
    rows.values(many);
    interp().update();
    EXPECT_DOUBLE_EQ(bar.get().first, 0.0);
    EXPECT_LT(bar.get().second, 0.5);
    // What the scrollbar's arrows and trough say, as Tk says it.
    interp().call({bar.path(), "set", 0, 1});
    // Tk appends its words to the command text and evaluates the result, so the stored command has
    // to work as the start of a script.
    interp().eval_trusted(bar.cget("command") + " moveto 0.5");
    interp().update();
    EXPECT_NEAR(bar.get().first, 0.5, 0.05);

    std::vector<std::string> words;
    Scrollbar raw(Widget::create(
        top, "scrollbar",
        {{"command", Value::words([&](const std::vector<std::string>& w) { words = w; })}}));
    interp().eval_trusted(raw.cget("command") + " scroll 1 units");
    EXPECT_EQ(words, (std::vector<std::string>{"scroll", "1", "units"}));
}

TEST_F(Commands, ValidationRefusesAndAcceptsOnTheProposedText) {
    std::vector<Validation> asked;
    // Accepts digits up to four characters. An empty text passes as well, since find_first_not_of
    // finds nothing in it, so the field can be cleared.
    auto digits_only = [&](const Validation& v) {
        asked.push_back(v);
        return v.proposed.find_first_not_of("0123456789") == std::string::npos &&
               v.proposed.size() <= 4;
    };
    Entry entry(
        Widget::create(top, "ttk::entry",
                       {{"validate", "key"}, {"validatecommand", Value::validate(digits_only)}}));
    entry.pack();
    interp().update();

    entry.insert("end", "12");
    EXPECT_EQ(entry.get(), "12");
    // With "key" validation Tk also asks about inserts made through the widget command. The
    // refusal leaves "12", while the record shows the text that would have resulted, "12x", with
    // the change at index 2.
    entry.insert("end", "x");
    EXPECT_EQ(entry.get(), "12");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].action, 1);
    EXPECT_EQ(asked[1].index, 2);
    EXPECT_EQ(asked[1].prior, "12");
    EXPECT_EQ(asked[1].proposed, "12x");
    EXPECT_EQ(asked[1].change, "x");
    EXPECT_EQ(asked[1].reason, "key");
    EXPECT_EQ(asked[1].widget, entry.path());

    // Real key presses take the same road.
    entry.focus_set();
    // Tk sends key events to the window that has the focus, so generated presses would miss the
    // entry without it.
    quilvane::testing::force_focus(entry.path());
    interp().update();
    entry.icursor("end");
    // From "12" the text goes to "123", stays there for "a", grows to "1234", and stays again
    // because "12345" has five characters.
    for (const char* key : {"3", "a", "4", "5"}) {
        entry.event_generate("<KeyPress>", {{"keysym", key}});
        interp().update();
    }
    EXPECT_EQ(entry.get(), "1234");  // "a" and the fifth digit were refused

    entry.delete_text("0");
    EXPECT_EQ(entry.get(), "234");
    // Action 0 stands for a deletion and 1 for an insertion. The proposed text is what remains
    // after the first digit is taken out.
    EXPECT_EQ(asked.back().action, 0);
    EXPECT_EQ(asked.back().proposed, "234");
    // Tk switches validation off by itself when the command fails or returns something that is not
    // a boolean, so this shows that the answers were well formed.
    EXPECT_EQ(entry.call({"cget", "-validate"}), "key");  // still validating
}

TEST_F(Commands, ArabicProposedTextArrivesLogical) {
    std::string proposed;
    Entry entry(Widget::create(
        top, "ttk::entry",
        {{"validate", "key"}, {"validatecommand", Value::validate([&](const Validation& v) {
                                   proposed = v.proposed;
                                   return true;
                               })}}));
    // The callback must see the text as it was typed, including the emoji outside the 16-bit
    // range, and not a display form.
    entry.insert("end", "سلام 🔔");
    EXPECT_EQ(proposed, "سلام 🔔");
    EXPECT_EQ(entry.get(), "سلام 🔔");
}

TEST_F(Commands, CanvasItemBindingsGetTheEventAndGoWithTheCanvas) {
    Canvas canvas(Widget::create(top, "canvas",
                                 {{"width", 200}, {"height", 100}, {"highlightthickness", 0}}));
    canvas.pack();
    const int box =
        canvas.create("rectangle", {10, 10, 60, 60}, {{"fill", "red"}, {"tags", "box"}});
    canvas.create("rectangle", {100, 10, 150, 60}, {{"fill", "blue"}, {"tags", "other"}});
    interp().update();
    std::vector<Event> clicks;
    canvas.tag_bind("box", "<ButtonPress-1>", [&](Event& e) {
        clicks.push_back(e);
        EXPECT_EQ(canvas.find_withtag("current"), std::vector<int>{box});
    });
    for (auto [x, y] : {std::pair{20, 30}, std::pair{120, 30}}) {
        // The canvas picks its current item when the pointer moves and gives a press to that item,
        // so the motion must come first. The release matters as well: the current item does not
        // change while a button is down.
        canvas.event_generate("<Motion>", {{"x", x}, {"y", y}});
        canvas.event_generate("<ButtonPress-1>", {{"x", x}, {"y", y}, {"button", 1}});
        canvas.event_generate("<ButtonRelease-1>", {{"x", x}, {"y", y}, {"button", 1}});
        interp().update();
    }
    // The second point lies in the blue rectangle, which does not have the tag, so only the press
    // at 20, 30 is recorded.
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].x, 20);
    EXPECT_EQ(clicks[0].y, 30);
    EXPECT_EQ(clicks[0].button, 1);
    EXPECT_EQ(clicks[0].widget, canvas.path());

    const std::string script = interp().call({canvas.path(), "bind", "box", "<ButtonPress-1>"});
    const std::string command = script.substr(0, script.find(' '));
    // The name of the old command was read before this call, because afterwards the canvas returns
    // only the new script.
    canvas.tag_bind("box", "<ButtonPress-1>", [](Event&) {});  // replaces
    EXPECT_TRUE(interp().call({"info", "commands", command}).empty());
    const std::string again = interp().call({canvas.path(), "bind", "box", "<ButtonPress-1>"});
    const std::string replacement = again.substr(0, again.find(' '));
    EXPECT_FALSE(interp().call({"info", "commands", replacement}).empty());
    canvas.destroy();
    EXPECT_TRUE(interp().call({"info", "commands", replacement}).empty());
}

TEST_F(Commands, TextTagBindingsGetTheEvent) {
    Text text(Widget::create(top, "text", {{"width", 30}, {"height", 4}}));
    text.pack();
    text.insert("end", "plain ");
    text.insert("end", "link", {"link"});
    interp().update();
    std::vector<std::string> clicked;
    text.tag_bind("link", "<ButtonPress-1>", [&](Event& e) {
        clicked.push_back(text.index("@" + std::to_string(e.x) + "," + std::to_string(e.y)));
    });
    // "plain " fills 1.0 to 1.5 and "link" starts at 1.6, so 1.7 is its second letter. The box
    // holds x, y, width and height, and is empty for a character that is not on screen.
    const auto bbox = interp().split_list(text.call({"bbox", "1.7"}));
    ASSERT_EQ(bbox.size(), 4u);
    const int x = std::stoi(bbox[0]) + 1;
    const int y = std::stoi(bbox[1]) + 2;
    text.event_generate("<Motion>", {{"x", x}, {"y", y}});
    text.event_generate("<ButtonPress-1>", {{"x", x}, {"y", y}, {"button", 1}});
    text.event_generate("<ButtonRelease-1>", {{"x", x}, {"y", y}, {"button", 1}});
    // A press on untagged text in the same line must not reach the callback, which leaves the
    // single entry "1.7" in the record.
    const auto plain = interp().split_list(text.call({"bbox", "1.1"}));
    text.event_generate("<Motion>", {{"x", std::stoi(plain[0]) + 1}, {"y", y}});
    text.event_generate("<ButtonPress-1>",
                        {{"x", std::stoi(plain[0]) + 1}, {"y", y}, {"button", 1}});
    interp().update();
    EXPECT_EQ(clicked, std::vector<std::string>{"1.7"});
}

}  // namespace
}  // namespace quilvane::ui::tk
