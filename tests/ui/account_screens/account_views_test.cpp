// The account views on their own: the country list, the store choice, the inputs of
// each language, the language button and that every card holds its content.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/auth/registration_rules.hpp"
#include "app/database/db.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/display_text.hpp"
#include "tests/desktop_support/window_fit.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/account_screens/account_fixture.hpp"

namespace quilvane::test {
namespace {

using ui::tr;

// These tests open account screens through the fixture's screens_, fetch the live view with
// view<...>() or search the widgets for labels and buttons, and compare what they find with the
// rules and translations behind them. The registration tests choose a country and follow its
// currency, one of them down to the stored row. The store selector is built directly, with
// callbacks that note each call. In the tests that loop over "en" and "ar", the language is set
// before the screen is built, because texts and input kinds depend on it. The last test compares
// the size the content asks for with the size it gets.
TEST_F(AccountScreensTest, CountryListStartsOnEgyptAndTheCurrencyFollowsTheChoice) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        screens_->show_registration();
        auto* registration = view<ui::RegistrationView>();
        ASSERT_NE(registration, nullptr);
        const auto options = auth::country_options(locale);
        ASSERT_EQ(registration->countries.size(), options.size());
        // The order matters as well as the content, because the selection further down uses an
        // index in options to pick the entry of the box.
        for (std::size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(registration->countries[i]["code"], options[i]["code"]);
            EXPECT_EQ(registration->countries[i]["name"], options[i]["name"]);
        }
        // The -values option is a Tcl list, so split_list keeps a country name with blanks in it
        // as one entry.
        EXPECT_EQ(ui::tk::interp().split_list(registration->country_box.cget("values")).size(),
                  options.size());
        EXPECT_EQ(registration->country_code(), "EG");
        EXPECT_EQ(registration->currency_var.get(), "EGP");
        EXPECT_EQ(registration->currency_label.cget("text").empty() ||
                      registration->currency_label.cget("textvariable") ==
                          registration->currency_var.name(),
                  true);

        // The entries are read from the box so that country_var receives a string the list holds,
        // in whichever language is active.
        const auto values = ui::tk::interp().split_list(registration->country_box.cget("values"));
        for (std::size_t i = 0; i < options.size(); ++i) {
            // Saudi Arabia is found by its code, since the name changes with the language.
            if (options[i]["code"] != "SA") continue;
            registration->country_var.set(values[i]);
            // Setting the variable does not raise the event that a choice by hand does. It is
            // generated here so the view's own handler runs and updates the currency.
            registration->country_box.event_generate("<<ComboboxSelected>>");
        }
        EXPECT_EQ(registration->country_code(), "SA");
        EXPECT_EQ(registration->currency_var.get(), "SAR");
    }
}

// In Arabic the box and its list show each name shaped and reordered once, right-aligned;
// a country picked from the list sets its currency and registers.
TEST_F(AccountScreensTest, ArabicCountryListShowsEachNameOnceShapedAndItsChoiceRegisters) {
    use_language("ar");
    top_.geometry("1480x900+0+0");
    screens_->show_registration();
    auto* registration = view<ui::RegistrationView>();
    ASSERT_NE(registration, nullptr);
    // Pending layout and events run first, so the box is complete before its strings are read
    // through Tcl.
    ui::tk::interp().update();
    const std::string box = registration->country_box.path();
    const auto options = auth::country_options("ar");
    // The call goes to the widget's Tcl path and returns the strings Tk itself holds, which is the
    // form put on the screen.
    const auto drawn = ui::tk::interp().split_list(ui::tk::interp().call({box, "cget", "-values"}));
    ASSERT_EQ(drawn.size(), options.size());
    // Stays -1 if no option has the code BH; the later assertion then stops the test before the
    // value is used as a list row.
    int bahrain = -1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string name = options[i]["name"].get<std::string>();
        // Equality with one pass of display_text means that a name left in plain order, or shaped
        // a second time, fails here.
        EXPECT_EQ(drawn[i], ui::tk::display_text(name, ui::tk::BaseDirection::Rtl)) << name;
        if (options[i]["code"] == "BH") bahrain = static_cast<int>(i);
    }
    EXPECT_EQ(ui::tk::interp().call({box, "get"}), ui::tk::display_text("مصر"));
    // The box shows a reordered string, yet the view must still resolve it to the country's code.
    EXPECT_EQ(registration->country_code(), "EG");

    // Open the list as a click does and pick Bahrain in it.
    ui::tk::interp().call({"ttk::combobox::Post", box});
    ui::tk::interp().update();
    // The ttk library keeps the list of a combobox in a popdown window under the box; .f.l is the
    // listbox inside its frame.
    const std::string list = box + ".popdown.f.l";
    EXPECT_EQ(ui::tk::interp().call({list, "cget", "-justify"}), "right");
    if (!testing::screenshot_dir().empty()) {
        EXPECT_TRUE(testing::save_screenshot("registration-countries-ar.png"));
    }
    ASSERT_GE(bahrain, 0);
    // The list opens with the current country selected. Without clearing it, two rows would be
    // selected, and ttk takes over a choice only when there is exactly one.
    ui::tk::interp().call({list, "selection", "clear", 0, "end"});
    ui::tk::interp().call({list, "selection", "set", bahrain});
    // ttk copies the selected row into the box, closes the list and raises the selection event
    // itself, so none is generated by hand here. The update that follows handles the event before
    // the variables are read.
    ui::tk::interp().call({"ttk::combobox::LBSelected", list});
    ui::tk::interp().update();
    EXPECT_EQ(registration->currency_var.get(), "BHD");
    EXPECT_EQ(registration->country_code(), "BH");

    registration->full_name_var.set("ليلى حسن");
    registration->email_var.set("layla@example.com");
    registration->phone_var.set("+97317001234");
    registration->store_name_var.set("متجر ليلى");
    registration->terms_var.set("1");
    registration->password_var.set(kPassword);
    registration->confirm_password_var.set(kPassword);
    registration->submit();
    // Submitting has effects that arrive later, so the boxes, the next view and the database are
    // looked at only after this.
    settle();
    // The message after << is evaluated only when the assertion fails, which is when a first box
    // exists to read.
    ASSERT_TRUE(boxes().empty()) << boxes()[0].message;
    EXPECT_NE(view<ui::EmailVerificationView>(), nullptr);
    // Reading the row back shows that the currency chosen in the list was stored, and not merely
    // displayed on the form.
    const Record stores = database::get_connection()->query_records(
        "SELECT currency FROM stores WHERE name = ?", {"متجر ليلى"});
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0]["currency"], "BHD");
}

