// The account cards in a window shorter than they are: the card scrolls so that its top
// and bottom can be reached (by the wheel and by the focus); in a window that holds it,
// the card stands centred and nothing scrolls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/i18n.hpp"
#include "tests/desktop_support/window_fit.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/account_screens/account_fixture.hpp"

namespace quilvane::test {
namespace {

using ui::tr;

// Checks how the account cards fit the window, in English and in Arabic. Each test sets the
// language, opens a screen at a given size through `show_at`, then finds the card below the first
// child of `top_` and compares positions on the screen. The small-window tests first prove that
// the last button is out of view, then scroll and expect it inside the window. The full-size test
// expects exact card sizes and centring, and that the wheel moves nothing. Positions are read only
// after pending Tk events have run, since the layout changes there.
class AccountScroll : public AccountScreensTest {
  protected:
    // `geometry` must be "WIDTHxHEIGHT": for "1180x720" the 'x' is at index 4, giving 1180 and 720
    // to wait for. The size is requested before `show` builds the screen, and the wait comes last
    // so that callers measure a window of that size.
    void show_at(const std::string& geometry, const std::function<void()>& show) {
        top_.geometry(geometry + "+0+0");
        show();
        const std::size_t x = geometry.find('x');
        ASSERT_TRUE(testing::wait_for_window(top_, std::stoi(geometry.substr(0, x)),
                                             std::stoi(geometry.substr(x + 1))));
    }
    // Looked up on each call, so it follows the screen now shown; `at(0)` throws if the window has
    // no child.
    ui::tk::Widget view_frame() const { return top_.children().at(0); }

    // The widget lies wholly inside the window.
    void expect_in_window(const ui::tk::Widget& widget, const std::string& what) const {
        // Only the vertical extent is compared, and touching an edge passes: with the window's top
        // at 0 and a height of 720, a bottom edge at 720 fits and one at 721 does not.
        EXPECT_GE(widget.rooty(), top_.rooty()) << what << " starts above the window";
        EXPECT_LE(widget.rooty() + widget.height(), top_.rooty() + top_.height())
            << what << " ends below the window";
    }
    // With QUILVANE_SHOT_DIR set, the window as it is drawn.
    static void capture(const std::string& name) {
        if (testing::screenshot_dir().empty()) return;
        EXPECT_TRUE(testing::save_screenshot(name + ".png"));
    }
    // Also true for a widget that is only partly cut off, as just its bottom edge counts.
    bool below_window(const ui::tk::Widget& widget) const {
        return widget.rooty() + widget.height() > top_.rooty() + top_.height();
    }

    // The wheel turned `notches` toward the end over the card, as X11 reports it.
    void wheel_down(int notches) {
        // The card sits in a frame inside the canvas, hence two steps up. The events go to that
        // canvas, with `<Enter>` first, as when the pointer moves over it before the wheel turns;
        // on X11 a downward notch is a press of button 5.
        ui::tk::Widget card = card_of(view_frame());
        ui::tk::Widget canvas = card.parent().parent();
        canvas.event_generate("<Enter>");
        for (int i = 0; i < notches; ++i) canvas.event_generate("<ButtonPress-5>");
        ui::tk::interp().update();
    }

    // Walks the whole tree below `root`, but not `root` itself. A scroll bar that exists without
    // being mapped is left out, so an empty result means none is displayed.
    static std::vector<ui::tk::Widget> mapped_scrollbars(const ui::tk::Widget& root) {
        std::vector<ui::tk::Widget> out;
        for (const ui::tk::Widget& child : root.children()) {
            if (child.widget_class() == "Scrollbar" && child.ismapped()) out.push_back(child);
            for (auto& inner : mapped_scrollbars(child)) out.push_back(inner);
        }
        return out;
    }
};

TEST_F(AccountScroll, RegistrationAtTheSmallestWindowScrollsToItsButtons) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        show_at("1180x720", [&] { screens_->show_registration(); });
        auto* registration = view<ui::RegistrationView>();
        ASSERT_NE(registration, nullptr);
        ui::tk::Widget card = card_of(view_frame());
        ui::tk::Widget submit = *registration->action_button("submit");
        ui::tk::Widget sign_in = buttons(host_->auth_view, tr("I already have an account")).at(0);
        EXPECT_GE(card.rooty(), top_.rooty()) << "the card's top is cut off";
        // Without this the checks after the wheel could pass on a card that never scrolled.
        EXPECT_TRUE(below_window(sign_in));
        EXPECT_EQ(mapped_scrollbars(view_frame()).size(), 1u);
        capture("registration-720-top-" + locale);

