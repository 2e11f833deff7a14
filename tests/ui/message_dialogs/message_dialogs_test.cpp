/*
 * Opens real message boxes and checks their answers, layout, focus and grab. A box blocks its
 * caller, so each test hands over an action that a Driver timer runs inside that wait: it copies
 * what it needs into locals and then answers. The checks come after the call returns, when the
 * box's widgets are gone and only the copies can be read. ask() turns the answers of all kinds
 * into text, so one table can cover them; tests that install the boxes for the whole toolkit put
 * the previous ones back.
 */
#include "app/ui/message_dialogs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "app/common/text.hpp"
#include "app/platform/single_instance.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/message_dialogs/message_box_driver.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui {
namespace {

using box_test::Action;
using box_test::ask;
using box_test::Driver;
using box_test::key;
using box_test::Kind;
using box_test::MessageDialogsTest;
using box_test::press;
using tk::Widget;

// In a three-button box "no" and "cancel" must stay apart, as "false" and "none"; in the
// two-button boxes the refusing answer is "false". For the OK boxes ask() says "ok" once the call
// returns, so those rows show that the button ends the wait.
TEST_F(MessageDialogsTest, EachButtonGivesItsAnswer) {
    struct Case {
        Kind kind;
        const char* button;
        const char* expected;
    };
    for (const Case& c :
         {Case{Kind::Info, "ok", "ok"}, Case{Kind::Warning, "ok", "ok"},
          Case{Kind::Error, "ok", "ok"}, Case{Kind::YesNo, "yes", "true"},
          Case{Kind::YesNo, "no", "false"}, Case{Kind::OkCancel, "ok", "true"},
          Case{Kind::OkCancel, "cancel", "false"}, Case{Kind::YesNoCancel, "yes", "true"},
          Case{Kind::YesNoCancel, "no", "false"}, Case{Kind::YesNoCancel, "cancel", "none"}}) {
        EXPECT_EQ(ask(c.kind, press(c.button)), c.expected) << c.button;
        EXPECT_FALSE(open_message_dialog()) << "the box stays after " << c.button;
    }
}

TEST_F(MessageDialogsTest, ReturnAnswersForTheFocusedButtonAndEscapeOrTheCloseBoxCancels) {
    // Asked without a command, `wm protocol` gives back the script the box registered for its
    // close button. Running that script does what the window manager would set off, without
    // needing one.
    const Action close_box = [](const MessageDialogView& box) {
        tk::interp().eval_trusted(
            tk::interp().call({"wm", "protocol", box.window.path(), "WM_DELETE_WINDOW"}));
    };
    struct Case {
        Kind kind;
        Action action;
        const char* expected;
        const char* what;
    };
    // Where no button is named, the key goes to the box's default: Return answers "false" on
    // yes/no but "true" on ok/cancel. Escape ignores the focus, so even on Yes it gives "none" in
    // the three-button box. An OK box has one outcome, so Escape ends it as "ok".
    const std::vector<Case> cases{
        {Kind::Info, key("Return"), "ok", "Return on OK"},
        {Kind::YesNo, key("Return"), "false", "Return on the default, No"},
        {Kind::YesNo, key("Return", "yes"), "true", "Return on Yes"},
        {Kind::YesNo, key("Return", "no"), "false", "Return on No"},
        {Kind::YesNoCancel, key("KP_Enter", "cancel"), "none", "keypad Enter on Cancel"},
        {Kind::OkCancel, key("Return"), "true", "Return on OK"},
        {Kind::Info, key("Escape"), "ok", "Escape on an OK box"},
        {Kind::YesNo, key("Escape"), "false", "Escape on yes/no"},
        {Kind::OkCancel, key("Escape"), "false", "Escape on ok/cancel"},
        {Kind::YesNoCancel, key("Escape", "yes"), "none", "Escape on yes/no/cancel"},
        {Kind::YesNo, close_box, "false", "close box of yes/no"},
        {Kind::YesNoCancel, close_box, "none", "close box of yes/no/cancel"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.kind, c.action), c.expected) << c.what;
}

TEST_F(MessageDialogsTest, TheDefaultButtonHasTheFocusWhenTheBoxOpens) {
    // A yes/no box confirms what may not be undone: its default is No, so Return alone
    // never carries it out. The other boxes default to their first answer.
    struct Case {
        Kind kind;
        const char* expected;
    };
    for (const std::string locale : {"en", "ar"}) {
        use(locale);
        for (const Case& c : {Case{Kind::YesNoCancel, "yes"}, Case{Kind::YesNo, "no"},
                              Case{Kind::OkCancel, "ok"}}) {
            SCOPED_TRACE(locale + " " + c.expected);
            std::string focused;
            std::string wanted;
            std::string answer;
            // Takes the focus back to the main window, so that a box has to claim it and cannot
            // pass on what the previous one left.
            quilvane::testing::force_focus(".");
            tk::interp().update();
            const std::string given = ask(c.kind, [&](const MessageDialogView& box) {
                tk::interp().update();
                // Read from Tk after the update above has handled pending focus events; before it,
                // the focus might still be reported elsewhere.
                focused = tk::interp().call({"focus"});
                answer = box.default_answer;
                for (const auto& [value, button] : box.buttons) {
                    // Finds the path of the button that should have the focus by its answer, not
                    // by its caption, which changes with the language.
                    if (value == c.expected) wanted = button.path();
                }
                // Return where the focus is, as a merchant would press it.
                Widget(focused).event_generate("<Key-Return>");
            });
            EXPECT_EQ(focused, wanted);
            EXPECT_EQ(answer, c.expected);
            // Confirms the default by its effect: Return on No gives "false", Return on Yes or OK
            // gives "true".
            EXPECT_EQ(given, c.kind == Kind::YesNo ? "false" : "true");
        }
    }
    use("en");
}

// Plain values copied from an open box, so two languages can be compared after both boxes have
// closed.
struct Layout {
    std::vector<std::string> answers_left_to_right;
    std::vector<std::string> captions;  // in reading order
    bool icon_left_of_message = false;
    bool buttons_hug_the_right_edge = false;
    std::string justify;
};

Layout layout_of(const MessageDialogView& box) {
    tk::interp().update();
    Layout out;
    // A copy, because the view is const and its own order is still needed for the captions.
    auto on_screen = box.buttons;
    // Sorted by screen position, so the result shows where the buttons are drawn and not the order
    // in which they were listed.
    std::sort(on_screen.begin(), on_screen.end(),
              [](const auto& a, const auto& b) { return a.second.rootx() < b.second.rootx(); });
    for (const auto& [value, button] : on_screen) out.answers_left_to_right.push_back(value);
    for (const auto& [value, button] : box.buttons) out.captions.push_back(button.cget("text"));
    out.icon_left_of_message = box.icon_canvas.rootx() < box.message.rootx();
    const int left_gap = on_screen.front().second.rootx() - box.window.rootx();
    const auto& last = on_screen.back().second;
    const int right_gap = box.window.rootx() + box.window.width() - (last.rootx() + last.width());
    // Compares the free space on both sides of the button row. In a window from 100 to 500 with
    // buttons from 200 to 490, the gaps are 100 on the left and 10 on the right, so the row hugs
    // the right edge.
    out.buttons_hug_the_right_edge = right_gap < left_gap;
    out.justify = box.message.cget("justify");
    return out;
}

TEST_F(MessageDialogsTest, LayoutAndCaptionsFollowTheInterfaceLanguage) {
    const Widget parent = parent_window();
    use("en");
    Layout en;
    ask(
        Kind::YesNoCancel,
        [&](const MessageDialogView& box) {
            // Measured before the button is pressed, since the press closes the box.
            en = layout_of(box);
            press("yes")(box);
        },
        "Save the changes to this order before closing it? The customer is told about the new "
        "status.",
        parent);
    EXPECT_EQ(en.answers_left_to_right, (std::vector<std::string>{"yes", "no", "cancel"}));
    EXPECT_EQ(en.captions, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    EXPECT_TRUE(en.icon_left_of_message);
    EXPECT_TRUE(en.buttons_hug_the_right_edge);
    EXPECT_EQ(en.justify, "left");

    use("ar");
    Layout ar;
    ask(
        Kind::YesNoCancel,
        [&](const MessageDialogView& box) {
            ar = layout_of(box);
            press("yes")(box);
        },
        "هل تريد حفظ تغييرات هذا الطلب قبل إغلاقه؟ سيتم إبلاغ العميل بالحالة الجديدة.", parent);
    // The row is mirrored on screen, while the captions below keep the same reading order, with
    // Yes first.
    EXPECT_EQ(ar.answers_left_to_right, (std::vector<std::string>{"cancel", "no", "yes"}));
    EXPECT_EQ(ar.captions, (std::vector<std::string>{"نعم", "لا", "إلغاء"}));
    EXPECT_FALSE(ar.icon_left_of_message);
    EXPECT_FALSE(ar.buttons_hug_the_right_edge);
    EXPECT_EQ(ar.justify, "right");

    std::vector<std::string> ok_captions;
    for (const char* locale : {"en", "ar"}) {
        use(locale);
        ask(Kind::OkCancel, [&](const MessageDialogView& box) {
            for (const auto& [value, button] : box.buttons)
                ok_captions.push_back(button.cget("text"));
            press("ok")(box);
        });
    }
    // The English pair comes first, then the Arabic pair, as the loop ran.
    EXPECT_EQ(ok_captions, (std::vector<std::string>{"OK", "Cancel", tr("OK"), "إلغاء"}));
    // `parent` is const, so the window is destroyed through a copy of its handle.
    Widget(parent).destroy();
}

// A message composed of isolated values aligns by what it reads as: the first strong
// character outside the isolates.
TEST_F(MessageDialogsTest, AnIsolatedValueDoesNotDecideTheMessagesAlignment) {
    use("en");
    // U+2068 opens an isolate and U+2069 closes it. The first message starts with a Latin name but
    // reads as Arabic, so it goes right; the second is the reverse and goes left. The interface is
    // English for both, so the language setting cannot be what decides.
    const struct {
        std::string message, justify;
    } cases[] = {
        {"\u2068Omar Khaled\u2069 طلب إلغاء الطلب", "right"},
        {"\u2068عمر خالد\u2069 asked to cancel the order", "left"},
    };
    for (const auto& c : cases) {
        std::string justify;
        ask(
            Kind::OkCancel,
            [&](const MessageDialogView& box) {
                justify = box.message.cget("justify");
                press("ok")(box);
            },
            c.message);
        EXPECT_EQ(justify, c.justify) << c.message;
    }
}

TEST_F(MessageDialogsTest, TheBoxIsModalOverItsParentAndGivesGrabAndFocusBack) {
    Widget parent = parent_window();
    Widget entry = Widget::create(parent, "ttk::entry");
    entry.pack();
    // Grab and focus are set before the box opens, so there is something definite for it to give
    // back.
    parent.grab_set();
    entry.focus_set();
    tk::interp().update();
    std::string transient_for, grab_during, box_path, owner_path, icon;
    // The owner passed in is the entry, not its window. The box has to attach itself to the
    // toplevel that holds the entry, which the checks on `transient_for` and `owner_path` show.
    ask(
        Kind::Warning,
        [&](const MessageDialogView& box) {
            transient_for = Widget(box.window).wm("transient");
            grab_during = tk::interp().call({"grab", "current"});
            box_path = box.window.path();
            owner_path = box.window.parent().path();
            icon = box.icon;
            press("ok")(box);
        },
        "Low stock.", entry);
    EXPECT_EQ(transient_for, parent.path());
    EXPECT_EQ(grab_during, box_path);
    EXPECT_EQ(owner_path, parent.path());
    EXPECT_EQ(icon, "warning");
    EXPECT_EQ(tk::interp().call({"grab", "current"}), parent.path());
    // `focus -lastfor` names the widget that last had the focus within that toplevel, so the check
    // does not depend on the desktop giving the test the keyboard at this moment.
    EXPECT_EQ(tk::interp().call({"focus", "-lastfor", parent.path()}), entry.path());
    // Released before the window goes, so no grab carries over into the next test.
    parent.grab_release();
    parent.destroy();
}

TEST_F(MessageDialogsTest, ABoxOverABoxGivesTheGrabBackToTheOuterOne) {
    std::string grab_after_inner, outer_path;
    std::string inner_answer;
    const std::string outer = ask(Kind::YesNo, [&](const MessageDialogView& box) {
        outer_path = box.window.path();
        // Runs a second box, with a Driver of its own, inside the outer box's action. The outer
        // Driver arms its next timer only when this action returns, so it cannot act on the inner
        // box.
        inner_answer = ask(Kind::OkCancel, press("cancel"), "Inner", box.window);
        // Read between the two answers: the inner box is closed and the outer one is still open,
        // so the grab must be back with the outer box.
        grab_after_inner = tk::interp().call({"grab", "current"});
        press("yes")(box);
    });
    EXPECT_EQ(inner_answer, "false");
    EXPECT_EQ(grab_after_inner, outer_path);
    EXPECT_EQ(outer, "true");
}

// The box is a child of the window it belongs to, so it disappears with that window and no button
// is ever pressed. The wait must still end, and with "false", so that losing the window never
// counts as agreeing to delete.
TEST_F(MessageDialogsTest, DestroyingTheOwnerEndsTheWaitWithTheCancellingAnswer) {
    Widget parent = parent_window();
    EXPECT_EQ(
        ask(
            Kind::YesNo, [&](const MessageDialogView&) { parent.destroy(); }, "Delete?", parent),
        "false");
    EXPECT_FALSE(open_message_dialog());
}

TEST_F(MessageDialogsTest, LongMessagesWrapAndReadBackAsGiven) {
    std::string english;
    // The sentence is 30 characters with its space, so 30 of them make a message of 900, far
    // beyond one line.
    for (int i = 0; i < 30; ++i) english += "The order could not be saved. ";
    std::string arabic;
    for (int i = 0; i < 20; ++i) arabic += "تعذر حفظ الطلب بسبب خطأ في الاتصال. ";
    for (const auto& [locale, message] :
         {std::pair<std::string, std::string>{"en", english}, {"ar", arabic}}) {
        use(locale);
        int label_width = 0, lines = 0;
        std::string read_back, wrap;
        ask(
            Kind::Error,
            [&](const MessageDialogView& box) {
                label_width = box.message.reqwidth();
                read_back = box.message.cget("text");
                wrap = box.message.cget("wraplength");
                // Asks Tk directly for the label's text, with the line breaks put in for display,
                // whereas cget() on the wrapper above gives the message as it was written.
                const std::string shown = tk::interp().call({box.message.path(), "cget", "-text"});
                // Counts the breaks and adds one for the last line, so a text without any break
                // counts as 1.
                lines = 1 + static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
                press("ok")(box);
            },
            message);
        EXPECT_EQ(read_back, message) << locale;
        EXPECT_EQ(wrap, std::to_string(MESSAGE_WRAP_PIXELS)) << locale;
        // The 40 pixels leave room for what the label adds around the wrapped text.
        EXPECT_LE(label_width, MESSAGE_WRAP_PIXELS + 40) << locale;
        if (locale == "ar") {
            EXPECT_GT(lines, 3) << "Arabic is broken into lines first";
        }
    }
}

// A 200 kB error message (one line, or thousands of lines) never makes the box taller
// than the screen: it scrolls in a text of a few lines, OK stays on the screen and
// answers, and reading back and Copy give the message as written.
TEST_F(MessageDialogsTest, AHugeMessageScrollsWithinTheScreenAndOkStillAnswers) {
    // Asked of the running display, so the limits hold for whatever screen the tests run on.
    const int screen_h = std::stoi(tk::interp().call({"winfo", "screenheight", "."}));
    const int screen_w = std::stoi(tk::interp().call({"winfo", "screenwidth", "."}));
    for (const std::string locale : {"en", "ar"}) {
        const std::string sentence = locale == "ar" ? "تعذر حفظ الطلب بسبب خطأ في الاتصال. "
                                                    : "The order could not be saved. ";
        std::string one_line;
        while (one_line.size() < 200'000) one_line += sentence;
        // The English sentence is 31 bytes with its line break, so this loop stops after 6452
        // lines; the message above is about as long but has no break at all.
        std::string many_lines;
        while (many_lines.size() < 200'000) many_lines += sentence + "\n";
        for (const std::string& message : {one_line, many_lines}) {
            use(locale);
            bool scrolls = false;
            std::string read_back, copied, shot;
            // The top and left start at -1, so if the action never ran, the checks against 0 would
            // fail instead of passing on untouched values.
            int bottom = 0, right = 0, ok_bottom = 0, ok_right = 0, top = -1, left = -1;
            const std::string answer = ask(
                Kind::Error,
                [&](const MessageDialogView& box) {
                    tk::interp().update();
                    scrolls = box.scrolls;
                    // readonly_text() is used only for the scrolling form, where the message is a
                    // text widget. In any other form read_back stays empty and the comparison
                    // below fails.
                    if (box.scrolls) read_back = tk::readonly_text(box.message);
                    top = box.window.rooty();
                    left = box.window.rootx();
                    bottom = top + box.window.height();
                    right = left + box.window.width();
                    const Widget ok = box.buttons.front().second;
                    ok_bottom = ok.rooty() + ok.height();
                    ok_right = ok.rootx() + ok.width();
                    // A box without a Copy button leaves `copied` empty, so the test fails at its
                    // check and not on a call to a widget that is not there.
                    if (box.copy_button.valid()) {
                        box.copy_button.call({"invoke"});
                        copied = tk::interp().clipboard_get().value_or("");
                    }
                    // One picture for each language is enough; the crop is given as width x height
                    // + left + top, as in a Tk geometry.
                    if (message == one_line) {
                        shot = "huge-error-" + locale + ".png";
                        testing::save_screenshot(shot, "root",
                                                 std::to_string(box.window.width()) + "x" +
                                                     std::to_string(box.window.height()) + "+" +
                                                     std::to_string(left) + "+" +
                                                     std::to_string(top));
                    }
                    press("ok")(box);
                },
                message);
            EXPECT_EQ(answer, "ok") << locale;
            EXPECT_TRUE(scrolls) << locale;
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 200 kB on a
            // failure; the size is enough to see what was lost.
            EXPECT_TRUE(read_back == message) << locale << ": read " << read_back.size();
            EXPECT_TRUE(copied == message) << locale << ": copied " << copied.size();
            EXPECT_GE(top, 0) << locale;
            EXPECT_GE(left, 0) << locale;
            EXPECT_LE(bottom, screen_h) << locale;
            EXPECT_LE(right, screen_w) << locale;
            EXPECT_LE(ok_bottom, screen_h) << locale;
            EXPECT_LE(ok_right, screen_w) << locale;
        }
    }
    EXPECT_FALSE(open_message_dialog());
}

// Words that are all different, so drawing shapes and measures each of them.
std::string distinct_words(const std::string& letters, std::size_t bytes) {
    // Split into code points, since an Arabic letter takes two bytes in UTF-8 and cutting by bytes
    // would break it.
    const std::u32string alphabet = text::to_u32(letters);
    std::string out;
    // Starts at 1, as 0 has no digits and would give an empty word. The limit is in bytes and is
    // checked between words, so the text may run slightly past it.
    for (std::size_t i = 1; out.size() < bytes; ++i) {
        // Writes `i` in the base of the alphabet's size, lowest digit first, so different numbers
        // give different words. With 26 letters, 1 gives "b", 26 gives "ab" and 27 gives "bb".
        for (std::size_t n = i; n > 0; n /= alphabet.size()) {
            out += text::from_u32(alphabet.substr(n % alphabet.size(), 1));
        }
        // Every ninth word ends its line, so the text has both long runs of words and many breaks.
        out += i % 9 == 0 ? "\n" : " ";
    }
    return out;
}

// A double click on a cut text shows it whole in a box, from the interface thread: the
// box draws what the display layer's bounds let through, with the mark that the text goes
// on, quickly whatever the text's size; reading back and Copy still give it whole.
TEST_F(MessageDialogsTest, AWholeTextIsDrawnBoundedAndCopiedWhole) {
    // Puts these boxes behind the toolkit's own calls, so that show_whole_text() opens one of
    // them; the earlier ones are put back at the end.
    const auto previous = install_message_dialogs();
    const Widget top = parent_window();
    for (const std::string locale : {"en", "ar"}) {
        use(locale);
        const std::string whole = distinct_words(
            locale == "ar" ? "ابتثجحخدذرزسشصضطظعغفقكلمنهوي" : "abcdefghijklmnopqrstuvwxyz",
            1'000'000);
        Widget label = Widget::create(top, "label", {{"text", whole}});
        // A precondition: if the label were not cut, there would be no longer text to show and the
        // rest would prove nothing.
        ASSERT_TRUE(tk::shows_cut_text(label));
        std::string drawn, read_back, copied;
        // Armed before the box is opened, because show_whole_text() does not return until the box
        // has been answered.
        Driver driver([&](const MessageDialogView& box) {
            // Reads the text widget itself, for what is really drawn. `end-1c` leaves out the line
            // break that Tk keeps at the end of every text widget.
            drawn = box.message.call({"get", "1.0", "end-1c"});
            read_back = tk::readonly_text(box.message);
            box.copy_button.call({"invoke"});
            copied = tk::interp().clipboard_get().value_or("");
            press("ok")(box);
        });
        const auto start = std::chrono::steady_clock::now();
        tk::show_whole_text(label);
        const auto took = std::chrono::steady_clock::now() - start;
        std::erase(drawn, '\n');  // Arabic is broken into lines before it is drawn
        // Counted in characters and not bytes, so the same bound is fair to both alphabets: at
        // most 20,000 out of a text of about a million bytes.
        EXPECT_LE(text::length(drawn), 20'000u) << locale;
        EXPECT_TRUE(drawn.find(tk::TEXT_GOES_ON) != std::string::npos) << locale;
        EXPECT_TRUE(read_back == whole) << locale;
        EXPECT_TRUE(copied == whole) << locale << ": copied " << copied.size();
        // The measured time includes the Driver's reading and copying, so the limit covers the
        // whole visit to the box, not just its opening.
        EXPECT_LT(took, std::chrono::seconds(4)) << locale;
        label.destroy();
    }
    tk::set_message_boxes(previous);
}

TEST_F(MessageDialogsTest, InstalledTheyBecomeTheBindingsBoxes) {
    auto previous = install_message_dialogs();
    bool ours = false;
    // `ours` becomes true only if an open message dialog of this kind is found; a box from another
    // implementation would not reach this action.
    Driver driver([&](const MessageDialogView& box) {
        ours = true;
        press("ok")(box);
    });
    tk::message_boxes().show_info("Invoice logo", "The store logo was uploaded successfully.",
                                  Widget());
    // Restored before the check, so a failure cannot leave the installed boxes to later tests.
    tk::set_message_boxes(previous);
    EXPECT_TRUE(ours);
}

// The interface stays English here, as the fixture sets it, so an Arabic text and right alignment
// must come from the notice itself and not from the language setting.
TEST_F(MessageDialogsTest, TheSecondStartNoticeIsTheFixedArabicBoxWithoutAnOwner) {
    MessageDialogs boxes;
    std::string title, message, icon, justify, transient;
    std::size_t buttons = 0;
    Driver driver([&](const MessageDialogView& box) {
        title = box.window.title();
        message = box.message.cget("text");
        justify = box.message.cget("justify");
        // Tk gives an empty string for a window that is tied to no other, which is what the last
        // check expects.
        transient = Widget(box.window).wm("transient");
        icon = box.icon;
        buttons = box.buttons.size();
        press("ok")(box);
    });
    show_already_running_notice(boxes);
    // Makes sure the main window is on screen for the tests that follow; on a window already shown
    // it changes nothing that matters here.
    Widget::root().deiconify();
    EXPECT_EQ(title, platform::ALREADY_RUNNING_CAPTION);
    EXPECT_EQ(message, platform::ALREADY_RUNNING_MESSAGE);
    EXPECT_EQ(icon, "info");
    // The notice asks nothing, so OK is its single button.
    EXPECT_EQ(buttons, 1u);
    EXPECT_EQ(justify, "right") << "Arabic is right-aligned in the English interface too";
    EXPECT_EQ(transient, "");
}

}  // namespace
}  // namespace quilvane::ui
