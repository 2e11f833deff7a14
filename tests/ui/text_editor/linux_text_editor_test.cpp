// The canvas editor in a real Tk window under Xvfb: keys go in as X key events, so the
// characters come through %A as an input method would give them.
#include "app/ui/components/linux_text_editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/design_system.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/text_editor/key_feed.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::components {
namespace {

// What every line of `layout` shows.
std::vector<LineDetail> details(const TextLayout& layout) {
    // Entry i of the result is line i of the layout, so two layouts can be compared index by
    // index. A layout with no lines gives an empty vector.
    std::vector<LineDetail> out;
    for (std::size_t li = 0; li < layout.lines().size(); ++li) {
        out.push_back(layout.detail(static_cast<int>(li)));
    }
    return out;
}

using test::KeyFeed;

// Fixture that owns one toplevel and, through make(), one editor at a time. The editor writes its
// requests into `queues` and asks `bound` which sequences have a callback, so tests set up `bound`
// before a key and read `queues` after it. Tests that run several rounds reset the editor and
// destroy the frame before calling make() again.
class Editor : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        // The manual clock is installed before any editor exists, so timers and idle callbacks run
        // only when a test calls advance() or run_idle().
        scheduler = std::make_shared<tk::ManualScheduler>();
        previous = tk::set_scheduler(scheduler);
        top = tk::Widget::create(tk::Widget::root(), "toplevel");
        top.geometry("+20+20");
    }
    // Runs even when SetUp stopped early, hence the checks: `top` may never have been created and
    // `previous` may be null. The editor goes first, while its canvas still has a window, and the
    // earlier scheduler comes back last.
    void TearDown() override {
        editor.reset();
        if (top.valid() && top.exists()) top.destroy();
        if (previous) tk::set_scheduler(previous);
    }
    // Builds a frame of a fixed size, fills it with an editor and gives the canvas the focus. It
    // overwrites `frame` and `editor`, and expects SetUp to have made `top`.
    LinuxTextEditor& make(NativeTextOptions options, int width = 300, int height = 34) {
        frame = tk::Widget::create(top, "frame", {{"width", width}, {"height", height}});
        // Without this the frame would shrink or grow to fit the canvas packed in it, and the
        // pixel positions the tests use would no longer hold.
        frame.pack_propagate(false);
        frame.pack();
        // Lets Tk map the frame and settle its size before the editor is built inside it.
        tk::interp().update();
        editor = std::make_unique<LinuxTextEditor>(frame.path(), options, queues, [this](auto s) {
            // Only the presence of the name counts; the bool stored in the map is not read. Tests
            // therefore clear the map to unbind a sequence.
            return bound.count(std::string(s)) > 0;
        });
        tk::interp().update();
        // Tk delivers key events to the widget with the focus, so key() and type() depend on this.
        // The update after it lets the focus change take effect.
        quilvane::testing::force_focus(editor->canvas().path());
        tk::interp().update();
        return *editor;
    }
    // `state` is the X modifier mask: 1 is Shift and 4 is Control, so key("v", 4) is Ctrl+V.
    void key(const std::string& keysym, unsigned state = 0) {
        keys.press_keysym(editor->canvas(), keysym, state);
    }
    void type(const std::string& text) { keys.type(editor->canvas(), text); }
    // Joins the drawn texts with a "|" after each one, the last included: three drawn texts a, b
    // and c give "a|b|c|". Tests can so check both the content and where one drawn piece ends.
    std::string drawn() const {
        std::string all;
        for (const auto& s : editor->drawn_texts()) all += s + "|";
        return all;
    }

    std::shared_ptr<tk::ManualScheduler> scheduler;
    // The scheduler that was active before the test, kept so TearDown can put it back.
    std::shared_ptr<tk::Scheduler> previous;
    tk::Widget top, frame;
    NativeTextQueues queues;
    std::map<std::string, bool> bound;
    // Declared after `queues` and `bound`, which it uses, so it is destroyed before them if a test
    // leaves it alive.
    std::unique_ptr<LinuxTextEditor> editor;
    KeyFeed keys;
};

// Four letters of two UTF-8 bytes each. Selections count code points, so the word spans 0 to 4 in
// them and 8 bytes in a std::string.
const std::string kMohammed = "\u0645\u062D\u0645\u062F";  // محمد

TEST_F(Editor, TypedArabicLatinAndDigitsKeepTheirLogicalOrderInBothDirections) {
    const std::string text = kMohammed + " abc 123 \u0639\u0628\u062F\u0627\u0644\u0644\u0647";
    for (bool rtl : {true, false}) {
        NativeTextOptions o;
        o.rtl = rtl;
        o.justify = rtl ? "right" : "left";
        make(o);
        type(text);
        // The stored text must equal the typed order whatever the direction; only what is drawn
        // may be reordered.
        EXPECT_EQ(editor->text(), text) << "rtl " << rtl;
        // Drawn shaped: the joined forms of meem-hah-meem-dal, read right to left.
        EXPECT_NE(drawn().find("\uFEAA\uFEE4\uFEA4\uFEE3"), std::string::npos) << drawn();
        // The plain letters must not reach the canvas, since the drawn text carries the
        // presentation forms in visual order.
        EXPECT_EQ(drawn().find(kMohammed), std::string::npos);
        editor.reset();
        frame.destroy();
    }
}

