// Data in its own reading order: the display rules for data and technical values, cells cut
// at the end of their own direction, and what real widgets draw for each kind of text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/text.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

const std::string kMark(TEXT_GOES_ON);

int ten_per_code_point(const std::string& s) { return static_cast<int>(text::length(s)) * 10; }

// A cell too narrow for its text keeps the text's start and shows the mark at the end of
// the text's own direction: at the left of Arabic, at the right of Latin.
TEST(CellCut, KeepsTheStartAndEndsWithTheMarkOnTheTextsEndSide) {
    struct Case {
        const char* name;
        std::string full;
        int width;
        std::string cut;  // logical
    };
    const std::vector<Case> cases{
        {"ArabicName", "نورهان مصطفى", 60, "نورها" + kMark},
        {"EmptyTablePlaceholder", "لا توجد فواتير كويلفان بعد", 120, "لا توجد فوا" + kMark},
        {"LatinName", "Blue Linen Shirt", 80, "Blue Li" + kMark},
        {"ArabicThenLatin", "منشور Winter Sale", 90, "منشور Wi" + kMark},
        {"LatinThenArabic", "Sara سارة علي", 70, "Sara س" + kMark},
        {"FitsWhole", "نورهان", 60, "نورهان"},
        {"NothingButTheMark", "نورهان", 9, kMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = fit_with_ellipsis(c.full, c.width, ten_per_code_point);
        EXPECT_EQ(cut, c.cut);
        const BaseDirection own = first_strong_direction(c.full, BaseDirection::Ltr);
        const std::u32string shown = text::to_u32(display_text(cut, own));
        if (cut == c.full || cut == kMark) continue;
        // The mark stands at the end side of the text's own direction.
        const char32_t mark = U'\u2026';
        EXPECT_EQ(own == BaseDirection::Rtl ? shown.front() : shown.back(), mark);
        // The text's first letter is still shown, at its start side, as in the whole text.
        const std::u32string whole = text::to_u32(display_text(c.full, own));
        EXPECT_EQ(own == BaseDirection::Rtl ? shown.back() : shown.front(),
                  own == BaseDirection::Rtl ? whole.back() : whole.front());
    }
}

TEST(TextKindDirection, DataTakesItsFirstStrongCharacterTechnicalIsLeftToRight) {
    struct Case {
        std::string text;
        TextKind kind;
        BaseDirection interface_direction;
        BaseDirection expected;
    };
    const std::vector<Case> cases{
        {"منشور عرض الشتاء 2026", TextKind::Data, BaseDirection::Ltr, BaseDirection::Rtl},
        {"Yes, cash on delivery", TextKind::Data, BaseDirection::Rtl, BaseDirection::Ltr},
        {"2026 منشور", TextKind::Data, BaseDirection::Ltr, BaseDirection::Rtl},
        {"12345", TextKind::Data, BaseDirection::Rtl, BaseDirection::Rtl},
        {"\u2066Ali\u2069 سارة", TextKind::Data, BaseDirection::Ltr, BaseDirection::Rtl},
        {"منشور", TextKind::Interface, BaseDirection::Ltr, BaseDirection::Ltr},
        {"الهاتف +20 100", TextKind::Technical, BaseDirection::Rtl, BaseDirection::Ltr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(direction_for(c.kind, c.text, c.interface_direction), c.expected);
    }
}

// Technical values inside an Arabic line keep their left-to-right order once isolated;
// left bare, the line's direction reorders their groups.
TEST(TechnicalValues, IsolatedInsideAnArabicLineKeepTheirOrder) {
    const std::vector<std::string> values{"+20 100 555 7788", "104455667788_900000000001",
                                          "sara.ali@example.com", "INV-2026/00042"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        const std::string line = "رقم العميل: " + isolate_ltr(value) + " شكرا";
        const std::string shown = display_text(line, BaseDirection::Rtl);
        EXPECT_NE(shown.find(value), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\u2066"), std::string::npos) << "controls are not drawn";
        EXPECT_EQ(shown.find("\u2069"), std::string::npos);
        EXPECT_EQ(display_text(value, BaseDirection::Ltr), value);
    }
    EXPECT_NE(display_text("رقم العميل: +20 100 555 7788 شكرا", BaseDirection::Rtl)
                  .find("7788 555 100 20+"),
              std::string::npos)
        << "the fault the isolation mends";
    EXPECT_EQ(isolate_ltr(""), "");
    // Controls alone still leave the shown form: nothing for Tk to draw as a box.
    EXPECT_EQ(display_text(isolate_ltr("+20 100"), BaseDirection::Ltr), "+20 100");
}

// Name, variant and quantity each keep their own order inside one composed line.
TEST(ComposedLine, EachPartKeepsItsOwnOrder) {
    const std::string name = "جيب جينز", variant = "أزرق / M";
    const std::string bare = name + " \u2014 " + variant + " \u00D7 1";
    const std::string composed =
        isolate_data(name) + " \u2014 " + isolate_data(variant) + " \u00D7 " + isolate_ltr("1");
    // Visual order, left to right: the quantity at the far (left) end of the Arabic line,
    // then the sign, then the size.
    EXPECT_EQ(display_text(composed, BaseDirection::Rtl).rfind("1 \u00D7 M", 0), 0u)
        << display_text(composed, BaseDirection::Rtl);
    EXPECT_EQ(display_text(bare, BaseDirection::Rtl).rfind("M \u00D7 1", 0), 0u)
        << "the fault: M and 1 run together";
}

class TextKindWidgets : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        top_ = Widget::create(Widget::root(), "toplevel");
    }
    void TearDown() override {
        set_display_direction(BaseDirection::Auto);
        if (top_.valid() && top_.exists()) top_.destroy();
    }
    static std::string drawn(const Widget& w) { return interp().call({w.path(), "cget", "-text"}); }

    Widget top_;
};

// In the English interface an Arabic post title with a year reads right to left, the year
// at its Arabic end; the interface's own texts keep the interface direction.
TEST_F(TextKindWidgets, DataTakesItsOwnDirectionInEitherInterface) {
    const std::string title = "منشور عرض الشتاء 2026";
    set_display_direction(BaseDirection::Ltr);
    Widget data = Widget::create(top_, "label", {{"textkind", "data"}, {"text", title}});
    Widget wrapped = Widget::create(
        top_, "label", {{"textkind", "data"}, {"text", title + " " + title}, {"wraplength", 90}});
    Widget interface_text = Widget::create(top_, "label", {{"text", title}});
    EXPECT_EQ(drawn(data), display_text(title, BaseDirection::Rtl));
    const std::string mixed = "عرض Winter الشتاء 2026";
    Widget mixed_data = Widget::create(top_, "label", {{"textkind", "data"}, {"text", mixed}});
    EXPECT_EQ(drawn(mixed_data), display_text(mixed, BaseDirection::Rtl));
    EXPECT_NE(drawn(mixed_data), display_text(mixed, BaseDirection::Ltr));
    EXPECT_EQ(drawn(interface_text), display_text(title, BaseDirection::Ltr));
    EXPECT_EQ(data.cget("text"), title);
    EXPECT_EQ(data.cget("textkind"), "data");
    EXPECT_EQ(interface_text.cget("textkind"), "interface");
    // Every wrapped line reads in the text's direction, whatever word it starts with.
    const std::string font = wrapped.cget("font");
    EXPECT_EQ(drawn(wrapped),
              display_text_wrapped(
                  title + " " + title, 90,
                  [&](const std::string& s) { return font_measure(font, s); }, BaseDirection::Rtl));
    EXPECT_NE(drawn(wrapped).find('\n'), std::string::npos);

    // An English customer message in the Arabic interface reads left to right.
    set_display_direction(BaseDirection::Rtl);
    const std::string reply = "Yes, thanks! شكرا";
    data.configure("text", reply);
    EXPECT_EQ(drawn(data), display_text(reply, BaseDirection::Ltr));
    // Set later, the kind shows the text again.
    interface_text.configure("text", reply);
    EXPECT_EQ(drawn(interface_text), display_text(reply, BaseDirection::Rtl));
    interface_text.set_text_kind(TextKind::Data);
    EXPECT_EQ(drawn(interface_text), display_text(reply, BaseDirection::Ltr));
}

TEST_F(TextKindWidgets, TechnicalValuesReadLeftToRightInAnArabicInterfaceLabel) {
    set_display_direction(BaseDirection::Rtl);
    for (const std::string value : {"+20 100 555 7788", "104455667788_900000000001",
                                    "sara.ali@example.com", "+٢٠ ١٠٠ phone"}) {
        SCOPED_TRACE(value);
        Widget label = Widget::create(top_, "ttk::label", {{"textkind", "technical"}});
        label.configure("text", value);
        EXPECT_EQ(drawn(label), display_text(value, BaseDirection::Ltr));
        EXPECT_EQ(label.cget("text"), value);
        // Isolated in an Arabic sentence of an interface label, it keeps its order too.
        Widget sentence = Widget::create(
            top_, "label", {{"text", "هاتف المتجر: " + isolate_ltr(value) + " للتواصل"}});
        if (value.find("phone") == std::string::npos) {
            EXPECT_NE(drawn(sentence).find(value), std::string::npos) << drawn(sentence);
        }
    }
    Widget canvas = Widget::create(top_, "canvas");
    Canvas c(canvas);
    const int item =
        c.create("text", {10, 10}, {{"textkind", "technical"}, {"text", "+20 100 555 ٧٧"}});
    EXPECT_EQ(interp().call({canvas.path(), "itemcget", std::to_string(item), "-text"}),
              display_text("+20 100 555 ٧٧", BaseDirection::Ltr));
    EXPECT_THROW(Widget::create(top_, "label", {{"textkind", "poem"}}), TclError);
}

class TreeCells : public TextKindWidgets {
  protected:
    void SetUp() override {
        TextKindWidgets::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        set_display_direction(BaseDirection::Rtl);
        tree_ = Treeview(Widget::create(
            top_, "ttk::treeview",
            {{"columns", std::vector<std::string>{"name", "phone"}}, {"show", "headings"}}));
        tree_.column("name", {{"width", 90}, {"stretch", 0}});
        tree_.column("phone", {{"width", 60}, {"stretch", 0}, {"textkind", "technical"}});
        tree_.pack();
        font_ = interp().call({"ttk::style", "lookup", "Treeview", "-font"});
        if (font_.empty()) font_ = "TkDefaultFont";
    }
    std::vector<std::string> shown_cells(const std::string& iid) {
        return interp().split_list(interp().call({tree_.path(), "item", iid, "-values"}));
    }
    int width_of(const std::string& shown) { return font_measure(font_, shown); }

    Treeview tree_;
    std::string font_;
};

// Cut to its column, an Arabic name keeps its beginning and the mark stands at its left;
// the item reads back whole; a wider column shows it whole again, a narrower cuts again.
TEST_F(TreeCells, NarrowColumnsCutAtTheEndOfTheTextsOwnDirectionAndRefit) {
    const std::string name = "نورهان مصطفى عبد الرحمن";
    const std::string placeholder = "لا توجد فواتير كويلفان بعد";
    const std::string latin = "Blue Linen Shirt With A Long Name";
    const std::string phone = "+20 100 555 7788";
    const std::string a =
        tree_.insert("", "end", {{"values", std::vector<std::string>{name, phone}}});
    const std::string b =
        tree_.insert("", "end", {{"values", std::vector<std::string>{placeholder, "1"}}});
    const std::string c =
        tree_.insert("", "end", {{"values", std::vector<std::string>{latin, ""}}});
    interp().update();
    for (const auto& [iid, full] : std::vector<std::pair<std::string, std::string>>{
             {a, name}, {b, placeholder}, {c, latin}}) {
        SCOPED_TRACE(full);
        const std::string shown = shown_cells(iid)[0];
        const BaseDirection own = first_strong_direction(full, BaseDirection::Rtl);
        EXPECT_LE(width_of(shown), 90 - 8);
        const std::u32string glyphs = text::to_u32(shown);
        ASSERT_FALSE(glyphs.empty());
        EXPECT_EQ(own == BaseDirection::Rtl ? glyphs.front() : glyphs.back(), U'\u2026') << shown;
        // The first word is shown whole at the text's start side.
        const std::string first_word = full.substr(0, full.find(' '));
        EXPECT_NE(shown.find(display_text(first_word, own)), std::string::npos) << shown;
        EXPECT_EQ(tree_.values(iid)[0], full);
    }
    // The technical column: left to right, cut at its right end.
    const std::string phone_shown = shown_cells(a)[1];
    EXPECT_EQ(phone_shown.rfind("+20", 0), 0u) << phone_shown;
    EXPECT_EQ(shown_cells(b)[1], "1");

    tree_.column("name", {{"width", 400}});
    interp().update();
    EXPECT_EQ(shown_cells(a)[0], display_text(name, BaseDirection::Rtl));
    EXPECT_EQ(shown_cells(c)[0], latin);
    EXPECT_EQ(shown_cells(a)[1], phone_shown) << "a column that did not change stays";

    // The toolkit's own resize (a dragged separator) is followed as well.
    interp().call({tree_.path(), "column", "name", "-width", "70"});
    interp().call({"event", "generate", tree_.path(), "<ButtonRelease-1>", "-x", "1", "-y", "1"});
    interp().update();
    const std::string again = shown_cells(a)[0];
    EXPECT_LE(width_of(again), 70 - 8);
    EXPECT_EQ(text::to_u32(again).front(), U'\u2026');
    // A cell set later on a narrow column is fitted at once.
    tree_.item(b, {{"values", std::vector<std::string>{name, "2"}}});
    EXPECT_EQ(shown_cells(b)[0], again);
}

// An interface text reads in the interface's direction: the same cell shown again after
// the direction changed takes the new one (the fitted cells are remembered per direction).
TEST_F(TreeCells, ACellShownAgainAfterTheDirectionChangedTakesTheNewDirection) {
    const std::string mixed = "Order 12 طلب";
    ASSERT_NE(display_text(mixed, BaseDirection::Rtl), display_text(mixed, BaseDirection::Ltr));
    tree_.column("name", {{"width", 400}, {"textkind", "interface"}});
    const BaseDirection before = display_direction();
    for (const BaseDirection direction :
         {BaseDirection::Rtl, BaseDirection::Ltr, BaseDirection::Rtl}) {
        set_display_direction(direction);
        const std::string iid =
            tree_.insert("", "end", {{"values", std::vector<std::string>{mixed, "1"}}});
        EXPECT_EQ(shown_cells(iid)[0], display_text(mixed, direction));
    }
    set_display_direction(before);
}

}  // namespace
}  // namespace quilvane::ui::tk
