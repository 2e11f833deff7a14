// The one-line and multi-line editors with Arabic, mixed and English text, laid out as
// each interface language would. Every editor must draw shaped text only; with
// QUILVANE_SHOT_DIR set the window is also saved as a picture for a person to look at.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/components/linux_text_editor.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/mixed_script_words.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/text_editor/key_feed.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::components {
namespace {

// Builds LinuxTextEditor objects in frames of fixed size, once laid out right to left and once
// left to right, and compares the text they hold with the strings they draw. The display direction
// is a global setting, so each pass sets it before creating its window, and each test puts it back
// to Auto at the end. Within a pass the order is window, frame, update, editor, another update,
// and only then the checks, since Tk gives sizes and redraws only as its events are handled.
// Sample holds one row of the first test: the label beside the editor, its text, and whether it is
// a tall multi-line field or a one-line one.
struct Sample {
    const char* label;
    std::string text;
    bool multiline;
};

TEST(EditorScreens, EveryFormDrawsShapedTextInBothInterfaceLanguages) {
    QUILVANE_REQUIRE_TK();
    const std::vector<Sample> samples{
        {"\u0627\u0644\u0627\u0633\u0645",
         "\u0645\u062D\u0645\u062F \u0639\u0628\u062F\u0627\u0644\u0644\u0647", false},
        {"\u0627\u0644\u0637\u0644\u0628",
         "\u0637\u0644\u0628 \u0631\u0642\u0645 1250 \u0645\u0646 Cairo "
         "\u0634\u0643\u0631\u064B\u0627",
         false},
        {"Email", "sara.ahmed@example.com", false},
        {"\u0627\u0644\u0631\u062F",
         "\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 "
         "\u0628\u0650\u0643\u064F\u0645\u0652 "
         "\u0641\u064A \u0645\u062A\u062C\u0631\u0646\u0627\u060C \u0627\u0644\u0637\u0644\u0628 "
         "\u0631\u0642\u0645 1250 \u062C\u0627\u0647\u0632 (order #1250 is ready) "
         "\u0648\u0633\u064A\u0635\u0644\u0643 \u063A\u062F\u064B\u0627.",
         true},
        {"Reply", "Hello Sara, your order is ready and will arrive tomorrow. Thank you!", true},
    };
    for (bool arabic : {true, false}) {
        tk::set_display_direction(arabic ? tk::BaseDirection::Rtl : tk::BaseDirection::Ltr);
        auto top = tk::Widget::create(tk::Widget::root(), "toplevel", {{"background", "#F5F7FB"}});
        // The same size and position are passed to save_screenshot below, so the two must change
        // together. The five rows need 3 * 34 + 2 * 108 = 318 pixels plus 5 * 12 of padding, 378
        // in all, which fits the height of 420.
        top.geometry("560x420+220+0");
        std::vector<std::unique_ptr<LinuxTextEditor>> editors;
        // Sized once and never grown, so each queues[i] keeps its address while the editors of
        // this pass exist.
        std::vector<NativeTextQueues> queues(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            auto label =
                tk::Widget::create(top, "label", {{"text", s.label}, {"background", "#F5F7FB"}});
            auto frame = tk::Widget::create(top, "frame",
                                            {{"width", 390},
                                             {"height", s.multiline ? 108 : 34},
                                             {"background", "#FFFFFF"},
                                             {"highlightthickness", 1},
                                             {"highlightbackground", "#E2E8F0"}});
            // A Tk frame otherwise shrinks or grows to fit its children, and the editor would not
            // be tested at the 390 pixels asked for.
            frame.grid_propagate(false);
            frame.pack_propagate(false);
            const int row = static_cast<int>(i);
            // The columns swap with the language: in Arabic the label is in column 1, to the right
            // of its field, and in English in column 0, to its left.
            label.grid({{"row", row},
                        {"column", arabic ? 1 : 0},
                        {"padx", 8},
                        {"pady", 6},
                        {"sticky", arabic ? "e" : "w"}});
            frame.grid({{"row", row}, {"column", arabic ? 0 : 1}, {"padx", 8}, {"pady", 6}});
            // Until its events are handled, a new Tk window reports a size of 1 by 1, so the frame
            // gets its real size before an editor is built in it.
            tk::interp().update();
            NativeTextOptions o;
            o.multiline = s.multiline;
            o.rtl = arabic;
            o.justify = arabic ? "right" : "left";
            o.initial_text = s.text;
            editors.push_back(std::make_unique<LinuxTextEditor>(
                frame.path(), o, queues[i], [](std::string_view) { return false; }));
        }
        tk::interp().update();
        editors[0]->focus();
        quilvane::testing::force_focus(editors[0]->canvas().path());
        tk::interp().update();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Shaping may change only what is drawn; the text handed back must equal the sample,
            // code point for code point.
            EXPECT_EQ(editors[i]->text(), samples[i].text);
            std::string drawn;
            // The drawn pieces are joined, so the search below also finds a letter pair that is
            // split between two of them.
            for (const auto& d : editors[i]->drawn_texts()) drawn += d;
            EXPECT_FALSE(drawn.empty());
            // Arabic letters are drawn in their presentation forms, never as typed.
            EXPECT_EQ(drawn.find("\u0645\u062D"), std::string::npos) << drawn;
        }
        if (!testing::screenshot_dir().empty()) {
            EXPECT_TRUE(testing::save_screenshot(
                arabic ? "editor-arabic.png" : "editor-english.png", "root", "560x420+220+0"));
        }
        // The editors go while their queues and frames still exist. Left to the end of the scope,
        // queues would be destroyed first, being declared after editors.
        editors.clear();
        top.destroy();
    }
    // Without this, tests that run later in the same process would inherit the left-to-right
    // direction of the last pass.
    tk::set_display_direction(tk::BaseDirection::Auto);
}

