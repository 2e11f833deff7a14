// The Orders page on a seeded store: the list, counters, filters and search, the details,
// the status moves with their questions and kept request ids, the poll.
#include <algorithm>

#include <filesystem>

#include "app/platform/open_external.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/recording_opener.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/ui/pages/orders/orders_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::OrdersTab;

// The table's item ids are the order ids as text, from top to bottom.
std::vector<std::string> shown_ids(OrdersTab& tab) { return tab.table().tree().item_children(); }

TEST_F(OrdersPageTest, CountReadsZeroBeforeTheFirstLoadThenTheShownRows) {
    seed_orders();
    // Built by hand because open_page() settles, and by then the first load would already have
    // replaced the zero.
    page = std::make_unique<OrdersTab>(context());
    EXPECT_EQ(page->count_text(), "0 orders");
    settle();
    EXPECT_EQ(page->count_text(), "40 orders shown");
    EXPECT_EQ(page->metric_cards()[0].value_var().get(), "40");
    // CONFIRMED..DELIVERED_PENDING_COLLECTION: indexes 0-4 of each seven.
    EXPECT_EQ(page->metric_cards()[1].value_var().get(), "30");
    // Forty orders are five full rounds of the seven statuses plus five more. The first five
    // statuses therefore occur six times each, 30 in all, and COMPLETED and CANCELLED five times
    // each.
    EXPECT_EQ(page->metric_cards()[2].value_var().get(), "5");
    EXPECT_EQ(page->metric_cards()[3].value_var().get(), "5");
    EXPECT_EQ(text_of(page->filter_tabs()[0].badge), "40");
    // Index 5 is the sixth order and takes the sixth name, hence "Youssef Ali 6"; the others of
    // that name end in 14, 22, 30 and 38. The query also shows that case and outer spaces are
    // ignored.
    page->set_search(" youssef ali 6 ");
    EXPECT_EQ(page->count_text(), "1 order shown");
    page->set_search("nobody");
    EXPECT_EQ(page->count_text(), "0 orders shown");
    EXPECT_EQ(shown_ids(*page).size(), 0u);
}

TEST_F(OrdersPageTest, SearchMatchesPlainIdsCodesAndSpansFields) {
    const std::int64_t ready = order("Salma", path_to("READY_TO_SHIP"));
    const std::int64_t shipped = order("Omar", path_to("SHIPPED"));
    const std::int64_t collect = order("Hana", path_to("DELIVERED_PENDING_COLLECTION"));
    open_page();
    struct Case {
        std::string query;
        std::vector<std::int64_t> found;
    };
    // An id is found as plain digits but not in its padded "#" form. "SHIP" matches both SHIPPED
    // and READY_TO_SHIP, newest order first, while "Cash collection" is only a label on screen and
    // finds nothing.
    const Case cases[] = {
        {std::to_string(shipped), {shipped}},
        {"#" + std::string(5, '0') + std::to_string(shipped), {}},
        {"SHIP", {shipped, ready}},
        {"Cash collection", {}},
        {"na 0100", {collect}},  // end of a name and the start of the phone
    };
    for (const Case& c : cases) {
        page->set_search(c.query);
        std::vector<std::string> want;
        for (std::int64_t id : c.found) want.push_back(std::to_string(id));
        EXPECT_EQ(shown_ids(*page), want) << c.query;
    }
}