TEST_F(AccountScreensTest, StoreChoiceKeepsTheOrderAndShowsRolesInTitleCase) {
    const Record merchant{{"id", 1}, {"email", "layla@example.com"}};
    // Zeta stands before Alpha so that sorting by name would be noticed. One id is a number and
    // the other is text, and the roles differ in case, so both forms of each are covered.
    const Record stores = Record::array({{{"id", 9}, {"name", "Zeta Shop"}, {"role", "OWNER"}},
                                         {{"id", "4"}, {"name", "Alpha"}, {"role", "staff"}}});
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        std::vector<std::int64_t> chosen;
        int logouts = 0;
        ui::tk::Widget view = ui::build_store_selector_view(
            top_, merchant, stores, [&](std::int64_t id) { chosen.push_back(id); },
            [&] { ++logouts; }, [](const std::string&) {});
        EXPECT_EQ(view.manager(), "pack");
        const auto texts = label_texts(view);
        // Gives the position of the first matching label, or texts.size() when there is none. The
        // chain of comparisons below ends with Staff being less than the size, so it proves the
        // order and the presence of all four texts together.
        const auto at = [&](const std::string& text) {
            return std::find(texts.begin(), texts.end(), text) - texts.begin();
        };
        ASSERT_LT(at("Zeta Shop"), static_cast<long>(texts.size()));
        EXPECT_LT(at("Zeta Shop"), at("Owner"));
        EXPECT_LT(at("Owner"), at("Alpha"));
        EXPECT_LT(at("Alpha"), at("Staff"));
        EXPECT_LT(at("Staff"), static_cast<long>(texts.size()));
        EXPECT_LT(at(tr("Signed in as {email}", {{"email", "layla@example.com"}})),
                  static_cast<long>(texts.size()));
        auto open = buttons(view, tr("Open"));
        ASSERT_EQ(open.size(), 2u);
        // The second button is pressed first. The result {4, 9} therefore shows that each button
        // carries its own store's id, and that the text "4" arrives as a number.
        open[1].call({"invoke"});
        open[0].call({"invoke"});
        EXPECT_EQ(chosen, (std::vector<std::int64_t>{4, 9}));
        buttons(view, tr("Sign out")).at(0).call({"invoke"});
        EXPECT_EQ(logouts, 1);
        // The view sits directly in top_, so it is removed before the next language builds another
        // one there.
        view.destroy();
    }
}