TEST_F(Editor, CaretAndClicksFollowTheScreenInARightToLeftLine) {
    NativeTextOptions o;
    make(o);
    type(kMohammed);
    // After typing, the caret is at index 4, which in a right-to-left word is its left edge. This
    // x is the reference for the move that follows.
    const int end_x = editor->caret_canvas_x();
    key("Right");  // towards the start of Arabic text
    // Arrows move by screen direction: Right lowers the index from 4 to 3 while the caret's x
    // grows, and Left brings it back to 4.
    EXPECT_EQ(editor->selection().first, 3u);
    EXPECT_GT(editor->caret_canvas_x(), end_x);
    key("Left");
    EXPECT_EQ(editor->selection().first, 4u);
    key("Home");
    EXPECT_EQ(editor->selection().first, 0u);
    key("End", 1);  // Shift+End selects everything
    EXPECT_EQ(editor->selection(), (std::pair<std::size_t, std::size_t>{0, 4}));
    // A click at the right edge of a right-aligned Arabic word is before its first letter.
    tk::Widget c = editor->canvas();
    // The canvas is 300 px wide and the word sits at its right, so x 295 falls beyond the first
    // letter's leading edge and puts the caret at index 0.
    c.event_generate("<ButtonPress-1>", {{"x", 295}, {"y", 15}});
    c.event_generate("<ButtonRelease-1>", {{"x", 295}, {"y", 15}});
    tk::interp().update();
    EXPECT_EQ(editor->selection(), (std::pair<std::size_t, std::size_t>{0, 0}));
    for (int i = 0; i < 2; ++i) {  // a double click
        c.event_generate("<ButtonPress-1>", {{"x", 290}, {"y", 15}});
        c.event_generate("<ButtonRelease-1>", {{"x", 290}, {"y", 15}});
    }
    tk::interp().update();
    // The double click selects the whole word under the pointer, all four letters.
    EXPECT_EQ(editor->selection(), (std::pair<std::size_t, std::size_t>{0, 4}));
}

TEST_F(Editor, BackspaceRemovesALetterWithItsHarakat) {
    make({});
    // Four code points: three letters and a fatha on the last. One BackSpace takes the last letter
    // together with its mark, leaving two code points, not three.
    type("\u0643\u062A\u0628\u064E");  // كتبَ
    key("BackSpace");
    EXPECT_EQ(editor->text(), "\u0643\u062A");
}

TEST_F(Editor, ReturnAndTabGoToTheQueuesAsTheWindowsControlDoes) {
    // One round of the table: field kind, whether a callback is bound, the modifier state, the
    // sequence expected in the queue ("" for none) and the text expected after typing "a" and
    // pressing Return.
    struct Case {
        bool multiline, callback;
        unsigned state;
        std::string queued, text;
    };
    // A single-line field never takes a line break: Return is queued if bound and otherwise
    // ignored. A multi-line field breaks the line on plain Return even with a callback bound, and
    // on Ctrl+Return only when no callback claims it.
    const std::vector<Case> cases{
        {false, true, 0, "<Return>", "a"}, {false, false, 0, "", "a"},
        {true, true, 0, "", "a\n"},        {true, true, 4, "<Control-Return>", "a"},
        {true, false, 4, "", "a\n"},
    };
    for (const Case& c : cases) {
        // Emptied each round, because the checks below compare the whole queue and not just its
        // newest entry.
        queues = {};
        bound.clear();
        // Binds just the sequence this row will press, chosen by the same state that key() sends.
        if (c.callback) bound[c.state ? "<Control-Return>" : "<Return>"] = true;
        NativeTextOptions o;
        o.multiline = c.multiline;
        make(o, 300, c.multiline ? 100 : 34);
        type("a");
        key("Return", c.state);
        EXPECT_EQ(editor->text(), c.text) << c.multiline << c.callback << c.state;
        // An empty `queued` has to become an empty list, not a list holding one empty string.
        const std::vector<std::string> want =
            c.queued.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.queued};
        EXPECT_EQ(queues.sequences, want);
        key("Tab");
        key("Tab", 1);
        // Tab asks for a forward move (false) and Shift+Tab for a backward one (true). The text
        // check after it shows that neither inserts a tab character.
        EXPECT_EQ(queues.focus_moves, (std::vector<bool>{false, true}));
        EXPECT_EQ(editor->text(), c.text);
        editor.reset();
        frame.destroy();
    }
}

TEST_F(Editor, MenuRequestsArePackedScreenPositionsOrMinusOne) {
    make({});
    tk::Widget c = editor->canvas();
    c.event_generate("<ButtonPress-3>", {{"x", 10}, {"y", 12}});
    // Shift+F10 opens the menu from the keyboard, so there is no pointer position and the queue
    // gets -1.
    key("F10", 1);
    tk::interp().update();
    // ASSERT, since the lines below index both entries.
    ASSERT_EQ(queues.context_menu_positions.size(), 2u);
    const std::int64_t packed = queues.context_menu_positions[0];
    // The low 16 bits hold the screen x and the next 16 the screen y. With the canvas at (30, 50),
    // a click at (10, 12) is screen point (40, 62), packed as 62 * 65536 + 40 = 4063272.
    EXPECT_EQ(packed & 0xFFFF, c.rootx() + 10);
    EXPECT_EQ((packed >> 16) & 0xFFFF, c.rooty() + 12);
    EXPECT_EQ(queues.context_menu_positions[1], -1);
}

TEST_F(Editor, PasteTurnsLineBreaksIntoBlanksOnlyOnOneLine) {
    for (bool multiline : {false, true}) {
        NativeTextOptions o;
        o.multiline = multiline;
        make(o, 300, multiline ? 100 : 34);
        tk::interp().clipboard_clear();
        // Holds all three kinds of line break. The pair "\r\n" counts as one, so a single-line
        // field shows one blank between a and b, not two.
        tk::interp().clipboard_append("a\r\nb\nc\rd");
        key("v", 4);  // Ctrl+V by its key code
        EXPECT_EQ(editor->text(), multiline ? "a\nb\nc\nd" : "a b c d");
        editor.reset();
        frame.destroy();
    }
}