TEST_F(OrdersPageTest, AFilterThatHidesTheShownOrderClearsTheDetails) {
    const std::int64_t confirmed = order("Mona");
    const std::int64_t shipped = order("Omar", path_to("SHIPPED"));
    open_page();
    page->table().select_order(shipped);
    settle();
    EXPECT_EQ(page->current_order_id(), shipped);
    // The number is padded to six digits: id 2 reads "Order #000002".
    EXPECT_EQ(
        page->details_title(),
        "Order #" + std::string(6 - std::to_string(shipped).size(), '0') + std::to_string(shipped));
    // The filter is accepted in lower case, and an order that still matches it stays shown.
    page->select_filter("shipped");
    EXPECT_EQ(page->current_order_id(), shipped);
    EXPECT_EQ(page->status_control().current_status(), "SHIPPED");
    page->select_filter("CONFIRMED");
    EXPECT_EQ(shown_ids(*page), std::vector<std::string>{std::to_string(confirmed)});
    EXPECT_EQ(page->current_order_id(), std::nullopt);
    EXPECT_EQ(page->status_control().current_status(), std::nullopt);
    EXPECT_EQ(page->details_title(), "Order details");
    EXPECT_EQ(ui::tk::readonly_text(page->details_text()),
              "Customer, items, total and fulfillment actions will appear here.\n");
    // The selected tab is painted, the others not.
    EXPECT_EQ(page->filter_tabs()[1].frame.cget("bg"), ui::color::primary);
    EXPECT_EQ(page->filter_tabs()[0].frame.cget("bg"), ui::color::surface_alt);
}

TEST_F(OrdersPageTest, AnOrderThatCannotBeReadLeavesNothingToActOn) {
    const std::int64_t id = order("Mona");
    open_page();
    page->table().select_order(id);
    settle();
    ASSERT_EQ(page->current_order_id(), id);
    // Only the next read fails, so the order itself is intact; what counts is that the details
    // shown before do not survive the failure.
    client().fail_next("get_order", 404, "order_not_found", "Order is not available.");
    page->show_selected_order();
    EXPECT_EQ(page->current_order_id(), std::nullopt);
    EXPECT_EQ(page->status_control().current_status(), std::nullopt);
    EXPECT_EQ(page->details_meta(), "Cannot load order");
    EXPECT_EQ(ui::tk::readonly_text(page->details_text()), "Order is not available.\n");
    // With the current order gone, the action stops at its first check instead of working on the
    // order shown earlier.
    page->edit_financials();
    ASSERT_FALSE(boxes->shown.empty());
    EXPECT_EQ(boxes->shown.back().message, "Select an order first.");
}

TEST_F(OrdersPageTest, DeclinedQuestionsSendNothing) {
    const std::int64_t confirmed = order("Mona");
    const std::int64_t collecting = order("Hana", path_to("DELIVERED_PENDING_COLLECTION"));
    open_page();
    // No answers are queued, so both questions are answered with no.
    for (const auto& [id, target] :
         {std::pair{confirmed, "CANCELLED"}, std::pair{collecting, "COMPLETED"}}) {
        page->table().select_order(id);
        settle();
        page->update_status(target);
        // A declined move must leave no request id behind; ids are kept only for moves that were
        // attempted.
        EXPECT_TRUE(page->status_request_ids().empty()) << target;
        EXPECT_EQ(session->get_order(id)["status"], target == std::string("CANCELLED")
                                                        ? "CONFIRMED"
                                                        : "DELIVERED_PENDING_COLLECTION");
    }
    ASSERT_EQ(boxes->asked.size(), 2u);
    EXPECT_EQ(boxes->asked[0].title, "Cancel Order");
    // Four zeros after the sign hold for any id below 100, since the number is padded to six
    // digits.
    EXPECT_NE(boxes->asked[0].message.find("Cancel order #0000"), std::string::npos);
    EXPECT_EQ(boxes->asked[1].title, "Confirm courier collection");
    EXPECT_TRUE(calls.empty());
}

