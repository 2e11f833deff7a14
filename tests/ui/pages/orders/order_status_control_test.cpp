/*
 * Drives one OrderStatusControl inside a live Tk toplevel and checks what it draws: the status
 * pill, and below that choice either a row of move buttons or a message in its place. The tests
 * put data in through set_order, set_order_record or clear, then read the result through the
 * control's accessors and through raw Tk calls for packing and presses. A press travels back
 * through the callback given at construction and lands in the fixture's list. Expected colours are
 * mostly looked up in COLORS by key, so a change of palette does not break the tests, while a
 * change of role does.
 */
#include "app/ui/components/order_status_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/ui/pages/orders/orders_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using tk::Widget;

class OrderStatusControlTest : public test::OrdersUiTest {
  protected:
    void SetUp() override {
        OrdersUiTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked again here before a widget is built on top_.
        if (IsSkipped() || HasFatalFailure()) return;
        // The callback captures the fixture, which owns both the control and the list it writes
        // to.
        control_ =
            OrderStatusControl(top_, [this](const std::string& t) { pressed_.push_back(t); });
        control_.pack({{"fill", "x"}});
    }

    // The move row's buttons in packing order (the order a reader meets them).
    std::vector<std::string> shown_texts() {
        std::vector<std::string> out;
        for (const LoadingButton& b : control_.buttons()) out.push_back(b.cget("text"));
        return out;
    }

    OrderStatusControl control_;
    std::vector<std::string> pressed_;
};

// One control goes through all the cases, so each case also checks that the previous row was taken
// away: "completed" comes after cases with buttons and must show none.
TEST_F(OrderStatusControlTest, MovesFollowTheRecordInAFixedOrder) {
    struct Case {
        const char* name;
        std::string current;
        std::vector<std::string> allowed;
        std::vector<std::string> texts;  // buttons, in order
        std::string message;             // shown instead of buttons
    };
    // In the confirmed case the record lists CANCELLED first, yet the cancel button comes last. In
    // the " preparing " case the status is trimmed and upper-cased, CONFIRMED and BOGUS are
    // dropped, and READY_TO_SHIP and ready_to_ship fold into one button, so four codes give one
    // text.
    const std::vector<Case> cases{
        {"shipped, only completion", "SHIPPED", {"COMPLETED"}, {"Mark as delivered"}, ""},
        {"shipped, only courier collection",
         "SHIPPED",
         {"DELIVERED_PENDING_COLLECTION"},
         {"Mark as delivered"},
         ""},
        {"awaiting collection",
         "DELIVERED_PENDING_COLLECTION",
         {"COMPLETED"},
         {"Confirm collection and complete"},
         ""},
        {"completed", "COMPLETED", {}, {}, "This order has no further actions."},
        {"cancelled", "CANCELLED", {}, {}, "This order has no further actions."},
        {"confirmed, cancel listed first",
         "CONFIRMED",
         {"CANCELLED", "PREPARING"},
         {"Start preparing order", "Cancel order"},
         ""},
        {"unknown codes and CONFIRMED dropped",
         " preparing ",
         {"CONFIRMED", "BOGUS", "READY_TO_SHIP", "ready_to_ship"},
         {"Mark ready to ship"},
         ""},
        {"only unknown codes", "PREPARING", {"BOGUS"}, {}, "This order has no further actions."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control_.set_order(c.current, c.allowed);
        EXPECT_EQ(shown_texts(), c.texts);
        // With buttons on show there must be no message widget at all, not just a blank one.
        if (c.message.empty()) {
            EXPECT_FALSE(control_.message().valid());
        } else {
            ASSERT_TRUE(control_.message().exists());
            EXPECT_EQ(control_.message().cget("text"), c.message);
            EXPECT_EQ(control_.message().cget("foreground"), COLORS.at("muted"));
        }
    }
    // Left by the last case: the control keeps its status even when none of the allowed codes
    // gives a button.
    EXPECT_EQ(control_.current_status(), "PREPARING");
}

TEST_F(OrderStatusControlTest, CancelIsARedSecondaryButtonAndTheRestArePrimary) {
    control_.set_order("CONFIRMED", std::vector<std::string>{"PREPARING", "CANCELLED"});
    const auto buttons = control_.buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].cget("background"), COLORS.at("primary"));
    EXPECT_EQ(buttons[0].cget("foreground"), "#FFFFFF");
    EXPECT_EQ(buttons[1].cget("background"), COLORS.at("surface"));
    EXPECT_EQ(buttons[1].cget("foreground"), COLORS.at("danger"));
    EXPECT_EQ(buttons[1].cget("activeforeground"), COLORS.at("danger"));
    // Tk takes the pressed-or-hovered and the disabled text colour from options of their own, so
    // red has to be set on each or the button would lose it in those states.
    EXPECT_EQ(buttons[1].cget("disabledforeground"), COLORS.at("danger"));
    // Packed from the reading side in the order shown, 8 pixels after each.
    const auto packed = tk::interp().call_list({"pack", "slaves", buttons[0].parent().path()});
    // Tk lists packed children in packing order, so comparing the lists checks the order and that
    // nothing else shares the row.
    EXPECT_EQ(packed, (std::vector<std::string>{buttons[0].path(), buttons[1].path()}));
    // The answer of "pack info" holds every packing option in one string, hence the search for the
    // one that matters.
    EXPECT_EQ(tk::interp().call({"pack", "info", buttons[0].path()}).find("-side left") !=
                  std::string::npos,
              true);
}