// Copy and paste through the real selection keep a long Arabic text as written (the
// toolkit passes it in pieces that end inside characters).
TEST_F(Editor, CopyAndPasteKeepALongArabicText) {
    NativeTextOptions o;
    o.multiline = true;
    make(o, 300, 100);
    std::string text;
    while (text.size() < 30'000) text += "ڤيديو الطلب رقم 42 جاهز للشحن 🔔\n";
    editor->set_text(text);
    editor->select_all();
    editor->copy_selection();
    // Emptied before pasting, so the text compared below can only have come from the clipboard.
    editor->set_text("");
    key("v", 4);
    // Compared with == inside EXPECT_TRUE so a failure prints the size and not two texts of 30,000
    // bytes.
    EXPECT_TRUE(editor->text() == text) << "pasted " << editor->text().size() << " bytes";
}

TEST_F(Editor, CtrlShortcutsGoByTheKeyCodeUnderAnArabicLayout) {
    make({});
    type("hello world");
    // Keys 52 (Z), 29 (Y), 38 (A) and 54 (C) carry Arabic symbols in the Arabic layout.
    keys.remap(52, "U0626");
    // From here these keys produce Arabic keysyms, so a shortcut matched by its Latin letter would
    // no longer fire.
    keys.remap(29, "U063A");
    keys.remap(38, "U0634");
    keys.remap(54, "U0624");
    keys.press_keycode(editor->canvas(), 52, 4);
    // Undo takes back the last word as one step: "hello world" becomes "hello ", not "hello worl".
    // Redo then restores the word whole.
    EXPECT_EQ(editor->text(), "hello ");
    keys.press_keycode(editor->canvas(), 29, 4);
    EXPECT_EQ(editor->text(), "hello world");
    keys.press_keycode(editor->canvas(), 38, 4);
    // Cleared after selecting everything, so the value read below can only come from the Ctrl+C
    // press.
    tk::interp().clipboard_clear();
    keys.press_keycode(editor->canvas(), 54, 4);
    EXPECT_EQ(tk::interp().clipboard_get().value_or(""), "hello world");
    // The key map belongs to the X server and would outlast this test. The checks above are
    // EXPECTs, which do not return early, so a failed one still reaches this line.
    keys.restore();
}

TEST_F(Editor, APasswordIsNeverDrawnNorCopied) {
    NativeTextOptions o;
    o.show = "\u2022";
    make(o);
    type("s3cret");
    EXPECT_EQ(editor->text(), "s3cret");
    // Six typed characters give six bullets in a single drawn piece, while text() still returns
    // the real value.
    EXPECT_EQ(drawn(), "\u2022\u2022\u2022\u2022\u2022\u2022|");
    tk::interp().clipboard_clear();
    // A known marker on the clipboard: if copy or cut wrote anything, even an empty string, the
    // comparison below would fail.
    tk::interp().clipboard_append("before");
    editor->select_all();
    editor->copy_selection();
    // Ctrl+X on a password does neither half of a cut: the clipboard keeps its marker and the text
    // stays.
    key("x", 4);
    EXPECT_EQ(tk::interp().clipboard_get().value_or(""), "before");
    EXPECT_EQ(editor->text(), "s3cret");
}

TEST_F(Editor, SetTextLeavesTheCaretAtTheEndAndDisabledTakesNoInput) {
    make({});
    type("abc");
    editor->set_text("xyz");
    EXPECT_EQ(editor->selection(), (std::pair<std::size_t, std::size_t>{3, 3}));
    // set_text also drops the undo history, so undo cannot bring back "abc".
    EXPECT_FALSE(editor->can_undo());
    editor->set_enabled(false);
    type("q");
    key("BackSpace");
    EXPECT_EQ(editor->text(), "xyz");
    const std::string c = editor->canvas().path();
    // The tag "drawn" also covers items that are not text, such as the caret line, so the loop
    // skips those and checks the colour of the text items.
    for (const auto& item :
         tk::interp().split_list(tk::interp().call({c, "find", "withtag", "drawn"}))) {
        if (tk::interp().call({c, "type", item}) != "text") continue;
        EXPECT_EQ(tk::interp().call({c, "itemcget", item, "-fill"}), COLORS.at("subtle"));
    }
    editor->set_enabled(true);
    // Once enabled again, input lands at the caret set_text left at index 3, giving "xyzq". The
    // disabled spell neither moved the caret nor stored its keys.
    type("q");
    EXPECT_EQ(editor->text(), "xyzq");
}

TEST_F(Editor, ALongLineScrollsToKeepTheCaretInView) {
    NativeTextOptions o;
    o.rtl = false;
    o.justify = "left";
    make(o, 120);
    type("the quick brown fox jumps over the lazy dog");
    // The text is far wider than 120 px, so without scrolling the caret at its end would lie
    // beyond the right edge.
    EXPECT_GE(editor->caret_canvas_x(), 0);
    EXPECT_LE(editor->caret_canvas_x(), 120);
    key("Home");
    // At the start of the line the scroll returns to zero and the caret stands at the left padding
    // of 4 px.
    EXPECT_EQ(editor->caret_canvas_x(), 4);
}

TEST_F(Editor, MultiLineWrapsWordsAndScrollsByLines) {
    NativeTextOptions o;
    o.multiline = true;
    o.rtl = false;
    o.justify = "left";
    make(o, 120, 60);
    editor->set_text("one two three four five six seven eight nine ten eleven twelve");
    // set_text leaves the caret at the end and the view with it. Asking for more lines than there
    // are above stops at the top, which gives a known starting view.
    editor->scroll_lines(-10);
    const std::string first = drawn();
    EXPECT_EQ(first.find("one"), 0u);
    // Two lines down take the first line out of view, and two lines up must restore exactly the
    // same drawing.
    editor->scroll_lines(2);
    EXPECT_EQ(drawn().find("one"), std::string::npos);
    editor->scroll_lines(-2);
    EXPECT_EQ(drawn(), first);
    // Each line fits the 112 px inside the padding; only its wrapping blank may overhang.
    for (std::string s : editor->drawn_texts()) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        // The field is 120 px wide with 4 px of padding on each side, which leaves 112 px for
        // text. Trailing blanks were removed because the blank at which a line wraps may hang
        // over.
        EXPECT_LE(tk::font_measure(tk::font_description({"Segoe UI", 10}), s), 112) << s;
    }
}

