#include "app/ui/components/modern_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/design_system.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using test::KitTest;

std::string spinner(int frame, const std::string& label) {
    return std::string(LoadingButton::kFrames[frame]) + "  " + label;
}

using LoadingButtonTest = KitTest;

TEST_F(LoadingButtonTest, FramesCycleEvery120MsAndStopRestoresText) {
    LoadingButton button = primary_button(top_, "Save", [] {});
    ASSERT_TRUE(button.start_loading("Saving"));
    EXPECT_TRUE(button.is_loading());
    EXPECT_EQ(button.cget("state"), "disabled");
    EXPECT_EQ(button.cget("cursor"), "arrow");
    EXPECT_EQ(button.cget("text"), spinner(0, "Saving"));
    const std::vector<int> expected{1, 2, 3, 0, 1};
    for (int frame : expected) {
        EXPECT_EQ(clock_->advance(119), 0);
        EXPECT_EQ(clock_->advance(1), 1);
        EXPECT_EQ(button.cget("text"), spinner(frame, "Saving"));
    }
    button.stop_loading();
    EXPECT_FALSE(button.is_loading());
    EXPECT_EQ(button.cget("text"), "Save");
    EXPECT_EQ(button.cget("state"), "normal");
    EXPECT_EQ(button.cget("cursor"), "hand2");
    EXPECT_EQ(clock_->pending(), 0u);
}

TEST_F(LoadingButtonTest, StartWhileBusyChangesNothingAndStopWhenIdleDoesNothing) {
    LoadingButton button = secondary_button(top_, "Refresh", [] {});
    button.stop_loading();  // idle: nothing
    EXPECT_EQ(button.cget("text"), "Refresh");
    EXPECT_EQ(clock_->pending(), 0u);

    ASSERT_TRUE(button.start_loading("Refreshing..."));
    clock_->advance(120);
    const std::string shown = button.cget("text");
    EXPECT_FALSE(button.start_loading("Other"));
    EXPECT_EQ(button.cget("text"), shown);
    EXPECT_EQ(clock_->pending(), 1u);  // the one animation timer, not a second
    EXPECT_EQ(clock_->next_delay(), 120);
    button.stop_loading();
    EXPECT_EQ(button.cget("text"), "Refresh");
}

TEST_F(LoadingButtonTest, RestoresWhatItHadWhenBusyStarted) {
    LoadingButton button(top_, {{"text", "Send"}, {"state", "disabled"}, {"cursor", "watch"}});
    button.configure("text", "Send now");
    ASSERT_TRUE(button.start_loading());
    EXPECT_EQ(button.cget("text"), spinner(0, "Loading..."));
    button.stop_loading();
    EXPECT_EQ(button.cget("text"), "Send now");
    EXPECT_EQ(button.cget("state"), "disabled");
    EXPECT_EQ(button.cget("cursor"), "watch");
}

TEST_F(LoadingButtonTest, DestroyWhileBusyCancelsTheTimer) {
    struct Case {
        const char* name;
        bool through_parent;
    };
    for (const Case c : {Case{"own destroy", false}, Case{"parent destroyed", true}}) {
        SCOPED_TRACE(c.name);
        tk::Widget holder = tk::Widget::create(top_, "frame");
        LoadingButton button = primary_button(holder, "Pay", [] {});
        ASSERT_TRUE(button.start_loading());
        EXPECT_EQ(clock_->pending(), 1u);
        if (c.through_parent) {
            holder.destroy();
        } else {
            button.destroy();
        }
        EXPECT_FALSE(button.exists());
        EXPECT_FALSE(button.is_loading());
        EXPECT_EQ(clock_->advance(1000), 0);
        EXPECT_EQ(clock_->pending(), 0u);
        button.stop_loading();  // a handle to a gone button stays harmless
        if (holder.exists()) holder.destroy();
    }
}

TEST_F(LoadingButtonTest, BusyLabelIsTranslated) {
    use_language("ar");
    LoadingButton button = primary_button(top_, "Refresh", [] {});
    ASSERT_TRUE(button.start_loading("Refreshing..."));
    EXPECT_EQ(button.cget("text"), spinner(0, tr("Refreshing...")));
    EXPECT_NE(tr("Refreshing..."), "Refreshing...");
}