// Free text is the editor in both languages (the toolkit's entry shows Arabic unjoined);
// the technical fields of the English screens stay plain entries.
TEST_F(AccountScreensTest, InputsAreTheEditorExceptTheEnglishTechnicalFields) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        screens_->show_registration();
        auto* registration = view<ui::RegistrationView>();
        struct Field {
            const ui::AuthInput* input;
            // Marks free text, which runs right to left only when the language is Arabic; in
            // English such a field is still an editor, but left-aligned.
            bool rtl;
            bool secret;
        };
        for (const Field& f : {Field{&registration->full_name_entry, true, false},
                               Field{&registration->email_entry, false, false},
                               Field{&registration->phone_entry, false, false},
                               Field{&registration->store_name_entry, true, false},
                               Field{&registration->password_entry, false, true}}) {
            // The marker has to be on the widget whichever kind of input was built.
            EXPECT_TRUE(f.input->widget.marker(ui::PRESERVE_ALIGNMENT_MARKER));
            // The full name is an editor in both languages, right-aligned only in Arabic. The
            // email is a plain entry in English and a left-aligned editor in Arabic.
            if (locale == "ar" || f.rtl) {
                const bool rtl = locale == "ar" && f.rtl;
                // A null input means the field is a plain entry, so this must hold before the
                // editor is dereferenced.
                ASSERT_NE(f.input->input, nullptr);
                EXPECT_TRUE(f.input->input->has_native_control());
                EXPECT_EQ(f.input->input->is_rtl(), rtl);
                EXPECT_EQ(f.input->input->justify(), rtl ? "right" : "left");
                EXPECT_EQ(f.input->input->show(), f.secret ? "\u2022" : "");
                // An outline that can show the focus, as the plain entries have.
                EXPECT_EQ(f.input->widget.cget("highlightthickness"), "1");
                EXPECT_EQ(f.input->widget.cget("highlightcolor"), ui::COLORS.at("primary"));
            } else {
                ASSERT_EQ(f.input->input, nullptr);
                EXPECT_EQ(f.input->widget.widget_class(), "Entry");
                EXPECT_EQ(f.input->widget.cget("show"), f.secret ? "\u2022" : "");
            }
        }
        // What is typed reaches the view's variable in both kinds.
        registration->email_var.set("mona@example.com");
        // The email field changes its kind with the language, so the two passes of the loop reach
        // both branches.
        if (registration->email_entry.input) {
            EXPECT_EQ(registration->email_entry.input->get(), "mona@example.com");
        } else {
            EXPECT_EQ(registration->email_entry.widget.call({"get"}), "mona@example.com");
        }
    }
}

TEST_F(AccountScreensTest, LanguageButtonAndBackLinksReachTheMainWindow) {
    screens_->show_forgot_password("a@example.com");
    buttons(host_->auth_view, "\u0627\u0644\u0639\u0631\u0628\u064A\u0629").at(0).call({"invoke"});
    EXPECT_EQ(host_->languages, std::vector<std::string>{"ar"});
    // Taken just before the click, so that the later check counts only the clearing caused by
    // going back.
    const int clears = host_->clears;
    buttons(host_->auth_view, "Back to sign in").at(0).call({"invoke"});
    auto* login = view<ui::LoginView>();
    ASSERT_NE(login, nullptr);
    // The address given to the forgotten-password screen must not be carried over to the sign-in
    // form.
    EXPECT_EQ(login->email_var.get(), "");
    EXPECT_EQ(login->remember_var.get(), "0");
    EXPECT_EQ(host_->clears, clears + 1);
    EXPECT_GE(host_->drops, 2);
    buttons(host_->auth_view, "Create a new merchant account").at(0).call({"invoke"});
    EXPECT_NE(view<ui::RegistrationView>(), nullptr);
}

// Every screen in both languages: the card holds all its content (nothing cut off at
// the bottom). With QUILVANE_SHOT_DIR set, each window is also saved as a picture.
TEST_F(AccountScreensTest, EveryCardHoldsItsContentInBothLanguages) {
    const bool shots = !testing::screenshot_dir().empty();
    top_.geometry("1180x900+0+0");
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        const std::vector<std::pair<std::string, std::function<void()>>> screens{
            {"login", [&] { screens_->show_login("layla@example.com", true); }},
            {"registration", [&] { screens_->show_registration(); }},
            {"verification", [&] { screens_->show_email_verification("layla@example.com"); }},
            {"verification-undelivered",
             [&] { screens_->show_email_verification("layla@example.com", true, false); }},
            {"forgot", [&] { screens_->show_forgot_password("layla@example.com"); }},
            {"reset", [&] { screens_->show_reset_password("layla@example.com"); }},
            {"stores", [&] {
                 // The selector is not opened through screens_, so the previous screen has to be
                 // cleared by hand. Otherwise it would still be the first child of top_ and would
                 // be measured instead.
                 host_->clear_screen();
                 ui::build_store_selector_view(
                     top_, Record{{"email", "layla@example.com"}},
                     Record::array({{{"id", 1}, {"name", "Layla Boutique"}, {"role", "OWNER"}},
                                    {{"id", 2}, {"name", "متجر ليلى"}, {"role", "staff"}}}),
                     [](std::int64_t) {}, [] {}, [](const std::string&) {});
             }}};
        for (const auto& [name, show] : screens) {
            SCOPED_TRACE(locale + " " + name);
            show();
            // Tk reports real widths and heights only once the window has been laid out, so
            // measuring any earlier would compare meaningless numbers.
            ASSERT_TRUE(testing::wait_for_window(top_, 1180, 900));
            ui::tk::Widget card = card_of(top_.children().at(0));
            ui::tk::Widget body = card.children().at(0);
            // The requested height is what the content needs, and the actual height is what the
            // layout granted. One pixel is allowed for rounding: a request of 601 in 600 passes,
            // 602 fails.
            EXPECT_LE(body.reqheight(), body.height() + 1) << "content cut off";
            EXPECT_LE(body.reqwidth(), body.width() + 1) << "content cut off";
            if (shots) {
                // The window's frame when it can be captured, else the whole screen.
                const std::string file = name + "-" + locale + ".png";
                EXPECT_TRUE(testing::save_screenshot(file, top_.wm("frame")) ||
                            testing::save_screenshot(file));
            }
        }
    }
}

}  // namespace
}  // namespace quilvane::test