TEST_F(Editor, TextSetWhileTinyShowsEveryLineOnceTheFieldGrows) {
    // A field filled while its form is hidden is laid out at a height of a pixel or two;
    // once shown, the lines that fit must start at the first one, not at the last.
    NativeTextOptions o;
    o.multiline = true;
    o.rtl = false;
    o.justify = "left";
    // A height of 1 px: no line fits, yet set_text still puts the caret on the last line.
    make(o, 200, 1);
    editor->set_text("first\nsecond\nthird");
    editor->resize(200, 120);
    EXPECT_EQ(drawn(), "first|second|third|");
    // A field too small for all of them keeps the caret's line in view.
    editor->resize(200, 40);
    // At 40 px not every line fits. The caret is still after "third", so that line must be among
    // those shown.
    EXPECT_NE(drawn().find("third"), std::string::npos);
    // Growing again must bring the first line back, though the smaller size had scrolled the view
    // down to the caret.
    editor->resize(200, 120);
    EXPECT_EQ(drawn(), "first|second|third|");
}

// A multi-line field filled before it is shown (its canvas a pixel high) starts at its
// first line once shown, and a resize leaves no empty lines below text that fits.
TEST_F(Editor, AFieldFilledBeforeItIsShownStartsAtItsFirstLine) {
    NativeTextOptions o;
    o.multiline = true;
    o.rtl = false;
    o.justify = "left";
    // Built by hand instead of with make(), because make() packs the frame before creating the
    // editor and this test needs the text set while nothing is mapped.
    frame = tk::Widget::create(top, "frame", {{"width", 160}, {"height", 90}});
    frame.pack_propagate(false);
    editor = std::make_unique<LinuxTextEditor>(frame.path(), o, queues,
                                               [](std::string_view) { return false; });
    editor->set_text("one\ntwo\nthree\nfour\nfive\nsix\nseven\neight");
    frame.pack();
    // Packing only asks for the geometry; the update maps the window and delivers the size change
    // that makes the editor lay out its view at 160 by 90.
    tk::interp().update();
    ASSERT_TRUE(editor->canvas().ismapped());
    ASSERT_FALSE(editor->drawn_texts().empty());
    EXPECT_EQ(editor->drawn_texts().front(), "one") << drawn();
    // Scrolled to the end, then made tall enough for the whole text: all of it shows.
    editor->scroll_lines(10);
    // The scroll has to have moved the view, or the resize below would prove nothing about closing
    // the gap under the text.
    EXPECT_NE(editor->drawn_texts().front(), "one");
    editor->resize(160, 400);
    tk::interp().update();
    EXPECT_EQ(drawn(), "one|two|three|four|five|six|seven|eight|");
    // Smaller again: the caret at the end stays in view, and so does one at the start.
    editor->resize(160, 90);
    tk::interp().update();
    // The caret has been after "eight" since set_text, so shrinking keeps the last line and lets
    // the first ones go.
    EXPECT_EQ(editor->drawn_texts().back(), "eight") << drawn();
    editor->resize(160, 400);
    // make() was not used here, so the canvas has no focus yet, and Ctrl+Home below needs it.
    quilvane::testing::force_focus(editor->canvas().path());
    tk::interp().update();
    key("Home", 4);
    ASSERT_EQ(editor->selection().first, 0u);
    editor->resize(160, 90);
    tk::interp().update();
    EXPECT_EQ(editor->drawn_texts().front(), "one") << drawn();
}

TEST_F(Editor, TheCaretBlinksOnTheInjectedClock) {
    make({});
    type("a");
    // The caret is the last item drawn.
    auto caret_state = [&] {
        const std::string c = editor->canvas().path();
        // "find all" lists canvas items from the lowest to the topmost in stacking order, so the
        // last one is the caret.
        const auto items = tk::interp().split_list(tk::interp().call({c, "find", "all"}));
        return tk::interp().call({c, "itemcget", items.back(), "-state"});
    };
    EXPECT_EQ(caret_state(), "normal");
    // Each advance of 530 covers one half of the blink: visible at first, hidden after one,
    // visible again after two. No real time passes.
    scheduler->advance(530);
    EXPECT_EQ(caret_state(), "hidden");
    scheduler->advance(530);
    EXPECT_EQ(caret_state(), "normal");
}

