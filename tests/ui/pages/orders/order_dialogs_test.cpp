// The order dialogs on a seeded store: what they refuse themselves, what they send, and
// what the page does after a save.
#include "app/ui/pages/order_dialogs.hpp"
#include "app/ui/tk/inputs.hpp"
#include "tests/desktop_support/editor_drawn.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/pages/orders/orders_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using namespace ui;

// The table varies one part of the link at a time. Plain http fails, a host that merely begins
// with t.me fails, and t.me without a path fails. The last entry carries "t.me/" in the path of
// another host, so a search for that text anywhere in the link would wrongly accept it.
TEST(OrderDialogRules, OnlyTelegramHttpsDeepLinksCount) {
    const std::pair<const char*, bool> cases[] = {
        {"https://t.me/x", true},          {"https://t.me/quilvane_bot?start=abc", true},
        {"http://t.me/x", false},          {"https://t.me.evil.test/x", false},
        {"https://t.me", false},           {"", false},
        {"HTTPS://evil.test/t.me/", false}};
    for (const auto& [link, ok] : cases) EXPECT_EQ(is_telegram_deep_link(link), ok) << link;
}

// Parsing decides whether the text is a finite number, not whether the number suits the field:
// "-1" gives -1.0 and its sign is left to later checks. "1e999" is well formed but overflows a
// double, so it is refused like "inf". A comma is no decimal mark, while the Arabic separator in
// "٥٠٫٥" is, and Persian digits also work with a plain dot.
TEST(OrderDialogRules, AmountsAreFiniteNumbersAndQuantitiesWholeOnes) {
    const std::pair<const char*, std::optional<double>> amounts[] = {
        {"12.5", 12.5}, {" 3 ", 3.0}, {"-1", -1.0},      {"1e3", 1000.0},
        {"", {}},       {"abc", {}},  {"1.2.3", {}},     {"nan", {}},
        {"NaN", {}},    {"inf", {}},  {"-infinity", {}}, {"1e999", {}},
        {"0x10", {}},   {"1,5", {}},  {"٥٠٫٥", 50.5},    {"۱۲.۵", 12.5}};
    // Both sides are optionals, so a refusal matches nothing but an empty value and can't pass for
    // a parsed zero.
    for (const auto& [text, want] : amounts) EXPECT_EQ(parse_amount(text), want) << text;
    // The written form counts, not the value: "1e2" and "١٫٠" are whole in value and still
    // refused, because an exponent or a fraction part isn't allowed here. Outer spaces and a
    // leading plus are.
    const std::pair<const char*, std::optional<long long>> wholes[] = {
        {"0", 0},    {" 2 ", 2},  {"+3", 3}, {"1.5", {}}, {"", {}},
        {"two", {}}, {"1e2", {}}, {"١", 1},  {"۲", 2},    {"١٫٠", {}}};
    for (const auto& [text, want] : wholes) EXPECT_EQ(parse_whole(text), want) << text;
}

// The helpers drive the page as a user would: select an order, run one of the page's entry
// methods, find the window that came up, then fill its fields and invoke its buttons. Questions
// and messages land in the recorded `boxes`.
class OrderDialogsTest : public OrdersPageTest {
  protected:
    // Each Toplevel overwrites the one before, so the last in the order of children() wins. With
    // no dialog open the result is a default Widget, which open() tests with valid().
    tk::Widget newest_dialog() {
        tk::Widget found;
        for (const tk::Widget& child : harness_->window().children()) {
            if (child.widget_class() == "Toplevel") found = child;
        }
        return found;
    }
    // Returns the dialog that `entry` brought up, or null if no window appeared. Close earlier
    // dialogs before relying on null: a Toplevel left over from a previous step would be found in
    // place of the refused one. `entry` is a member pointer, so a single helper serves every
    // dialog type.
    template <class D>
    std::shared_ptr<D> open(std::int64_t order_id, void (OrdersTab::*entry)()) {
        // An existing page is reused, so one test can open several dialogs in turn. A test that
        // changes the language between dialogs has to reset `page` first if the page is to be
        // built anew.
        if (!page) open_page();
        EXPECT_TRUE(page->table().select_order(order_id));
        // The selection has to finish loading before the entry method runs, since the entry acts
        // on the page's current order.
        settle();
        (page.get()->*entry)();
        settle();
        const tk::Widget window = newest_dialog();
        return window.valid() ? order_dialog<D>(window) : nullptr;
    }
    // Tk's invoke runs the button's command before it returns, so a refusal can be checked on the
    // next line. Checks on what the page does afterwards still need settle().
    static void press(const tk::Widget& button) { button.call({"invoke"}); }
    static void type(const tk::Widget& entry, std::string_view text) { tk::Entry(entry).set(text); }
    // Gives the latest message as "title: text", or an empty string before the first one. Messages
    // pile up in `shown`, so after a step that shows nothing this still returns the older message.
    std::string last_box() const {
        return boxes->shown.empty()
                   ? ""
                   : boxes->shown.back().title + ": " + boxes->shown.back().message;
    }
};