TEST_F(LoadingButtonTest, PrimaryAndSecondaryLooks) {
    LoadingButton primary = primary_button(top_, "Save", [] {});
    EXPECT_EQ(primary.cget("background"), COLORS.at("primary"));
    EXPECT_EQ(primary.cget("activebackground"), COLORS.at("primary_hover"));
    EXPECT_EQ(primary.cget("disabledforeground"), "#FFFFFF");
    EXPECT_EQ(primary.cget("padx"), "15");
    EXPECT_EQ(primary.cget("pady"), "8");
    EXPECT_EQ(primary.cget("relief"), "flat");

    LoadingButton secondary = secondary_button(top_, "Cancel", [] {});
    EXPECT_EQ(secondary.cget("background"), COLORS.at("surface"));
    EXPECT_EQ(secondary.cget("disabledforeground"), COLORS.at("text"));
    EXPECT_EQ(secondary.cget("highlightthickness"), "1");
    EXPECT_EQ(secondary.cget("highlightbackground"), COLORS.at("border"));
    EXPECT_EQ(secondary.cget("padx"), "13");

    // The disabled colour follows the caller's text colour, short spelling included,
    // unless the caller names one.
    LoadingButton red = secondary_button(top_, "Delete", [] {}, {{"fg", COLORS.at("danger")}});
    EXPECT_EQ(red.cget("disabledforeground"), COLORS.at("danger"));
    EXPECT_EQ(red.cget("foreground"), COLORS.at("danger"));
    LoadingButton own =
        secondary_button(top_, "Delete", [] {},
                         {{"foreground", COLORS.at("danger")}, {"disabledforeground", "#123456"}});
    EXPECT_EQ(own.cget("disabledforeground"), "#123456");
}

TEST_F(LoadingButtonTest, CommandRunsTheCallersCallback) {
    int pressed = 0;
    LoadingButton button = primary_button(top_, "Go", [&] { ++pressed; });
    button.call({"invoke"});
    EXPECT_EQ(pressed, 1);
}

using MetricCardTest = KitTest;

TEST_F(MetricCardTest, HintLineOnlyWhenBuiltWithOne) {
    MetricCard plain(top_, "Orders");
    EXPECT_EQ(plain.value_var().get(), "0");
    EXPECT_FALSE(plain.hint_widget().valid());
    plain.set_value("12", "ignored");
    EXPECT_EQ(plain.value_var().get(), "12");
    EXPECT_FALSE(plain.hint_widget().valid());

    MetricCard hinted(top_, "Revenue", "0.00 USD", "This month");
    ASSERT_TRUE(hinted.hint_widget().valid());
    EXPECT_EQ(hinted.hint_var().get(), "This month");
    hinted.set_value("5.00 USD");
    EXPECT_EQ(hinted.hint_var().get(), "This month");  // no hint given: kept
    hinted.set_value("6.00 USD", "Orders");
    EXPECT_EQ(hinted.hint_var().get(), "Orders");  // as given, not translated
    EXPECT_EQ(hinted.value_var().get(), "6.00 USD");
}

TEST_F(MetricCardTest, CaptionIsTranslatedInCapitalsAndHintTranslatedAtStart) {
    MetricCard card(top_, "orders", "3", "Loading...");
    tk::Widget body = card.children().at(0);
    EXPECT_EQ(body.children().at(0).cget("text"), "ORDERS");
    EXPECT_EQ(card.cget("highlightbackground"), COLORS.at("border"));
    use_language("ar");
    MetricCard arabic(top_, "Orders", "3", "Loading...");
    EXPECT_EQ(arabic.hint_var().get(), tr("Loading..."));
}

TEST_F(MetricCardTest, ValueSurvivesTheHandle) {
    tk::Widget value_label;
    {
        MetricCard card(top_, "Orders", "7");
        value_label = card.children().at(0).children().at(1);
    }
    EXPECT_EQ(tk::interp().get_var(value_label.cget("textvariable")), "7");
}

using KitWidgets = KitTest;

TEST_F(KitWidgets, BindClickReachesEveryDescendantThatExistsNow) {
    tk::Widget card = SurfaceCard(top_, {{"background", "#000000"}});
    EXPECT_EQ(card.cget("background"), "#000000");  // caller's option wins
    tk::Widget row = tk::Widget::create(card, "frame");
    tk::Widget deep = tk::Widget::create(row, "label", {{"text", "deep"}});
    std::vector<std::string> clicked;
    bind_click(card, [&](tk::Event& e) { clicked.push_back(e.widget); });
    tk::Widget later = tk::Widget::create(row, "label", {{"text", "later"}});
    card.pack();
    row.pack();
    deep.pack();
    later.pack();
    tk::interp().update();
    tk::Widget(deep).event_generate("<Button-1>", {{"x", 1}, {"y", 1}});
    tk::Widget(row).event_generate("<Button-1>", {{"x", 1}, {"y", 1}});
    tk::Widget(later).event_generate("<Button-1>", {{"x", 1}, {"y", 1}});
    EXPECT_EQ(clicked, (std::vector<std::string>{deep.path(), row.path()}));
}

TEST_F(KitWidgets, FieldLabelDefaults) {
    tk::Widget label = field_label(top_, "Email");
    EXPECT_EQ(label.cget("text"), "Email");
    EXPECT_EQ(label.cget("background"), COLORS.at("surface"));
    EXPECT_EQ(label.cget("foreground"), COLORS.at("muted"));
    EXPECT_EQ(field_label(top_, "Email", COLORS.at("app_bg")).cget("background"),
              COLORS.at("app_bg"));
}

}  // namespace
}  // namespace quilvane::ui::components
