/*
 * Drives the queue of cases waiting for a person, from stored cases through the client to what the
 * page's widgets show. Two plain tests check how a record becomes a table row and what the page's
 * own filter matches; the others share a fixture that owns one page. Such a test stores its cases
 * first, then calls open(), which waits for the first list load, so later counts of client calls
 * start from one. Selecting a row reaches the page as a Tk event, so the event loop must be pumped
 * before the case detail can be checked. Timed refreshes are brought on by advancing the fixture's
 * manual clock.
 */
#include "app/ui/pages/needs_human_tab.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "app/ui/components/linux_text_editor.hpp"
#include "app/ui/design_system.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::components::case_number;
using ui::components::needs_human_row;
using ui::pages::NeedsHumanTab;

// Apart from add_case() and close_pages(), the helpers here read through `page`, so open() must
// have run before they are used.
class NeedsHumanTabTest : public ConversationPageTest {
  protected:
    // Resetting an empty pointer does nothing, so a test may call this before its first open().
    void close_pages() override { page.reset(); }

    // The new page is built before the assignment destroys an old one. Tests that open twice
    // therefore reset `page` first, so that two pages never stand in the window together.
    NeedsHumanTab& open() {
        page = std::make_unique<NeedsHumanTab>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        return *page;
    }
    // The reference reaches into the page, so it must not be kept across page.reset() or another
    // open().
    const NeedsHumanTab::Widgets& w() const { return page->widgets(); }
    ui::components::NeedsHumanTable table() const { return page->widgets().table; }
    std::string text_of(const ui::tk::Widget& widget) const { return widget.cget("text"); }
    // Row ids are the handoff ids written as decimal text, which is why the tests compare them
    // with std::to_string(id) and turn them back with std::stoll.
    std::vector<std::string> items() const { return table().tree().item_children(); }
    static std::string value(ui::components::MetricCard card) { return card.value_var().get(); }
    // Counts the detail requests recorded since the last client().forget_calls(), or since the
    // start of the test.
    std::size_t detail_loads() const { return client().calls("get_handoff").size(); }
    // Replaces the whole query and then calls the key handler by hand, because setting the
    // variable produces no key event.
    void type(const std::string& text) {
        w().search->set(text);
        page->search_key_released();
    }
    // A customer who asked for a person.
    std::int64_t add_case(const std::string& customer, const std::string& name,
                          const std::string& reason = "CUSTOMER_REQUEST",
                          const std::optional<std::string>& phone = std::nullopt,
                          const std::string& message = "I want to talk to a person") {
        // The conversation must exist before its message and its handoff can refer to it. The same
        // text is stored as the inbound message and given to the handoff, and the handoff's id is
        // returned.
        const std::int64_t conversation = add_conversation(customer, name);
        add_message(conversation, "INBOUND", message);
        return open_handoff(conversation, reason, message, name, phone);
    }

    std::unique_ptr<NeedsHumanTab> page;
};

TEST(NeedsHumanRows, ShowTheCaseNumberCustomerReasonAndATimeCutTo16) {
    // English is fixed because the expected fallback, "Customer", is interface text. No window is
    // needed, since needs_human_row() works on the record alone.
    const UiEnvironment english(
        {.language = "en", .manual_clock = false, .record_boxes = false, .toplevel = false});
    struct Case {
        Record row;
        std::string number, customer, reason, updated;
    };
    // The first row has every field. The second falls back on each one: a null name gives
    // "Customer", a reason without a label has its code split and capitalised, and a null
    // updated_at gives way to created_at. The third has neither name, reason nor time, and its
    // seven-digit id shows that six digits is a minimum width, not a cut.
    const std::vector<Case> cases{
        {{{"handoff_id", 42},
          {"customer", {{"display_name", "Mona"}}},
          {"reason", "MANUAL_TAKEOVER"},
          {"reason_label", "Manual takeover"},
          {"updated_at", "2025-01-31 14:05:09"}},
         "#000042",
         "Mona",
         "Manual takeover",
         "2025-01-31 14:05"},
        {{{"handoff_id", 7},
          {"customer", {{"display_name", nullptr}}},
          {"reason", "needs_size_check"},
          {"updated_at", nullptr},
          {"created_at", "2025-02-01T09:00"}},
         "#000007",
         "Customer",
         "Needs Size Check",
         "2025-02-01T09:00"},
        {{{"handoff_id", 1234567}, {"reason", nullptr}}, "#1234567", "Customer", "", ""},
    };
    for (const Case& c : cases) {
        auto row = needs_human_row(c.row);
        // ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(row) << c.row.dump();
        EXPECT_EQ(row->case_number, c.number);
        EXPECT_EQ(row->customer, c.customer);
        EXPECT_EQ(row->reason, c.reason);
        EXPECT_EQ(row->updated, c.updated);
    }
    // An id held as text is refused even when it spells a number, so the row is left out.
    EXPECT_FALSE(needs_human_row({{"handoff_id", "42"}}));
    EXPECT_EQ(case_number(42), "#000042");
}