TEST_F(Editor, ContextMenuShowsTheModelAndReportsTheChoice) {
    make({});
    NativeContextMenu m;
    // Only Undo gets a translation. The other labels fall back to their English keys, which is why
    // entry 10 still reads "Text direction".
    m.labels = {{"Undo", "\u062A\u0631\u0627\u062C\u0639"}};
    m.can_undo = true;
    m.copy = true;
    m.direction_mode = "rtl";
    // A list and not a single value, so a callback that fires twice, or not at all, shows up in
    // the comparison.
    std::vector<NativeMenuChoice> chosen;
    editor->show_context_menu(30, 30, m, [&](NativeMenuChoice c) { chosen.push_back(c); });
    tk::Menu menu = editor->last_menu();
    // Separators count as entries: Undo 0, Redo 1, separator 2, Cut 3, Copy 4, Paste 5, separator
    // 6, Select all 7, Clear field 8, separator 9, Text direction 10. The indices below rest on
    // this count.
    ASSERT_EQ(menu.entry_count(), 11);
    EXPECT_EQ(menu.entrycget(0, "label"), "\u062A\u0631\u0627\u062C\u0639");
    EXPECT_EQ(menu.entrycget(1, "state"), "disabled");  // Redo
    EXPECT_EQ(menu.entrycget(3, "state"), "disabled");  // Cut
    EXPECT_EQ(menu.entrycget(4, "state"), "normal");    // Copy
    EXPECT_EQ(menu.entrycget(10, "label"), "Text direction");
    const std::string sub = menu.entrycget(10, "menu");
    // The submenu's entries are tied to a Tcl variable, and its value shows which direction is
    // marked as current.
    const std::string var = tk::interp().call({sub, "entrycget", "1", "-variable"});
    EXPECT_EQ(tk::interp().get_var(var).value_or(""), "rtl");
    menu.invoke(4);
    // Invoking an entry from code does not close the menu, so it is unposted by hand. The choice
    // is checked only after the update and the idle callbacks have run, and it must be reported
    // once, without an extra `none` from the closing.
    tk::interp().call({"tk::MenuUnpost", menu.path()});
    tk::interp().update();
    scheduler->run_idle();
    EXPECT_EQ(chosen, (std::vector<NativeMenuChoice>{NativeMenuChoice::copy}));

    // Dismissed without a choice: one call with none. A password has no direction cascade.
    chosen.clear();
    m.direction_submenu = false;
    editor->show_context_menu(30, 30, m, [&](NativeMenuChoice c) { chosen.push_back(c); });
    // Without the direction cascade there are two entries fewer, 11 - 2 = 9.
    EXPECT_EQ(editor->last_menu().entry_count(), 9);
    tk::interp().call({"tk::MenuUnpost", editor->last_menu().path()});
    tk::interp().update();
    scheduler->run_idle();
    EXPECT_EQ(chosen, (std::vector<NativeMenuChoice>{NativeMenuChoice::none}));
}

// The hints of the toolkit fields' menu; an Arabic menu is mirrored: each hint at the left
// edge, each label ending at one right edge, and the menu opening leftwards from the
// pointer.
TEST_F(Editor, ContextMenuShowsShortcutHintsAndIsMirroredInArabic) {
    make({});
    // Position in this list is the entry's index in the menu. An empty name marks a separator, and
    // an empty hint an entry without a shortcut.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Y"},       {"", ""},
        {"Cut", "Ctrl+X"},  {"Copy", "Ctrl+C"},       {"Paste", "Ctrl+V"},
        {"", ""},           {"Select all", "Ctrl+A"}, {"Clear field", ""},
        {"", ""},           {"Text direction", ""}};
    auto raw = [](const tk::Menu& menu, int i, const char* option) {
        return tk::interp().call({menu.path(), "entrycget", i, option});
    };
    // Unposts the menu and runs the pending callbacks, so the menu shown next starts with nothing
    // left over from this one.
    auto close = [&] {
        tk::interp().call({"tk::MenuUnpost", editor->last_menu().path()});
        tk::interp().update();
        scheduler->run_idle();
    };
    // With no labels given, the menu shows the English keys, and the hints stay in Tk's own
    // accelerator column.
    NativeContextMenu english;
    editor->show_context_menu(300, 40, english, [](NativeMenuChoice) {});
    for (int i = 0; i < 11; ++i) {
        if (rows[i].first.empty()) continue;
        EXPECT_EQ(raw(editor->last_menu(), i, "-label"), rows[i].first);
        EXPECT_EQ(raw(editor->last_menu(), i, "-accelerator"), rows[i].second) << rows[i].first;
    }
    close();

    const std::map<std::string, std::string> arabic{
        {"Undo", "\u062A\u0631\u0627\u062C\u0639"},
        {"Redo", "\u0625\u0639\u0627\u062F\u0629"},
        {"Cut", "\u0642\u0635"},
        {"Copy", "\u0646\u0633\u062E"},
        {"Paste", "\u0644\u0635\u0642"},
        {"Select all", "\u062A\u062D\u062F\u064A\u062F \u0627\u0644\u0643\u0644"},
        {"Clear field", "\u0645\u0633\u062D \u0627\u0644\u062D\u0642\u0644"},
        {"Text direction", "\u0627\u062A\u062C\u0627\u0647 \u0627\u0644\u0646\u0635"},
        {"Automatic direction",
         "\u0627\u062A\u062C\u0627\u0647 \u062A\u0644\u0642\u0627\u0626\u064A"},
        {"Right to left",
         "\u0645\u0646 \u0627\u0644\u064A\u0645\u064A\u0646 \u0644\u0644\u064A\u0633\u0627\u0631"},
        {"Left to right",
         "\u0645\u0646 \u0627\u0644\u064A\u0633\u0627\u0631 \u0644\u0644\u064A\u0645\u064A\u0646"}};
    NativeContextMenu mirrored;
    mirrored.labels = arabic;
    editor->show_context_menu(300, 40, mirrored, [](NativeMenuChoice) {});
    tk::Menu menu = editor->last_menu();
    // The menu needs its real position and width before rootx() and width() are read below.
    tk::interp().update();
    const std::string font = menu.cget("font");
    std::vector<int> widths;
    for (int i = 0; i < 11; ++i) {
        if (rows[i].first.empty()) continue;
        SCOPED_TRACE(rows[i].first);
        const std::string shown = raw(menu, i, "-label");
        // In the mirrored menu the hint is part of the label itself, so the accelerator column has
        // to be empty or the hint would show twice.
        EXPECT_EQ(raw(menu, i, "-accelerator"), "");
        EXPECT_EQ(shown.rfind(rows[i].second, 0), 0u) << "the hint first, at the left: " << shown;
        // The menu holds the label in its display form, so the expected text goes through
        // display_text before it is compared with the end of the entry.
        const std::string label = tk::display_text(arabic.at(rows[i].first));
        // Guards the subtraction below, which would wrap around if the shown text were shorter
        // than the label.
        ASSERT_GE(shown.size(), label.size());
        EXPECT_EQ(shown.substr(shown.size() - label.size()), label) << "the label last, joined";
        widths.push_back(tk::font_measure(font, shown));
    }
    // The eight named entries are measured in the menu's own font. Each has to fill the same width
    // to within a pixel for the labels to end at one edge.
    const auto [narrowest, widest] = std::minmax_element(widths.begin(), widths.end());
    EXPECT_LE(*widest - *narrowest, 1) << "every label ends at the same right edge";
    // The menu was asked for at x 300, so its right edge belongs there: one 180 px wide would
    // start at 120.
    EXPECT_EQ(menu.rootx() + menu.width(), 300) << "opens leftwards from the pointer";
    // The direction choices are right-aligned among themselves too.
    const std::string sub = raw(menu, 10, "-menu");
    // Entry 0 of the submenu is the automatic direction and entry 1 right to left.
    const std::string shown_rtl = tk::interp().call({sub, "entrycget", 1, "-label"});
    const std::string shown_auto = tk::interp().call({sub, "entrycget", 0, "-label"});
    EXPECT_LE(std::abs(tk::font_measure(font, shown_rtl) - tk::font_measure(font, shown_auto)), 1);
    close();
}