TEST_F(OrdersPageTest, AFailedMoveKeepsItsRequestIdUntilItSucceeds) {
    const std::int64_t id = order("Mona");
    const std::int64_t other = order("Omar");
    open_page();
    page->table().select_order(id);
    settle();
    // A move the status machine refuses fails and keeps its id for a retry.
    page->update_status("SHIPPED");
    ASSERT_EQ(boxes->titles().back(), "Status Update Failed");
    // Ids are kept per order and target status, so a retry of the same move finds the same one.
    const auto key = std::make_pair(id, std::string("SHIPPED"));
    ASSERT_EQ(page->status_request_ids().count(key), 1u);
    const std::string kept = page->status_request_ids().at(key);
    EXPECT_EQ(kept.size(), 32u);
    // The lower-case target finds the same entry, so the status is normalised before the lookup.
    // The retry is refused as well and must not replace the id.
    page->update_status("shipped");
    EXPECT_EQ(page->status_request_ids().at(key), kept);
    page->table().select_order(other);
    settle();
    page->update_status("SHIPPED");
    // The same target on another order gets an id of its own; sharing one would make two different
    // moves look like a repeat.
    EXPECT_NE(page->status_request_ids().at({other, "SHIPPED"}), kept);
    // A success forgets its id and tells accounting, then reloads with the order shown.
    page->table().select_order(id);
    settle();
    page->update_status("PREPARING");
    EXPECT_EQ(page->status_request_ids().count({id, "PREPARING"}), 0u);
    // One entry only: the three refused moves before it told nobody.
    EXPECT_EQ(calls, std::vector<std::string>{"accounting"});
    settle();
    EXPECT_EQ(page->current_order_id(), id);
    EXPECT_EQ(page->status_control().current_status(), "PREPARING");
}

TEST_F(OrdersPageTest, ACancellationThatRestoresStockTellsInventoryFirst) {
    const std::int64_t id = order("Mona");
    open_page();
    page->table().select_order(id);
    settle();
    // The poll clears the current order while the question is open: the id asked about
    // is still the one cancelled.
    boxes->answers = {true};
    // Runs while the question is open. The confirmed order does not match the COMPLETED filter, so
    // the page drops its current order before the yes arrives.
    boxes->on_ask = [this] { page->select_filter("COMPLETED"); };
    page->update_status("CANCELLED");
    EXPECT_EQ(session->get_order(id)["status"], "CANCELLED");
    // The order of the two calls matters here, not just that both happened.
    EXPECT_EQ(calls, (std::vector<std::string>{"inventory", "accounting"}));
}

TEST_F(OrdersPageTest, ReadyToShipIssuesTheInvoiceAndAFailureOnlyWarns) {
    const std::int64_t id = order("Mona", path_to("PREPARING"));
    const std::int64_t broken = order("Omar", path_to("PREPARING"));
    open_page();
    page->table().select_order(id);
    settle();
    page->update_status("READY_TO_SHIP");
    settle();  // the reload shows the moved order again
    EXPECT_TRUE(boxes->shown.empty());
    // The move itself issued the invoice; the test never opened one.
    EXPECT_EQ(sql_count("invoices WHERE order_id = ?", {id}), 1);
    // Set only after the first order has its invoice, so the failure hits the second order.
    client().fail_next("get_order_invoice", 503, "unavailable", "Invoice service is down.");
    page->table().select_order(broken);
    settle();
    page->update_status("READY_TO_SHIP");
    EXPECT_EQ(client().count("get_order_invoice"), 2u);
    ASSERT_EQ(boxes->titles(), std::vector<std::string>{"Invoice needs attention"});
    EXPECT_EQ(boxes->shown[0].kind, "warning");
    EXPECT_EQ(boxes->shown[0].message,
              "The order is ready to ship, but its invoice could not be issued. Open the invoice "
              "to try again.\n\nInvoice service is down.");
    // The failed invoice does not undo the move, and accounting is told of it just as for the
    // first order.
    EXPECT_EQ(session->get_order(broken)["status"], "READY_TO_SHIP");
    EXPECT_EQ(calls, (std::vector<std::string>{"accounting", "accounting"}));
}

