// The editor's pure half: graphemes, undo steps, bidi placement, caret movement and
// wrapping against a fixed-width measure (10 px a grapheme, marks free).
#include "app/ui/components/text_layout.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ui/tk/display_text.hpp"

namespace quilvane::ui::components {
namespace {

int fixed_width(const std::string& shown) {
    int w = 0;
    for (char32_t c : to_code_points(shown)) {
        if (c < 0x064B || c > 0x0652) w += 10;
    }
    return w;
}

TextLayout lay(const std::string& text, bool rtl, std::string justify = "left", int box = 200,
               bool wrap = false) {
    LayoutOptions o;
    o.rtl = rtl;
    o.justify = std::move(justify);
    o.box_width = box;
    o.wrap = wrap;
    return TextLayout(to_code_points(text), o, fixed_width);
}

const std::string kMeem = "\u0645", kHah = "\u062D", kDal = "\u062F", kBehFatha = "\u0628\u064E";

TEST(TextBufferEdits, BackspaceTakesALetterWithItsHarakat) {
    TextBuffer b;
    b.set_text(to_code_points("\u0643\u062A" + kBehFatha));  // كتبَ
    EXPECT_TRUE(b.erase_backward());
    EXPECT_EQ(b.utf8(), "\u0643\u062A");
    b.set_caret(0);
    b.set_text(to_code_points(kBehFatha + "x"));
    b.set_caret(0);
    EXPECT_TRUE(b.erase_forward());
    EXPECT_EQ(b.utf8(), "x");
    EXPECT_TRUE(b.erase_forward());
    EXPECT_FALSE(b.erase_forward());
}

TEST(TextBufferEdits, TypingMergesIntoOneStepPerWord) {
    TextBuffer b;
    for (char32_t c : std::u32string(U"hello world")) {
        b.replace_selection(std::u32string(1, c), TextBuffer::Edit::typing);
    }
    b.undo();
    EXPECT_EQ(b.utf8(), "hello ");
    b.undo();
    EXPECT_EQ(b.utf8(), "");
    EXPECT_FALSE(b.can_undo());
    b.redo();
    b.redo();
    EXPECT_EQ(b.utf8(), "hello world");
    EXPECT_EQ(b.caret(), 11u);
    // A caret move closes the step: typing after it is a step of its own.
    b.set_caret(5);
    b.replace_selection(U"!", TextBuffer::Edit::typing);
    b.undo();
    EXPECT_EQ(b.utf8(), "hello world");
    EXPECT_EQ(b.caret(), 5u);
}

TEST(TextBufferEdits, HistoryKeepsTheLastHundredSteps) {
    TextBuffer b;
    for (int i = 0; i < 150; ++i) b.replace_selection(U"x");
    int undone = 0;
    while (b.can_undo()) {
        b.undo();
        ++undone;
    }
    EXPECT_EQ(undone, 100);
    EXPECT_EQ(b.text().size(), 50u);
    b.replace_selection(U"y");
    EXPECT_FALSE(b.can_redo());
}

TEST(TextBufferEdits, SetTextForgetsHistoryAndPutsTheCaretAtTheEnd) {
    TextBuffer b;
    b.replace_selection(U"abc");
    b.set_text(U"xyz");
    EXPECT_FALSE(b.can_undo());
    EXPECT_EQ(b.caret(), 3u);
    EXPECT_FALSE(b.has_selection());
}

TEST(Graphemes, WordAtStopsAtBlanksAndKeepsMarks) {
    const auto t = to_code_points("ab " + kBehFatha + kDal + " !");
    EXPECT_EQ(word_at(t, 1), (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ(word_at(t, 4), (std::pair<std::size_t, std::size_t>{3, 6}));
    EXPECT_EQ(word_at(t, 7), (std::pair<std::size_t, std::size_t>{7, 8}));
}

// Visual placement: "ab جد" in both paragraph directions. In a left-to-right paragraph the
// Arabic run stands at the right, reversed; in a right-to-left one "ab" comes first, at
// the right.
TEST(BidiLayout, MixedTextIsPlacedInVisualOrder) {
    const std::string text = "ab " + std::string("\u062C") + kDal;
    const auto ltr = lay(text, false);
    ASSERT_EQ(ltr.lines().size(), 1u);
    const auto l = ltr.detail(0);
    std::vector<std::size_t> order;
    for (int v : l.visual) order.push_back(l.clusters[static_cast<std::size_t>(v)].start);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 4, 3}));
    ASSERT_EQ(l.runs.size(), 2u);
    EXPECT_EQ(l.runs[0].shown, "ab ");
    // Shaped: dal final form, then jeem initial form, left to right.
    EXPECT_EQ(l.runs[1].shown, "\uFEAA\uFE9F");