// The selection in the kit's accent: white text on primary, not a tint that barely shows.
TEST_F(Editor, TheSelectionIsDrawnInTheKitsSelectionColours) {
    make({});
    type("abc " + kMohammed);
    // "abc " takes 0 to 4 and the Arabic word 4 to 8, with the caret at 8. Right moves backwards
    // through Arabic, so two steps with Shift extend the selection to 6..8.
    key("Right", 1);  // Shift+Right twice: the last two Arabic letters
    key("Right", 1);
    ASSERT_EQ(editor->selection(), (std::pair<std::size_t, std::size_t>{6, 8}));
    const std::string c = editor->canvas().path();
    // Collects the ids of the items of one canvas type, leaving out hidden ones so that only what
    // is on screen is counted.
    auto items_of = [&](const std::string& type) {
        std::vector<std::string> found;
        for (const auto& id : tk::interp().split_list(tk::interp().call({c, "find", "all"}))) {
            if (tk::interp().call({c, "type", id}) == type &&
                tk::interp().call({c, "itemcget", id, "-state"}) != "hidden")
                found.push_back(id);
        }
        return found;
    };
    const auto rects = items_of("rectangle");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(tk::interp().call({c, "itemcget", rects[0], "-fill"}), COLORS.at("primary"));
    // Keyed by the shown text, so two pieces with the same text would count as one. The strings in
    // this test differ.
    std::map<std::string, std::string> fills;  // shown text -> colour
    for (const auto& id : items_of("text"))
        fills[tk::interp().call({c, "itemcget", id, "-text"})] =
            tk::interp().call({c, "itemcget", id, "-fill"});
    std::size_t white = 0, plain = 0;
    for (const auto& [text, fill] : fills) {
        if (fill == COLORS.at("surface")) ++white;
        if (fill == COLORS.at("text")) ++plain;
    }
    // Exactly one piece has the selection colour, which means the word was split at the
    // selection's edge and not recoloured as a whole.
    EXPECT_EQ(white, 1u) << "the selected letters, as a piece of their own";
    EXPECT_GE(plain, 1u);
}

// What the canvas shows: each drawn item as type, place, text, colour and state, sorted;
// and whether every selection rectangle lies under every text and the caret over them.
struct Picture {
    std::vector<std::string> items;
    bool stacked = true;
};

Picture picture(const tk::Canvas& canvas) {
    Picture p;
    // Items come from the bottom upwards, so these flags say what already lies beneath the current
    // one. Rectangle, text, line passes; text then rectangle, or line then text, clears `stacked`.
    bool text_seen = false, caret_seen = false;
    for (const std::string& id :
         tk::interp().split_list(canvas.call({"find", "withtag", "drawn"}))) {
        const std::string type = canvas.call({"type", id});
        std::string item = type + "|" + canvas.call({"coords", id}) + "|" +
                           canvas.call({"itemcget", id, "-fill"}) + "|" +
                           canvas.call({"itemcget", id, "-state"});
        if (type == "text") item += "|" + canvas.call({"itemcget", id, "-text"});
        if (type == "rectangle" && (text_seen || caret_seen)) p.stacked = false;
        if (type == "text" && caret_seen) p.stacked = false;
        text_seen = text_seen || type == "text";
        // The caret is the item of type "line".
        caret_seen = caret_seen || type == "line";
        p.items.push_back(std::move(item));
    }
    std::sort(p.items.begin(), p.items.end());
    return p;
}

