// The language switch rebuilds every page, and a page's Refresh or Reload fills its form
// from the store: typed work that is not saved goes only when the merchant says so.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/database/handoff_repository.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/accounting_tab.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "app/ui/pages/sales_policies_tab.hpp"
#include "app/ui/pages/store_settings_tab.hpp"
#include "tests/desktop_support/editor_drawn.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/shell/shell_fixture.hpp"

namespace quilvane::testing {
namespace {

class LanguageSwitchEdits : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        previous_boxes_ = ui::tk::set_message_boxes(answers);
    }
    void TearDown() override {
        ui::tk::set_message_boxes(previous_boxes_);
        ShellTest::TearDown();
    }

    // The shell with the real pages on `key`; the language button's switch is recorded,
    // then done as the main window does it: the shell built anew on the same page.
    ui::Shell& open_page(const std::string& key) {
        ui::ShellOptions options;
        options.set_language = [this, key](const std::string& locale) {
            switched.push_back(locale);
            use_language(locale);
            shell->build_shell();
            shell->show_page(key);
            settle();
        };
        ui::Shell& made = build(std::move(options));
        made.show_page(key);
        settle();
        return made;
    }
    // Workers done and handed back; the pages' own queue timers run.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            wait_for_workers();
            ui::tk::interp().update();
            clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
        }
    }
    template <class P>
    P& page(const std::string& key) {
        return dynamic_cast<P&>(*shell->page(key));
    }
    // Pastes `text` over what `input` holds, as the merchant would.
    static void paste_over(ui::components::RtlTextInput& input, const std::string& text) {
        ui::tk::interp().call({"clipboard", "clear"});
        ui::tk::interp().call({"clipboard", "append", text});
        input.select_all();
        input.paste_clipboard();
    }
    void press_language_button() {
        const std::string name =
            ui::is_rtl() ? "English" : "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
        const ui::tk::Widget button = shell->footer_button(name);
        ASSERT_TRUE(button.valid());
        button.call({"invoke"});
        settle();
    }

    // A field of a page form: the input, and how the page saves.
    struct Form {
        std::string page;
        std::function<ui::components::RtlTextInput&(LanguageSwitchEdits&)> field;
        std::function<void(LanguageSwitchEdits&)> save;
        std::function<ui::tk::Widget(LanguageSwitchEdits&)> reload;  // Refresh or Reload
    };
    static std::vector<Form> forms() {
        using Self = LanguageSwitchEdits;
        return {
            {"Store Settings",
             [](Self& t) -> ui::components::RtlTextInput& {
                 return *t.page<ui::pages::StoreSettingsTab>("Store Settings")
                             .field_entry("tax_number")
                             .input;
             },
             [](Self& t) { t.page<ui::pages::StoreSettingsTab>("Store Settings").save(); },
             [](Self& t) {
                 return ui::tk::Widget(
                     t.page<ui::pages::StoreSettingsTab>("Store Settings").refresh_button());
             }},
            {"Sales Policies",
             [](Self& t) -> ui::components::RtlTextInput& {
                 auto& policies = t.page<ui::pages::SalesPoliciesTab>("Sales Policies");
                 // The delivery fee, after the region search and the two area lists.
                 return *inputs_under(policies.forms().category_frames().at(0)).at(3);
             },
             [](Self& t) {
                 auto& policies = t.page<ui::pages::SalesPoliciesTab>("Sales Policies");
                 policies.forms().set_enabled("delivery", true);
                 policies.save();
             },
             [](Self& t) {
                 return t.page<ui::pages::SalesPoliciesTab>("Sales Policies").reload_button();
             }},
        };
    }

    std::shared_ptr<AnsweringBoxes> answers = std::make_shared<AnsweringBoxes>();
    std::vector<std::string> switched;

  private:
    std::shared_ptr<ui::tk::MessageBoxes> previous_boxes_;
};

TEST_P(LanguageSwitchEdits, UnsavedEditsAreKeptUnlessTheMerchantDiscardsThem) {
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.page);
        use_language("en");
        switched.clear();
        const int asked = answers->questions;
        open_page(form.page);

        // Nothing typed: the switch asks nothing.
        press_language_button();
        EXPECT_EQ(answers->questions, asked);
        ASSERT_EQ(switched, std::vector<std::string>{"ar"});
        EXPECT_EQ(ui::get_locale(), "ar");

        // Typed, answered No: the language and the typing stay.
        const std::string typed = "45 رقم";
        paste_over(form.field(*this), typed);
        answers->answers = {false};
        press_language_button();
        EXPECT_EQ(answers->questions, asked + 1);
        ASSERT_FALSE(answers->asked.empty());
        EXPECT_EQ(answers->asked.back().message, ui::tr("Discard your changes?"));
        EXPECT_EQ(switched.size(), 1u) << "No switched the language";
        EXPECT_EQ(ui::get_locale(), "ar");
        EXPECT_EQ(form.field(*this).get(), typed);

        // Answered Yes: the language switches and the page shows the stored values again.
        answers->answers = {true};
        press_language_button();
        EXPECT_EQ(answers->questions, asked + 2);
        EXPECT_EQ(switched, (std::vector<std::string>{"ar", "en"}));
        EXPECT_EQ(ui::get_locale(), "en");
        EXPECT_NE(form.field(*this).get(), typed);

        // A saved edit is no longer unsaved: the next switch asks nothing.
        paste_over(form.field(*this), "45");
        form.save(*this);
        settle();
        press_language_button();
        EXPECT_EQ(answers->questions, asked + 2);
        EXPECT_EQ(switched.size(), 3u);
        shell.reset();
    }
}