TEST_F(OrderDialogsTest, CustomerDetailsOnlyBeforeShippingAndAFailedSaveKeepsTheDialog) {
    const std::int64_t shipped = order("Omar", path_to("SHIPPED"));
    const std::int64_t ready = order("Mona", path_to("READY_TO_SHIP"));
    EXPECT_EQ(open<CustomerDialog>(shipped, &OrdersTab::edit_customer_details), nullptr);
    EXPECT_EQ(last_box(),
              "Edit customer details: Customer and delivery details can only be edited before the "
              "order is shipped.");
    auto dialog = open<CustomerDialog>(ready, &OrdersTab::edit_customer_details);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->name->get(), "Mona");
    // A name of spaces alone is refused on save. The dialog must stay open with the text exactly
    // as typed, so the user can correct it without starting over.
    dialog->name->set("   ");
    press(dialog->save);
    settle();
    // An ASSERT, because the lines below read and write widgets that would be gone with the
    // window.
    ASSERT_TRUE(dialog->window.exists());
    EXPECT_EQ(boxes->shown.back().title, "Cannot save customer details");
    EXPECT_EQ(dialog->name->get(), "   ");
    dialog->name->set("Mona Adel");
    dialog->address->set("12 Nile St, Giza");
    press(dialog->save);
    settle();
    EXPECT_FALSE(dialog->window.exists());
    EXPECT_EQ(session->get_order(ready)["customer_name"], "Mona Adel");
    // The page reloads after the save but keeps the same order selected, and its details already
    // show the new address.
    EXPECT_EQ(page->current_order_id(), ready);
    EXPECT_NE(tk::readonly_text(page->details_text()).find("12 Nile St, Giza"), std::string::npos);
}