    const auto rtl = lay(text, true, "right", 100);
    const auto r = rtl.detail(0);
    order.clear();
    for (int v : r.visual) order.push_back(r.clusters[static_cast<std::size_t>(v)].start);
    EXPECT_EQ(order, (std::vector<std::size_t>{4, 3, 2, 0, 1}));
    EXPECT_EQ(r.clusters[0].x, 80);  // right-aligned in 100 px: "ab" reads first, at the right
}

TEST(BidiLayout, HarakatAreDrawnBeforeTheirLetterInARightToLeftRun) {
    // The font hangs a mark over the glyph drawn after it; base-first would put the
    // fatha over the previous letter.
    const auto t = lay(kBehFatha + kDal, true);
    EXPECT_EQ(t.detail(0).clusters[0].shown, "\u064E\uFE91");
    EXPECT_EQ(t.detail(0).clusters[0].width, 10);
}

TEST(BidiLayout, ALamAlefAtTheEndOfTheTextKeepsEveryLetterInItsPlace) {
    // Each text shows as it does with a word after it, where nothing moves.
    const std::string lam_alef = "\u0644\u0627", mathalan = "\u0645\u062B\u0644\u0627";
    const std::vector<std::string> texts{lam_alef,
                                         mathalan,
                                         mathalan + " ",
                                         mathalan + "  ",
                                         kMeem + " " + lam_alef + " " + lam_alef,
                                         "\u0644\u064E\u0627",
                                         "abc " + mathalan,
                                         kMeem + kHah + "\n" + mathalan};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto alone = lay(text, true, "right");
        const auto followed = lay(text + " x", true, "right");
        std::vector<std::string> shown, expected;
        for (std::size_t li = 0; li < alone.lines().size(); ++li)
            for (const Cluster& c : alone.detail(static_cast<int>(li)).clusters)
                shown.push_back(c.shown);
        for (std::size_t li = 0; li < followed.lines().size(); ++li)
            for (const Cluster& c : followed.detail(static_cast<int>(li)).clusters)
                if (c.start < to_code_points(text).size()) expected.push_back(c.shown);
        EXPECT_EQ(shown, expected);
    }
    // مثلا: meem initial, theh medial, the lam-alef ligature in its final form, the alef
    // shown by the ligature.
    const auto t = lay(mathalan, true, "right");
    std::vector<std::string> shown;
    for (const Cluster& c : t.detail(0).clusters) shown.push_back(c.shown);
    EXPECT_EQ(shown, (std::vector<std::string>{"\uFEE3", "\uFE9C", "\uFEFC", ""}));
}

// The editor draws Arabic as every label shows it (whose forms the display tests fix):
// each letter with presentation forms joined by its joining type, marks skipped, the
// lam-alef ligatures kept, invisible marks not drawn.
TEST(BidiLayout, ArabicIsJoinedAsTheDisplayShowsIt) {
    const auto drawn = [](const std::string& text) {
        const auto t = lay(text, true, "right", 400);
        std::string out;
        for (std::size_t i = 0; i < t.lines().size(); ++i)
            for (const auto& r : t.detail(i).runs) out += r.shown;
        return out;
    };
    // ڤيديو: veh initial, yeh medial, dal final, yeh initial, waw final.
    EXPECT_EQ(drawn("ڤيديو"), "\uFEEE\uFEF3\uFEAA\uFEF4\uFB6C");
    const std::vector<std::string> words{
        "ڤ بڤ ڤڤڤ",       "بٱب",      "ب\u067Fب",     "ب\u0680ب", "ب\u0683ب",
        "ب\u0684ب",       "ب\u0687ب", "ب\u06A6ب",     "ب\u06ADب", "ـڤـ",
        "لأ لإ بلآ مثلا", "لٱ",       "\u061Cطلب 12", "ب\u066Eب",
    };
    for (const std::string& word : words) {
        EXPECT_EQ(drawn(word), tk::display_text(word, tk::BaseDirection::Rtl)) << word;
    }
}