TEST_F(OrderStatusControlTest, PressingAMoveReportsItsTarget) {
    control_.set_order("DELIVERED_PENDING_COLLECTION",
                       std::vector<std::string>{"COMPLETED", "CANCELLED"});
    const auto buttons = control_.buttons();
    ASSERT_EQ(buttons.size(), 2u);
    // Invoking runs the button's command as a click would. The second button goes first, so the
    // recorded order shows that each button carries its own target and not its position.
    buttons[1].call({"invoke"});
    buttons[0].call({"invoke"});
    EXPECT_EQ(pressed_, (std::vector<std::string>{"CANCELLED", "COMPLETED"}));
}

TEST_F(OrderStatusControlTest, PillColoursFollowTheStatus) {
    struct Case {
        const char* status;
        const char* background;
        const char* text;
        std::string label;
    };
    // Background and text are keys into COLORS. The last row is a status outside the known set: it
    // falls back to the neutral colours, and its label is made from the code, "on_hold" becoming
    // "On Hold". DELIVERED_PENDING_COLLECTION shows a label that cannot be derived from its code.
    const std::vector<Case> cases{
        {"CONFIRMED", "primary_soft", "primary", "Confirmed"},
        {"PREPARING", "warning_soft", "warning", "Preparing"},
        {"READY_TO_SHIP", "success_soft", "success", "Ready To Ship"},
        {"SHIPPED", "primary_soft", "primary", "Shipped"},
        {"DELIVERED_PENDING_COLLECTION", "warning_soft", "warning", "Cash collection"},
        {"COMPLETED", "success_soft", "success", "Completed"},
        {"CANCELLED", "danger_soft", "danger", "Cancelled"},
        {"on_hold", "surface_alt", "muted", "On Hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        control_.set_order(c.status, std::vector<std::string>{});
        EXPECT_EQ(control_.pill().cget("text"), c.label);
        EXPECT_EQ(control_.pill().cget("background"), COLORS.at(c.background));
        EXPECT_EQ(control_.pill().cget("foreground"), COLORS.at(c.text));
    }
}

TEST_F(OrderStatusControlTest, ClearShowsNoOrderAndAsksForASelection) {
    // A control that was never given an order already looks as it does after clear().
    EXPECT_EQ(control_.pill().cget("text"), "No order selected");
    control_.set_order("SHIPPED", std::vector<std::string>{"COMPLETED"});
    control_.clear();
    EXPECT_EQ(control_.current_status(), std::nullopt);
    EXPECT_TRUE(control_.allowed_statuses().empty());
    EXPECT_TRUE(control_.buttons().empty());
    EXPECT_EQ(control_.pill().cget("text"), "No order selected");
    EXPECT_EQ(control_.pill().cget("background"), COLORS.at("surface_alt"));
    EXPECT_EQ(control_.pill().cget("foreground"), COLORS.at("muted"));
    EXPECT_EQ(control_.message().cget("text"), "Select an order to see available actions.");
}

TEST_F(OrderStatusControlTest, RecordValuesFeedTheSameRules) {
    // The number and the null in the list are skipped without spoiling the rest, and the
    // lower-case status is normalised just as set_order does it.
    control_.set_order_record(Record{
        {"status", "shipped"}, {"allowed_statuses", Record::array({"COMPLETED", 7, nullptr})}});
    EXPECT_EQ(control_.current_status(), "SHIPPED");
    EXPECT_EQ(control_.allowed_statuses(), (std::vector<std::string>{"COMPLETED"}));
}

TEST_F(OrderStatusControlTest, ArabicTextsAreTranslatedAndTheRowIsMirrored) {
    // The toplevel from SetUp was filled in the first language. It is replaced so that the new
    // control is built after the switch; control_ now refers to destroyed widgets and must not be
    // used in this test.
    top_.destroy();
    top_ = Widget::create(Widget::root(), "toplevel");
    use_language("ar");
    OrderStatusControl control(top_);
    control.pack({{"fill", "x"}});
    EXPECT_EQ(control.pill().cget("text"), tr("No order selected"));
    // Comparing with tr() alone would also pass if the text had no translation and came back in
    // English.
    EXPECT_NE(control.pill().cget("text"), "No order selected");
    control.set_order("CONFIRMED", std::vector<std::string>{"PREPARING", "CANCELLED"});
    const auto buttons = control.buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].cget("text"), tr("Start preparing order"));
    EXPECT_EQ(buttons[1].cget("text"), tr("Cancel order"));
    // Mirrored, the buttons start from the right and the pill moves to the left.
    EXPECT_NE(tk::interp().call({"pack", "info", buttons[0].path()}).find("-side right"),
              std::string::npos);
    EXPECT_NE(tk::interp().call({"pack", "info", control.pill().path()}).find("-side left"),
              std::string::npos);
}

}  // namespace
}  // namespace quilvane::ui::components