TEST(NeedsHumanFilter, LooksInTheIdNamePhoneReasonAndMessageOnly) {
    const Record row{{"handoff_id", 42},
                     {"customer", {{"display_name", "Mona Hassan"}, {"phone", "+20 100"}}},
                     {"reason", "CUSTOMER_REQUEST"},
                     {"triggering_message", "Where is my ORDER?"},
                     {"channel_account", {{"display_name", "Shop Bot"}}},
                     {"source", {{"label", "Spring post"}}}};
    // The query is trimmed, compared without case and matched as a substring. "mona hassan +20"
    // runs from the name into the phone, so the searched fields are joined with a space between
    // them. "shop" and "spring" occur in the record, but in the account name and the source label,
    // which are not searched.
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},        {"   ", true},      {"42", true},
        {" mona ", true},  {"HASSAN", true},   {"+20 1", true},
        {"request", true}, {"my order", true}, {"mona hassan +20", true},
        {"shop", false},   {"spring", false},  {"zz", false},
    };
    for (const auto& [query, shown] : cases) {
        EXPECT_EQ(ui::pages::handoff_row_matches(row, query), shown) << query;
    }
}

// An empty queue has a text of its own, different from the "Select a case" texts shown when cases
// exist but none is chosen.
TEST_P(NeedsHumanTabTest, AnEmptyQueueShowsTheClearState) {
    open();
    EXPECT_EQ(text_of(w().count), "0 open cases");
    EXPECT_EQ(text_of(w().title), "Case details");
    EXPECT_EQ(text_of(w().meta), "The handoff queue is clear");
    EXPECT_EQ(text_of(w().badge), "Clear");
    EXPECT_EQ(w().badge.cget("bg"), ui::COLORS.at("success_soft"));
    EXPECT_EQ(w().details->get(), "No customers currently need human assistance.");
    EXPECT_EQ(w().resolve.cget("state"), "disabled");
    const auto calls = client().calls("list_handoffs");
    // Opening the page must cost exactly one list request; ASSERT keeps calls[0] valid below.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[1]["page"], 1);
    EXPECT_EQ(calls[0].args[1]["limit"], 200);
    EXPECT_EQ(calls[0].args[1]["search"], "");
}

