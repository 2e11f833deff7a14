// What real widgets show for their logical text under the test display: wrapped ttk
// labels, harakat, directional controls in data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

const std::string kLong = "هذه رسالة طويلة تلتف على عدة أسطر ويجب أن تقرأ من اليمين إلى اليسار";

class LabelText : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        top_ = Widget::create(Widget::root(), "toplevel");
        set_display_direction(BaseDirection::Rtl);
    }
    void TearDown() override {
        set_display_direction(BaseDirection::Auto);
        if (top_.valid() && top_.exists()) top_.destroy();
    }
    // The text Tk draws, as opposed to the logical text the binding reads back.
    static std::string drawn(const Widget& w) { return interp().call({w.path(), "cget", "-text"}); }
    static std::string wrapped_in(const std::string& font, const std::string& logical, int width) {
        return display_text_wrapped(
            logical, width, [&](const std::string& s) { return font_measure(font, s); },
            BaseDirection::Rtl);
    }
    static long lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n') + 1; }

    Widget top_;
};

// A ttk label leaves -font empty and draws with its style's font: a wrapped Arabic text is
// measured with that font, whether set as text, through a variable, or with its own style.
TEST_F(LabelText, WrappedTtkLabelWithoutFontMeasuresWithItsStyleFont) {
    Widget plain;
    ASSERT_NO_THROW(plain =
                        Widget::create(top_, "ttk::label", {{"text", kLong}, {"wraplength", 150}}));
    std::string style_font = interp().call({"ttk::style", "lookup", "TLabel", "-font"});
    if (style_font.empty()) style_font = "TkDefaultFont";
    EXPECT_EQ(plain.cget("text"), kLong);
    EXPECT_EQ(drawn(plain), wrapped_in(style_font, kLong, 150));
    EXPECT_GT(lines(drawn(plain)), 2);

    Variable var(kLong);
    Widget bound;
    ASSERT_NO_THROW(
        bound = Widget::create(top_, "ttk::label", {{"textvariable", var}, {"wraplength", 150}}));
    EXPECT_EQ(drawn(bound), drawn(plain));

    interp().call({"font", "create", "QuilvaneLabelTextWide", "-size", "26"});
    interp().call({"ttk::style", "configure", "Wide.TLabel", "-font", "QuilvaneLabelTextWide"});
    Widget styled = Widget::create(top_, "ttk::label", {{"style", "Wide.TLabel"}});
    ASSERT_NO_THROW(styled.configure({{"wraplength", 150}, {"text", kLong}}));
    EXPECT_EQ(drawn(styled), wrapped_in("QuilvaneLabelTextWide", kLong, 150));
    EXPECT_GT(lines(drawn(styled)), lines(drawn(plain)));
    styled.destroy();
    interp().call({"font", "delete", "QuilvaneLabelTextWide"});
}

// Harakat are drawn on their letters, so a word is as wide with them as without.
TEST_F(LabelText, HarakatAddNoWidth) {
    const std::string fonts[] = {"TkDefaultFont", font_description(FontToken{"Segoe UI", 16})};
    for (const auto& font : fonts) {
        for (auto [marked, bare] : {std::pair{"تعذّر تسجيل الدخول", "تعذر تسجيل الدخول"},
                                    std::pair{"مساءً", "مساء"}, std::pair{"محمّد", "محمد"}}) {
            SCOPED_TRACE(font + ": " + marked);
            EXPECT_EQ(font_measure(font, display_text(marked, BaseDirection::Rtl)),
                      font_measure(font, display_text(bare, BaseDirection::Rtl)));
        }
    }
}

// A customer name that opens an override it never closes: the label reads back exactly
// what was set, and draws the rest of the line in its normal order.
TEST_F(LabelText, OpenOverrideInDataReadsBackAsSetAndReordersNothingElse) {
    const std::string logical = "العميل: \u202EAli Hassan، المجموع 250 EGP";
    Widget label = Widget::create(top_, "label", {{"text", logical}});
    Widget wrapped = Widget::create(top_, "label", {{"text", logical}, {"wraplength", 90}});
    EXPECT_EQ(label.cget("text"), logical);
    EXPECT_EQ(wrapped.cget("text"), logical);
    EXPECT_EQ(drawn(label),
              display_text("العميل: Ali Hassan، المجموع 250 EGP", BaseDirection::Rtl));
    Widget plain = Widget::create(
        top_, "label", {{"text", "العميل: Ali Hassan، المجموع 250 EGP"}, {"wraplength", 90}});
    EXPECT_EQ(drawn(wrapped), drawn(plain));
}

}  // namespace
}  // namespace quilvane::ui::tk
