#include "app/ui/tk/display_text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "app/common/text.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

struct Case {
    const char* name;
    std::string logical;
    BaseDirection base;
    std::string visual;
};

// Printed by name so test listings stay readable.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DisplayTextCases : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayTextCases, GivesVisualForm) {
    const Case& c = GetParam();
    EXPECT_EQ(display_text(c.logical, c.base), c.visual);
}

// Presentation forms, e.g. kaf FEDB (initial), teh FE98 (medial), alef FE8E (final),
// beh FE8F (isolated); lam-alef after a joining letter is the final ligature FEFC.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayTextCases,
    ::testing::Values(Case{"ArabicWordShapedAndReversed", "كتاب", BaseDirection::Auto,
                           "\uFE8F\uFE8E\uFE98\uFEDB"},
                      Case{"LamAlefInsideAWordJoinsAsOneFinalForm", "سلام", BaseDirection::Auto,
                           "\uFEE1\uFEFC\uFEB3"},
                      Case{"LamAlefBecomesOneLigature", "لا", BaseDirection::Auto, "\uFEFB"},
                      Case{"DigitsKeepTheirOrderInArabic", "رقم 42", BaseDirection::Auto,
                           "42 \uFEE2\uFED7\uFEAD"},
                      Case{"MixedArabicDigitsLatinInVisualOrder", "طلب 123 Order",
                           BaseDirection::Auto, "123 Order \uFE90\uFEE0\uFEC3"},
                      Case{"LatinFirstKeepsLeftToRightParagraph", "Hi سلام", BaseDirection::Auto,
                           "Hi \uFEE1\uFEFC\uFEB3"},
                      Case{"RightToLeftBaseGivenByInterface", "Hi سلام", BaseDirection::Rtl,
                           "\uFEE1\uFEFC\uFEB3 Hi"},
                      Case{"BracketsMirroredInRightToLeftRun", "(سلام)", BaseDirection::Auto,
                           "(\uFEE1\uFEFC\uFEB3)"},
                      Case{"LinesReorderedOnTheirOwn", "سلام\nلا", BaseDirection::Auto,
                           "\uFEE1\uFEFC\uFEB3\n\uFEFB"},
                      Case{"PureLatinUnchanged", "Hello, World! (x) 12:30", BaseDirection::Rtl,
                           "Hello, World! (x) 12:30"},
                      Case{"EmojiAndSymbolsUnchanged", "Order 🔔 ready ✅ 𝄞", BaseDirection::Rtl,
                           "Order 🔔 ready ✅ 𝄞"},
                      Case{"EmptyStaysEmpty", "", BaseDirection::Rtl, ""},
                      Case{"InvalidUtf8PassesThrough", "\xff\xfe", BaseDirection::Auto,
                           "\xff\xfe"}),
    [](const auto& info) { return std::string(info.param.name); });