TEST_F(OrderDialogsTest, ShippingChoosesPeopleByPositionAndClearsADisabledOne) {
    const std::int64_t id = order("Mona");
    // Two people share the same name and phone, so their entries in the list read alike. Text
    // can't tell them apart, and the dialog has to map the chosen position to an id.
    const Record first =
        session->create_delivery_agent(Record{{"name", "Karim"}, {"phone", "0100"}});
    const Record second =
        session->create_delivery_agent(Record{{"name", "Karim"}, {"phone", "0100"}});
    const Record gone = session->create_delivery_agent(Record{{"name", "Adel"}});
    // The person is assigned while still active and disabled afterwards. That leaves the order
    // pointing at someone the list no longer offers.
    session->update_order_fulfillment(
        id, Record{{"request_id", "s1"}, {"delivery_agent_id", gone["id"]}});
    session->set_delivery_agent_active(gone["id"], false);

    auto dialog = open<ShippingDialog>(id, &OrdersTab::edit_fulfillment);
    ASSERT_NE(dialog, nullptr);
    tk::Combobox choice(dialog->choice);
    const std::string karim = tk::isolate_data("Karim") + " \u2014 " + tk::isolate_ltr("0100");
    // Position 0 stands for nobody and active people follow, so the first Karim is at 1 and the
    // second at 2. Adel is left out as disabled.
    EXPECT_EQ(choice.values(), (std::vector<std::string>{"No delivery person", karim, karim}));
    EXPECT_EQ(choice.current(), 0);  // the order's person was disabled
    // "Disable" with nobody chosen asks nothing.
    press(dialog->disable);
    EXPECT_TRUE(boxes->asked.empty());
    // The second of two equal entries sends the second person.
    choice.current(2);
    press(dialog->save);
    settle();
    EXPECT_FALSE(dialog->window.exists());
    EXPECT_EQ(session->get_order(id)["fulfillment"]["delivery_agent_id"], second["id"]);
    // Guards the check above: if both creations had returned the same person, that check would
    // prove nothing about positions.
    EXPECT_NE(first["id"], second["id"]);

    // Adding a person selects them at once; a refused date keeps the dialog.
    dialog = open<ShippingDialog>(id, &OrdersTab::edit_fulfillment);
    ASSERT_NE(dialog, nullptr);
    // Reopening finds the saved person by id. A match on the text would stop at position 1, the
    // first Karim.
    EXPECT_EQ(tk::Combobox(dialog->choice).current(), 2);
    press(dialog->add_person);
    ASSERT_TRUE(dialog->person_window.exists());
    // A field carries either an `input` object or a plain `entry`, so the test writes to whichever
    // is there.
    dialog->person_fields[0].input ? dialog->person_fields[0].input->set("Samir")
                                   : tk::Entry(dialog->person_fields[0].entry).set("Samir");
    press(dialog->person_save);
    EXPECT_FALSE(dialog->person_window.exists());
    // Without a phone the entry is the isolated name alone, with no dash after it.
    EXPECT_EQ(tk::Combobox(dialog->choice).get(), tk::isolate_data("Samir"));
    auto& [key, eta] = dialog->fields[3];
    // Fields are reached by position, so the key is checked first. If the order of the fields
    // changes, the test stops here and doesn't type a date into the wrong one.
    ASSERT_EQ(key, "estimated_delivery_on");
    eta.input ? eta.input->set("tomorrow") : tk::Entry(eta.entry).set("tomorrow");
    press(dialog->save);
    EXPECT_TRUE(dialog->window.exists());
    EXPECT_EQ(boxes->shown.back().title, "Cannot save shipping details");
}

TEST_F(OrderDialogsTest, ShippingWithoutThePeopleListOpensNothingOrCloses) {
    const std::int64_t id = order("Mona");
    // The dialog can't be built without the people list. When that call fails, the service's
    // message appears under the dialog's title and no window opens.
    client().fail_next("list_delivery_agents", 503, "unavailable", "Try again later.");
    EXPECT_EQ(open<ShippingDialog>(id, &OrdersTab::edit_fulfillment), nullptr);
    EXPECT_EQ(last_box(), "Shipping & delivery: Try again later.");
    // The injected failure applied to one call, so the same entry now succeeds.
    auto dialog = open<ShippingDialog>(id, &OrdersTab::edit_fulfillment);
    ASSERT_NE(dialog, nullptr);
    press(dialog->add_person);
    dialog->person_fields[0].input ? dialog->person_fields[0].input->set("Samir")
                                   : tk::Entry(dialog->person_fields[0].entry).set("Samir");
    // Saving a person reads the list again, and this time the reading fails. The dialog then
    // closes, as its positions no longer match a known list.
    client().fail_next("list_delivery_agents", 503, "unavailable", "Try again later.");
    press(dialog->person_save);
    EXPECT_FALSE(dialog->window.exists());
    // Closing this way must not save the order's shipping details as a side effect.
    EXPECT_EQ(client().count("update_order_fulfillment"), 0u);
}

TEST_F(OrderDialogsTest, RecipientFailuresNameThemselvesOverTheDialog) {
    order("Mona");
    open_page();
    page->open_notification_manager();
    settle();
    auto dialog = order_dialog<NotificationDialog>(newest_dialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->status.get(), "No Telegram account is connected yet");
    press(dialog->connect);  // no notification bot in this store: the invite fails
    settle();
    EXPECT_EQ(dialog->status.get(), "Could not load notification recipients.");
    EXPECT_EQ(boxes->shown.back().title, "Order notifications");
}

