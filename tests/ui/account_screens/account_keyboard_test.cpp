// The account screens from the keyboard: Tab and Shift-Tab walk the fields and buttons in
// reading order, every stop shows that it has the focus; Return on any field or check
// box presses the screen's submit button, and leaves a check box as it was.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/i18n.hpp"
#include "tests/desktop_support/keyboard.hpp"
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

// Where the keys of every field and check box below `root` go: the widget itself, or an
// input's editor (the canvas in its frame).
void collect_key_targets(const ui::tk::Widget& root, std::vector<ui::tk::Widget>& out) {
    for (const ui::tk::Widget& child : root.children()) {
        const std::string klass = child.widget_class();
        if (klass == "Entry" || klass == "TEntry" || klass == "TCombobox" ||
            klass == "Checkbutton") {
            out.push_back(child);
        } else if (klass == "Canvas" && ui::components::rtl_text_input_at(root) != nullptr) {
            out.push_back(child);
        } else {
            collect_key_targets(child, out);
        }
    }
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

    // Return (and keypad Enter) on every field and check box of the screen shown presses
    // `submit` once each; a check box keeps its state.
    void expect_return_submits(ui::tk::Widget submit) {
        int presses = 0;
        submit.configure("command", ui::tk::Callback([&presses] { ++presses; }));
        std::vector<ui::tk::Widget> targets;
        collect_key_targets(host_->auth_view, targets);
        ASSERT_FALSE(targets.empty());
        for (const ui::tk::Widget& target : targets) {
            SCOPED_TRACE(target.widget_class() + " " + target.path());
            const bool box = target.widget_class() == "Checkbutton";
            const std::string variable = box ? target.cget("variable") : "";
            const std::string state = box ? ui::tk::interp().call({"set", variable}) : "";
            for (const char* key : {"<Return>", "<KP_Enter>"}) {
                const int before = presses;
                quilvane::testing::force_focus(target.path());
                ui::tk::interp().update();
                ui::tk::interp().call({"event", "generate", target.path(), key});
                ui::tk::interp().update();
                clock_->advance(60);  // an input hands Return on at its poll
                ui::tk::interp().update();
                EXPECT_EQ(presses, before + 1) << key;
                if (box) {
                    EXPECT_EQ(ui::tk::interp().call({"set", variable}), state);
                }
            }
        }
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

TEST_F(AccountKeyboard, ReturnOnRememberMeSignsInAndLeavesTheBoxTicked) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        make_world(true, false);
        const std::string email = locale + "-remember@example.com";
        seed_account(email);
        screens_->show_login(email);
        auto* login = view<ui::LoginView>();
        ASSERT_NE(login, nullptr);
        login->password_var.set(kPassword);
        login->remember_var.set("1");
        const ui::tk::Widget remember =
            check_box(host_->auth_view, tr("Remember me on this device"));
        ASSERT_TRUE(remember.valid());
        quilvane::testing::force_focus(remember.path());
        ui::tk::interp().update();
        ui::tk::interp().call({"event", "generate", remember.path(), "<Return>"});
        ui::tk::interp().update();
        EXPECT_EQ(login->remember_var.get(), "1");
        settle();
        EXPECT_EQ(host_->contexts.size(), 1u) << "signed in";
        const auto remembered = host_->remembered_sessions().load();
        ASSERT_TRUE(remembered.has_value()) << "and remembered";
        EXPECT_EQ(remembered->email, email);
    }
}

TEST_F(AccountKeyboard, ReturnOnEveryFieldAndCheckBoxOfEveryAccountFormPressesItsSubmit) {
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        struct Screen {
            const char* name;
            std::function<void()> show;
        };
        const Screen screens[] = {
            {"sign in", [&] { screens_->show_login("layla@example.com"); }},
            {"registration", [&] { screens_->show_registration(); }},
            {"verification", [&] { screens_->show_email_verification("layla@example.com"); }},
            {"forgot password", [&] { screens_->show_forgot_password("layla@example.com"); }},
            {"reset password", [&] { screens_->show_reset_password("layla@example.com"); }},
        };
        for (const Screen& screen : screens) {
            SCOPED_TRACE(locale + " " + screen.name);
            screen.show();
            top_.geometry("1480x900+0+0");
            ui::tk::interp().update();
            auto* shown = view<ui::BusyAuthView>();
            ASSERT_NE(shown, nullptr);
            const auto submit = shown->action_button("submit");
            ASSERT_TRUE(submit.has_value());
            expect_return_submits(*submit);
        }
    }
}

}  // namespace
}  // namespace quilvane::test