// After each edit of a table, typed and pasted as a person would (inside a paragraph,
// across paragraph breaks, line breaks made and taken away, undo, a multi-line paste,
// Arabic beside Latin, selections), what the editor laid out and drew for the edit alone
// equals laying the whole text out and drawing every item anew.
TEST_F(Editor, EachEditShowsWhatAFullRedrawShows) {
    const std::string salam = "\u0627\u0644\u0633\u0644\u0627\u0645";
    for (bool rtl : {true, false}) {
        NativeTextOptions o;
        o.multiline = true;
        o.rtl = rtl;
        o.justify = rtl ? "right" : "left";
        make(o, 160, 90);
        // The starting text mixes both scripts, digits and brackets, and includes an empty
        // paragraph, so the edits below meet each of these.
        editor->set_text(kMohammed + " order 1250 " + salam + " Cairo " + salam + "\nsecond " +
                         kMohammed + " line\n\n" + salam + " (12) end");
        struct Step {
            const char* name;
            std::function<void()> run;
        };
        // Returns the action without running it. The names are captured by value because the
        // parameter is gone by the time the step runs.
        auto keys_of = [this](std::vector<std::string> names, unsigned state = 0) {
            return [this, names, state] {
                for (const auto& n : names) key(n, state);
            };
        };
        auto paste = [this](std::string text) {
            return [this, text] {
                tk::interp().clipboard_clear();
                tk::interp().clipboard_append(text);
                key("v", 4);
            };
        };
        // The steps form one session: each starts from the caret, selection, text and undo history
        // left by the one before. Reordering or removing a step changes what the later ones test.
        const std::vector<Step> steps{
            {"caret to the start", [this] { key("Home", 4); }},
            {"type Latin", [this] { type("ab "); }},
            {"type Arabic", [this] { type(kMohammed + " "); }},
            {"down a line and type",
             [this] {
                 key("Down");
                 type("x");
             }},
            {"backspace", keys_of({"BackSpace", "BackSpace"})},
            {"a line break", keys_of({"Return"})},
            {"take it away", keys_of({"BackSpace"})},
            {"to the end of a paragraph and join it",
             [this] {
                 key("Down");
                 key("End");
                 key("Delete");
             }},
            {"select across lines",
             [this] {
                 // Ctrl+Home and Right put the anchor one place into the text, and the two
                 // Shift+Down presses then stretch the selection over line ends.
                 key("Home", 4);
                 key("Right");
                 key("Down", 1);
                 key("Down", 1);
             }},
            {"type over the selection", [this, salam] { type(salam); }},
            {"undo", [this] { key("z", 4); }},
            {"paste lines", paste("one\n" + salam + " two\n\nthree")},
            {"undo the paste", [this] { key("z", 4); }},
            {"redo it", [this] { key("y", 4); }},
            {"select all and paste",
             [this] {
                 key("a", 4);
                 tk::interp().clipboard_clear();
                 tk::interp().clipboard_append("a\nb");
                 key("v", 4);
             }},
            {"clear",
             [this] {
                 key("a", 4);
                 key("BackSpace");
             }},
            {"type into nothing", [this, salam] { type(salam + " 1"); }},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.name) + (rtl ? " (rtl)" : " (ltr)"));
            s.run();
            // Runs the idle work still pending, so the pictures are taken after the editor has
            // finished its own drawing.
            tk::interp().update_idletasks();
            // The layout, the picture and the drawn texts are all taken before
            // redraw_from_scratch(), which replaces the state they describe.
            const auto lines = details(editor->layout());
            const Picture shown = picture(editor->canvas());
            const std::vector<std::string> drawn_before = editor->drawn_texts();
            EXPECT_TRUE(shown.stacked);
            editor->redraw_from_scratch();
            const auto fresh = details(editor->layout());
            // ASSERT, because the loop below indexes both lists with one counter. The run counts
            // are checked the same way before the runs are compared.
            ASSERT_EQ(lines.size(), fresh.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].start, fresh[i].start) << "line " << i;
                EXPECT_EQ(lines[i].end, fresh[i].end) << "line " << i;
                ASSERT_EQ(lines[i].runs.size(), fresh[i].runs.size()) << "line " << i;
                for (std::size_t r = 0; r < lines[i].runs.size(); ++r) {
                    EXPECT_EQ(lines[i].runs[r].x, fresh[i].runs[r].x);
                    EXPECT_EQ(lines[i].runs[r].shown, fresh[i].runs[r].shown);
                }
            }
            // The second picture is taken now, after the full redraw, and must hold the same items
            // at the same places, with the same colours and states.
            EXPECT_EQ(shown.items, picture(editor->canvas()).items);
            EXPECT_EQ(drawn_before, editor->drawn_texts());
        }
        editor.reset();
        frame.destroy();
    }
}