TEST(BidiLayout, CaretAndHitsLandWhereAReaderExpects) {
    // RTL paragraph "محمد abc": Arabic from the right edge, then "abc" at the left.
    const std::string text = kMeem + kHah + kMeem + kDal + " abc";
    const auto t = lay(text, true, "right", 80);
    struct Case {
        std::size_t offset;
        int x;
    };
    // Clusters are 10 px wide; the line is exactly 80 px: abc at 0..30, blank 30..40,
    // dal 40..50, meem 50..60, hah 60..70, meem 70..80.
    for (const Case& c : std::vector<Case>{{0, 80}, {1, 70}, {4, 40}, {5, 30}, {6, 10}, {8, 30}}) {
        EXPECT_EQ(t.caret_x(c.offset), c.x) << "offset " << c.offset;
    }
    struct Hit {
        int x;
        std::size_t offset;
    };
    for (const Hit& h :
         std::vector<Hit>{{78, 0}, {72, 1}, {2, 5}, {8, 6}, {28, 8}, {-5, 5}, {200, 0}}) {
        EXPECT_EQ(t.hit(0, h.x), h.offset) << "x " << h.x;
    }
}

TEST(BidiLayout, ArrowsWalkEveryPlaceOnScreenOnce) {
    // LTR "ab جد": Right visits x 0,10,20,30,40,50 even where the Arabic run starts, and
    // Left comes back the same way.
    const std::string text = "ab \u062C" + kDal;
    const auto t = lay(text, false);
    std::size_t o = 0;
    int x = t.caret_x(0);
    std::vector<int> xs{x};
    for (int i = 0; i < 6; ++i) {
        const CaretMove m = t.move_visual(o, x, true);
        if (m.offset == o && m.x == x) break;
        o = m.offset;
        x = m.x;
        xs.push_back(x);
    }
    EXPECT_EQ(xs, (std::vector<int>{0, 10, 20, 30, 40, 50}));
    std::vector<int> back{x};
    for (int i = 0; i < 6; ++i) {
        const CaretMove m = t.move_visual(o, x, false);
        if (m.offset == o && m.x == x) break;
        o = m.offset;
        x = m.x;
        back.push_back(x);
    }
    EXPECT_EQ(back, (std::vector<int>{50, 40, 30, 20, 10, 0}));
    EXPECT_EQ(o, 0u);
}

TEST(BidiLayout, RightArrowInArabicGoesBackInTheText) {
    const std::string text = kMeem + kHah + kMeem + kDal;
    const auto t = lay(text, true, "right", 40);
    const CaretMove m = t.move_visual(4, t.caret_x(4), true);
    EXPECT_EQ(m.offset, 3u);
    EXPECT_EQ(m.x, 10);
}

TEST(Wrapping, BreaksBetweenWordsAndCutsOverlongOnes) {
    // 60 px lines: "aaa bbb ccc" -> "aaa ", "bbb ", "ccc"; a 9-letter word is cut at 60 px.
    const auto t = lay("aaa bbb ccc\nxxxxxxxxx", false, "left", 60, true);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& l : t.lines()) ranges.emplace_back(l.start, l.end);
    EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{
                          {0, 4}, {4, 8}, {8, 11}, {12, 18}, {18, 21}}));
    EXPECT_EQ(t.line_of(4), 1);    // a wrap point shows on the next line
    EXPECT_EQ(t.line_of(11), 2);   // the end of a paragraph stays on its line
    EXPECT_EQ(t.line_end(1), 3u);  // End stops before the blank that wraps
    EXPECT_EQ(t.move_line(1, 10, 1), 5u);
    EXPECT_EQ(t.move_line(1, 10, -1), 1u);
    // Arabic words wrap on the logical text, each line reordered on its own.
    const std::string word = kMeem + kHah + kMeem + kDal;
    const auto a = lay(word + " " + word, true, "right", 50, true);
    ASSERT_EQ(a.lines().size(), 2u);
    EXPECT_EQ(a.lines()[1].start, 5u);
}

