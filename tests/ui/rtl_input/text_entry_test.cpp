/*
 * Checks which widget text_entry hands out and how it is set up. Free text gets the bidirectional
 * input, sized in pixels, while passwords and fields with bidi turned off get Tk's plain entry,
 * sized in characters. The locale is set before each call, as it decides the direction of free
 * text. One fixture keeps the fake editor for checks on options. The other brings back the
 * platform's editor, gives its canvas the focus and reads what is drawn there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/rtl_input/rtl_input_fixture.hpp"
#include "tests/ui/text_editor/key_feed.hpp"

namespace quilvane::ui::components::testing {
namespace {

class TextEntryTest : public RtlInputTest {
  protected:
    void SetUp() override {
        RtlInputTest::SetUp();
        // The process id in the name keeps test processes that run side by side out of each
        // other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("quilvane-text-entry-" + std::to_string(::getpid()));
        set_settings_base(dir_);
    }
    void TearDown() override {
        // The settings base is put back before the directory is removed, so it never points to a
        // deleted place. remove_all does not mind if nothing was ever written there.
        set_settings_base(std::nullopt);
        reset_locale_state();
        std::filesystem::remove_all(dir_);
        RtlInputTest::TearDown();
    }
    std::filesystem::path dir_;
};

// The platform's own editor (the canvas editor here), keyed through the X server.
class TextEntryOnTheEditor : public TextEntryTest {
  protected:
    void SetUp() override {
        TextEntryTest::SetUp();
        // Has to follow the base SetUp, which installs the fake.
        set_native_text_control_factory({});
    }
    // The canvas the editor draws on: the input's only child.
    tk::Widget canvas_of(const TextEntry& made) {
        const auto children = made.widget().children();
        EXPECT_EQ(children.size(), 1u);
        return children.empty() ? tk::Widget() : children[0];
    }
    void force_focus(const tk::Widget& w) {
        quilvane::testing::force_focus(w.path());
        // Lets the focus handlers run, so that a caller can check their effect straight away.
        tk::interp().update();
    }
    // The strings on the canvas as Tk holds them (the shown form).
    std::string drawn(const tk::Widget& canvas) {
        std::string all;
        // "find all" lists items in stacking order, which need not be their order on the screen.
        for (const auto& id :
             tk::interp().split_list(tk::interp().call({canvas.path(), "find", "all"}))) {
            // Only text items have a -text option. Asking another kind, such as a line or a
            // rectangle, would raise a Tcl error.
            if (tk::interp().call({canvas.path(), "type", id}) != "text") continue;
            // The bar after each string keeps the ends of two neighbouring items from forming a
            // match that neither holds.
            all += tk::interp().call({canvas.path(), "itemcget", id, "-text"}) + "|";
        }
        return all;
    }
};

TEST_F(TextEntryTest, ArabicFreeTextGetsAnInputWidthInPixels) {
    set_locale("ar");
    struct Case {
        std::optional<int> width;
        int pixels;
    };
    // The widths fit nine pixels a character with a floor of 140: 16 gives 144 and 42 gives 378,
    // while 10 and 15 would give 90 and 135 and are raised to 140. No width and a width of 0 both
    // give 252, as much as 28 characters.
    const std::vector<Case> cases{{std::nullopt, 252}, {0, 252},  {10, 140},
                                  {15, 140},           {16, 144}, {42, 378}};
    for (const auto& c : cases) {
        tk::Options options;
        // An absent width and a width of 0 are separate cases, so the option is left out
        // altogether for the first.
        if (c.width) options.emplace_back("width", *c.width);
        tk::Variable variable("\u0633\u0644\u0627\u0645");
        auto made = text_entry(window_, variable, options);
        ASSERT_TRUE(made.is_rtl_input());
        EXPECT_EQ(made.widget().cget("width"), std::to_string(c.pixels));
        EXPECT_EQ(made.widget().cget("height"), "34");
        EXPECT_FALSE(made.input->multiline());
        EXPECT_TRUE(made.input->is_rtl());
        EXPECT_EQ(made.input->get(), "\u0633\u0644\u0627\u0645");
        EXPECT_EQ(made.input->cget("background"), COLORS.at("surface_alt"));
        EXPECT_EQ(made.input->cget("highlightthickness"), "1");
    }
}

TEST_F(TextEntryTest, PasswordsAndNonBidiFieldsArePlainEntries) {
    struct Case {
        std::string locale;
        tk::Options options;
    };
    // Bidi can be turned off by the number 0 or by the word "false", and a `show` option alone is
    // enough to get a plain entry. The outcome is the same in both locales.
    const std::vector<Case> cases{
        {"ar", {{"show", "\u2022"}, {"width", 10}}}, {"ar", {{"bidi", 0}, {"width", 10}}},
        {"ar", {{"bidi", "false"}, {"width", 10}}},  {"en", {{"show", "\u2022"}, {"width", 10}}},
        {"en", {{"bidi", 0}, {"width", 10}}},
    };
    for (const auto& c : cases) {
        set_locale(c.locale);
        tk::Variable variable("v");
        // Tk's entry has no `bidi` option and would refuse it, so text_entry has to remove it
        // before making the widget.
        auto made = text_entry(window_, variable, c.options);
        EXPECT_FALSE(made.is_rtl_input());
        EXPECT_EQ(made.widget().widget_class(), "Entry");
        EXPECT_EQ(made.widget().cget("width"), "10") << "characters, as given";
        // The entry is linked by the variable's Tcl name, so Tk itself keeps the two in step.
        EXPECT_EQ(made.widget().cget("textvariable"), variable.name());
        EXPECT_EQ(made.widget().cget("background"), COLORS.at("surface_alt"));
        EXPECT_EQ(made.widget().cget("highlightcolor"), COLORS.at("primary"));
        EXPECT_EQ(made.widget().cget("highlightbackground"), COLORS.at("border"));
        EXPECT_EQ(made.widget().cget("relief"), "flat");
        EXPECT_EQ(made.widget().call({"get"}), "v");
    }
}

TEST_F(TextEntryTest, CallerOptionsOverrideTheDefaults) {
    set_locale("en");
    // The short name `bg` must replace the default background too, not stand beside it.
    auto plain = text_entry(window_, std::nullopt, {{"bg", "#000000"}, {"relief", "solid"}});
    EXPECT_EQ(plain.widget().cget("background"), "#000000");
    EXPECT_EQ(plain.widget().cget("relief"), "solid");
    set_locale("ar");
    auto input = text_entry(window_, std::nullopt,
                            {{"bg", "#000000"}, {"state", "readonly"}, {"justify", "left"}});
    ASSERT_TRUE(input.is_rtl_input());
    EXPECT_EQ(input.input->cget("background"), "#000000");
    EXPECT_EQ(input.input->cget("state"), "readonly");
    // An explicit justify wins over the right alignment that Arabic would otherwise give.
    EXPECT_EQ(input.input->cget("justify"), "left");
}

// The toolkit's entry on X11 shows typed Arabic reversed and unjoined in the English
// interface too, so free text is the editor there, left to right.
TEST_F(TextEntryOnTheEditor, EnglishFreeTextIsTheEditorAndKeepsTypedArabicLogical) {
    set_locale("en");
    tk::Variable variable;
    auto made = text_entry(window_, variable, {{"width", 20}});
    ASSERT_TRUE(made.is_rtl_input());
    ASSERT_TRUE(made.input->has_native_control());
    EXPECT_FALSE(made.input->is_rtl());
    EXPECT_EQ(made.input->justify(), "left");
    // Twenty characters at nine pixels each, the same scale as in Arabic.
    EXPECT_EQ(made.widget().cget("width"), "180");
    made.widget().pack();
    tk::interp().update();
    const tk::Widget canvas = canvas_of(made);
    // Keys go to the canvas inside the frame, so the canvas needs the focus and not the frame.
    force_focus(canvas);
    const std::string text = "\u0645\u062D\u0645\u062F ali";  // محمد ali
    test::KeyFeed keys;
    keys.type(canvas, text);
    // Exactly one poll period, enough for the typed text to reach the variable.
    clock_->advance(TEXT_INPUT_POLL_MS);
    EXPECT_EQ(made.input->get(), text);
    EXPECT_EQ(variable.get(), text);
    // Shown joined (meem-hah-meem-dal in presentation forms), never the logical letters.
    EXPECT_NE(drawn(canvas).find("\uFEAA\uFEE4\uFEA4\uFEE3"), std::string::npos) << drawn(canvas);
    // The canvas holds the letters as they stand from left to right, so the word's last letter,
    // the final dal U+FEAA, comes first in the string found above. The plain pair U+0645 U+062D
    // would mean that the text was drawn unshaped.
    EXPECT_EQ(drawn(canvas).find("\u0645\u062D"), std::string::npos);

    // A password stays the toolkit's entry.
    tk::Variable secret;
    auto password = text_entry(window_, secret, {{"show", "\u2022"}});
    EXPECT_FALSE(password.is_rtl_input());
    EXPECT_EQ(password.widget().widget_class(), "Entry");
}

// Phones, e-mails and ids are typed and read left to right in both languages, as the
// account screens' fields are; a free-text field of the Arabic interface reads them right
// to left ("7788 555 100 20+"), which is why a technical field must say what it holds.
TEST_F(TextEntryOnTheEditor, TechnicalFieldsReadLeftToRightInBothLanguages) {
    const std::vector<std::string> values{"+20 100 555 7788", "104455667788_900000000001",
                                          "sara.ali@example.com"};
    // The canvas's strings as they stand from left to right.
    auto shown = [&](const TextEntry& made) {
        const tk::Widget canvas = canvas_of(made);
        // The x position comes first in the pair, so a plain sort puts the strings in screen
        // order.
        std::vector<std::pair<double, std::string>> items;
        for (const auto& id :
             tk::interp().split_list(tk::interp().call({canvas.path(), "find", "all"}))) {
            if (tk::interp().call({canvas.path(), "type", id}) != "text") continue;
            const std::string text = tk::interp().call({canvas.path(), "itemcget", id, "-text"});
            // Empty items add nothing to the result and are left out of the sorting.
            if (text.empty()) continue;
            const auto at =
                tk::interp().split_list(tk::interp().call({canvas.path(), "coords", id}));
            // The first coordinate of a text item is the x of its anchor point.
            items.emplace_back(std::stod(at.at(0)), text);
        }
        std::sort(items.begin(), items.end());
        std::string joined;
        for (const auto& item : items) joined += item.second;
        return joined;
    };
    for (const char* locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        set_locale(locale);
        for (const std::string& value : values) {
            SCOPED_TRACE(value);
            tk::Variable variable(value);
            auto made = text_entry(window_, variable, {{"textkind", "technical"}});
            // A technical field is still the bidirectional input, not a plain entry. Only its
            // direction and alignment are fixed.
            ASSERT_TRUE(made.is_rtl_input());
            EXPECT_FALSE(made.input->is_rtl());
            EXPECT_EQ(made.input->justify(), "left");
            EXPECT_TRUE(made.widget().marker("_preserve_alignment"));
            made.widget().pack();
            tk::interp().update();
            // The pieces are joined without separators, so this holds only if they stand in
            // reading order and none is missing or repeated.
            EXPECT_EQ(shown(made), value);
            EXPECT_EQ(made.input->get(), value);
            // Set again later and walked by the page's translation pass, it stays so.
            made.input->set("");
            made.input->set(value);
            translate_widget_tree(window_);
            tk::interp().update();
            EXPECT_EQ(shown(made), value);
            // Ends the input while its variable still exists, and leaves the window free for the
            // next value.
            made.widget().destroy();
        }
    }
    set_locale("ar");
    // The same phone number as free text has to come out differently. This also proves that
    // shown() can tell a wrong order from a right one in the checks above.
    tk::Variable phone(values[0]);
    auto free_text = text_entry(window_, phone);
    free_text.widget().pack();
    tk::interp().update();
    EXPECT_NE(shown(free_text), values[0]) << "the fault a technical field avoids";
}

// The outline that marks the focus: Tk lights a frame's highlight only while the frame
// itself has the focus, and here the editor inside it has it.
TEST_F(TextEntryOnTheEditor, TheOutlineFollowsTheEditorsFocusInBothLanguages) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        set_locale(locale);
        auto made = text_entry(window_, std::nullopt);
        ASSERT_TRUE(made.is_rtl_input());
        // A second widget is needed to take the focus away from the editor.
        auto other = tk::Widget::create(window_, "entry");
        made.widget().pack();
        other.pack();
        tk::interp().update();
        EXPECT_EQ(made.widget().cget("highlightbackground"), COLORS.at("border"));
        force_focus(canvas_of(made));
        // Tk paints a frame's outline in highlightbackground while the frame lacks the focus. As
        // the canvas has it, this is the colour that must change for the outline to light up.
        EXPECT_EQ(made.widget().cget("highlightbackground"), COLORS.at("primary"));
        force_focus(other);
        EXPECT_EQ(made.widget().cget("highlightbackground"), COLORS.at("border"));
        // Both widgets go before the next locale, so it starts with neither holding the focus.
        made.widget().destroy();
        other.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::components::testing