TEST_P(NeedsHumanTabTest, ACaseShowsItsRowsCountersAndDetail) {
    const std::int64_t id = add_case("c1", "Mona Hassan", "CUSTOMER_REQUEST");
    open();
    EXPECT_EQ(text_of(w().count), "1 open case");
    EXPECT_EQ(items(), std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(table().tree().values(std::to_string(id))[0], case_number(id));
    EXPECT_EQ(value(*w().open_cases), "1");
    EXPECT_EQ(value(*w().customer_requests), "1");
    EXPECT_EQ(text_of(w().badge), "Waiting");
    EXPECT_EQ(w().details->get(), "Select a case to review the customer request.");
    // Opening loads the list alone. No case is chosen for the merchant, so no detail is requested
    // yet.
    EXPECT_EQ(detail_loads(), 0u);

    table().tree().selection_set({std::to_string(id)});
    // Tk delivers the selection event from its event loop, so without this update the page would
    // not yet have heard of the selection.
    ui::tk::interp().update();
    EXPECT_EQ(detail_loads(), 1u);
    EXPECT_EQ(page->current_handoff_id(), id);
    EXPECT_EQ(w().resolve.cget("state"), "normal");
    EXPECT_EQ(text_of(w().title), "Case " + case_number(id));
    // rfind with position 0 is a starts-with test. The rest of the date depends on when the case
    // was stored.
    EXPECT_EQ(text_of(w().meta).rfind("Updated 20", 0), 0u);
    const std::string details = w().details->get();
    using ui::tk::isolate_data;
    // Expected values go through the same isolate_data() as the page's, since a plain name would
    // not match once it is wrapped.
    EXPECT_NE(details.find("CUSTOMER\n" + isolate_data("Mona Hassan") +
                           "\nNo phone recorded\n\nHANDOFF REASON\n"),
              std::string::npos)
        << details;
    EXPECT_NE(details.find("LATEST CUSTOMER MESSAGE\n" +
                           isolate_data("I want to talk to a person") + "\n\n"),
              std::string::npos);
    EXPECT_NE(details.find("CONVERSATION\nTelegram \u00B7 " + isolate_data("Layla Shop Bot") +
                           "\n\nCreated 20"),
              std::string::npos)
        << details;
}

// The detail count goes 1 for the merchant's pick, 2 for the visible reload and 3 for the other
// row. If the reload's own reselection were also taken for a pick, the second count would be 3.
TEST_P(NeedsHumanTabTest, AProgrammaticReselectionCostsOneDetailLoad) {
    const std::int64_t id = add_case("c1", "Mona Hassan");
    add_case("c2", "Ahmed Ali");
    open();
    table().tree().selection_set({std::to_string(id)});
    ui::tk::interp().update();
    ASSERT_EQ(detail_loads(), 1u);
    // A visible reload selects the shown case again by itself.
    page->refresh();
    settle();
    // Delivers any selection event the reload left behind, so a second load caused by it would be
    // counted here.
    ui::tk::interp().update();
    EXPECT_EQ(detail_loads(), 2u);
    EXPECT_EQ(page->current_handoff_id(), id);
    EXPECT_EQ(table().selected_handoff_id(), id);
    // The merchant picks the other row: one more.
    const std::string other = items()[0] == std::to_string(id) ? items()[1] : items()[0];
    table().tree().selection_set({other});
    ui::tk::interp().update();
    EXPECT_EQ(detail_loads(), 3u);
}

TEST_P(NeedsHumanTabTest, OnlyTheLastOfThreeQuickSearchesIsApplied) {
    // "a" occurs in all three names, "ama" in Amal Adel alone.
    add_case("c1", "Mona Hassan");
    add_case("c2", "Ahmed Ali");
    add_case("c3", "Amal Adel");
    open();
    // Held after open(), so the opening load has already finished and the first call to be stopped
    // is the search for "a".
    client().hold("list_handoffs");
    type("a");
    // Waiting until "a" is in the client fixes it as calls[1]; otherwise the later searches could
    // overtake it.
    ASSERT_TRUE(client().wait_until_held("list_handoffs"));
    type("am");
    type("ama");
    // Four calls are the opening load and the three searches.
    ASSERT_TRUE(pump_until([&] { return client().calls("list_handoffs").size() == 4; }));
    const auto calls = client().calls("list_handoffs");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].args[1]["search"], "a");
    // The two later loads run on workers of their own: either may reach the client first.
    std::set<std::string> later{calls[2].args[1]["search"].get<std::string>(),
                                calls[3].args[1]["search"].get<std::string>()};
    EXPECT_EQ(later, (std::set<std::string>{"am", "ama"}));
    client().release("list_handoffs");
    settle();
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(table().tree().values(items()[0])[1], "Amal Adel");
    EXPECT_EQ(text_of(w().count), "1 open case");
}