TEST_F(OrderDialogsTest, NotifyingWithoutAPrivateConversationShowsTheRefusal) {
    const std::int64_t direct = order("Mona");
    // This order comes from a group chat, which has no private conversation with the customer to
    // write to.
    const std::int64_t group = take_order(conversation("Group", "telegram", "group"));
    open_page();
    page->table().select_order(direct);
    settle();
    // No answer is queued, so the confirmation counts as declined.
    page->notify_customer();
    EXPECT_TRUE(boxes->shown.empty());  // declined: nothing sent
    boxes->answers = {true};
    page->notify_customer();
    EXPECT_EQ(last_box(), "Notify customer: The customer notification was queued for delivery.");
    settle();
    page->table().select_order(group);
    settle();
    boxes->answers = {true};
    page->notify_customer();
    EXPECT_EQ(boxes->shown.back().title, "Cannot notify customer") << last_box();
}

TEST_F(OrderDialogsTest, PaymentsOpenWithTwoDecimalsAndRefuseNonNumbersLocally) {
    const std::int64_t id = order("Mona");
    // Stored directly through the session, so the dialog must show saved values: a status label in
    // place of PARTIALLY_PAID, and 40.0 as "40.00" in the paid amount at index 5.
    session->update_order_financials(
        id, Record{{"paid_amount", 40.0}, {"payment_status", "PARTIALLY_PAID"}});
    auto dialog = open<PaymentsDialog>(id, &OrdersTab::edit_financials);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(tk::Combobox(dialog->status).get(), "Partially Paid");
    EXPECT_EQ(tk::Entry(dialog->amounts[0].second).get(), "0.00");
    EXPECT_EQ(tk::Entry(dialog->amounts[5].second).get(), "40.00");
    // These texts all fail to parse, so the dialog refuses them itself. The empty text is among
    // them: a cleared amount isn't taken as zero.
    for (const char* bad : {"", "abc", "nan", "inf", "1e999"}) {
        type(dialog->amounts[1].second, bad);
        press(dialog->save);
        EXPECT_EQ(last_box(),
                  "Invalid amount: All amounts must be valid numbers that are zero or greater.")
            << bad;
    }
    type(dialog->amounts[1].second, "-5");  // the service judges signs
    press(dialog->save);
    EXPECT_EQ(boxes->shown.back().title, "Invalid amount");
    EXPECT_TRUE(dialog->window.exists());
    // Digits as an Arabic keyboard types them.
    type(dialog->amounts[1].second, "١٠");
    // Read as 110.00, with the Arabic decimal separator. The amount above reads as 10.
    type(dialog->amounts[5].second, "١١٠٫٠٠");
    tk::Combobox(dialog->status).current(2);
    press(dialog->save);
    EXPECT_FALSE(dialog->window.exists());
    // One notice for the one successful save. The five unreadable amounts and the negative one
    // must not have told accounting anything.
    EXPECT_EQ(calls, std::vector<std::string>{"accounting"});
    settle();
    const std::string details = tk::readonly_text(page->details_text());
    EXPECT_NE(details.find("Payment status: Paid"), std::string::npos);
    EXPECT_NE(details.find("110.00 EGP"), std::string::npos);
}