TEST_F(OrdersPageTest, APollRepaintsOnlyWhenTheListChanged) {
    const std::int64_t id = order("Mona");
    open_page();
    page->table().select_order(id);
    settle();
    // Drops the opening load from the counts, so the numbers below are polls only.
    client().forget_calls();
    page->set_active(true);
    EXPECT_TRUE(page->poller().scheduled());
    EXPECT_EQ(client().count("list_orders"), 0u);  // no load on becoming visible
    // A payment change is not part of the list: the details keep the old figures.
    session->update_order_financials(
        id, Record{{"paid_amount", 40.0}, {"payment_status", "PARTIALLY_PAID"}});
    // Read after the payment changed in the store but before the poll. A repaint would read the
    // order afresh and show the new figures, so equal text proves that none took place.
    const std::string before = ui::tk::readonly_text(page->details_text());
    clock()->advance(8000);
    settle();
    EXPECT_EQ(ui::tk::readonly_text(page->details_text()), before);
    EXPECT_TRUE(page->poller().scheduled());
    // A new customer name is: the table and details repaint, the order stays shown.
    session->update_order_customer_details(id, Record{{"customer_name", "Mona Adel"},
                                                      {"phone", "0100"},
                                                      {"address", "Giza"},
                                                      {"request_id", "c1"}});
    // Stopping 100 short and then adding the rest pins the period at 8000: nothing is repainted at
    // 7900 and the new name is there at 8000.
    clock()->advance(7900);
    settle();
    EXPECT_EQ(ui::tk::readonly_text(page->details_text()).find("Mona Adel"), std::string::npos);
    clock()->advance(100);
    settle();
    EXPECT_NE(ui::tk::readonly_text(page->details_text()).find("Mona Adel"), std::string::npos);
    EXPECT_EQ(page->current_order_id(), id);
    // Leaving stops the poll; coming back waits a full period again.
    page->set_active(false);
    EXPECT_FALSE(page->poller().scheduled());
    // Two polls so far, the one that found nothing new and the one that found the new name.
    EXPECT_EQ(client().count("list_orders"), 2u);
    session->update_order_customer_details(id, Record{{"customer_name", "Mona Samir"},
                                                      {"phone", "0100"},
                                                      {"address", "Giza"},
                                                      {"request_id", "c2"}});
    // Longer than a whole period, so a timer left running would have fired.
    clock()->advance(9000);
    settle();
    EXPECT_EQ(ui::tk::readonly_text(page->details_text()).find("Mona Samir"), std::string::npos);
    page->set_active(true);
    clock()->advance(7900);
    settle();
    EXPECT_EQ(ui::tk::readonly_text(page->details_text()).find("Mona Samir"), std::string::npos);
    clock()->advance(100);
    settle();
    EXPECT_NE(ui::tk::readonly_text(page->details_text()).find("Mona Samir"), std::string::npos);
    EXPECT_EQ(client().count("list_orders"), 3u);  // none while away
    EXPECT_TRUE(boxes->shown.empty());
}

