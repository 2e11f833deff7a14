#pragma once
// Real message boxes driven from a timer inside their wait: a driver that answers the
// innermost open box, the kinds of box by name, and a fixture in a chosen language with
// the settings in a private folder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/message_dialogs.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::box_test {

using tk::Widget;
using Action = std::function<void(const MessageDialogView&)>;

// Runs `action` once the innermost box is on screen, from a timer inside its wait. A
// box that is still open 30 s later fails the test and is closed, so nothing hangs; the
// margin is wide so that a loaded machine cannot fail a box that does close.
class Driver {
  public:
    explicit Driver(Action action) : action_(std::move(action)) { arm(); }

  private:
    void arm() {
        timers_.push_back(tk::after(5, [this] {
            const auto box = open_message_dialog();
            if (!box || !box->window.viewable()) return arm();
            if (box->window.path() != done_) {
                done_ = box->window.path();
                acted_ = std::chrono::steady_clock::now();
                action_(*box);
                return arm();
            }
            if (std::chrono::steady_clock::now() - acted_ < std::chrono::seconds(30)) return arm();
            ADD_FAILURE() << "the box did not close";
            box->buttons.back().second.call({"invoke"});
        }));
    }
    Action action_;
    std::string done_;
    std::chrono::steady_clock::time_point acted_;
    std::list<tk::Timer> timers_;  // a list: a running timer is never moved
};

enum class Kind { Info, Warning, Error, YesNo, OkCancel, YesNoCancel };

// Shows a box of `kind` and gives its answer as text: "ok", "true", "false" or "none".
inline std::string ask(Kind kind, const Action& action, const std::string& message = "Continue?",
                       const Widget& parent = Widget()) {
    Driver driver(action);
    MessageDialogs boxes;
    switch (kind) {
        case Kind::Info:
            boxes.show_info("Title", message, parent);
            return "ok";
        case Kind::Warning:
            boxes.show_warning("Title", message, parent);
            return "ok";
        case Kind::Error:
            boxes.show_error("Title", message, parent);
            return "ok";
        case Kind::YesNo:
            return boxes.ask_yes_no("Title", message, parent) ? "true" : "false";
        case Kind::OkCancel:
            return boxes.ask_ok_cancel("Title", message, parent) ? "true" : "false";
        case Kind::YesNoCancel: {
            const auto answer = boxes.ask_yes_no_cancel("Title", message, parent);
            return !answer ? "none" : *answer ? "true" : "false";
        }
    }
    return "";
}

inline Action press(const std::string& answer) {
    return [answer](const MessageDialogView& box) {
        for (const auto& [value, button] : box.buttons) {
            if (value == answer) {
                button.call({"invoke"});
                return;
            }
        }
        ADD_FAILURE() << "no button " << answer;
        box.buttons.front().second.call({"invoke"});
    };
}

// Gives the focus to the button of `answer` (empty: the box's default) and types `key`
// there.
inline Action key(const std::string& keysym, const std::string& answer = "") {
    return [keysym, answer](const MessageDialogView& box) {
        Widget target = box.buttons.front().second;
        for (const auto& [value, button] : box.buttons) {
            if (value == (answer.empty() ? box.default_answer : answer)) target = button;
        }
        quilvane::testing::force_focus(target.path());  // the key follows the focus
        target.event_generate("<Key-" + keysym + ">");
    };
}

class MessageDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        set_settings_base(dir_.path());
        reset_locale_state();
        use("en");
        configure_ttk(Widget::root());
        quilvane::testing::force_focus(".");
        tk::interp().update();
    }
    void TearDown() override {
        if (tk::Interp::alive()) {
            use("en");
            tk::set_display_direction(tk::BaseDirection::Auto);
        }
        reset_locale_state();
        set_settings_base(std::nullopt);
    }
    void use(const std::string& locale) {
        set_locale(locale);
        tk::set_display_direction(locale == "ar" ? tk::BaseDirection::Rtl : tk::BaseDirection::Ltr);
    }
    Widget parent_window() {
        Widget top = Widget::create(Widget::root(), "toplevel", {{"background", "#FFFFFF"}});
        top.geometry("700x420+40+40");
        tk::interp().run_until([&] { return top.viewable(); }, 2000);
        return top;
    }
    quilvane::testing::TempDir dir_;
};

}  // namespace quilvane::ui::box_test
