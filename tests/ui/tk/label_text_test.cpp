// What real widgets show for their logical text under the test display: wrapped ttk
// labels, harakat, directional controls in data, labels fitted to their width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/common/text.hpp"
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

// How many code points of `full` the cut `shown` (a drawn text) keeps: the k for which
// `shown` is the first k code points and the mark as the display layer draws them; -1 when
// it is no such cut.
int kept_code_points(const std::string& full, const std::string& shown, BaseDirection base) {
    const std::u32string whole = text::to_u32(full);
    for (std::size_t k = 0; k < whole.size(); ++k) {
        const std::string cut = text::from_u32(whole.substr(0, k)) + std::string(TEXT_GOES_ON);
        if (display_text(cut, base) == shown) return static_cast<int>(k);
    }
    return -1;
}

// A fitted label narrower than its text shows the text's start and the mark at its end, in
// either interface direction, and reads back the whole text; widened, it shows the whole text
// again; a text set while it is narrow comes fitted at once.
TEST_F(LabelText, AFittedLabelCutsItsTextAtTheEndAndRefitsWhenResized) {
    struct Case {
        const char* name;
        std::string text;
        const char* kind;
    };
    const std::vector<Case> cases{
        {"ArabicThenLatin", "ياسمين Adel Mansour", "data"},
        {"Latin", "Karim Mostafa Abdelrahman", "data"},
        {"LatinThenArabic", "Christina Boutros كريستينا بطرس", "data"},
        {"InterfaceSentence", "Select a customer to view the conversation", "interface"},
    };
    for (const BaseDirection ui : {BaseDirection::Rtl, BaseDirection::Ltr}) {
        set_display_direction(ui);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ui == BaseDirection::Rtl ? " in Arabic" : ""));
            Widget box = Widget::create(top_, "frame", {{"width", 500}, {"height", 40}});
            box.pack_propagate(false);
            box.pack({{"anchor", "nw"}});
            Widget label = Widget::create(box, "label",
                                          {{"text", c.text},
                                           {"textkind", c.kind},
                                           {"padx", 4},
                                           {"anchor", ui == BaseDirection::Rtl ? "e" : "w"}});
            label.pack({{"fill", "x"}});
            fit_to_width(label);
            const BaseDirection base = direction_for(
                std::string(c.kind) == "data" ? TextKind::Data : TextKind::Interface, c.text, ui);
            const std::string whole = display_text(c.text, base);
            const auto cut = [&](const std::string& full) {
                return kept_code_points(full, drawn(label), base) > 0 &&
                       label.width() >= label.reqwidth();
            };
            ASSERT_TRUE(interp().run_until(
                [&] { return label.ismapped() && label.width() > 400 && drawn(label) == whole; },
                5000))
                << drawn(label);
            EXPECT_FALSE(shows_cut_text(label));

            box.configure("width", 90);
            ASSERT_TRUE(interp().run_until([&] { return cut(c.text); }, 5000)) << drawn(label);
            EXPECT_EQ(label.cget("text"), c.text);
            EXPECT_TRUE(shows_cut_text(label));

            box.configure("width", 500);
            ASSERT_TRUE(interp().run_until([&] { return drawn(label) == whole; }, 5000))
                << drawn(label);
            EXPECT_FALSE(shows_cut_text(label));

            box.configure("width", 90);
            ASSERT_TRUE(interp().run_until([&] { return cut(c.text); }, 5000)) << drawn(label);
            const std::string longer = c.text + " 2";
            label.configure("text", longer);
            EXPECT_GT(kept_code_points(longer, drawn(label), base), 0) << drawn(label);
            EXPECT_EQ(label.cget("text"), longer);
            box.destroy();
        }
    }
}

}  // namespace
}  // namespace quilvane::ui::tk