// A poll whose list is the one shown when it began hands back nothing; when a refresh
// replaced the list meanwhile, the page reads the list again and shows what it holds.
TEST_F(OrdersPageTest, APollOverlappingARefreshEndsOnTheStoredList) {
    const std::int64_t id = order("Mona");
    open_page();
    page->table().select_order(id);
    settle();
    // Writes straight to the store through the session, so the page learns of the name only by
    // loading. Each call needs a request id of its own.
    const auto rename = [&](const std::string& name, const std::string& request) {
        session->update_order_customer_details(id, Record{{"customer_name", name},
                                                          {"phone", "0100"},
                                                          {"address", "Giza"},
                                                          {"request_id", request}});
    };
    const auto shows = [&](const std::string& name) {
        return ui::tk::readonly_text(page->details_text()).find(name) != std::string::npos;
    };
    client().forget_calls();
    page->set_active(true);
    // Stops the poll inside its list call, which leaves room for a refresh to run from start to
    // end in between.
    client().hold("list_orders");
    clock()->advance(8000);
    ASSERT_TRUE(client().wait_until_held("list_orders"));
    rename("Mona Adel", "r1");
    page->refresh(std::nullopt);
    // settle() cannot be used here: it waits for all workers, and the held poll does not finish
    // until it is released. Events are handled one at a time instead, with a limit so that a stuck
    // refresh fails the next check rather than hanging.
    for (int i = 0; i < 100000 && page->refresh_button().is_loading(); ++i) {
        ui::tk::interp().do_one_event(false);
    }
    ASSERT_FALSE(page->refresh_button().is_loading());
    EXPECT_TRUE(shows("Mona Adel"));
    // The poll will see the same list as when it began, although the page now shows "Mona Adel".
    // Reporting "unchanged" would leave the wrong name on the screen.
    rename("Mona", "r2");  // the held poll reads the list it began with
    client().release("list_orders");
    settle();
    // Advancing by nothing runs what is already due, so the repeated poll does not wait for
    // another period.
    clock()->advance(0);  // the poll again, at once
    settle();
    EXPECT_TRUE(shows("Mona"));
    // Needed beside the check above, because "Mona" is also found inside "Mona Adel".
    EXPECT_FALSE(shows("Mona Adel"));
    EXPECT_EQ(client().count("list_orders"), 3u);  // the poll, the refresh, the poll again
    EXPECT_TRUE(page->poller().scheduled());
    // Unchanged from then on: polls read and hand back nothing to repaint.
    const std::string before = ui::tk::readonly_text(page->details_text());
    clock()->advance(8000);
    settle();
    EXPECT_EQ(ui::tk::readonly_text(page->details_text()), before);
    EXPECT_EQ(client().count("list_orders"), 4u);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(OrdersPageTest, RefreshWhileALoadRunsIsDropped) {
    order("Mona");
    // Held before the page exists, so its very first load is the one that is caught.
    client().hold("list_orders");
    page = std::make_unique<OrdersTab>(context());
    ASSERT_TRUE(client().wait_until_held("list_orders"));
    EXPECT_TRUE(page->refresh_button().is_loading());
    page->refresh(std::nullopt);
    // Still one call: the second refresh is dropped, not queued behind the first.
    EXPECT_EQ(client().count("list_orders"), 1u);
    client().release("list_orders");
    settle();
    EXPECT_EQ(page->count_text(), "1 order shown");
    EXPECT_FALSE(page->refresh_button().is_loading());
}

TEST_F(OrdersPageTest, APollAnswerAfterThePageWentIsDropped) {
    order("Mona");
    open_page();
    page->set_active(true);
    client().hold("list_orders");
    clock()->advance(8000);
    ASSERT_TRUE(client().wait_until_held("list_orders"));
    // The page is destroyed while its worker is still inside the list call.
    page.reset();
    // Has to come before settle(), which waits for that worker.
    client().release("list_orders");
    settle();  // the hand-back finds the page gone and touches nothing
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(OrdersPageTest, OpenInvoiceWritesAndOpensItAndShowsAFailureAsReceived) {
    namespace fs = std::filesystem;
    TempDir dir("quilvane-orders-invoice");
    // Points the application's data folder into the temporary directory, so the invoice is written
    // there and not into the user's own profile.
    ScopedEnv appdata("LOCALAPPDATA", (dir.path() / "appdata").string());
    const RecordingOpener opener;
    const std::int64_t id = order("Mona", path_to("READY_TO_SHIP"));
    open_page();
    page->open_invoice();
    EXPECT_EQ(boxes->titles().back(), "Orders");  // nothing shown yet
    page->table().select_order(id);
    settle();
    page->open_invoice();
    // Still only the box from the attempt without an order, so this one succeeded; the streamed
    // message tells why if it did not.
    EXPECT_EQ(boxes->shown.size(), 1u) << boxes->shown.back().message;
    const auto opened = opener.words();
    ASSERT_TRUE(opened && opened->size() == 1u) << "the opener never ran, or got more";
    EXPECT_EQ(fs::path(opened->front()).parent_path().filename(), "invoices");
    // One opened invoice reads the logo and the sales policy once each.
    EXPECT_EQ(client().count("get_store_logo_content"), 1u);
    EXPECT_EQ(client().count("get_sales_policy"), 1u);
    // Unlike a move to READY_TO_SHIP, which words its own warning around the cause, opening the
    // invoice shows the service's message unchanged.
    client().fail_next("get_order_invoice", 503, "unavailable", "Invoice service is down.");
    page->open_invoice();
    EXPECT_EQ(boxes->titles().back(), "Cannot create invoice");
    EXPECT_EQ(boxes->shown.back().message, "Invoice service is down.");
}

TEST_F(OrdersPageTest, NoActiveStoreFailsConstruction) {
    session->expire_session();
    // With the session expired the constructor itself throws, so no page without a store can come
    // into being.
    EXPECT_THROW(OrdersTab{context()}, Error);
}

}  // namespace
}  // namespace quilvane::testing
