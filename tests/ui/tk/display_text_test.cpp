#include "app/ui/tk/display_text.hpp"

#include <gtest/gtest.h>

#include "app/common/text.hpp"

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
                           BaseDirection::Auto, "Order 123 \uFE90\uFEE0\uFEC3"},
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

int ten_per_code_point(const std::string& s) { return static_cast<int>(text::length(s)) * 10; }

TEST(DisplayTextWrapped, BreaksOnLogicalTextThenReordersEachLine) {
    const std::string out =
        display_text_wrapped("سلام عليكم يا صديقي", 100, ten_per_code_point, BaseDirection::Auto);
    EXPECT_EQ(out, display_text("سلام عليكم") + "\n" + display_text("يا صديقي"));
}

TEST(DisplayTextWrapped, OverlongWordKeepsALineOfItsOwn) {
    const std::string out =
        display_text_wrapped("صديقيصديقي لا", 40, ten_per_code_point, BaseDirection::Auto);
    EXPECT_EQ(out, display_text("صديقيصديقي") + "\n" + display_text("لا"));
}

TEST(DisplayTextWrapped, KeepsExplicitLineBreaksAndIgnoresZeroWidth) {
    EXPECT_EQ(display_text_wrapped("سلام\nلا", 1000, ten_per_code_point),
              display_text("سلام") + "\n" + display_text("لا"));
    EXPECT_EQ(display_text_wrapped("سلام عليكم", 0, ten_per_code_point),
              display_text("سلام عليكم"));
}

}  // namespace
}  // namespace quilvane::ui::tk
