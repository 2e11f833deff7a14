// Texts no window can hold: what one widget shows is bounded, with a mark that the text
// goes on, while the logical text read back stays whole; and an X error never ends the
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

const std::string kMark = std::string(TEXT_GOES_ON);

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    if (!s.empty() && s.back() == '\n') out.emplace_back();
    return out;
}

std::size_t code_points(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct BoundCase {
    const char* name;
    std::string logical;
    std::string expected;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BoundDisplayText : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundDisplayText, CutsToTheBoundsWithTheMark) {
    const DisplayBounds small{.lines = 3, .line_chars = 5, .chars = 12};
    const BoundCase& c = GetParam();
    EXPECT_EQ(bound_display_text(c.logical, small), c.expected);
    EXPECT_EQ(fits_display_bounds(c.logical, small), c.expected == c.logical);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoundDisplayText,
    ::testing::Values(BoundCase{"FitsUnchanged", "ab\ncd\nef", "ab\ncd\nef"},
                      BoundCase{"ExactlyAtEveryBound", "abcde\nfghij\nkl", "abcde\nfghij\nkl"},
                      BoundCase{"TooManyLinesEndWithAMarkLine", "a\nb\nc\nd", "a\nb\n…"},
                      BoundCase{"ManyEmptyLines", std::string(2000, '\n'), "\n\n…"},
                      BoundCase{"LongLineEndsWithTheMark", "abcdefgh\nxy", "abcd…\nxy"},
                      BoundCase{"AllCharactersSpent", "abcde\nfghij\nklmnop", "abcde\nfghij\nk…"},
                      BoundCase{"CutsAtCodePoints", "عربيةجدا", "عربي…"},
                      BoundCase{"KeepsEmojiWhole", "😀😀😀😀😀😀", "😀😀😀😀…"}));

TEST(BoundShownLines, KeepsTheFirstLinesAndAMarkLine) {
    EXPECT_EQ(bound_shown_lines("a\nb\nc", 3), "a\nb\nc");
    bool cut = false;
    EXPECT_EQ(bound_shown_lines("a\nb\nc\nd", 3, &cut), "a\nb\n…");
    EXPECT_TRUE(cut);
}

TEST(BoundedDisplayText, ShortTextIsNotCutAndLongTextIsInBothDirections) {
    bool cut = true;
    EXPECT_EQ(bounded_display_text("Ahmed Ali", BaseDirection::Rtl, {}, &cut), "Ahmed Ali");
    EXPECT_FALSE(cut);
    EXPECT_EQ(bounded_display_text("مرحبا", BaseDirection::Rtl, {}, &cut),
              display_text("مرحبا", BaseDirection::Rtl));
    EXPECT_FALSE(cut);
    // The mark ends the line in the text's own direction: on the right of English, on
    // the left of Arabic once reordered.
    const std::string english =
        bounded_display_text(repeated("word ", 1000), BaseDirection::Auto, {}, &cut);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(english.ends_with(kMark));
    const std::string arabic =
        bounded_display_text(repeated("كلمة ", 1000), BaseDirection::Rtl, {}, &cut);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(arabic.starts_with(kMark));
    EXPECT_EQ(code_points(arabic), DisplayBounds{}.line_chars);
}

// Where the kinds of widget show a text: each in a canvas window, which gives it the size
// it asks for, as the app's scrolling lists do.
struct Shown {
    Widget widget;
    std::string drawn;
    std::string logical;
    bool cut = false;
    int height = 0;
    int width = 0;
};

class WidgetBounds : public quilvane::test::ToplevelTest {
  protected:
    void SetUp() override {
        ToplevelTest::SetUp();
        if (IsSkipped()) return;
        canvas_ = Canvas(Widget::create(top, "canvas", {{"width", 400}, {"height", 300}}));
        canvas_.pack();
    }
    void TearDown() override {
        set_display_direction(BaseDirection::Auto);
        ToplevelTest::TearDown();
    }
    Shown show(const std::string& kind, const std::string& text, bool wrapped) {
        Options options{{"text", text}};
        if (wrapped) options.emplace_back("wraplength", 300);
        Widget w = Widget::create(canvas_, kind, options);
        canvas_.call({"create", "window", 0, 0, "-window", w.path(), "-anchor", "nw"});
        interp().update();
        return {w,
                interp().call({w.path(), "cget", "-text"}),
                w.cget("text"),
                shows_cut_text(w),
                w.reqheight(),
                w.reqwidth()};
    }
    Shown show_item(const std::string& text, bool wrapped) {
        Options options{{"text", text}, {"anchor", "nw"}};
        if (wrapped) options.emplace_back("width", 300);
        const int id = canvas_.create("text", {4, 4}, options);
        interp().update();
        std::vector<double> box;
        for (const auto& v : interp().split_list(canvas_.call({"bbox", id}))) {
            box.push_back(std::stod(v));
        }
        return {canvas_,
                canvas_.call({"itemcget", id, "-text"}),
                canvas_.itemcget(id, "text"),
                shows_cut_text(canvas_, id),
                static_cast<int>(box.at(3) - box.at(1)),
                static_cast<int>(box.at(2) - box.at(0))};
    }
    Canvas canvas_;
};

struct Language {
    const char* name;
    BaseDirection direction;
    std::string name_text;  // a customer name
    std::string word;       // a word of a long message, with its blank
};

const std::vector<Language> kLanguages{
    {"Arabic", BaseDirection::Rtl, "أحمد علي", "رسالة "},
    {"English", BaseDirection::Auto, "Ahmed Ali", "message "},
};

// A name of 2,000 line breaks, a message of 2,000 lines and one line of 3 MB, in every
// kind of widget the pages show text in, wrapped and not: nothing ends the process, each
// shows a bounded form with the mark, no widget asks for more than X can draw, and the
// logical text read back is whole.
TEST_F(WidgetBounds, HugeTextsShowCutWithTheMarkAndReadBackWhole) {
    for (const Language& lang : kLanguages) {
        set_display_direction(lang.direction);
        std::string message_lines;
        for (int i = 0; i < 2000; ++i) message_lines += lang.word + std::to_string(i) + "\n";
        const std::vector<std::pair<const char*, std::string>> texts{
            {"name of line breaks", lang.name_text + std::string(2000, '\n') + lang.name_text},
            {"message of 2,000 lines", message_lines},
            {"one line of 3 MB", repeated(lang.word, 3'000'000 / lang.word.size())},
        };
        for (const auto& [what, text] : texts) {
            for (const bool wrapped : {false, true}) {
                std::vector<Shown> shown;
                for (const char* kind : {"label", "ttk::label", "ttk::button", "button"}) {
                    // A ttk button has no wrap length.
                    if (!wrapped || std::string(kind) != "ttk::button") {
                        shown.push_back(show(kind, text, wrapped));
                    }
                }
                shown.push_back(show_item(text, wrapped));
                for (const Shown& s : shown) {
                    const std::string where = std::string(lang.name) + ", " + what + ", " +
                                              s.widget.widget_class() +
                                              (wrapped ? ", wrapped" : "");
                    EXPECT_EQ(s.logical, text) << where;
                    EXPECT_TRUE(s.cut) << where;
                    EXPECT_NE(s.drawn.find(kMark), std::string::npos) << where;
                    EXPECT_LE(lines_of(s.drawn).size(), DisplayBounds{}.lines) << where;
                    EXPECT_LE(code_points(s.drawn), DisplayBounds{}.chars + DisplayBounds{}.lines)
                        << where;
                    EXPECT_LT(s.height, 32767) << where;
                    EXPECT_LT(s.width, 32767) << where;
                }
                for (Shown& s : shown) {
                    if (s.widget.path() != canvas_.path()) s.widget.destroy();
                }
                canvas_.call({"delete", "all"});
            }
        }
    }
    EXPECT_TRUE(interp().call({"winfo", "exists", top.path()}) == "1");
}

// The mark ends a cut line where the text's own direction ends it.
TEST_F(WidgetBounds, TheMarkEndsTheLineInTheTextsOwnDirection) {
    for (const Language& lang : kLanguages) {
        set_display_direction(lang.direction);
        Shown s = show("ttk::label", repeated(lang.word, 2000), false);
        ASSERT_EQ(lines_of(s.drawn).size(), 1u) << lang.name;
        if (lang.direction == BaseDirection::Rtl) {
            EXPECT_TRUE(s.drawn.starts_with(kMark)) << lang.name;  // the left end
        } else {
            EXPECT_TRUE(s.drawn.ends_with(kMark)) << lang.name;
        }
        s.widget.destroy();
    }
}

TEST_F(WidgetBounds, OrdinaryTextIsNotTouched) {
    for (const Language& lang : kLanguages) {
        set_display_direction(lang.direction);
        std::string paragraph;
        for (int i = 0; i < 30; ++i) paragraph += repeated(lang.word, 12) + "\n";
        for (const std::string& text : {lang.name_text, paragraph}) {
            Shown s = show("ttk::label", text, true);
            EXPECT_FALSE(s.cut) << lang.name;
            EXPECT_EQ(s.drawn.find(kMark), std::string::npos) << lang.name;
            EXPECT_EQ(s.logical, text) << lang.name;
            s.widget.destroy();
        }
    }
}

// A cut text offers the whole one: a double click shows it in a message box (which
// scrolls and copies); a text that becomes short again takes the offer back.
TEST_F(WidgetBounds, DoubleClickOnACutTextShowsItWhole) {
    auto boxes = std::make_shared<quilvane::testing::RecordedBoxes>();
    const auto previous = set_message_boxes(boxes);
    for (const Language& lang : kLanguages) {
        set_display_direction(lang.direction);
        boxes->shown.clear();
        const std::string text = lang.name_text + std::string(2000, '\n') + lang.name_text;
        Shown s = show("ttk::label", text, false);
        ASSERT_TRUE(s.cut);
        for (int click = 0; click < 2; ++click) {
            interp().call(
                {"event", "generate", s.widget.path(), "<ButtonPress-1>", "-x", 3, "-y", 3});
            interp().call(
                {"event", "generate", s.widget.path(), "<ButtonRelease-1>", "-x", 3, "-y", 3});
        }
        interp().update();
        ASSERT_EQ(boxes->shown.size(), 1u) << lang.name;
        EXPECT_EQ(boxes->shown[0].message, text) << lang.name;

        const int id = canvas_.create("text", {4, 4}, {{"text", text}});
        EXPECT_TRUE(shows_cut_text(canvas_, id));
        show_whole_text(canvas_, id);
        ASSERT_EQ(boxes->shown.size(), 2u) << lang.name;
        EXPECT_EQ(boxes->shown[1].message, text) << lang.name;

        s.widget.configure("text", lang.name_text);
        EXPECT_FALSE(shows_cut_text(s.widget));
        show_whole_text(s.widget);
        EXPECT_EQ(boxes->shown.size(), 2u);
        s.widget.destroy();
        canvas_.call({"delete", "all"});
    }
    set_message_boxes(previous);
}

// A request the server answers: errors of the requests before it have arrived then.
void round_trip() { interp().call({"winfo", "pointerxy", "."}); }

// Tk asks for a pixmap as tall as a photo image: one of 40,000 px is refused by the
// server. The error is reported once per kind and the process goes on.
TEST_F(WidgetBounds, RefusedPixmapIsReportedOnceAndTheProcessGoesOn) {
    const unsigned long long before = x_errors_seen();
    ::testing::internal::CaptureStderr();
    for (const char* name : {"quilvane_tall_photo_a", "quilvane_tall_photo_b"}) {
        interp().call({"image", "create", "photo", name, "-width", 1, "-height", 40000});
        Widget label = Widget::create(canvas_, "label", {{"image", name}});
        canvas_.call({"create", "window", 0, 0, "-window", label.path(), "-anchor", "nw"});
        interp().update();
        round_trip();
        interp().update();
        label.destroy();
        interp().call({"image", "delete", name});
    }
    round_trip();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(x_errors_seen(), before);
    std::vector<std::string> reports;
    for (const std::string& line : lines_of(err)) {
        if (line.find("X server refused") != std::string::npos) reports.push_back(line);
    }
    EXPECT_FALSE(reports.empty()) << err;
    // The second image brings the same errors again: none is reported twice.
    EXPECT_EQ(std::set<std::string>(reports.begin(), reports.end()).size(), reports.size()) << err;
    EXPECT_LT(reports.size(), x_errors_seen() - before);
    // The toolkit still answers.
    EXPECT_EQ(interp().call({"winfo", "exists", top.path()}), "1");
}

}  // namespace
}  // namespace quilvane::ui::tk