TEST_F(OrderDialogsTest, CostCorrectionsSendOnlyRealChanges) {
    const std::int64_t id = order("Mona");
    const Record costs = session->get_order_costs(id);
    const Record item = costs["items"][0];
    // A first correction made through the session fixes the saved cost at 1.10 and gives the
    // dialog a history to summarise.
    session->correct_order_costs(
        id, Record{{"items", Record::array({Record{{"order_item_id", item["order_item_id"]},
                                                   {"unit_cost", 1.10}}})},
                   {"reason", "first"},
                   {"request_id", "c-1"}});
    auto dialog = open<CostsDialog>(id, &OrdersTab::correct_product_costs);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->cards.size(), 1u);
    EXPECT_EQ(tk::Entry(dialog->cards[0].entry).get(), "1.10");
    ASSERT_TRUE(dialog->previous.valid());
    EXPECT_EQ(dialog->previous.cget("text"), "Previous corrections: 1. Latest reason: first");
    struct Case {
        std::string reason, cost, message;
    };
    // Each row breaks one rule and leaves the rest valid, against a saved cost of 1.10. The blank
    // reason comes with a real change, 1.12. "1.105" is less than a cent away and counts as
    // unchanged, and "1.1" is the same value written differently, so costs are compared as amounts
    // and not as text.
    const Case cases[] = {
        {" ", "1.12", "A correction reason is required."},
        {"r", "nan", "Enter a valid number."},
        {"r", "abc", "Enter a valid number."},
        {"r", "-1", "Enter valid costs that are zero or greater."},
        {"r", "1.105", "Change at least one saved cost before continuing."},
        {"r", "1.1", "Change at least one saved cost before continuing."},
    };
    for (const Case& c : cases) {
        dialog->reason->set(c.reason);
        type(dialog->cards[0].entry, c.cost);
        press(dialog->save);
        EXPECT_EQ(last_box(), "Invalid cost correction: " + c.message) << c.cost;
    }
    // None of the six refusals may get as far as asking for confirmation.
    EXPECT_TRUE(boxes->asked.empty());
    type(dialog->cards[0].entry, "1.12");
    // The reason "r" from the last row is still in place, so 1.12 is now a complete and real
    // change and the question is asked.
    press(dialog->save);  // declined
    EXPECT_EQ(boxes->asked.back().title, "Confirm accounting correction");
    boxes->answers = {true};
    // Declining left the dialog and its input as they were, so pressing again with a yes is
    // enough.
    press(dialog->save);
    settle();
    EXPECT_FALSE(dialog->window.exists());
    EXPECT_EQ(boxes->shown.back().title, "Cost correction saved");
    EXPECT_DOUBLE_EQ(session->get_order_costs(id)["items"][0]["unit_cost"].get<double>(), 1.12);
    // Neither the refusals nor the declined question told accounting; the confirmed save did so
    // once.
    EXPECT_EQ(calls, std::vector<std::string>{"accounting"});
}

TEST_F(OrderDialogsTest, ReturnsOnlyAfterShippingAndRestockTellsInventory) {
    const std::int64_t confirmed = order("Omar");
    // Three pieces at 100.0 each, which sets the limits used below: four is too many, and two are
    // worth 200.
    const std::int64_t shipped = order("Mona", path_to("SHIPPED"), 100.0, 3);
    EXPECT_EQ(open<ReturnDialog>(confirmed, &OrdersTab::record_return), nullptr);
    EXPECT_EQ(last_box(),
              "Returns: Returns can be recorded after the order is shipped or completed.");
    auto dialog = open<ReturnDialog>(shipped, &OrdersTab::record_return);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->lines.size(), 1u);
    // Nothing has been entered yet, so no line has a quantity to return.
    press(dialog->save);
    EXPECT_EQ(last_box(), "Cannot record return: Enter at least one returned quantity.");
    type(dialog->lines[0].spin, "x");
    press(dialog->save);
    EXPECT_EQ(last_box(), "Cannot record return: Enter a valid number.");
    type(dialog->lines[0].spin, "4");  // more than sold: the service refuses
    press(dialog->save);
    EXPECT_EQ(boxes->shown.back().title, "Cannot record return");
    EXPECT_TRUE(dialog->window.exists());
    EXPECT_TRUE(calls.empty());
    type(dialog->lines[0].spin, "2");  // the refund stays blank: the items' value
    press(dialog->save);
    EXPECT_FALSE(dialog->window.exists()) << last_box();
    // Returned goods change the stock as well as the money, so both parts are told, inventory
    // first.
    EXPECT_EQ(calls, (std::vector<std::string>{"inventory", "accounting"}));
    EXPECT_DOUBLE_EQ(
        sql_scalar("SELECT refund_amount FROM order_returns WHERE order_id = ?", {shipped})
            .as_double(),
        200.0);
}