TEST(Selection, MixedRangeBecomesOneRectanglePerVisualStretch) {
    // Selecting "b ج" in "ab جد" (LTR): "b " at 10..30 and ج at 40..50.
    const auto t = lay("ab \u062C" + kDal, false);
    const auto rects = t.selection_rects(1, 4);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].x, 10);
    EXPECT_EQ(rects[0].width, 20);
    EXPECT_EQ(rects[1].x, 40);
    EXPECT_EQ(rects[1].width, 10);
}

TEST(Masking, APasswordShowsOnlyTheMask) {
    LayoutOptions o;
    o.mask = "*x";
    o.box_width = 100;
    const TextLayout t(to_code_points("s3cr" + kBehFatha), o, fixed_width);
    std::string drawn;
    for (const auto& r : t.detail(0).runs) drawn += r.shown;
    EXPECT_EQ(drawn, "*****");
}

// ---- a layout that follows edits ----

void expect_same_layout(const TextLayout& followed, const TextLayout& fresh,
                        const std::string& step) {
    const auto& a = followed.lines();
    const auto& b = fresh.lines();
    ASSERT_EQ(a.size(), b.size()) << step;
    for (std::size_t li = 0; li < a.size(); ++li) {
        SCOPED_TRACE(step + ", line " + std::to_string(li));
        EXPECT_EQ(a[li].start, b[li].start);
        EXPECT_EQ(a[li].end, b[li].end);
        EXPECT_EQ(a[li].paragraph_end, b[li].paragraph_end);
        EXPECT_EQ(a[li].width, b[li].width);
        const LineDetail da = followed.detail(static_cast<int>(li)),
                         db = fresh.detail(static_cast<int>(li));
        EXPECT_EQ(da.visual, db.visual);
        ASSERT_EQ(da.clusters.size(), db.clusters.size());
        for (std::size_t i = 0; i < da.clusters.size(); ++i) {
            const Cluster &x = da.clusters[i], &y = db.clusters[i];
            EXPECT_EQ(x.start, y.start);
            EXPECT_EQ(x.end, y.end);
            EXPECT_EQ(x.level, y.level);
            EXPECT_EQ(x.x, y.x);
            EXPECT_EQ(x.width, y.width);
            EXPECT_EQ(x.shown, y.shown);
        }
        ASSERT_EQ(da.runs.size(), db.runs.size());
        for (std::size_t r = 0; r < da.runs.size(); ++r) {
            EXPECT_EQ(da.runs[r].x, db.runs[r].x);
            EXPECT_EQ(da.runs[r].width, db.runs[r].width);
            EXPECT_EQ(da.runs[r].shown, db.runs[r].shown);
        }
    }
}