// Every line of a layout as text (range, widths, levels, places, shown forms), so two
// layouts compare line by line with a readable difference.
std::vector<std::string> described(const TextLayout& layout) {
    std::vector<std::string> out;
    for (std::size_t li = 0; li < layout.lines().size(); ++li) {
        const LineDetail l = layout.detail(static_cast<int>(li));
        // Starts with the range, a P if the line ends its paragraph, and the width: a line from 0
        // to 4 that ends a paragraph and is 30 wide begins "0-4P w30 :".
        std::string d = std::to_string(l.start) + "-" + std::to_string(l.end) +
                        (l.paragraph_end ? "P" : "") + " w" + std::to_string(l.width) + " :";
        for (const Cluster& c : l.clusters) {
            // Each cluster reads start/level@x+width=shown, so "2/1@14+7=" opens a cluster that
            // starts at 2, has level 1 and lies at x 14 with width 7.
            d += " " + std::to_string(c.start) + "/" + std::to_string(c.level) + "@" +
                 std::to_string(c.x) + "+" + std::to_string(c.width) + "=" + c.shown;
        }
        d += " | visual";
        for (int v : l.visual) d += " " + std::to_string(v);
        for (const VisualRun& r : l.runs) {
            d += " [" + std::to_string(r.x) + "+" + std::to_string(r.width) + " " + r.shown + "]";
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Typing, deleting and pasting inside one long paragraph of Arabic, Latin and digits,
// with the view scrolled into it: after each step the editor, which laid out and drew
// only what the step changed, shows what an editor freshly filled with the same text
// lays out, and what drawing every item anew draws, caret and selection included.
TEST_F(Editor, EditsInALongMixedParagraphShowWhatAFreshlyFilledEditorShows) {
    const std::string salam = "\u0627\u0644\u0633\u0644\u0627\u0645";
    const std::string abdullah = "\u0639\u0628\u062F\u0627\u0644\u0644\u0647";
    // Without brackets the levels come from the strong letters around an edit; with them,
    // from the whole paragraph.
    std::string plain, bracketed;
    // Both texts grow in the same loop but only `plain` sets the end. A round adds 56 bytes to it,
    // or 57 once i has two digits, so it stops after 46 rounds at 2612 bytes, with `bracketed` two
    // bytes longer per round.
    for (int i = 0; plain.size() < 2600; ++i) {
        plain += kMohammed + " order " + abdullah + " " + std::to_string(1250 + i) + " " + salam +
                 " Cairo " + std::to_string(i) + " ";
        bracketed += kMohammed + " order " + abdullah + " " + std::to_string(1250 + i) + " " +
                     salam + " Cairo (" + std::to_string(i) + ") ";
    }
    for (const auto& [paragraph, rtl] : {std::pair{plain, true}, std::pair{plain, false},
                                         std::pair{bracketed, true}, std::pair{bracketed, false}}) {
        NativeTextOptions o;
        o.multiline = true;
        o.rtl = rtl;
        o.justify = rtl ? "right" : "left";
        make(o, 390, 108);
        tk::Widget fresh_frame =
            tk::Widget::create(top, "frame", {{"width", 390}, {"height", 108}});
        fresh_frame.pack_propagate(false);
        fresh_frame.pack();
        tk::interp().update();
        NativeTextQueues fresh_queues;
        // The second editor has its own frame of the same size and its own queues, so its wrapping
        // can be compared line by line and nothing it reports mixes with the first one's.
        LinuxTextEditor fresh(fresh_frame.path(), o, fresh_queues, [](auto) { return false; });
        editor->set_text(paragraph);
        // Counted in code points, as the buffer stores UTF-32, and kept to check later that the
        // steps leave most of the paragraph in place.
        const std::size_t length = editor->buffer().text().size();
        auto paste = [this](std::string text) {
            return [this, text] {
                tk::interp().clipboard_clear();
                tk::interp().clipboard_append(text);
                key("v", 4);
            };
        };
        auto keys_of = [this](std::vector<std::string> names, unsigned state = 0) {
            return [this, names, state] {
                for (const auto& n : names) key(n, state);
            };
        };
        struct Step {
            const char* name;
            std::function<void()> run;
        };
        const std::vector<Step> steps{
            {"into the middle and type Latin",
             [&] {
                 key("Home", 4);
                 // Moves the caret well past the lines that fit in 108 px, so the view is scrolled
                 // and there is text above and below the edit.
                 for (int i = 0; i < 12; ++i) key("Down");
                 type("ab ");
             }},
            {"type Arabic", [&] { type(kMohammed + " " + salam); }},
            {"backspace through a word and a blank",
             keys_of({"BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"})},
            {"delete forwards", keys_of({"Delete", "Delete", "Delete"})},
            {"type digits at a line's start",
             [&] {
                 key("Home");
                 type("1250 ");
             }},
            {"paste words", paste("one " + salam + " two 42 (x) ")},
            {"paste a long stretch", paste(paragraph.substr(0, 400))},
            {"select across lines and type over",
             [&] {
                 key("Down", 1);
                 key("Down", 1);
                 type(abdullah);
             }},
            {"select a few graphemes and paste over",
             [&] {
                 for (int i = 0; i < 4; ++i) key("Left", 1);
                 // paste() only builds the action, so the second pair of parentheses runs it here,
                 // over the four graphemes just selected.
                 paste("Cairo " + kMohammed)();
             }},
            {"undo twice", keys_of({"z", "z"}, 4)},
            {"redo", keys_of({"y"}, 4)},
            {"further down and type",
             [&] {
                 for (int i = 0; i < 20; ++i) key("Down");
                 key("End");
                 type(" " + salam + " end");
             }},
            {"backspace at the paragraph's end",
             [&] {
                 key("End", 4);
                 key("BackSpace");
                 key("BackSpace");
             }},
            {"a word ending in lam-alef ends the paragraph",
             [&] { type(" \u0645\u062B\u0644\u0627"); }},  // مثلا
            {"and a blank after it", [&] { type(" "); }},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.name) + (rtl ? " (rtl" : " (ltr") +
                         (&paragraph == &plain ? ")" : ", brackets)"));
            s.run();
            tk::interp().update_idletasks();
            // If a step wiped most of the text, the comparisons would still pass but prove little,
            // so the text must stay above half its first length.
            ASSERT_GT(editor->buffer().text().size(), length / 2);
            // The text must also remain a single paragraph, or the edits would no longer take
            // place inside one long one.
            ASSERT_EQ(editor->buffer().text().find(U'\n'), std::u32string::npos);
            // set_text makes the second editor lay out the whole text at once, which gives the
            // reference for the lines the first editor changed piece by piece.
            fresh.set_text(editor->text());
            EXPECT_EQ(described(editor->layout()), described(fresh.layout()));
            // The second editor's own caret is at the end after set_text, so its layout is asked
            // for the place of the first editor's caret instead.
            EXPECT_EQ(editor->caret_x(), fresh.layout().caret_x(editor->buffer().caret()));
            // The picture, the texts and the caret's place are saved before the full redraw, so
            // that what the edit alone drew can be compared with what drawing everything anew
            // gives.
            const Picture shown = picture(editor->canvas());
            const std::vector<std::string> drawn_before = editor->drawn_texts();
            const int caret_before = editor->caret_canvas_x();
            EXPECT_TRUE(shown.stacked);
            editor->redraw_from_scratch();
            EXPECT_EQ(shown.items, picture(editor->canvas()).items);
            EXPECT_EQ(drawn_before, editor->drawn_texts());
            EXPECT_EQ(caret_before, editor->caret_canvas_x());
        }
        editor.reset();
        frame.destroy();
        fresh_frame.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::components
