// The account screens from the keyboard: Tab and Shift-Tab walk the fields and buttons in
// reading order, every stop shows that it has the focus.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ui/i18n.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/account_screens/account_fixture.hpp"

namespace quilvane::test {
namespace {

using ui::tr;
using Stops = std::vector<std::pair<std::string, ui::tk::Widget>>;

std::string focus_path() { return ui::tk::interp().call({"focus"}); }

// The stop that holds the keyboard focus (an input's own editor counts as the input).
std::string focused(const Stops& stops) {
    const std::string focus = focus_path();
    for (const auto& [name, widget] : stops) {
        if (focus == widget.path() || focus.rfind(widget.path() + ".", 0) == 0) return name;
    }
    return focus.empty() ? "(nothing)" : focus;
}

ui::tk::Widget check_box(const ui::tk::Widget& root, const std::string& text) {
    for (const ui::tk::Widget& child : root.children()) {
        if (child.widget_class() == "Checkbutton" && child.cget("text") == text) return child;
        if (ui::tk::Widget found = check_box(child, text); found.valid()) return found;
    }
    return ui::tk::Widget();
}

class AccountKeyboard : public AccountScreensTest {
  protected:
    // Tab (or Shift-Tab) as the keyboard sends it to the focused widget; the Arabic
    // inputs hand it on at their next poll.
    void press_tab(bool backwards) {
        ui::tk::interp().call(
            {"event", "generate", focus_path(), backwards ? "<Shift-Tab>" : "<Tab>"});
        ui::tk::interp().update();
        clock_->advance(60);
        ui::tk::interp().update();
    }

    // From the first stop, Tab visits every stop in order and comes back; Shift-Tab walks
    // the same way back. With QUILVANE_SHOT_DIR set, each stop is captured as `shots`-N.
    void expect_cycle(const Stops& stops, const std::string& shots) {
        ASSERT_EQ(focused(stops), stops.front().first);
        for (std::size_t i = 1; i <= stops.size(); ++i) {
            press_tab(false);
            EXPECT_EQ(focused(stops), stops[i % stops.size()].first) << "Tab number " << i;
            if (!testing::screenshot_dir().empty()) {
                testing::save_screenshot(shots + "-" + std::to_string(i) + ".png");
            }
        }
        for (std::size_t i = stops.size(); i-- > 0;) {
            press_tab(true);
            EXPECT_EQ(focused(stops), stops[i].first) << "Shift-Tab back to " << stops[i].first;
        }
    }

    // A button, link or check box marks the focus with an outline of its own colour.
    static void expect_focus_visible(const Stops& stops) {
        for (const auto& [name, widget] : stops) {
            const std::string klass = widget.widget_class();
            if (klass != "Button" && klass != "Checkbutton") continue;
            SCOPED_TRACE(name);
            EXPECT_GE(std::stoi(widget.cget("highlightthickness")), 1);
            EXPECT_NE(widget.cget("highlightcolor"), widget.cget("highlightbackground"));
            EXPECT_NE(widget.cget("highlightcolor"), widget.cget("background"));
        }
    }

    // The window takes the keyboard, its field `first` the focus.
    void start_at(const ui::AuthInput& first) {
        top_.geometry("1480x900+0+0");
        ui::tk::interp().update();
        ui::tk::interp().call({"focus", "-force", top_.path()});
        first.focus();
        ui::tk::interp().update();
    }

    ui::tk::Widget language_button(const std::string& locale) const {
        return buttons(host_->auth_view,
                       locale == "ar" ? "English" : "\u0627\u0644\u0639\u0631\u0628\u064A\u0629")
            .at(0);
    }
};

TEST_F(AccountKeyboard, SignInTabsFromTheEmailThroughPasswordRememberAndSignInToTheLinks) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        screens_->show_login("layla@example.com");
        auto* login = view<ui::LoginView>();
        ASSERT_NE(login, nullptr);
        const ui::tk::Widget& view = host_->auth_view;
        const Stops stops{{"email", login->email_entry.widget},
                          {"password", login->password_entry.widget},
                          {"remember", check_box(view, tr("Remember me on this device"))},
                          {"sign in", *login->action_button("submit")},
                          {"forgot", buttons(view, tr("Forgot password?")).at(0)},
                          {"register", buttons(view, tr("Create a new merchant account")).at(0)},
                          {"language", language_button(locale)}};
        start_at(login->email_entry);
        expect_cycle(stops, "tab-login-" + locale);
        expect_focus_visible(stops);
    }
}

TEST_F(AccountKeyboard, RegistrationTabsThroughItsFieldsInReadingOrder) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        screens_->show_registration();
        auto* reg = view<ui::RegistrationView>();
        ASSERT_NE(reg, nullptr);
        const ui::tk::Widget& view = host_->auth_view;
        const Stops stops{{"full name", reg->full_name_entry.widget},
                          {"email", reg->email_entry.widget},
                          {"phone", reg->phone_entry.widget},
                          {"store name", reg->store_name_entry.widget},
                          {"country", reg->country_box},
                          {"password", reg->password_entry.widget},
                          {"confirm", reg->confirm_password_entry.widget},
                          {"terms", check_box(view, tr("I accept the Terms and Privacy Policy"))},
                          {"remember", check_box(view, tr("Remember me on this device"))},
                          {"create", *reg->action_button("submit")},
                          {"sign in", buttons(view, tr("I already have an account")).at(0)},
                          {"language", language_button(locale)}};
        start_at(reg->full_name_entry);
        expect_cycle(stops, "tab-registration-" + locale);
        expect_focus_visible(stops);
    }
}

}  // namespace
}  // namespace quilvane::test