// In the Arabic interface the dialogs read Arabic-Indic digits and refuse in Arabic.
TEST_F(OrderDialogsTest, ArabicDigitsAreReadAndRefusalsAreInArabic) {
    const std::int64_t shipped = order("Mona", path_to("SHIPPED"), 100.0, 3);
    // Set before the first open(), which builds the page in the current language.
    use_language("ar");
    auto costs = open<CostsDialog>(shipped, &OrdersTab::correct_product_costs);
    ASSERT_NE(costs, nullptr);
    ASSERT_EQ(costs->cards.size(), 1u);
    costs->reason->set("تصحيح");
    type(costs->cards[0].entry, "abc");
    press(costs->save);
    // The title is looked up through tr(), while the message is spelled out, so the test fixes the
    // Arabic wording of the message itself.
    EXPECT_EQ(last_box(), ui::tr("Invalid cost correction") + ": أدخل رقمًا صالحًا.");
    costs->close();

    auto payments = open<PaymentsDialog>(shipped, &OrdersTab::edit_financials);
    ASSERT_NE(payments, nullptr);
    // Arabic digits don't make a comma a decimal mark: this is refused just as "1,5" is.
    type(payments->amounts[5].second, "١,٥");
    press(payments->save);
    EXPECT_EQ(last_box(),
              "مبلغ غير صالح: يجب أن تكون جميع المبالغ أرقامًا صحيحة تساوي صفرًا أو "
              "أكثر.");
    type(payments->amounts[5].second, "٥٠٫٢٥");
    tk::Combobox(payments->status).current(1);  // partially paid
    press(payments->save);
    EXPECT_FALSE(payments->window.exists()) << last_box();
    EXPECT_DOUBLE_EQ(session->get_order_financials(shipped)["paid_amount"].get<double>(), 50.25);

    auto returned = open<ReturnDialog>(shipped, &OrdersTab::record_return);
    ASSERT_NE(returned, nullptr);
    type(returned->lines[0].spin, "x");
    press(returned->save);
    EXPECT_EQ(last_box(), ui::tr("Cannot record return") + ": أدخل رقمًا صالحًا.");
    EXPECT_TRUE(returned->window.exists());
    type(returned->lines[0].spin, "١");
    // A typed refund replaces the items' value: one piece is worth 100.0, but 40.5 is stored.
    type(returned->refund, "٤٠٫٥");
    press(returned->save);
    EXPECT_FALSE(returned->window.exists()) << last_box();
    EXPECT_DOUBLE_EQ(
        sql_scalar("SELECT refund_amount FROM order_returns WHERE order_id = ?", {shipped})
            .as_double(),
        40.5);
    // Sums the quantities over all returns of the order, so it also shows that the refused "x"
    // left no row behind. The cast makes the result an integer for as_int().
    EXPECT_EQ(sql_scalar("SELECT CAST(SUM(ri.quantity) AS INTEGER) FROM order_return_items ri"
                         " JOIN order_returns r ON r.id = ri.return_id WHERE r.order_id = ?",
                         {shipped})
                  .as_int(),
              1);
}

}  // namespace
}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// These dialogs have no Cancel button: Escape from the field that holds the focus closes
// each as its window's close button does, and the page goes on.
TEST_F(OrderDialogsTest, EscapeClosesEveryOrderDialog) {
    const std::int64_t id = order("Mona");
    struct Case {
        const char* name;
        void (OrdersTab::*entry)();
    };
    const Case cases[] = {{"Payment & costs", &OrdersTab::edit_financials},
                          {"Shipping & delivery", &OrdersTab::edit_fulfillment},
                          {"Customer details", &OrdersTab::edit_customer_details},
                          {"Order notifications", &OrdersTab::open_notification_manager}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened through the base type, as the closing behaviour is shared and no field of a
        // particular dialog is needed.
        auto dialog = open<OrderDialog>(id, c.entry);
        ASSERT_NE(dialog, nullptr);
        quilvane::testing::force_focus(dialog->window.path());
        // Lets Tk process the focus change before the next line asks who holds the focus.
        tk::interp().update();
        // Tk returns an empty string when no window of the application has the focus, and the key
        // event would then have no target.
        const std::string focus = tk::interp().call({"focus"});
        ASSERT_FALSE(focus.empty());
        tk::interp().call({"event", "generate", focus, "<Escape>"});
        settle();
        EXPECT_FALSE(dialog->window.exists());
        // A grab that outlived its dialog would keep the page from receiving clicks.
        EXPECT_EQ(tk::interp().call({"grab", "current"}), "") << "the grab went with it";
    }
}

}  // namespace
}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// The customer's name and address and the cost correction's reason are free text: in the
// English interface too they are the editor, and draw Arabic shaped and in reading order.
TEST_F(OrderDialogsTest, FreeTextFieldsDrawThroughTheEditorInEnglish) {
    use_language("en");
    const std::int64_t id = order("Mona");
    auto customer = open<CustomerDialog>(id, &OrdersTab::edit_customer_details);
    ASSERT_NE(customer, nullptr);
    // The helper returns a description of what is wrong, so an empty string means the field passed
    // and a failure prints its cause.
    EXPECT_EQ(free_text_fault(*customer->name), "") << "customer name";
    EXPECT_EQ(free_text_fault(*customer->address), "") << "delivery address";
    // Removes the window without saving, so that the next open() finds the costs dialog and not
    // this one.
    customer->window.destroy();
    settle();
    auto costs = open<CostsDialog>(id, &OrdersTab::correct_product_costs);
    ASSERT_NE(costs, nullptr);
    EXPECT_EQ(free_text_fault(*costs->reason), "") << "correction reason";
}