        wheel_down(20);
        expect_in_window(submit, "the submit button");
        expect_in_window(sign_in, "the last button");
        // The buttons being visible is not enough: the card's own bottom edge must be reachable
        // too.
        EXPECT_LE(card.rooty() + card.height(), top_.rooty() + top_.height());
        capture("registration-720-bottom-" + locale);

        // Back at the top, the focus brings the button it lands on into view.
        card.parent().parent().call({"yview", "moveto", 0});
        ui::tk::interp().update();
        // The button must be hidden again, or the focus check below would prove nothing.
        ASSERT_TRUE(below_window(sign_in));
        // Tk gives a plain focus request effect only once the application has the focus, so the
        // window is forced to take it first.
        ui::tk::interp().call({"focus", "-force", top_.path()});
        sign_in.focus_set();
        ui::tk::interp().update();
        expect_in_window(sign_in, "the focused last button");
        // The same check in the other direction: the view now stands at the last button and has to
        // come back up.
        registration->full_name_entry.focus();
        ui::tk::interp().update();
        expect_in_window(registration->full_name_entry.widget, "the focused first field");
    }
}

TEST_F(AccountScroll, StoreChoiceWithManyStoresScrollsToItsLastStore) {
    // Twelve rows are meant to make the card taller than 720 pixels; the `below_window` check
    // confirms it.
    Record stores = Record::array();
    for (int i = 1; i <= 12; ++i) {
        stores.push_back({{"id", i}, {"name", "Store " + std::to_string(i)}, {"role", "OWNER"}});
    }
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        show_at("1180x720", [&] {
            // This view is built directly rather than through `screens_`, so the test clears the
            // previous screen itself. The callbacks are empty because no button is pressed.
            host_->clear_screen();
            ui::build_store_selector_view(
                top_, Record{{"email", "layla@example.com"}}, stores, [](std::int64_t) {}, [] {},
                [](const std::string&) {});
        });
        ui::tk::Widget sign_out = buttons(view_frame(), tr("Sign out")).at(0);
        EXPECT_GE(card_of(view_frame()).rooty(), top_.rooty()) << "the card's top is cut off";
        EXPECT_TRUE(below_window(sign_out));
        wheel_down(40);
        expect_in_window(sign_out, "the sign-out button");
        capture("stores-720-bottom-" + locale);
    }
}

// At the full window size every card stands centred as a card of its size and nothing
// scrolls or shows a scroll bar.
TEST_F(AccountScroll, AtTheFullSizeEveryCardStandsCentredAndStill) {
    struct Screen {
        std::string name;
        int width, height;  // 0: as high as its content
        std::function<void()> show;
    };
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        const std::vector<Screen> screens{
            {"login", 440, 510, [&] { screens_->show_login(); }},
            {"registration", 620, 790, [&] { screens_->show_registration(); }},
            {"verification", 460, 470,
             [&] { screens_->show_email_verification("layla@example.com"); }},
            {"forgot", 440, 390, [&] { screens_->show_forgot_password(); }},
            {"reset", 460, 570, [&] { screens_->show_reset_password("layla@example.com"); }},
            {"stores", 560, 0, [&] {
                 host_->clear_screen();
                 ui::build_store_selector_view(
                     top_, Record{{"email", "layla@example.com"}},
                     Record::array({{{"id", 1}, {"name", "Layla Boutique"}, {"role", "OWNER"}}}),
                     [](std::int64_t) {}, [] {}, [](const std::string&) {});
             }}};
        for (const Screen& screen : screens) {
            SCOPED_TRACE(locale + " " + screen.name);
            show_at("1480x900", screen.show);
            ui::tk::Widget card = card_of(view_frame());
            EXPECT_EQ(card.width(), screen.width);
            // The store card has height 0 in the table, so only its width and centring are
            // checked.
            if (screen.height > 0) {
                EXPECT_EQ(card.height(), screen.height);
            }
            // Taken relative to the window, so the result does not depend on where the window
            // stands on the screen.
            const int x = card.rootx() - top_.rootx();
            const int y = card.rooty() - top_.rooty();
            // For the login card, 440 by 510, this expects x = (1480 - 440) / 2 = 520 and y = (900
            // - 510) / 2 = 195. The tolerance of 1 allows for rounding when the spare space is
            // odd.
            EXPECT_NEAR(x, (1480 - card.width()) / 2, 1);
            EXPECT_NEAR(y, (900 - card.height()) / 2, 1);
            EXPECT_TRUE(mapped_scrollbars(view_frame()).empty());
            wheel_down(5);
            // `y` was measured before the wheel turned, so any scrolling shows as a difference.
            EXPECT_EQ(card.rooty() - top_.rooty(), y) << "the card moved";
            capture(screen.name + "-full-" + locale);
        }
    }
}

}  // namespace
}  // namespace quilvane::test