// After every edit of a table (inside a paragraph, across paragraph breaks, line breaks
// made and taken away, multi-line pastes, undo and redo, Arabic beside Latin), the layout
// that laid out again only what the edit touched equals one made afresh from the text.
TEST(TextLayoutEdits, FollowingEachEditEqualsALayoutMadeAfresh) {
    const std::string salam = "\u0627\u0644\u0633\u0644\u0627\u0645";  // السلام
    const std::string start = kMeem + kHah + kMeem + kDal + " order 1250 " + salam + " Cairo\n" +
                              "second " + kBehFatha + " line of text here\n\n" + salam + " " +
                              salam + " (12) " + kMeem + kHah + "\nlast";
    struct Edit {
        const char* name;
        std::function<void(TextBuffer&)> apply;
    };
    auto at = [](std::size_t o) { return [o](TextBuffer& b) { b.set_caret(o); }; };
    auto type = [](std::string s) {
        return [s](TextBuffer& b) {
            b.replace_selection(to_code_points(s), TextBuffer::Edit::typing);
        };
    };
    auto then = [](auto f, auto g) {
        return [f, g](TextBuffer& b) {
            f(b);
            g(b);
        };
    };
    const std::vector<Edit> edits{
        {"type inside the first paragraph", then(at(2), type("x"))},
        {"type Arabic inside the second", then(at(30), type(kHah + kDal))},
        {"type at the very start", then(at(0), type("A"))},
        {"erase a letter with its harakat",
         [&](TextBuffer& b) {
             const auto i = b.text().find(U'\u064E');
             b.set_caret(i + 1);
             b.erase_backward();
         }},
        {"remove a range inside a paragraph",
         [](TextBuffer& b) {
             b.select(3, 9);
             b.replace_selection(U"");
         }},
        {"remove a range across a line break",
         [](TextBuffer& b) {
             const auto nl = b.text().find(U'\n');
             b.select(nl - 3, nl + 4);
             b.replace_selection(U"");
         }},
        {"make a line break", then(at(5), type("\n"))},
        {"take a line break away from after it",
         [](TextBuffer& b) {
             b.set_caret(6);
             b.erase_backward();
         }},
        {"take a line break away from before it",
         [](TextBuffer& b) {
             b.set_caret(b.text().find(U'\n'));
             b.erase_forward();
         }},
        {"fill the empty paragraph",
         [](TextBuffer& b) {
             b.set_caret(b.text().find(U"\n\n") + 1);
             b.replace_selection(U"z");
         }},
        {"paste lines over a selection spanning paragraphs",
         [&](TextBuffer& b) {
             b.select(4, b.text().size() - 3);
             b.replace_selection(to_code_points("one\n" + salam + " two\n\nthree " + kMeem));
         }},
        {"undo the paste", [](TextBuffer& b) { b.undo(); }},
        {"undo the line break taken away", [](TextBuffer& b) { b.undo(); }},
        {"redo it", [](TextBuffer& b) { b.redo(); }},
        {"type at the end", then(at(100000), type(" end"))},
        {"a line break at the end", then(at(100000), type("\n"))},
        {"type after it", type(kMeem)},
        {"clear everything",
         [](TextBuffer& b) {
             b.select_all();
             b.replace_selection(U"");
         }},
        {"type into nothing", type("q")},
        {"paste into it", [](TextBuffer& b) { b.replace_selection(U"\n\nx\n"); }},
    };
    for (bool rtl : {false, true}) {
        for (bool wrap : {true, false}) {
            LayoutOptions o;
            o.rtl = rtl;
            o.justify = rtl ? "right" : "left";
            o.box_width = 90;
            o.wrap = wrap;
            TextBuffer buffer;
            buffer.set_text(to_code_points(start));
            TextLayout followed(buffer.text(), o, fixed_width);
            for (const Edit& e : edits) {
                const std::string step =
                    std::string(e.name) + (rtl ? " (rtl" : " (ltr") + (wrap ? ", wrapped)" : ")");
                const std::size_t before = buffer.revision();
                e.apply(buffer);
                ASSERT_EQ(buffer.revision(), before + 1) << step;
                const auto& c = buffer.last_change();
                followed.edit(buffer.text(), c.at, c.removed, c.inserted, fixed_width);
                expect_same_layout(followed, TextLayout(buffer.text(), o, fixed_width), step);
            }
        }
    }
}

// Widths that tell the shaped forms of a letter apart, as a real font's do.
int form_width(const std::string& shown) {
    int w = 0;
    for (char32_t c : to_code_points(shown)) {
        if (c >= 0xFE70 && c <= 0xFEFF) {
            w += 6 + static_cast<int>(c % 5);
        } else if (c < 0x064B || c > 0x0652) {
            w += 10;
        }
    }
    return w;
}

