#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/form.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using MirrorTest = test::KitTest;

TEST_F(MirrorTest, EveryChoiceFollowsTheInterfaceLanguage) {
    struct Case {
        const char* locale;
        const char* anchor;
        const char* justify;
        const char* start;
        const char* end;
        std::vector<std::string> pad;  // pad(8, 0) as (left, right)
        double badge;                  // across(0.92)
        std::vector<int> columns;      // column(0..2, 3)
        std::vector<int> order;        // in_reading_order({1, 2, 3})
    };
    const std::vector<Case> table{
        {"en", "w", "left", "left", "right", {"8", "0"}, 0.92, {0, 1, 2}, {1, 2, 3}},
        {"ar", "e", "right", "right", "left", {"0", "8"}, 0.08, {2, 1, 0}, {3, 2, 1}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.locale);
        use_language(c.locale);
        EXPECT_EQ(mirror::anchor(), c.anchor);
        EXPECT_EQ(mirror::justify(), c.justify);
        EXPECT_EQ(mirror::start_side(), c.start);
        EXPECT_EQ(mirror::end_side(), c.end);
        EXPECT_EQ(ui::tk::interp().split_list(mirror::pad(8, 0).text()), c.pad);
        // Exactly the value Tk prints back for a place option.
        EXPECT_EQ(ui::tk::Value(mirror::across(0.92)).text(), ui::tk::Value(c.badge).text());
        EXPECT_EQ(
            (std::vector<int>{mirror::column(0, 3), mirror::column(1, 3), mirror::column(2, 3)}),
            c.columns);
        EXPECT_EQ(mirror::in_reading_order(std::vector<int>{1, 2, 3}), c.order);
    }
}

TEST_F(MirrorTest, FormCaptionStandsOnTheReadingSideAndInputsKeepTheirAlignment) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        ui::tk::Widget body = ui::tk::Widget::create(top_, "frame");
        ui::tk::Widget label = caption(body, "Email");
        EXPECT_EQ(label.cget("text"), tr("Email"));
        EXPECT_EQ(label.cget("anchor"), mirror::anchor());
        EXPECT_EQ(label.cget("justify"), mirror::justify());
        EXPECT_EQ(label.cget("font"), ui::tk::font_description(font::small_semibold));
        ui::tk::Variable email, name;
        const FormInput technical = technical_entry(body, email);
        const FormInput localized = localized_entry(body, name);
        for (const FormInput* input : {&technical, &localized}) {
            EXPECT_TRUE(input->widget.marker(PRESERVE_ALIGNMENT_MARKER));
        }
        // The editor in Arabic for both; in English the technical field is Tk's entry.
        EXPECT_EQ(technical.input != nullptr, std::string(locale) == "ar");
        LoadingButton submit = primary_submit(
            body, "Sign in", [] {}, 14);
        EXPECT_EQ(submit.cget("text"), tr("Sign in"));
        EXPECT_NE(ui::tk::interp().call({"pack", "info", submit.path()}).find("-pady {14 0}"),
                  std::string::npos);
        body.destroy();
    }
}

TEST_F(MirrorTest, FlatButtonTakesItsLookAndTheCallersOptionsWin) {
    int pressed = 0;
    ui::tk::Widget button = flat_button(
        top_, "Sign out", [&] { ++pressed; },
        {color::sidebar, "#94A3B8", color::sidebar_hover, "#FFFFFF", font::small_semibold},
        {{"anchor", "e"}, {"highlightthickness", 1}});
    EXPECT_EQ(button.cget("text"), "Sign out");
    EXPECT_EQ(button.cget("background"), color::sidebar);
    EXPECT_EQ(button.cget("activebackground"), color::sidebar_hover);
    EXPECT_EQ(button.cget("activeforeground"), "#FFFFFF");
    EXPECT_EQ(button.cget("relief"), "flat");
    EXPECT_EQ(button.cget("borderwidth"), "0");
    EXPECT_EQ(button.cget("cursor"), "hand2");
    EXPECT_EQ(button.cget("anchor"), "e");
    EXPECT_EQ(button.cget("highlightthickness"), "1");
    button.call({"invoke"});
    EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace quilvane::ui::components