TEST_P(NeedsHumanTabTest, ASilentAnswerWithTheSameRowsChangesNothingNotEvenCounters) {
    add_case("c1", "Mona Hassan");
    open();
    // The tests that wait for the timed refresh make the page active first.
    page->set_active(true);
    // Rows as the server gave them, with counters of the page's own.
    const Record rows = context()->list_handoffs(Record{{"search", ""}})["handoffs"];
    client().forget_calls();
    // One case is stored, so the server would count 1 open case. A 9 that survives the refresh
    // shows that the answer's counters were not applied.
    const Record nines{{"open_cases", 9}, {"manual_takeovers", 9}, {"customer_requests", 9}};
    page->apply_rows(rows, nines, std::nullopt);
    // Advancing by the full interval brings on one refresh. The call count below proves that it
    // ran, so the 9 does not stay merely because nothing happened.
    clock->advance(ui::pages::NEEDS_HUMAN_AUTO_REFRESH_MS);
    settle();
    EXPECT_EQ(client().calls("list_handoffs").size(), 1u);
    EXPECT_EQ(value(*w().open_cases), "9");
    // A changed row repaints, counters included.
    add_case("c2", "Ahmed Ali");
    clock->advance(ui::pages::NEEDS_HUMAN_AUTO_REFRESH_MS);
    settle();
    EXPECT_EQ(value(*w().open_cases), "2");
    EXPECT_EQ(items().size(), 2u);
}

TEST_P(NeedsHumanTabTest, ClearingASearchThatOnlyTheServerMatchedShowsTheCasesAgain) {
    // Every case is on the account "Layla Shop Bot": the server matches "Shop" on the
    // account name, the page's own filter does not.
    add_case("c1", "Mona Hassan");
    add_case("c2", "Ahmed Ali");
    open();
    page->set_active(true);
    ASSERT_EQ(items().size(), 2u);
    type("Shop");
    settle();
    // The server returns both cases for "Shop", but the page's filter then hides them, and the
    // count follows the rows shown.
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(text_of(w().count), "0 open cases");
    // The server's answer holds the same two cases for "Shop" and for an empty search. Comparing
    // answers alone would find nothing changed, yet the rows must be painted again because the
    // query differs.
    type("");
    settle();
    EXPECT_EQ(items().size(), 2u);
    EXPECT_EQ(text_of(w().count), "2 open cases");
}

TEST_P(NeedsHumanTabTest, AResolveRetryReusesItsIdAndAnotherCaseGetsAnother) {
    const std::int64_t first = add_case("c1", "Mona Hassan");
    const std::int64_t second = add_case("c2", "Ahmed Ali");
    open();
    // "No" sends nothing.
    table().tree().selection_set({std::to_string(first)});
    ui::tk::interp().update();
    // No answer is queued, so the question counts as refused.
    page->resolve_selected();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Resolve Case");
    EXPECT_EQ(shown()[0].message,
              "Resolve case " + case_number(first) + " and return this conversation to AI?");
    EXPECT_TRUE(client().calls("resolve_handoff").empty());
    // One answer for each of the next two questions: the try that fails and its retry.
    boxes->answers = {true, true};
    client().fail_next("resolve_handoff", 400, "handoff_action_rejected",
                       "Handoff is no longer open.");
    page->resolve_selected();
    ASSERT_EQ(shown().back().title, "Resolve Failed");
    EXPECT_EQ(shown().back().message, "Handoff is no longer open.");
    // A failed resolve does not reload the list; the one call is still the opening load.
    EXPECT_EQ(client().calls("list_handoffs").size(), 1u);
    page->resolve_selected();
    settle();
    const auto resolves = client().calls("resolve_handoff");
    ASSERT_EQ(resolves.size(), 2u);
    // Argument 2 is the request id. The retry carries the id of the failed try, and once the case
    // is resolved the page forgets it.
    EXPECT_EQ(resolves[0].args[2], resolves[1].args[2]);
    EXPECT_EQ(resolves[0].args[2].get<std::string>().rfind("merchant-ui-", 0), 0u);
    EXPECT_FALSE(page->resolve_request_id(first));
    // The visible reload selects nothing.
    EXPECT_FALSE(page->current_handoff_id());
    EXPECT_EQ(items(), std::vector<std::string>{std::to_string(second)});
    EXPECT_EQ(text_of(w().badge), "Waiting");
    table().tree().selection_set({std::to_string(second)});
    ui::tk::interp().update();
    boxes->answers = {true};
    page->resolve_selected();
    settle();
    // Ids belong to a case, so resolving the second one must not send the first one's id.
    EXPECT_NE(client().calls("resolve_handoff").back().args[2], resolves[0].args[2]);
    EXPECT_EQ(text_of(w().badge), "Clear");
}