// A line too long to lay out whole shows exactly what one laid out whole shows (a line
// that wraps in a box it fits in), in both directions, with English, Arabic and mixed
// text, a bracket among it, long words without blanks and long runs of the other
// direction; it is kept in pieces of bounded length whatever it holds; and it follows
// edits in its middle and at its end, Arabic typed into English among them, as a layout
// made afresh.
TEST(LongLines, ALineKeptInPiecesShowsAndFollowsEditsAsOneLaidOutWhole) {
    const std::string mixed =
        "order 1250 " + kMeem + kHah + kMeem + kDal + " Cairo " + kBehFatha + kDal + " ";
    const std::string word = kMeem + kHah + kMeem + kDal + "order" + kBehFatha + kDal + "1250";
    const std::vector<std::string> units{mixed,
                                         "plain english words ",
                                         kMeem + kHah + " " + kDal + kMeem + " ",
                                         "(a " + mixed,
                                         word,
                                         kMeem + kHah + kBehFatha + kDal,
                                         "order1250Cairo",
                                         kMeem + kHah + ", order, " + kDal + kMeem + ", ",
                                         kMeem + kHah + " " + std::string(5000, 'a') + " ",
                                         kMeem + kHah + std::string(5000, '7') + kDal + " x "};
    for (const std::string& unit : units) {
        std::string text;
        while (text.size() < 14000) text += unit;
        for (bool rtl : {false, true}) {
            SCOPED_TRACE(unit + (rtl ? " rtl" : " ltr"));
            LayoutOptions o;
            o.rtl = rtl;
            o.justify = rtl ? "right" : "left";
            o.box_width = 1'000'000;
            LayoutOptions whole = o;
            whole.wrap = true;
            TextBuffer buffer;
            buffer.set_text(to_code_points(text));
            TextLayout followed(buffer.text(), o, form_width);
            const auto expect_whole = [&](const std::string& step) {
                const TextLayout one(buffer.text(), whole, form_width);
                ASSERT_EQ(followed.lines().size(), 1u) << step;
                ASSERT_EQ(one.lines().size(), 1u) << step;
                const LayoutLine& kept = followed.lines()[0];
                ASSERT_FALSE(kept.pieces.empty()) << step;
                for (std::size_t k = 0; k < kept.pieces.size(); ++k) {
                    const std::size_t end =
                        k + 1 < kept.pieces.size() ? kept.pieces[k + 1].start : kept.end;
                    EXPECT_LT(end - kept.pieces[k].start, 4096u) << step << " piece " << k;
                }
                EXPECT_EQ(followed.lines()[0].width, one.lines()[0].width) << step;
                const LineDetail a = followed.detail(0), b = one.detail(0);
                EXPECT_EQ(a.visual, b.visual) << step;
                ASSERT_EQ(a.clusters.size(), b.clusters.size()) << step;
                for (std::size_t i = 0; i < a.clusters.size(); ++i) {
                    EXPECT_EQ(a.clusters[i].x, b.clusters[i].x) << step << " " << i;
                    EXPECT_EQ(a.clusters[i].level, b.clusters[i].level) << step << " " << i;
                    EXPECT_EQ(a.clusters[i].shown, b.clusters[i].shown) << step << " " << i;
                }
                ASSERT_EQ(a.runs.size(), b.runs.size()) << step;
                for (std::size_t r = 0; r < a.runs.size(); ++r) {
                    EXPECT_EQ(a.runs[r].shown, b.runs[r].shown) << step;
                }
                // Carets and hits agree along the line.
                for (std::size_t at = 0; at <= buffer.text().size(); at += 997) {
                    EXPECT_EQ(followed.caret_x(at), one.caret_x(at)) << step << " " << at;
                    const int x = one.caret_x(at);
                    EXPECT_EQ(followed.hit(0, x), one.hit(0, x)) << step << " " << at;
                }
            };
            expect_whole("laid out");
            const std::vector<std::pair<std::size_t, std::string>> edits{
                {5000, "x"}, {5001, kMeem}, {buffer.text().size(), " end"}, {3000, " (b) "}};
            for (const auto& [at, typed] : edits) {
                buffer.set_caret(std::min(at, buffer.text().size()));
                buffer.replace_selection(to_code_points(typed), TextBuffer::Edit::typing);
                const auto& c = buffer.last_change();
                followed.edit(buffer.text(), c.at, c.removed, c.inserted, form_width);
                expect_whole("typed " + typed);
            }
            buffer.select(6000, 6003);
            buffer.replace_selection(U"");
            const auto& c = buffer.last_change();
            followed.edit(buffer.text(), c.at, c.removed, c.inserted, form_width);
            expect_whole("erased");
        }
    }
}