// Refresh and Reload ask as the switch does: No keeps every edit, Yes shows the store's
// values again, and with nothing typed nothing is asked.
TEST_P(LanguageSwitchEdits, RefreshAndReloadAskBeforeTheyDropTypedWork) {
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const Form& form : forms()) {
            SCOPED_TRACE(locale + " " + form.page);
            const int asked = answers->questions;
            open_page(form.page);
            const std::string stored = form.field(*this).get();
            const auto press = [&] {
                form.reload(*this).call({"invoke"});
                settle();
            };
            press();
            EXPECT_EQ(answers->questions, asked) << "nothing typed, yet asked";

            const std::string typed = "75 رقم";
            paste_over(form.field(*this), typed);
            answers->answers = {false};
            press();
            EXPECT_EQ(answers->questions, asked + 1);
            ASSERT_FALSE(answers->asked.empty());
            EXPECT_EQ(answers->asked.back().message, ui::tr("Discard your changes?"));
            EXPECT_EQ(form.field(*this).get(), typed) << "No dropped the typing";

            answers->answers = {true};
            press();
            EXPECT_EQ(answers->questions, asked + 2);
            EXPECT_EQ(form.field(*this).get(), stored) << "Yes kept the typing";
            shell.reset();
        }
    }
}

// A dialog open over a page counts too: its typing is kept on a No.
TEST_P(LanguageSwitchEdits, TypingInAnOpenDialogIsAskedAbout) {
    use_language("ar");
    open_page("Accounting");
    dynamic_cast<ui::AccountingTab&>(*shell->page("Accounting")).open_add_expense();
    settle();
    ui::tk::Widget dialog;
    for (const ui::tk::Widget& child : host.window.children()) {
        if (child.widget_class() == "Toplevel") dialog = child;
    }
    ASSERT_TRUE(dialog.valid() && dialog.viewable());
    ui::tk::interp().call({"clipboard", "clear"});
    ui::tk::interp().call({"clipboard", "append", "إيجار المحل Rent"});
    auto* category = inputs_under(dialog).at(1);
    category->select_all();
    category->paste_clipboard();

    answers->answers = {false};
    press_language_button();
    EXPECT_EQ(answers->questions, 1);
    EXPECT_TRUE(switched.empty());
    ASSERT_TRUE(dialog.exists()) << "No closed the dialog";
    EXPECT_EQ(category->get(), "إيجار المحل Rent");

    answers->answers = {true};
    press_language_button();
    EXPECT_EQ(switched, std::vector<std::string>{"en"});
    EXPECT_FALSE(dialog.exists());
}

// A reply typed and not sent is unsaved work too; once sent it is not.
TEST_P(LanguageSwitchEdits, AReplyBeingTypedIsAskedAbout) {
    const std::string session = seed_conversation(store_id, "mona");
    database::handoff_repository::upsert_open_handoff(
        store_id, session, "CUSTOMER_REQUEST", "I need a person", std::nullopt, std::nullopt);
    use_language("ar");
    open_page("Inbox");
    const auto composer = [this] { return page<ui::pages::InboxTab>("Inbox").widgets().composer; };
    ASSERT_EQ(composer()->state(), "normal");

    press_language_button();
    EXPECT_EQ(answers->questions, 0) << "an empty composer was asked about";
    ASSERT_EQ(switched, std::vector<std::string>{"en"});

    paste_over(*composer(), "تمام، هنبعت الطلب بكرة · OK");
    answers->answers = {false};
    press_language_button();
    EXPECT_EQ(answers->questions, 1);
    EXPECT_EQ(switched.size(), 1u) << "No switched the language";
    EXPECT_EQ(composer()->get(), "تمام، هنبعت الطلب بكرة · OK");

    page<ui::pages::InboxTab>("Inbox").send_selected_reply();
    settle();
    EXPECT_TRUE(composer()->get().empty());
    press_language_button();
    EXPECT_EQ(answers->questions, 1) << "a sent reply was asked about";
    EXPECT_EQ(switched, (std::vector<std::string>{"en", "ar"}));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, LanguageSwitchEdits, ::testing::Values(Backend::Sqlite),
                         backend_name);

}  // namespace
}  // namespace quilvane::testing
