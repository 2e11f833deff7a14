// The badge texts and images, and the notification center's window on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/ui/design_system.hpp"
#include "app/ui/notification_center.hpp"
#include "app/ui/prescaled_images.hpp"
#include "app/ui/shell.hpp"
#include "app/ui/tk/image.hpp"
#include "tests/desktop_support/data_direction.hpp"
#include "tests/desktop_support/image_module_probe.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {
namespace {

// Checks the badge that shows a count and the window that lists store activity. The badge tests
// follow a count to its text, the font size chosen from that text and the RGBA pixels, and compare
// the carried images with freshly drawn ones. The window tests build a NotificationCenter directly
// from a snapshot, with its callbacks passed in or null, and read the widgets back through Tk.
// Where a test runs in English and Arabic, the language is set before each window is built.
TEST(ShellBadges, TextsAndFontSizesFollowTheCount) {
    struct Case {
        long long count;
        const char* text;
        int font;
    };
    // The counts sit on both sides of each change: 9 and 10, where a second digit appears, and 99
    // and 100, where the text stops at "99+". The font shrinks from 44 to 36 to 28 as the text
    // grows from one to three characters.
    for (const Case c : {Case{1, "1", 44}, Case{9, "9", 44}, Case{10, "10", 36}, Case{99, "99", 36},
                         Case{100, "99+", 28}, Case{12345, "99+", 28}}) {
        EXPECT_EQ(ui::badge_text(c.count), c.text) << c.count;
        EXPECT_EQ(ui::badge_font_pixels(ui::badge_text(c.count)), c.font) << c.count;
    }
}

TEST(ShellBadges, TheImageIsARedDiscWithWhiteTextAtTwentyPixels) {
    int side = 0;
    const auto pixels = ui::render_notification_badge("7", side);
    ASSERT_EQ(side, ui::NOTIFICATION_BADGE_SIZE);
    ASSERT_EQ(pixels.size(), 20u * 20u * 4u);
    // Pixels lie row by row with four bytes each, so (10, 2) starts at byte (2 * 20 + 10) * 4 =
    // 200. Offsets 0, 1 and 3 are red, green and alpha. The size assertion above keeps these reads
    // in range.
    auto at = [&](int x, int y) { return &pixels[(y * 20 + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0) << "corners stay transparent";
    EXPECT_EQ(at(19, 19)[3], 0);
    EXPECT_GT(at(10, 2)[3], 200) << "the disc covers the top middle";
    EXPECT_GT(at(10, 2)[0], 180);
    EXPECT_LT(at(10, 2)[1], 90);
    // The digit makes some of the middle white.
    int whiteish = 0;
    for (int y = 6; y < 14; ++y) {
        // The disc's red has little green, below 90 at the point checked above, so green over 150
        // marks a pixel as belonging to the digit. The square holds 64 pixels, and each match adds
        // one.
        for (int x = 6; x < 14; ++x) whiteish += at(x, y)[1] > 150;
    }
    EXPECT_GT(whiteish, 3);
}

// The badges carried by the program are the ones the image library draws, for every
// text a count can give, and showing them loads no image library.
TEST(ShellBadges, EveryCountsBadgeIsCarriedAsTheImageLibraryDrawsIt) {
    // Another test in the same process may have loaded the library already, and then its absence
    // cannot be checked.
    const bool loaded_before = image_module_loaded();
    std::vector<std::vector<std::uint8_t>> shown;
    // All the carried badges are fetched before any is drawn for comparison, because drawing loads
    // the library. Counts 1 to 99 and the shared "99+" make 100 different texts.
    for (long long count = 1; count <= 100; ++count) {
        int side = 0;
        shown.push_back(ui::render_notification_badge(ui::badge_text(count), side));
        ASSERT_EQ(side, ui::NOTIFICATION_BADGE_SIZE) << count;
    }
    if (!loaded_before) {
        EXPECT_FALSE(image_module_loaded());
    }
    ASSERT_EQ(ui::prescaled::badges().size(), 100u);
    for (long long count = 1; count <= 100; ++count) {
        SCOPED_TRACE(count);
        const std::string text = ui::badge_text(count);
        const ui::tk::RgbaImage drawn =
            ui::tk::render_badge(text, ui::badge_font_pixels(text), ui::NOTIFICATION_BADGE_SIZE);
        EXPECT_EQ(drawn.width, ui::NOTIFICATION_BADGE_SIZE);
        EXPECT_EQ(shown[count - 1], drawn.rgba);
    }
    EXPECT_TRUE(image_module_loaded());
    // A text the build did not draw is drawn now.
    int side = 0;
    // No count from 1 to 100 gives an empty text, so this one has to take the drawing path.
    EXPECT_EQ(
        ui::render_notification_badge("", side),
        ui::tk::render_badge("", ui::badge_font_pixels(""), ui::NOTIFICATION_BADGE_SIZE).rgba);
}

TEST(NotificationCenterPlacement, MirrorsAndClampsToTheScreen) {
    // The results fit a window set 28 in from the right edge and 58 down: 100 + 1480 - 430 - 28 =
    // 1122 and 50 + 58 = 108. Mirrored, the left edge counts instead: 100 + 28 = 128.
    EXPECT_EQ(ui::notification_center_geometry(100, 50, 1480, 900, false), "430x680+1122+108");
    EXPECT_EQ(ui::notification_center_geometry(100, 50, 1480, 900, true), "430x680+128+108");
    // Here the same sums fall below zero, 0 + 400 - 430 - 28 = -58 and -80 + 58 = -22, and both
    // positions are raised to 0.
    EXPECT_EQ(ui::notification_center_geometry(0, -80, 400, 560, false), "430x500+0+0");
    EXPECT_EQ(ui::notification_center_geometry(0, 0, 1200, 640, true), "430x550+28+58");
}

class NotificationCenterWindow : public KitTest {};

TEST_F(NotificationCenterWindow, AnEmptySnapshotShowsTheEmptyState) {
    for (const char* locale : {"en", "ar"}) {
        use_language(locale);
        ui::NotificationCenter center(top_, ui::StoreActivitySnapshot{}, nullptr, nullptr);
        EXPECT_TRUE(center.rows().empty());
        EXPECT_EQ(center.header_count().cget("text"),
                  ui::tr("{count} items need your attention", {{"count", 0}}));
        // The close button stands at the right edge in English, the left in Arabic.
        const auto info =
            ui::tk::interp().call_list({"pack", "info", center.close_button().path()});
        // Tk returns option names and values in one flat list, so the side is found by looking for
        // its word among them.
        EXPECT_NE(
            std::find(info.begin(), info.end(), std::string(locale) == "ar" ? "left" : "right"),
            info.end());
        center.close();
        EXPECT_FALSE(center.exists());
    }
}

TEST_F(NotificationCenterWindow, EscapeClosesIt) {
    std::vector<ui::StoreActivityItem> items{
        {"order:1:NEW", "Orders", "order", "Order in progress", "Mona", "2026-01-01"}};
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        ui::NotificationCenter center(top_, ui::StoreActivitySnapshot({1, 0, 0, 0}, items), nullptr,
                                      nullptr);
        ui::tk::interp().update();
        // Wherever the keyboard is inside the window.
        const ui::tk::Widget inside = center.refresh_button();
        // The key is sent to a button inside the window, not to the window itself, so closing has
        // to work from a child that holds the focus.
        quilvane::testing::force_focus(inside.path());
        ui::tk::interp().update();
        ui::tk::Widget(inside).event_generate("<KeyPress>",
                                              {{"keysym", "Escape"}, {"when", "now"}});
        ui::tk::interp().update();
        EXPECT_FALSE(center.exists());
    }
}

TEST_F(NotificationCenterWindow, RowsFollowTheSnapshotAndTheirKindsStyle) {
    std::vector<ui::StoreActivityItem> items{
        {"stock:1:2", "Products", "stock", "Low stock needs attention", "Shirt", ""},
        {"odd:1", "Inbox", "other", "Something", "", "2026-01-01"}};
    ui::StoreActivitySnapshot snapshot({0, 0, 0, 9}, items);
    std::vector<std::string> opened;
    int refreshed = 0;
    // The callbacks refer to the two locals above, which are declared before the window and so
    // outlive it.
    ui::NotificationCenter center(
        top_, snapshot, [&](const std::string& page) { opened.push_back(page); },
        [&] { ++refreshed; });
    ASSERT_EQ(center.rows().size(), 2u);
    // The 9 comes from the snapshot's counts, 0 + 0 + 0 + 9, not from the two items in the list.
    EXPECT_EQ(center.header_count().cget("text"), "9 items need your attention");
    const ui::tk::Widget icon = center.rows()[0].children().front();
    EXPECT_EQ(icon.cget("text"), "\u2193");
    EXPECT_EQ(icon.cget("bg"), ui::COLORS.at("danger_soft"));
    EXPECT_EQ(center.rows()[1].children().front().cget("text"), "\u2022");
    // Refresh runs its callback once and closes the window, and it must not count as opening a
    // page.
    center.refresh_button().call({"invoke"});
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(center.exists());
    EXPECT_TRUE(opened.empty());
}

// A customer's words and a product's code keep their writer's order in the list, on one
// line and wrapped over several: a code reads whole, and a line that goes on inside a
// message reads as that part of the message does.
TEST_F(NotificationCenterWindow, CustomerWordsReadInTheirWritersOrder) {
    // The texts mix Arabic with Latin words and codes such as 6-7Y, where digits around a hyphen
    // can change sides in right-to-left text.
    const std::string message = "أهلاً Omar، تم تسجيل الاستبدال بمقاس 6-7Y";
    const std::string longer =
        "أهلاً Omar، تم تسجيل طلب الاستبدال بمقاس 6-7Y واللون كحلي Navy وسيصلك المندوب غدًا";
    const std::string dot = " \u00B7 ";
    const std::vector<ui::StoreActivityItem> items{
        {"conversation:1:1", "Inbox", "inbox", "Customer message", "Omar" + dot + message, ""},
        {"conversation:2:1", "Inbox", "inbox", "Customer message", "Omar" + dot + longer, ""},
        {"stock:1:2", "Products", "stock", "Low stock",
         "طقم ولادي مقاس 4-5Y لونين" + dot + "بيج / 4-5Y" + dot + "2 units remaining", ""}};
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        // The base direction follows the interface language, not the message, so the same text is
        // laid out in both directions.
        const auto base =
            std::string(locale) == "ar" ? ui::tk::BaseDirection::Rtl : ui::tk::BaseDirection::Ltr;
        ui::NotificationCenter center(top_, ui::StoreActivitySnapshot({0, 2, 0, 1}, items), nullptr,
                                      nullptr);
        ui::tk::interp().update();
        testing::save_screenshot(std::string("activity-mixed-") + locale + ".png");
        ASSERT_EQ(center.rows().size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The row holds its icon, then its title, body and time one above the other.
            const ui::tk::Widget body = center.rows()[i].children().at(1).children().at(1);
            // The wrapper gives the text as it was written, while asking Tk directly gives what
            // the label draws, with its line breaks.
            const std::string logical = body.cget("text");
            const std::string drawn = ui::tk::interp().call({body.path(), "cget", "-text"});
            SCOPED_TRACE(drawn);
            std::vector<std::string> lines;
            for (std::size_t at = 0; at <= drawn.size();) {
                // On the last line find() returns npos, which is cut to the text's length; the
                // next start then lies past the end and stops the loop. "a\nb" gives "a" from 0
                // and "b" from 2, then stops at 4.
                const std::size_t end = std::min(drawn.find('\n', at), drawn.size());
                lines.push_back(drawn.substr(at, end - at));
                at = end + 1;
            }
            // The drawn lines are passed in as well, so the check is about the order within each
            // line and not about where the text wraps.
            EXPECT_EQ(lines, testing::wrapped_lines_as_read(logical, lines, base));
            const bool stock = items[i].kind == "stock";
            // The code has to appear in one piece, neither reversed nor split by a line break.
            EXPECT_NE(drawn.find(stock ? "4-5Y" : "6-7Y"), std::string::npos);
            if (i == 1) {
                EXPECT_GT(lines.size(), 1u) << "the longer message wraps";
            }
        }
        center.close();
    }
}

}  // namespace
}  // namespace quilvane::test