TEST_P(NeedsHumanTabTest, AnAnswerAppliedUnderTheQuestionStillResolvesTheConfirmedCase) {
    const std::int64_t id = add_case("c1", "Mona Hassan");
    open();
    page->set_active(true);
    table().tree().selection_set({std::to_string(id)});
    ui::tk::interp().update();
    boxes->answers = {true};
    // Runs while the question is on screen: a second case arrives and a timed refresh repaints the
    // table beneath it.
    boxes->while_asked = [&] {
        add_case("c2", "Ahmed Ali");
        clock->advance(ui::pages::NEEDS_HUMAN_AUTO_REFRESH_MS);
        settle();
    };
    page->resolve_selected();
    settle();
    const auto resolves = client().calls("resolve_handoff");
    ASSERT_EQ(resolves.size(), 1u);
    // The request must name the case the question was about, whatever the table did meanwhile. The
    // one row left is the new case.
    EXPECT_EQ(resolves[0].args[1], id);
    EXPECT_EQ(items().size(), 1u);
}

TEST_P(NeedsHumanTabTest, ASelectedCaseThatLeavesTheQueueLeavesTheEmptyDetail) {
    const std::int64_t id = add_case("c1", "Mona Hassan");
    add_case("c2", "Ahmed Ali");
    open();
    page->set_active(true);
    table().tree().selection_set({std::to_string(id)});
    ui::tk::interp().update();
    // Resolved directly in the repository, so the page learns of it from its next refresh and not
    // from an action of its own.
    database::handoff_repository::resolve_handoff(id, h().store_id());
    clock->advance(ui::pages::NEEDS_HUMAN_AUTO_REFRESH_MS);
    settle();
    EXPECT_FALSE(page->current_handoff_id());
    // Another case still waits, so the text asks for a selection instead of calling the queue
    // clear.
    EXPECT_EQ(text_of(w().meta), "Select a case from the queue");
    EXPECT_EQ(w().resolve.cget("state"), "disabled");
}

// The same list failure is silent on a timed refresh and shown in a box on a visible one. In
// Arabic the list failure is translated, while the detail failure keeps the text the client gave.
TEST_P(NeedsHumanTabTest, FailuresReportOnlyWhenVisibleAndTheDetailAsReceived) {
    const std::int64_t id = add_case("c1", "Mona Hassan");
    open();
    page->set_active(true);
    client().fail_next("list_handoffs", 400, "merchant_api_unavailable",
                       "The Merchant service is unavailable.");
    clock->advance(ui::pages::NEEDS_HUMAN_AUTO_REFRESH_MS);
    settle();
    EXPECT_TRUE(shown().empty());
    use_language("ar");
    client().fail_next("list_handoffs", 400, "merchant_api_unavailable",
                       "The Merchant service is unavailable.");
    page->refresh();
    EXPECT_TRUE(w().resolve.cget("state") == "disabled");
    settle();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, ui::tr("Cannot load handoff queue"));
    EXPECT_EQ(shown()[0].message, ui::tr("The Merchant service is unavailable."));
    // A failed reload keeps the rows already shown.
    EXPECT_EQ(items().size(), 1u);
    client().fail_next("get_handoff", 400, "handoff_not_found", "Handoff is not available.");
    table().tree().selection_set({std::to_string(id)});
    ui::tk::interp().update();
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown()[1].title, ui::tr("Case unavailable"));
    EXPECT_EQ(shown()[1].message, "Handoff is not available.");
    // A case whose detail could not be loaded does not become the current one, although its row
    // was selected.
    EXPECT_FALSE(page->current_handoff_id());
}