// One long paragraph of Arabic, Latin and digits in a field of the forms' size and in a
// wide one, typed into in the middle and at its end, and a paragraph that ends in a
// lam-alef: each shows its words shaped, whatever the edits laid out again.
TEST(EditorScreens, ALongParagraphTypedIntoShowsShapedInBothInterfaceLanguages) {
    QUILVANE_REQUIRE_TK();
    const auto& words = quilvane::testing::kMixedScriptWords;
    std::string paragraph;
    // size() counts UTF-8 bytes, in which an Arabic letter takes two, so the paragraph has fewer
    // than 3600 characters wherever it holds Arabic. The loop stops after the first word that
    // reaches the limit, so words stay whole, and it uses only the first seven entries of the
    // list.
    for (std::size_t i = 0; paragraph.size() < 3600; ++i) paragraph += words[i % 7] + " ";
    // Ends in U+0644 U+0627, a pair that Arabic shaping joins into a single ligature, so the last
    // glyph stands for two typed code points.
    const std::string thanks = "\u0634\u0643\u0631\u064B\u0627 \u062C\u0632\u064A\u0644\u0627";
    test::KeyFeed keys;
    for (bool arabic : {true, false}) {
        tk::set_display_direction(arabic ? tk::BaseDirection::Rtl : tk::BaseDirection::Ltr);
        auto top = tk::Widget::create(tk::Widget::root(), "toplevel", {{"background", "#F5F7FB"}});
        // Holds the three frames stacked: 1100 + 2 * 12 = 1124 pixels wide, and 108 + 420 + 34
        // plus 3 * 16 of padding = 610 high.
        top.geometry("1180x720+0+0");
        // The order matters, because later code goes by index: 0 and 1 are the multi-line editors
        // that are typed into, 1 is the wide one focused for the picture, and 2 is the one-line
        // field.
        const std::vector<std::pair<int, int>> sizes{{390, 108}, {1100, 420}, {390, 34}};
        std::vector<std::unique_ptr<LinuxTextEditor>> editors;
        std::vector<NativeTextQueues> queues(sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto frame = tk::Widget::create(top, "frame",
                                            {{"width", sizes[i].first},
                                             {"height", sizes[i].second},
                                             {"background", "#FFFFFF"},
                                             {"highlightthickness", 1},
                                             {"highlightbackground", "#E2E8F0"}});
            frame.pack_propagate(false);
            frame.pack({{"padx", 12}, {"pady", 8}, {"anchor", arabic ? "e" : "w"}});
            tk::interp().update();
            NativeTextOptions o;
            o.multiline = i < 2;
            o.rtl = arabic;
            o.justify = arabic ? "right" : "left";
            editors.push_back(std::make_unique<LinuxTextEditor>(
                frame.path(), o, queues[i], [](std::string_view) { return false; }));
        }
        tk::interp().update();
        for (std::size_t i = 0; i < 2; ++i) {
            LinuxTextEditor& e = *editors[i];
            e.set_text(paragraph);
            // Tk sends key events to the widget with the focus, so each canvas must have it before
            // its keys are pressed.
            tk::interp().call({"focus", "-force", e.canvas().path()});
            // State 4 is the Control modifier, so this is Ctrl+Home; the Down presses that follow,
            // 3 in the first editor and 12 in the wide one, move on from there before anything is
            // typed.
            keys.press_keysym(e.canvas(), "Home", 4);
            for (int n = 0; n < (i == 0 ? 3 : 12); ++n) keys.press_keysym(e.canvas(), "Down", 0);
            keys.type(e.canvas(), "new " + words[0] + " 42 ");
            // Removes the blank typed after 42, so the next word is typed directly against the
            // digits. Each key is handled before the next one is sent, so the text is edited in
            // single steps and not as one insert.
            keys.press_keysym(e.canvas(), "BackSpace", 0);
            keys.type(e.canvas(), words[4] + " ");
        }
        editors[2]->set_text(thanks);
        // Lets pending redraws finish, so that drawn_texts reflects the last edits and the text
        // just set.
        tk::interp().update();
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::string drawn;
            for (const auto& d : editors[i]->drawn_texts()) drawn += d;
            EXPECT_FALSE(drawn.empty());
            // U+0645 U+062D is a pair of Arabic letters as typed; shaped text uses code points
            // from the presentation-form blocks instead, so finding the pair means that some of
            // the text was drawn unshaped.
            EXPECT_EQ(drawn.find("\u0645\u062D"), std::string::npos) << drawn;
        }
        if (!testing::screenshot_dir().empty()) {
            // The typing loop ended on this editor, but the focus is forced again so that the
            // picture shows the wide field as the active one.
            tk::interp().call({"focus", "-force", editors[1]->canvas().path()});
            EXPECT_TRUE(testing::save_screenshot(
                arabic ? "editor-long-arabic.png" : "editor-long-english.png", "root",
                "1180x720+0+0"));
        }
        editors.clear();
        top.destroy();
    }
    tk::set_display_direction(tk::BaseDirection::Auto);
}

}  // namespace
}  // namespace quilvane::ui::components