// A Latin run inside Arabic is held whole, so each phrase, code and number reads in the
// order it was written; a number alone keeps the bidi rules' reading (an Arabic reader
// reads the range "4-5" after a word from the right).
TEST(DisplayTextCodes, ALatinRunInArabicReadsWhole) {
    const auto ar = [](const char* words) { return display_text(words, BaseDirection::Rtl); };
    const struct {
        std::string logical, visual;
    } cases[] = {
        {"مقاس 4-5Y لونين", ar("لونين") + " 4-5Y " + ar("مقاس")},
        {"مقاس (4-5Y) لونين", ar("لونين") + " (4-5Y) " + ar("مقاس")},
        {"مقاس XL2، لونين", ar("لونين") + " ،XL2 " + ar("مقاس")},
        {"مقاس 4-5 لونين", ar("لونين") + " 5-4 " + ar("مقاس")},
        {"مقاس M لونين", ar("لونين") + " M " + ar("مقاس")},
        {"اشتريت iPhone 15 Pro Max 256GB اليوم",
         ar("اليوم") + " iPhone 15 Pro Max 256GB " + ar("اشتريت")},
        {"SKU-123 Blue ID إلى المخزن", ar("إلى المخزن") + " SKU-123 Blue ID"},
        {"الدفع COD SKU-123", "COD SKU-123 " + ar("الدفع")},
        {"رقم الفاتورة INV-000042 468 جنيه", ar("جنيه") + " INV-000042 468 " + ar("رقم الفاتورة")},
        {"كحلي Navy / 4-5Y", "Navy / 4-5Y " + ar("كحلي")},
        {"أهلاً Omar، تم بمقاس 6-7Y",
         "6-7Y " + ar("بمقاس") + " " + ar("تم") + " ،Omar " + ar("أهلاً")},
        {"5-7 أيام", ar("أيام") + " 5-7"},
        {"a(١)", "(١)a"},  // the pair kept around its digit
        {"4-5Y", "4-5Y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_text(c.logical, BaseDirection::Rtl), c.visual) << c.logical;
    }
    // In a left-to-right line the code already reads whole and is left alone; inside an
    // Arabic value isolated there it is held whole as in an Arabic line.
    EXPECT_EQ(display_text("Size 4-5Y مقاس", BaseDirection::Ltr), "Size 4-5Y " + ar("مقاس"));
    EXPECT_EQ(display_text("Item: \u2068فستان مقاس 4-5Y\u2069", BaseDirection::Ltr),
              "Item: 4-5Y " + ar("فستان مقاس"));
    // After an Arabic or Hebrew word in a left-to-right line a digit-led code is held too,
    // where the algorithm would take its digits to the word's side.
    EXPECT_EQ(display_text("EGP إلى 2XL", BaseDirection::Ltr), "EGP " + ar("إلى") + " 2XL");
    EXPECT_EQ(display_text("size 4-5Y? المقاس 4-5Y موجود؟", BaseDirection::Ltr),
              "size 4-5Y? " + ar("موجود؟") + " 4-5Y " + ar("المقاس"));
    EXPECT_EQ(display_text("الشحن 45 EGP.", BaseDirection::Ltr), ar("الشحن") + " 45 EGP.");
    EXPECT_EQ(display_text("Size: מידה 4-5Y", BaseDirection::Ltr), "Size: הדימ 4-5Y");
    EXPECT_EQ(display_text("Natural Titanium / تيتانيوم 256GB", BaseDirection::Ltr),
              "Natural Titanium / " + ar("تيتانيوم") + " 256GB");
    EXPECT_NE(display_text("عرض Winter الشتاء", BaseDirection::Ltr),
              display_text("عرض Winter الشتاء", BaseDirection::Rtl));
}

// Where the isolates go, in the text's own units; the editor's map has to follow them for
// its caret and selection.
TEST(DisplayTextCodes, TheRunsAndTheEditorsMap) {
    const BaseDirection L = BaseDirection::Ltr, R = BaseDirection::Rtl;
    const struct {
        std::u16string text, isolated;
        BaseDirection paragraph = BaseDirection::Rtl;
    } cases[] = {
        {u"مقاس 4-5Y لونين", u"مقاس \u20664-5Y\u2069 لونين"},
        {u"ب iPhone 15 Pro, 256GB. ب", u"ب \u2066iPhone 15 Pro, 256GB\u2069. ب"},
        // A pair partly in the run widens it; one whose partner lies past Arabic stops it.
        {u"ب (Blue) Navy ب", u"ب \u2066(Blue) Navy\u2069 ب"},
        {u"ب Blue (Navy ب) x", u"ب \u2066Blue\u2069 (\u2066Navy\u2069 ب) \u2066x\u2069"},
        {u"ب (ج Blue) Navy", u"ب (ج \u2066Blue\u2069) \u2066Navy\u2069"},
        {u"a(١)", u"\u2066a\u2069(١)"},
        // Marks on the last letter stay with it; Arabic-Indic digits are Arabic.
        {u"ب cafe\u0301 ب", u"ب \u2066cafe\u0301\u2069 ب"},
        {u"ب A ۱۲ B", u"ب \u2066A\u2069 ۱۲ \u2066B\u2069"},
        // Inside a left-to-right isolate a run reads in order already.
        {u"ب \u2068Omar 4-5Y\u2069 \u2067ب 6-7Y\u2069",
         u"ب \u2068Omar 4-5Y\u2069 \u2067ب \u20666-7Y\u2069\u2069"},
        // An embedding or override is the writer's own order: left as it is.
        {u"ب \u202Exyz\u202C a", u"ب \u202Exyz\u202C \u2066a\u2069"},
        // Left to right around it, a run that starts with a digit right after a
        // right-to-left letter is held: the algorithm would give its digits to that letter.
        {u"مقاس 4-5Y لونين", u"مقاس \u20664-5Y\u2069 لونين", L},
        {u"Size: מידה 4-5Y", u"Size: מידה \u20664-5Y\u2069", L},  // class R
        {u"EGP إلى 2XL", u"EGP إلى \u20662XL\u2069", L},
        {u"؟! 3x", u"؟! \u20663x\u2069", L},
        {u"بيجامة قطن 100% Cotton", u"بيجامة قطن \u2066100% Cotton\u2069", L},
        {u"الشحن 45 EGP.", u"الشحن \u206645 EGP\u2069.", L},
        {u"مقاس ١٢ 4-5Y", u"مقاس ١٢ \u20664-5Y\u2069", L},  // an Arabic number is not strong
        {u"مقاس \u2066x\u2069 4-5Y", u"مقاس \u2066x\u2069 \u20664-5Y\u2069", L},  // skipped
        {u"مقاس (4-5Y)", u"مقاس (\u20664-5Y\u2069)", L},
        // An FSI that reads left to right, inside either paragraph.
        {u"ب \u2068Blue / أزرق 4-5Y\u2069", u"ب \u2068Blue / أزرق \u20664-5Y\u2069\u2069", R},
        {u"Item \u2068Blue / أزرق 256GB\u2069", u"Item \u2068Blue / أزرق \u2066256GB\u2069\u2069",
         L},
        // Auto reads the paragraph's direction from its first strong letter outside isolates.
        {u"\u2068Omar\u2069 مقاس 4-5Y", u"\u2068Omar\u2069 مقاس \u20664-5Y\u2069",
         BaseDirection::Auto},
    };
    for (const auto& c : cases) {
        std::u16string out;
        std::vector<std::int32_t> map;
        ASSERT_TRUE(isolate_latin_codes(c.text, out, &map, c.paragraph)) << "case " << (&c - cases);
        EXPECT_EQ(out, c.isolated) << "case " << (&c - cases);
        ASSERT_EQ(map.size(), c.text.size() + 1);
        for (std::size_t u = 0; u < c.text.size(); ++u) {
            EXPECT_EQ(out[static_cast<std::size_t>(map[u])], c.text[u]) << u;
        }
        EXPECT_EQ(map.back(), static_cast<std::int32_t>(out.size()));
    }
    // Nothing to isolate, nothing copied: no Latin letter, or nothing to read it against.
    for (const std::u16string text :
         {u"5-7 أيام", u"+20 100 123 4567 ب", u"iPhone 15 Pro", u"\u2068Omar\u2069 ب", u""}) {
        std::u16string out = u"kept";
        std::vector<std::int32_t> map{7};
        EXPECT_FALSE(isolate_latin_codes(text, out, &map));
        EXPECT_EQ(out, u"kept");
        EXPECT_EQ(map, std::vector<std::int32_t>{7});
    }
    // Left to right around it, a run keeps the algorithm's reading when it starts with a
    // letter, is a number alone, or has no right-to-left letter as the nearest strong
    // character before it within its isolate: the search stops at the isolate's start, the
    // paragraph's, an embedding, an override or a PDF. Never held inside an embedding.
    int k = 0;
    for (const std::u16string text : {
             u"عرض Winter الشتاء",
             u"5-7 أيام",
             u"أيام 5-7 شحن",
             u"رقمي 01001234567 شكرا",
             u"Size 4-5Y مقاس",
             u"4-5Y مقاس",
             u"مقاس \u20664-5Y\u2069",
             u"مقاس \u20684-5Y\u2069",
             u"Blue \u2067ب\u2069 4-5Y",
             u"مقاس \u202A4-5Y\u202C",
             u"مقاس \u202Ax\u202C 4-5Y",
             u"مقاس \u202B4-5Y\u202C",
             u"مقاس \u202E\u202C4-5Y",
             u"مقاس\u2029 4-5Y",
         }) {
        std::u16string out;
        EXPECT_FALSE(isolate_latin_codes(text, out, nullptr, L)) << "not held " << k++;
    }
}

// The one reader of a text's direction: the first strong character outside isolates.
TEST(DisplayTextDirection, FirstStrongCharacterOutsideIsolates) {
    const BaseDirection L = BaseDirection::Ltr, R = BaseDirection::Rtl, none = BaseDirection::Auto;
    const struct {
        const char* text;
        BaseDirection direction;
    } cases[] = {
        {"", none},
        {"123 مرحبا", R},
        {"(1) hello مرحبا", L},
        {"שלום", R},  // class R
        {"12 + 3 = 15 !", none},
        {"\xff\xfe 12", none},  // invalid UTF-8 is skipped
        {"\xff hello", L},
        {"\u2068Omar\u2069 مرحبا", R},
        {"\u2068مرحبا\u2069 Omar", L},
        {"\u2067hello\u2069 مرحبا", R},
        {"\u2066a \u2067ب\u2069 c\u2069 ج", R},  // nested: the inner PDI closes only its own
        {"\u2068Omar مرحبا", none},              // unclosed: skipped to the paragraph's end
        {"\u2068Omar\nمرحبا", R},
        {"\u2068Omar\u2029مرحبا", R},
        {"\u2069 Omar مرحبا", L},        // a PDI without an initiator is nothing
        {"\u202Bhello\u202C مرحبا", L},  // embeddings are not skipped
        {"\u202Aمرحبا\u202C hello", R},
        {"\u202Ehello", L},   // an override does not change the letter's own class
        {"\u200E مرحبا", L},  // LRM and ALM are strong
        {"\u061C hello", R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_strong_direction(c.text, none), c.direction) << c.text;
        const BaseDirection fallback = c.direction == none ? R : c.direction;
        EXPECT_EQ(first_strong_direction(c.text, R), fallback) << c.text;
    }
}

// Letters joined by their joining types, shown right to left (the first letter read is
// the last one drawn). Forms: beh FE8F isolated, FE90 final, FE91 initial; veh FB6A
// isolated, FB6B final, FB6C initial, FB6D medial.
INSTANTIATE_TEST_SUITE_P(
    Joining, DisplayTextCases,
    ::testing::Values(
        Case{"VehStartsItsWordJoined", "ڤيديو", BaseDirection::Auto,
             "\uFEEE\uFEF3\uFEAA\uFEF4\uFB6C"},
        Case{"VehAloneEndingAndMedial", "ڤ بڤ ڤڤڤ", BaseDirection::Rtl,
             "\uFB6B\uFB6D\uFB6C \uFB6B\uFE91 \uFB6A"},
        Case{"AlefWaslaJoinsToTheLetterBefore", "بٱب", BaseDirection::Auto, "\uFE8F\uFB51\uFE91"},
        Case{"TehehMedial", "ب\u067Fب", BaseDirection::Auto, "\uFE90\uFB65\uFE91"},
        Case{"BehehMedial", "ب\u0680ب", BaseDirection::Auto, "\uFE90\uFB5D\uFE91"},
        Case{"NyehMedial", "ب\u0683ب", BaseDirection::Auto, "\uFE90\uFB79\uFE91"},
        Case{"DyehMedial", "ب\u0684ب", BaseDirection::Auto, "\uFE90\uFB75\uFE91"},
        Case{"TchehehMedial", "ب\u0687ب", BaseDirection::Auto, "\uFE90\uFB81\uFE91"},
        Case{"PehehMedial", "ب\u06A6ب", BaseDirection::Auto, "\uFE90\uFB71\uFE91"},
        Case{"NgMedial", "ب\u06ADب", BaseDirection::Auto, "\uFE90\uFBD6\uFE91"},
        Case{"TatweelJoinsOnBothSides", "ـڤـ", BaseDirection::Auto, "\u0640\uFB6D\u0640"},
        Case{"ZeroWidthJoinerJoinsAndIsNotDrawn", "ڤ\u200D", BaseDirection::Auto, "\uFB6C"},
        Case{"NonJoinerBreaksTheJoin", "ب\u200Cڤ", BaseDirection::Auto, "\uFB6A\uFE8F"},
        Case{"NothingJoinsAfterARightJoiningLetter", "دڤ", BaseDirection::Auto, "\uFB6A\uFEA9"},
        Case{"ALetterWithoutFormsJoinsNothing", "ب\u066Eب", BaseDirection::Auto,
             "\uFE8F\u066E\uFE8F"},
        Case{"LamAlefWithHamzaAndMaddaLigatures", "لأ لإ بلآ", BaseDirection::Auto,
             "\uFEF6\uFE91 \uFEF9 \uFEF7"},
        Case{"LamBeforeAlefWaslaStaysTwoLetters", "لٱ", BaseDirection::Auto, "\uFB51\uFEDF"},
        Case{"ArabicLetterMarkIsNotDrawn", "\u061Cطلب\u061C 12", BaseDirection::Rtl,
             "12 \uFE90\uFEE0\uFEC3"},
        Case{"ArabicLetterMarkInLatinIsNotDrawn", "abc\u061C def", BaseDirection::Ltr, "abc def"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayTextFastPath, OnlyRightToLeftTextNeedsTheTransform) {
    EXPECT_FALSE(needs_display_transform("Inbox"));
    EXPECT_FALSE(needs_display_transform("Café 🔔 日本"));
    EXPECT_TRUE(needs_display_transform("Inbox صندوق"));
    EXPECT_TRUE(needs_display_transform("שלום"));
}

TEST(DisplayTextEmoji, ArabicWithEmojiKeepsTheEmojiIntact) {
    const std::string out = display_text("سلام 🔔", BaseDirection::Auto);
    EXPECT_NE(out.find("🔔"), std::string::npos);
    EXPECT_TRUE(text::is_valid_utf8(out));
}

// Harakat (U+064B..U+0652) stay combining marks after shaping: the shaper's spacing
// presentation forms (U+FE70..U+FE7F) stand beside the letter instead of on it. Marks are
// transparent to joining, so the letters shape exactly as they do without them.
TEST(DisplayTextMarks, HarakatStayCombiningAndLettersShapeAsWithout) {
    struct Marked {
        const char* marked;
        const char* bare;
    };
    const Marked cases[] = {
        {"تعذّر", "تعذر"},            // shadda after a non-joining letter
        {"مساءً", "مساء"},            // fathatan on a final hamza
        {"محمّد", "محمد"},            // shadda between joining letters
        {"كتابٌ جديدٍ", "كتاب جديد"},  // dammatan, kasratan
        {"سَلِمُوا", "سلموا"},          // fatha, kasra, damma
        {"مَدْرَسَةٌّ", "مدرسة"},          // sukun; two marks on one letter
        {"تعذّر تسجيل الدخول", "تعذر تسجيل الدخول"},
        {"ڤِيدْيُو", "ڤيديو"},  // marks on a letter ICU's shaper does not join
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marked);
        const std::u32string shown = text::to_u32(display_text(c.marked, BaseDirection::Rtl));
        std::u32string letters;
        std::map<char32_t, int> marks_shown, marks_logical;
        for (char32_t ch : shown) {
            EXPECT_FALSE(ch >= 0xFE70 && ch <= 0xFE7F) << std::hex << "U+" << +ch;
            if (ch >= 0x064B && ch <= 0x0652) {
                ++marks_shown[ch];
            } else {
                letters.push_back(ch);
            }
        }
        for (char32_t ch : text::to_u32(c.marked)) {
            if (ch >= 0x064B && ch <= 0x0652) ++marks_logical[ch];
        }
        EXPECT_EQ(marks_shown, marks_logical);
        EXPECT_EQ(letters, text::to_u32(display_text(c.bare, BaseDirection::Rtl)));
    }
}

// A data value that opens an embedding, override or isolate and never closes it must not
// reorder the rest of the line it was composed into; a stray closer is dropped too, while
// a pair closed within the line keeps its effect.
TEST(DisplayTextControls, UnpairedControlsInDataAreDropped) {
    const std::string rlo = "\u202E", lro = "\u202D", rle = "\u202B", pdf = "\u202C";
    const std::string rli = "\u2067", fsi = "\u2068", pdi = "\u2069";
    struct Spoof {
        const char* name;
        std::string logical;
        std::string as_if;  // the same line without the unpaired controls
    };
    const Spoof cases[] = {
        {"OverrideLeftOpen", "العميل: " + rlo + "Ali Hassan، المجموع 250 EGP",
         "العميل: Ali Hassan، المجموع 250 EGP"},
        {"LeftToRightOverrideInArabic", "الاسم " + lro + "سلام عليكم", "الاسم سلام عليكم"},
        {"EmbeddingLeftOpen", "Order " + rle + "abc def 12 طلب", "Order abc def 12 طلب"},
        {"IsolateLeftOpen", "طلب " + rli + "abc 42 def", "طلب abc 42 def"},
        {"LoneCloserDropped", "طلب" + pdf + " abc" + pdi + " 7", "طلب abc 7"},
        {"PdfDoesNotCloseAcrossAnIsolate", "x " + fsi + "y " + pdf + "z" + pdi + " سلام",
         "x " + fsi + "y z" + pdi + " سلام"},
        {"OnlyTheOpenOneOfTwoIsDropped", "ب " + rlo + "ab" + pdf + " " + rlo + "cd ج",
         "ب " + rlo + "ab" + pdf + " cd ج"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto base : {BaseDirection::Auto, BaseDirection::Rtl}) {
            EXPECT_EQ(display_text(c.logical, base), display_text(c.as_if, base));
        }
        EXPECT_EQ(display_text_wrapped(
                      c.logical + "\n" + c.logical, 90,
                      [](const std::string& s) { return static_cast<int>(text::length(s)) * 10; }),
                  display_text_wrapped(c.as_if + "\n" + c.as_if, 90, [](const std::string& s) {
                      return static_cast<int>(text::length(s)) * 10;
                  }));
    }
    // A closed override still reverses its own text, and only that.
    EXPECT_EQ(display_text("abc " + rlo + "xyz" + pdf + " def", BaseDirection::Ltr), "abc zyx def");
}

// Controls are matched in one pass over the line: embeddings followed by as many isolate
// closers, none of which has an isolate to close, cost what the line's length does.
TEST(DisplayTextControls, MatchingThemTakesTimeInProportionToTheLine) {
    constexpr int kEach = 200'000;
    std::string line;
    line.reserve(kEach * 6 + 2);
    for (int i = 0; i < kEach; ++i) line += "\u202A";
    line += "ب";
    for (int i = 0; i < kEach; ++i) line += "\u2069";
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = display_text(line, BaseDirection::Rtl);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(shown, "\uFE8F");
    // A search back through the open embeddings from every closer takes 20 s here.
    EXPECT_LT(took, std::chrono::seconds(3));
}

int ten_per_code_point(const std::string& s) { return static_cast<int>(text::length(s)) * 10; }

using Measure = std::function<int(const std::string&)>;

// The end of the character that starts at `at`: one code point and the marks after it.
size_t next_character(std::string_view line, size_t at) {
    int32_t i = static_cast<int32_t>(at);
    const auto size = static_cast<int32_t>(line.size());
    UChar32 c;
    U8_NEXT(line.data(), i, size, c);
    while (i < size) {
        int32_t j = i;
        U8_NEXT(line.data(), j, size, c);
        if (u_charType(c) != U_NON_SPACING_MARK) break;
        i = j;
    }
    return static_cast<size_t>(i);
}

// Breaking by measuring every candidate line whole, as a line grows word by word, and a
// word wider than the line character by character: the rule the wrapping keeps, at a cost
// that grows with the square of a line's words. The lines in logical order.
std::vector<std::string> wrap_by_whole_lines(std::string_view logical, int width,
                                             const Measure& measure) {
    constexpr auto npos = std::string_view::npos;
    std::vector<std::string_view> lines;
    size_t line_start = 0;
    while (true) {
        const size_t nl = logical.find('\n', line_start);
        const std::string_view line =
            logical.substr(line_start, nl == npos ? npos : nl - line_start);
        size_t start = line.find_first_not_of(' ');
        if (start == npos) {
            lines.push_back(line);
        } else {
            size_t accepted = npos, pos = start;
            while (pos < line.size()) {
                const size_t end = std::min(line.find(' ', pos), line.size());
                const auto too_wide = [&](size_t from, size_t to) {
                    return measure(display_text(line.substr(from, to - from))) > width;
                };
                if (too_wide(pos, end)) {
                    if (accepted != npos) lines.push_back(line.substr(start, accepted - start));
                    start = pos;
                    // The last character stays on the line, however wide it is.
                    while (next_character(line, start) < end && too_wide(start, end)) {
                        size_t cut = next_character(line, start);  // one at least
                        while (cut < end) {
                            const size_t more = next_character(line, cut);
                            if (too_wide(start, more)) break;
                            cut = more;
                        }
                        lines.push_back(line.substr(start, cut - start));
                        start = cut;
                    }
                } else {
                    const bool fits = !too_wide(start, end);
                    if (!fits && accepted != npos) {
                        lines.push_back(line.substr(start, accepted - start));
                        start = pos;
                    }
                }
                accepted = end;
                pos = std::min(line.find_first_not_of(' ', end), line.size());
            }
            lines.push_back(line.substr(start, accepted - start));
        }
        if (nl == npos) break;
        line_start = nl + 1;
    }
    return {lines.begin(), lines.end()};
}

const std::vector<std::string>& ordinary_texts() {
    static const std::vector<std::string> texts = {
        "هذه رسالة طويلة تلتف على عدة أسطر ويجب أن تقرأ من اليمين إلى اليسار بالترتيب",
        "لن يظهر ربح غير دقيق: توجد مبيعات قديمة أو حالية بلا تكلفة شراء محفوظة.",
        "اضغط Start في المحادثة الخاصة على تليجرام. تنتهي صلاحية هذا الرابط خلال 15 دقيقة.",
        "  مسافات   متعددة  بين   الكلمات  ",
        "كلمةطويلةجدابلامسافاتتتجاوزالعرض قصيرة",
        "تعذّر تسجيل الدخول مساءً (طلب رقم 000123)\nسطر ثانٍ\n\nبعد سطر فارغ",
        "Order #000042 طلب جاهز للشحن — 250.00 EGP",
    };
    return texts;
}

// Widths that differ by character, and a per-call overhead that makes a whole line measure
// less than its parts added up.
int uneven(const std::string& s) {
    int w = 0;
    for (char32_t c : text::to_u32(s)) w += c == ' ' ? 4 : c < 0x80 ? 7 : (c % 5) + 6;
    return w;
}
int with_overhead(const std::string& s) { return uneven(s) + 5; }

TEST(DisplayTextWrapped, BreaksWhereMeasuringWholeLinesDid) {
    for (const Measure& measure :
         {Measure(ten_per_code_point), Measure(uneven), Measure(with_overhead)}) {
        for (const auto& t : ordinary_texts()) {
            for (int width : {1, 35, 60, 97, 150, 240, 1000}) {
                SCOPED_TRACE(t + " @" + std::to_string(width));
                EXPECT_EQ(wrapped_lines(t, width, measure, BaseDirection::Auto),
                          wrap_by_whole_lines(t, width, measure));
            }
        }
    }
}

// Tk's own measuring: words and blanks add up to the whole line, so the breaks match.
TEST(DisplayTextWrapped, RealFontBreaksWhereMeasuringWholeLinesDid) {
    QUILVANE_REQUIRE_TK();
    for (const std::string& font :
         {std::string("TkDefaultFont"), font_description(FontToken{"Segoe UI", 13})}) {
        const Measure measure = [&](const std::string& s) { return font_measure(font, s); };
        for (const auto& t : ordinary_texts()) {
            for (int width : {40, 120, 200, 333}) {
                SCOPED_TRACE(font + ": " + t + " @" + std::to_string(width));
                EXPECT_EQ(wrapped_lines(t, width, measure), wrap_by_whole_lines(t, width, measure));
            }
        }
    }
}

// 8,000 words: the measured text grows with the text, not with the square of a line.
TEST(DisplayTextWrapped, MeasuresEachWordOnceNotEveryGrowingLine) {
    const char* words[] = {"الطلب", "جاهز", "للشحن", "إلى", "العميل", "في", "القاهرة", "اليوم"};
    std::string logical;
    for (int i = 0; i < 8000; ++i) logical += std::string(i ? " " : "") + words[(i * 7) % 8];
    for (int width : {300, 4000}) {
        size_t measured = 0, calls = 0;
        auto counting = [&](const std::string& s) {
            measured += text::length(s);
            ++calls;
            return ten_per_code_point(s);
        };
        const std::string out = display_text_wrapped(logical, width, counting);
        EXPECT_EQ(wrapped_lines(logical, width, ten_per_code_point),
                  wrap_by_whole_lines(logical, width, ten_per_code_point));
        const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) + 1;
        EXPECT_LE(measured, 2 * text::length(logical)) << "width " << width;
        EXPECT_LE(calls, lines + 8 + 1) << "width " << width;
    }
}

TEST(DisplayTextWrapped, BreaksOnLogicalTextThenReordersEachLine) {
    const std::string out =
        display_text_wrapped("سلام عليكم يا صديقي", 100, ten_per_code_point, BaseDirection::Auto);
    EXPECT_EQ(out, display_text("سلام عليكم") + "\n" + display_text("يا صديقي"));
}

// A word wider than the line is cut into lines that fit, never between a letter and its
// marks, and what is left of it shares its line with the words after it.
TEST(DisplayTextWrapped, OverlongWordIsCutBetweenItsCharacters) {
    struct Case {
        std::string logical;
        int width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"صديقيصديقي من", 40, {"صديق", "يصدي", "قي", "من"}},
        {"صديقيصديقي من", 50, {"صديقي", "صديقي", "من"}},
        {"صديقيصديقي من", 60, {"صديقيص", "ديقي", "من"}},
        {"صديقيصديقي من", 80, {"صديقيصدي", "قي من"}},
        {"https://example.com/a", 60, {"https:", "//exam", "ple.co", "m/a"}},
        {"see https://example.com/a now", 100, {"see", "https://ex", "ample.com/", "a now"}},
        {"تعذّرتعذّر", 30, {"تع", "ذّر", "تع", "ذّر"}},
        {"ab", 5, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logical + " @" + std::to_string(c.width));
        std::string expected;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            expected += (i ? "\n" : "") + display_text(c.lines[i]);
        }
        EXPECT_EQ(display_text_wrapped(c.logical, c.width, ten_per_code_point), expected);
    }
}