// In Arabic the phone reads in its typed order in the order's details and in the
// delivery-person choice; a mixed Arabic address keeps its own order in either language.
TEST_F(OrderDialogsTest, DetailsAndPeopleShowPhonesAndDataInTheirOwnOrder) {
    using ui::tk::BaseDirection;
    // Arabic words on both sides of "Building 5". Drawn with the wrong base direction, the two
    // Arabic parts would swap sides.
    const std::string address =
        "\u0645\u0645\u0643\u0646 \u0627\u0644\u062A\u0648\u0635\u064A\u0644 "
        "Building 5 \u0634\u0627\u0631\u0639 \u0627\u0644\u0646\u064A\u0644";
    struct Case {
        const char* locale;
        std::string person, phone;
    };
    const std::string karim = "\u0643\u0631\u064A\u0645 \u0639\u0627\u062F\u0644";
    // The spaced number is the hard case: in a right-to-left line its groups can change places and
    // the plus sign can move to the other end. The other rows cover a Latin name in Arabic and an
    // Arabic name in English.
    const Case cases[] = {{"ar", karim, "+20 122 333 4444"},
                          {"ar", "Omar K.", "+201001112233"},
                          {"en", karim, "+201001112233"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.phone);
        // Drops the old page so that open() builds a new one in this row's language.
        page.reset();
        use_language(c.locale);
        const std::int64_t id = order("Customer " + std::to_string(++n), {}, 100.0, 1, c.phone);
        // Written before the page opens, so the details load with this address.
        sql_run("UPDATE orders SET address = ? WHERE id = ?", {address, id});
        session->create_delivery_agent(Record{{"name", c.person}, {"phone", c.phone}});
        auto dialog = open<ShippingDialog>(id, &OrdersTab::edit_fulfillment);
        ASSERT_NE(dialog, nullptr);
        // Reads the characters as the widget holds them, in drawn order. "end-1c" leaves out the
        // newline Tk keeps at the end of a text widget.
        const std::string details = page->details_text().call({"get", "1.0", "end-1c"});
        EXPECT_NE(details.find(c.phone), std::string::npos) << details;
        // Right to left is expected under both languages: the address starts with Arabic, and the
        // interface's direction must not reorder it.
        EXPECT_NE(details.find(ui::tk::display_text(address, BaseDirection::Rtl)),
                  std::string::npos)
            << details;
        // What the drop-down shows is Tk's own list of values.
        const std::vector<std::string> shown =
            tk::interp().split_list(dialog->choice.call({"cget", "-values"}));
        const std::string person = ui::tk::display_text(c.person, BaseDirection::Auto);
        // People from earlier rows are still in the list, so the test looks for an entry anywhere
        // in it. Name and phone must be in the same entry.
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& value) {
            return value.find(c.phone) != std::string::npos &&
                   value.find(person) != std::string::npos;
        })) << tk::interp().call({"list", tk::Value(shown)});
        dialog->window.destroy();
        settle();
    }
}

}  // namespace
}  // namespace quilvane::testing