// A masked one-line input follows its edits as well.
TEST(TextLayoutEdits, MaskedTextFollowsItsEdits) {
    LayoutOptions o;
    o.box_width = 200;
    o.mask = "\u2022";
    TextBuffer buffer;
    buffer.set_text(U"secret");
    TextLayout followed(buffer.text(), o, fixed_width);
    buffer.set_caret(3);
    buffer.replace_selection(U"\u0645x", TextBuffer::Edit::typing);
    auto c = buffer.last_change();
    followed.edit(buffer.text(), c.at, c.removed, c.inserted, fixed_width);
    expect_same_layout(followed, TextLayout(buffer.text(), o, fixed_width), "typed");
    buffer.select(1, 5);
    buffer.replace_selection(U"");
    c = buffer.last_change();
    followed.edit(buffer.text(), c.at, c.removed, c.inserted, fixed_width);
    expect_same_layout(followed, TextLayout(buffer.text(), o, fixed_width), "removed");
}

// ---- edits inside one long paragraph ----

// Inside a long wrapped paragraph an edit lays out again only a window of lines around it,
// from and to quiet edges (a blank between two letters), and takes bidi levels from the
// strong letters around it. After each edit of a table the result equals a layout made
// afresh, at the window's edges and everywhere else; a counting measure shows that the
// edits meant to stay local measured only a few graphemes.
TEST(TextLayoutEdits, EditsInsideALongParagraphEqualALayoutMadeAfresh) {
    const std::string salam = "\u0627\u0644\u0633\u0644\u0627\u0645";           // السلام
    const std::string abdullah = "\u0639\u0628\u062F\u0627\u0644\u0644\u0647";  // عبدالله
    const std::string kataba = "\u0643\u062A" + kBehFatha;                      // كتبَ
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string flag = "\U0001F1EA\U0001F1EC";
    std::string digits;
    for (int i = 1; i <= 30; ++i) digits += std::to_string(i) + " ";
    std::string words;
    for (int i = 0; i < 6; ++i) {
        words += kMeem + kHah + kMeem + kDal + " order " + abdullah + " 1250 " + salam + " Cairo " +
                 kataba + " " + family + " " + flag + " shop ";
    }
    // Two texts: without brackets the levels come from the strong letters around the edit;
    // with a bracket pair far apart they come from the whole paragraph.
    const std::string plain_text = "first\n" + words + "tail " + digits + "end " + words + "\nlast";
    const std::string bracket_text =
        "first\ntail (" + kMeem + kHah + " " + digits + ") " + words + words + "\nlast";

    struct Edit {
        const char* name;
        std::function<void(TextBuffer&)> apply;
        bool local;  // expected to lay out only a few lines
    };
    auto find = [](const TextBuffer& b, const std::string& s, std::size_t from = 0) {
        const auto i = b.text().find(to_code_points(s), from);
        EXPECT_NE(i, std::u32string::npos) << s;
        return i;
    };
    auto put = [](std::size_t at, std::string s) {
        return [at, s](TextBuffer& b) {
            b.set_caret(at);
            b.replace_selection(to_code_points(s), TextBuffer::Edit::typing);
        };
    };
    auto paragraph_start = [](const TextBuffer& b) { return b.text().find(U'\n') + 1; };
    auto paragraph_end = [](const TextBuffer& b) {
        return b.text().find(U'\n', b.text().find(U'\n') + 1);
    };
    const TextLayout* current = nullptr;
    const std::vector<Edit> edits{
        {"type at the paragraph's start", [&](TextBuffer& b) { put(paragraph_start(b), "x")(b); },
         true},
        {"erase at the paragraph's start",
         [&](TextBuffer& b) {
             b.set_caret(paragraph_start(b));
             b.erase_forward();
         },
         true},
        {"type in the middle of a Latin word",
         [&](TextBuffer& b) { put(find(b, "Cairo", 300) + 2, "zz")(b); }, true},
        {"erase a range in the middle",
         [&](TextBuffer& b) {
             const auto i = find(b, "order", 250);
             b.select(i + 1, i + 4);
             b.replace_selection(U"");
         },
         true},
        {"type at the paragraph's end", [&](TextBuffer& b) { put(paragraph_end(b), " end")(b); },
         true},
        {"erase at the paragraph's end",
         [&](TextBuffer& b) {
             b.set_caret(paragraph_end(b));
             b.erase_backward();
         },
         true},
        {"a blank that makes a new break point",
         [&](TextBuffer& b) { put(find(b, "shop", 200) + 2, " ")(b); }, true},
        {"take away the blank a line wraps at",
         [&](TextBuffer& b) {
             b.set_caret(current->lines()[static_cast<std::size_t>(current->line_of(500))].start);
             b.erase_backward();
         },
         true},
        {"replace a range across a wrap",
         [&](TextBuffer& b) {
             const auto s = current->lines()[static_cast<std::size_t>(current->line_of(420))].start;
             b.select(s - 3, s + 3);
             b.replace_selection(U"q");
         },
         true},
        {"join two Arabic words: the letters change form across the edge",
         [&](TextBuffer& b) {
             const auto i = find(b, abdullah + " 1250 " + salam, 150);
             b.select(i + 7, i + 13);
             b.replace_selection(U"");
         },
         true},
        {"a letter before an Arabic word changes its first letter's form",
         [&](TextBuffer& b) { put(find(b, abdullah, 400), kHah)(b); }, true},
        {"Arabic typed into a Latin word",
         [&](TextBuffer& b) { put(find(b, "order", 500) + 2, kMeem + kDal)(b); }, true},
        {"Latin typed into an Arabic word",
         [&](TextBuffer& b) { put(find(b, salam, 500) + 3, "ab")(b); }, true},
        {"an Arabic letter before thirty numbers turns them Arabic",
         [&](TextBuffer& b) { put(find(b, "tail ") + 5, kMeem + " ")(b); }, false},
        {"and taken away again",
         [&](TextBuffer& b) {
             const auto i = find(b, "tail ") + 5;
             b.select(i, i + 2);
             b.replace_selection(U"");
         },
         false},
        {"a mark on a letter", [&](TextBuffer& b) { put(find(b, abdullah, 600) + 1, "\u064E")(b); },
         true},
        {"backspace takes a letter with its mark",
         [&](TextBuffer& b) {
             b.set_caret(find(b, kataba, 600) + 4);
             b.erase_backward();
         },
         true},
        {"a joiner and an emoji grow a cluster",
         [&](TextBuffer& b) { put(find(b, family, 700) + 5, "\u200D\U0001F466")(b); }, true},
        {"backspace takes a whole flag",
         [&](TextBuffer& b) {
             b.set_caret(find(b, flag, 700) + 2);
             b.erase_backward();
         },
         true},
        {"paste many words in the middle",
         [&](TextBuffer& b) { put(find(b, "1250", 300), words.substr(0, 120) + " ")(b); }, false},
        {"take away several lines",
         [&](TextBuffer& b) {
             const auto i = find(b, "Cairo", 200);
             b.select(i, i + 150);
             b.replace_selection(U"");
         },
         false},
        {"undo it", [](TextBuffer& b) { b.undo(); }, false},
        {"redo it", [](TextBuffer& b) { b.redo(); }, false},
    };
    std::size_t measured = 0;
    const MeasureFunction counting = [&](const std::string& s) {
        ++measured;
        return fixed_width(s);
    };
    for (const std::string* start : {&plain_text, &bracket_text}) {
        for (bool rtl : {false, true}) {
            LayoutOptions o;
            o.rtl = rtl;
            o.justify = rtl ? "right" : "left";
            o.box_width = 90;
            o.wrap = true;
            TextBuffer buffer;
            buffer.set_text(to_code_points(*start));
            TextLayout followed(buffer.text(), o, counting);
            for (const Edit& e : edits) {
                const std::string step = std::string(e.name) + (rtl ? " (rtl" : " (ltr") +
                                         (start == &plain_text ? ")" : ", brackets)");
                const std::size_t before = buffer.revision();
                current = &followed;
                e.apply(buffer);
                ASSERT_EQ(buffer.revision(), before + 1) << step;
                const auto& c = buffer.last_change();
                measured = 0;
                followed.edit(buffer.text(), c.at, c.removed, c.inserted, counting);
                if (e.local) {
                    EXPECT_LT(measured, 200u) << step;
                }
                expect_same_layout(followed, TextLayout(buffer.text(), o, fixed_width), step);
            }
        }
    }
}

}  // namespace
}  // namespace quilvane::ui::components