TEST(DisplayTextWrapped, KeepsExplicitLineBreaksAndIgnoresZeroWidth) {
    EXPECT_EQ(display_text_wrapped("سلام\nلا", 1000, ten_per_code_point),
              display_text("سلام") + "\n" + display_text("لا"));
    EXPECT_EQ(display_text_wrapped("سلام عليكم", 0, ten_per_code_point),
              display_text("سلام عليكم"));
}

// A wrapped line keeps the reading it has in the whole paragraph: a line that goes on
// inside an isolate reads as the rest of that isolate, not as text of its own.
TEST(DisplayTextWrapped, ALineGoesOnReadingAsItsIsolateDoes) {
    const std::string fsi = "\u2068", lri = "\u2066", rli = "\u2067", pdi = "\u2069";
    struct Case {
        std::string logical;
        BaseDirection base;
        int width;
        std::vector<std::string> lines;  // each as it reads alone, isolates written out
    };
    const Case cases[] = {
        {"العنوان: " + fsi + "Building 7, Apt 12" + pdi,
         BaseDirection::Rtl,
         175,
         {"العنوان: " + fsi + "Building" + pdi, lri + "7, Apt 12" + pdi}},
        {"Address: " + fsi + "12 شارع التحرير، Dokki, Giza - الدور 3 شقة 5" + pdi,
         BaseDirection::Ltr,
         460,
         {"Address: " + fsi + "12 شارع التحرير، Dokki, Giza - الدور" + pdi, rli + "3 شقة 5" + pdi}},
        {"العنوان: " + fsi + "12 شارع التحرير، Dokki, Giza - الدور 3 شقة 5" + pdi,
         BaseDirection::Rtl,
         280,
         {"العنوان: " + fsi + "12 شارع التحرير،" + pdi, rli + "Dokki, Giza - الدور 3 شقة 5" + pdi}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logical + " @" + std::to_string(c.width));
        std::string expected;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            expected += (i ? "\n" : "") + display_text(c.lines[i], c.base);
        }
        EXPECT_EQ(display_text_wrapped(c.logical, c.width, ten_per_code_point, c.base), expected);
    }
}