// From the keyboard: Tab reaches the queue without stopping on a scrollbar, and an arrow
// key enters it, choosing a case and loading its details, in both languages.
TEST_P(NeedsHumanTabTest, TheQueueIsReachedByTabAndEnteredWithTheArrowKeys) {
    add_case("c1", "Mona Adel");
    add_case("c2", "Omar Said");
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        page.reset();
        open();
        // Starts the counts again, so the detail load checked at the end belongs to this language
        // alone.
        client().forget_calls();
        quilvane::testing::force_focus(h().window().path());
        ui::tk::interp().update();
        const std::string queue = table().tree().path();
        std::vector<std::string> stops;
        // Stops as soon as the queue has the focus, and gives up after eight Tabs so that a focus
        // loop cannot hang the test.
        for (int tab = 0; tab < 8 && (stops.empty() || stops.back() != queue); ++tab) {
            // Tk reports an empty focus when none of its windows has it; the Tab then goes to the
            // main window.
            const std::string from = ui::tk::interp().call({"focus"});
            ui::tk::interp().call(
                {"event", "generate", from.empty() ? h().window().path() : from, "<Tab>"});
            ui::tk::interp().update();
            // Lets callbacks due within 60 ms of the focus change run before the focus is read.
            clock->advance(60);
            ui::tk::interp().update();
            stops.push_back(ui::tk::interp().call({"focus"}));
            EXPECT_NE(ui::tk::interp().call({"winfo", "class", stops.back()}), "Scrollbar");
        }
        ASSERT_EQ(stops.back(), queue) << "Tab never reached the queue";
        // Reaching the queue must not choose a case by itself; that takes the arrow key.
        ASSERT_FALSE(page->current_handoff_id());
        ui::tk::interp().call({"event", "generate", queue, "<Down>"});
        settle();
        ui::tk::interp().update();
        ASSERT_EQ(table().tree().selection(), std::vector<std::string>{items().front()});
        EXPECT_EQ(page->current_handoff_id(), std::stoll(items().front()));
        EXPECT_EQ(detail_loads(), 1u);
    }
}

// What the case details draw: the phone in its typed order in Arabic, and the customer's
// name and mixed message each in their own reading order in either interface.
TEST_P(NeedsHumanTabTest, CaseDetailsDrawEachValueInItsOwnOrder) {
    using ui::tk::BaseDirection;
    using ui::tk::display_text;
    // Arabic text around a single Latin letter, so the order in which it is drawn differs from the
    // order in which it is stored.
    const std::string message =
        "\u0645\u0645\u0643\u0646 \u0623\u0628\u062F\u0644 "
        "\u0627\u0644\u0645\u0642\u0627\u0633\u061F "
        "\u0627\u0634\u062A\u0631\u064A\u062A M \u0648\u0637\u0644\u0639 \u0635\u063A\u064A\u0631";
    struct Case {
        const char* locale;
        const char* name;
        const char* phone;
    };
    // The spaced number is the telling one: in a right-to-left line its digit groups could change
    // places, while a number without spaces has no groups to move.
    const Case cases[] = {{"ar", "Omar K.", "+20 122 333 4444"},
                          {"ar", "Omar K.", "+201001112233"},
                          {"en", "Omar K.", "+20 122 333 4444"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.phone);
        close_pages();
        use_language(c.locale);
        // Cases from earlier rounds stay stored, so each round uses a new customer and selects its
        // own case by id.
        const std::int64_t id =
            add_case("c" + std::to_string(++n), c.name, "CUSTOMER_REQUEST", c.phone, message);
        open();
        table().tree().selection_set({std::to_string(id)});
        ui::tk::interp().update();
        ASSERT_EQ(page->current_handoff_id(), id);
        // The editor draws its text in pieces. They are joined so that a value split over several
        // pieces can still be found.
        std::string drawn;
        for (const std::string& piece :
             dynamic_cast<const ui::components::LinuxTextEditor&>(*w().details->native_control())
                 .drawn_texts()) {
            drawn += piece;
        }
        EXPECT_NE(drawn.find(c.phone), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(c.name), std::string::npos) << drawn;
        // The message is expected in right-to-left order in the English interface too, since its
        // direction comes from its own text.
        EXPECT_NE(drawn.find(display_text(message, BaseDirection::Rtl)), std::string::npos)
            << drawn;
        page.reset();
    }
}

// Without this the TEST_P tests above would have no parameter to run with.
INSTANTIATE_TEST_SUITE_P(Sqlite, NeedsHumanTabTest, ::testing::Values(Backend::Sqlite),
                         backend_name);

}  // namespace
}  // namespace quilvane::testing