// A value isolated inside a composed line shows just as it shows on its own, a Latin code
// at its very end ("... 6-7Y" then the isolate's close) included.
TEST(DisplayText, AnIsolatedValueShowsAsItDoesAlone) {
    struct Case {
        std::string before, value, after;
        BaseDirection base;
    };
    const Case cases[] = {
        {"Omar \u00B7 ", "أهلاً Omar، تم تسجيل الاستبدال بمقاس 6-7Y", "", BaseDirection::Rtl},
        {"Omar \u00B7 ", "أهلاً Omar، تم تسجيل الاستبدال بمقاس 6-7Y", "", BaseDirection::Ltr},
        {"\u2068طقم ولادي مقاس 4-5Y لونين \u00B7 0989\u2069 \u2014 ", "بيج / 4-5Y",
         " \u00D7 \u20662\u2069", BaseDirection::Rtl},
        {"\u2068هودي قطن\u2069  \u00B7  ", "كحلي Navy / 4-5Y", ", \u2068كحلي Navy / 6-7Y\u2069",
         BaseDirection::Rtl},
        {"\u2068هودي قطن\u2069  \u00B7  \u2068كحلي Navy / 4-5Y\u2069, ", "كحلي Navy / 6-7Y", "",
         BaseDirection::Ltr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + c.value + c.after);
        const std::string alone = display_text(c.value, BaseDirection::Rtl);
        const std::string line =
            display_text(c.before + "\u2068" + c.value + "\u2069" + c.after, c.base);
        EXPECT_NE(line.find(alone), std::string::npos) << line << " lacks " << alone;
    }
}

}  // namespace
}  // namespace quilvane::ui::tk
