/*
 * Drives the Inbox page through its own calls and widgets against a client that records the calls
 * it gets and can hold, fail or edit its answers. A test seeds conversations first, opens the
 * page, acts on it, and lets the work settle before it reads the widgets or counts calls. Time
 * moves only when a test advances the manual clock, so debounce and polling can be checked to the
 * millisecond. Tests that need an overlap hold a call, wait until it is really out, act, and then
 * release it. Two plain tests at the top check the text helpers without a page.
 */
#include "app/ui/pages/inbox_tab.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::pages::InboxTab;

// The page is null until open() has run, and w(), list() and the helpers built on them dereference
// it unchecked, so a test must open the page before using any of them.
class InboxTabTest : public ConversationPageTest {
  protected:
    void close_pages() override { page.reset(); }

    // Returns with the first load finished, so a test starts from one list call and, if there is a
    // conversation, one detail call for the first row. Whatever that first load should show has to
    // be seeded before this is called.
    InboxTab& open() {
        page = std::make_unique<InboxTab>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        return *page;
    }
    std::string text_of(const ui::tk::Widget& w) const { return w.cget("text"); }
    const InboxTab::Widgets& w() const { return page->widgets(); }
    // Returns a copy, which gives tests a non-const handle where w() gives only const access. The
    // copy drives the same list on screen: a conversation selected through it is seen in w().list
    // and in the page.
    ui::components::InboxConversationList list() const { return page->widgets().list; }
    // Ids in the order the list shows them. Tests take front() and back() from here instead of
    // assuming which seeded conversation comes first; both need at least one row.
    std::vector<std::int64_t> shown_ids() const {
        std::vector<std::int64_t> ids;
        for (const Record& row : w().list.rows()) ids.push_back(row["conversation_id"]);
        return ids;
    }
    // Counts requests made, not answers received: a detail load that fails or is still held is
    // counted too. Tests compare it before and after a step to prove that a load did or did not
    // happen.
    std::size_t detail_loads() const { return client().calls("get_conversation").size(); }
    // Goes straight to search_now(), so no clock has to be advanced. The debounced path, through
    // search_changed(), has its own test below.
    void search(const std::string& text) {
        w().search->set(text);
        page->search_now();
        settle();
    }
    // Ctrl+Return typed into the composer's editor (or its fallback), then its poll.
    void control_return() {
        ui::tk::Widget target = w().composer->fallback_widget();
        // Without a fallback widget the editor draws on a canvas, which may sit at any depth below
        // the composer's own widget.
        if (!target.valid()) target = first_canvas(w().composer->widget());
        ASSERT_TRUE(target.valid());
        // Tk delivers key events to the window that has the focus, so the target must have it
        // before the key is generated.
        quilvane::testing::force_focus(target.path());
        ui::tk::interp().update();
        // State 4 is Tk's Control modifier bit, and "now" has the event handled before the call
        // returns instead of being queued behind others.
        target.event_generate("<KeyPress>", {{"keysym", "Return"}, {"state", 4}, {"when", "now"}});
        ui::tk::interp().update();
        w().composer->poll_now();
    }
    // Searches depth first in child order and looks through a child's whole subtree before its
    // next sibling. A default Widget, for which valid() is false, means there is no canvas.
    static ui::tk::Widget first_canvas(const ui::tk::Widget& root) {
        for (const ui::tk::Widget& child : root.children()) {
            if (child.widget_class() == "Canvas") return child;
            if (ui::tk::Widget found = first_canvas(child); found.valid()) return found;
        }
        return {};
    }
    // Advances exactly one refresh interval, so one automatic refresh falls due, then waits for
    // the loads it started. The tests call set_active(true) before they use it.
    void poll() {
        clock->advance(ui::pages::INBOX_AUTO_REFRESH_MS);
        settle();
    }

    std::unique_ptr<InboxTab> page;
};

// One word gives its first two letters and several give the first letter of the first and last:
// "Sara Ali Hassan" becomes SH, with Ali skipped. Tabs and newlines split words as spaces do, so
// "a\tb\nc" gives AC. A name with no words gives "?", and a single Arabic letter comes back whole
// although it takes two bytes in UTF-8.
TEST(InboxInitials, FollowTheWordsOfTheName) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"mona", "MO"}, {"Sara Ali Hassan", "SH"}, {"   ", "?"},
        {"", "?"},      {"Customer", "CU"},        {"  layla  ", "LA"},
        {"م", "م"},     {"منى علي", "مع"},         {"a\tb\nc", "AC"},
    };
    for (const auto& [name, initials] : cases) {
        EXPECT_EQ(ui::pages::customer_initials(name), initials) << name;
    }
}

TEST(InboxSummary, CountsShownRowsAttentionAndDistinctChannels) {
    // The expected lines are English, so the language is fixed for as long as this object lives.
    const UiEnvironment english(
        {.language = "en", .manual_clock = false, .record_boxes = false, .toplevel = false});
    const auto row = [](const std::string& channel, bool attention) {
        return Record{{"channel", channel}, {"needs_attention", attention}};
    };
    // In the last case the row with an empty channel counts as a conversation but not as a
    // channel, and the two telegram rows count as one: 4 rows, 2 channels. The singular is used
    // for exactly 1, while "need attention" has one form for every number.
    const std::vector<std::pair<Record, std::string>> cases{
        {Record::array(), "0 conversations  \u00B7  0 need attention  \u00B7  0 channels"},
        {Record::array({row("telegram", true)}),
         "1 conversation  \u00B7  1 need attention  \u00B7  1 channel"},
        {Record::array({row("telegram", false), row("telegram", true), row("", false),
                        row("facebook", false)}),
         "4 conversations  \u00B7  1 need attention  \u00B7  2 channels"},
    };
    for (const auto& [rows, line] : cases) EXPECT_EQ(ui::pages::inbox_summary(rows), line);
}

TEST_P(InboxTabTest, AStoreWithoutConversationsShowsTheEmptyStates) {
    open();
    EXPECT_EQ(text_of(w().stats), "0 conversations  \u00B7  0 need attention  \u00B7  0 channels");
    EXPECT_EQ(text_of(w().count_pill), "0");
    EXPECT_FALSE(page->current_conversation_id());
    EXPECT_EQ(text_of(w().customer), "Conversation");
    EXPECT_EQ(text_of(w().meta), "Select a customer to view the conversation");
    EXPECT_EQ(text_of(w().avatar), "\u2014");
    EXPECT_EQ(text_of(w().status), "");
    EXPECT_EQ(w().control.cget("state"), "disabled");
    // The hint is the editor's real content, so get() returns it like typed text. That is why the
    // page has composer_placeholder() to tell a hint from a reply.
    EXPECT_EQ(w().composer->get(), "Select a conversation");
    EXPECT_EQ(w().composer->state(), "disabled");
    EXPECT_EQ(w().send.cget("state"), "disabled");
    // The list request: empty search, first page of 250, no filters.
    const auto calls = client().calls("list_conversations");
    ASSERT_EQ(calls.size(), 1u);
    // The recorded arguments begin with the store id and leave out the session token, so index 1
    // is the filters here. For get_conversation, index 1 is the conversation id and index 2 the
    // options.
    const Record filters = calls[0].args[1];
    EXPECT_EQ(filters["limit"], 250);
    EXPECT_EQ(filters["page"], 1);
    // An unused search or channel goes out as null, not as an empty string, while the two flags
    // are sent as plain false.
    EXPECT_TRUE(filters["search"].is_null());
    EXPECT_TRUE(filters["channel"].is_null());
    EXPECT_EQ(filters["needs_attention"], false);
    EXPECT_EQ(filters["include_archived"], false);
}

TEST_P(InboxTabTest, OpensTheFirstConversationWithItsLatestThirtyMessages) {
    const std::int64_t mona = add_conversation("c1", "mona");
    add_message(mona, "INBOUND", "Is the red dress available?");
    const std::int64_t sara = add_conversation("c2", "Sara Ali Hassan", "facebook", "comment");
    // The failed delivery alone puts this conversation in the attention count: the other one has
    // only an ordinary inbound message, hence 1 of 2.
    add_message(sara, "OUTBOUND", "Our reply did not reach her", "FAILED");
    open();
    EXPECT_EQ(text_of(w().stats), "2 conversations  \u00B7  1 need attention  \u00B7  2 channels");
    EXPECT_EQ(text_of(w().count_pill), "2");
    ASSERT_TRUE(page->current_conversation_id());
    const std::int64_t first = shown_ids().front();
    EXPECT_EQ(*page->current_conversation_id(), first);
    const auto loads = client().calls("get_conversation");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].args[1], first);
    EXPECT_EQ(loads[0].args[2]["message_limit"], 30);
    // The comment conversation with a failed delivery, opened by a click.
    list().select_conversation(sara);
    settle();
    EXPECT_EQ(text_of(w().customer), "Sara Ali Hassan");
    EXPECT_EQ(text_of(w().avatar), "SH");
    EXPECT_EQ(text_of(w().meta),
              "Facebook  \u00B7  " + ui::tk::isolate_data("Layla Shop Bot") + "  \u00B7  Comment");
    // A failed delivery takes over the status badge even though the AI still has control, so the
    // button next to it goes on offering "Take over".
    EXPECT_EQ(text_of(w().status), "ATTENTION");
    EXPECT_EQ(w().status.cget("bg"), ui::COLORS.at("danger_soft"));
    EXPECT_EQ(text_of(w().control), "Take over");
    EXPECT_EQ(w().control.cget("state"), "normal");
    EXPECT_EQ(w().composer->get(), "Take over this conversation to reply");
    EXPECT_TRUE(page->composer_placeholder());
    list().select_conversation(mona);
    settle();
    EXPECT_EQ(text_of(w().avatar), "MO");
    EXPECT_EQ(text_of(w().meta), "Telegram  \u00B7  " + ui::tk::isolate_data("Layla Shop Bot"));
    EXPECT_EQ(text_of(w().status), "AI ACTIVE");
    EXPECT_EQ(w().status.cget("fg"), ui::COLORS.at("success"));
}

// The page's translation pass leaves what customers and the merchant wrote as written in
// the Arabic interface: the English bubbles, a reply equal to a row of the table, the
// customer's name; the page's own texts are still translated.
TEST_P(InboxTabTest, TheTranslationPassLeavesTheConversationAsWritten) {
    use_language("ar");
    // The name is one of the page's own words, so a pass that went by text alone would translate
    // it.
    const std::int64_t id = add_conversation("c1", "Inbox");
    add_message(id, "INBOUND", "Yes, cash on delivery, thanks");
    add_message(id, "OUTBOUND", "Orders", "SENT");
    open();
    std::vector<std::string> texts;
    std::function<void(const ui::tk::Widget&)> gather = [&](const ui::tk::Widget& parent) {
        for (const ui::tk::Widget& child : parent.children()) {
            if (child.widget_class() == "Label") texts.push_back(child.cget("text"));
            gather(child);
        }
    };
    const auto has = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    // The second pass runs over a tree that is already translated, and it too must leave the
    // written texts alone.
    for (int pass = 0; pass < 2; ++pass) {
        ui::tk::Widget frame = page->frame();
        ui::translate_widget_tree(frame);
        texts.clear();
        gather(page->frame());
        EXPECT_TRUE(has("Yes, cash on delivery, thanks"));
        // This is what the bubble would turn into if the pass replaced the words and commas it
        // knows inside a longer text.
        EXPECT_FALSE(has("\u0646\u0639\u0645\u060C cash on delivery\u060C thanks"));
        EXPECT_TRUE(has("Orders")) << "the merchant's reply";
        EXPECT_EQ(text_of(w().customer), "Inbox");
        EXPECT_EQ(text_of(w().refresh), "\u062A\u062D\u062F\u064A\u062B") << "the page's own";
    }
}

TEST_P(InboxTabTest, SearchNarrowsLocallyAndKeepsOrMovesTheSelection) {
    const std::int64_t ahmed = add_conversation("c1", "Ahmed Ali");
    add_message(ahmed, "INBOUND", "hello");
    const std::int64_t mona = add_conversation("c2", "Mona Hassan");
    add_message(mona, "INBOUND", "the blue bag please");
    open();
    // Counted after the first load, so any list request that a search causes would show up in the
    // comparison at the end.
    const std::size_t lists = client().calls("list_conversations").size();
    const std::int64_t first = shown_ids().front();
    const std::int64_t second = shown_ids().back();

    // Matches nothing: empty list, no selection.
    search("zzzz qqqq");
    EXPECT_TRUE(shown_ids().empty());
    EXPECT_FALSE(page->current_conversation_id());
    EXPECT_EQ(text_of(w().customer), "Conversation");
    EXPECT_EQ(text_of(w().count_pill), "0");
    // Cleared: the first row is selected again.
    search("");
    EXPECT_EQ(page->current_conversation_id(), first);
    // A search whose matches include the shown one keeps it.
    list().select_conversation(second);
    settle();
    const std::size_t loads = detail_loads();
    // The term is picked to match whichever conversation is second, so the test holds for either
    // list order. "hassan" finds only Mona Hassan and "ahmed" only Ahmed Ali.
    search(second == mona ? "hassan" : "ahmed");
    EXPECT_EQ(shown_ids(), std::vector<std::int64_t>{second});
    EXPECT_EQ(page->current_conversation_id(), second);
    // The shown conversation is still among the matches, so its detail must not be fetched again.
    EXPECT_EQ(detail_loads(), loads);
    // The selection drops out: the first shown row is selected and its detail loaded.
    search(first == ahmed ? "ahmed" : "hassan");
    EXPECT_EQ(page->current_conversation_id(), first);
    EXPECT_EQ(detail_loads(), loads + 1);
    EXPECT_EQ(client().calls("get_conversation").back().args[1], first);
    // Searching never called the server's list.
    EXPECT_EQ(client().calls("list_conversations").size(), lists);
}

TEST_P(InboxTabTest, TheSearchRunsOneDebounceAfterTheLastChange) {
    add_conversation("c1", "Ahmed Ali");
    add_conversation("c2", "Mona Hassan");
    open();
    w().search->set("mona");
    page->search_changed();
    // The second change comes 100 ms after the first and restarts the wait. One millisecond before
    // its end the first change's own delay has long run out, so still seeing 2 rows proves that
    // the earlier search was dropped. The last millisecond then runs the search once.
    clock->advance(100);
    // Spelled with one "s" on purpose: the search must still find "Mona Hassan".
    w().search->set("mona hasan");
    page->search_changed();
    clock->advance(ui::pages::SEARCH_DEBOUNCE_MS - 1);
    EXPECT_EQ(shown_ids().size(), 2u);
    clock->advance(1);
    settle();
    ASSERT_EQ(shown_ids().size(), 1u);
    EXPECT_EQ(w().list.rows()[0]["customer"]["display_name"], "Mona Hassan");
}

TEST_P(InboxTabTest, ClickingTheShownCardReloadsItsDetailUnlessItIsStillLoading) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    open();
    EXPECT_EQ(detail_loads(), 1u);
    list().select_conversation(id);
    settle();
    EXPECT_EQ(detail_loads(), 2u);
    // The first click below starts load number 3 and is held. The two clicks after it find that
    // load still running and start nothing, so the total stays at 3 after the release.
    client().hold("get_conversation");
    list().select_conversation(id);
    ASSERT_TRUE(client().wait_until_held("get_conversation"));
    list().select_conversation(id);
    list().select_conversation(id);
    client().release("get_conversation");
    settle();
    EXPECT_EQ(detail_loads(), 3u);
}

TEST_P(InboxTabTest, AConversationClickedDuringAListLoadStaysSelected) {
    add_conversation("c1", "Ahmed Ali");
    std::int64_t other = add_conversation("c2", "Mona Hassan");
    open();
    // The list order decides which conversation opens by itself, so the test takes the last row as
    // the one to click. If it were the one already open, the click would change nothing and the
    // test would prove nothing.
    other = shown_ids().back();
    const std::string name = w().list.rows().back()["customer"]["display_name"];
    ASSERT_NE(shown_ids().front(), other);
    client().hold("list_conversations");
    page->refresh();
    // The refresh must really be out before the click. Its answer then arrives after the selection
    // has changed, and must not bring back the conversation that was open when the load began.
    ASSERT_TRUE(client().wait_until_held("list_conversations"));
    list().select_conversation(other);
    client().release("list_conversations");
    settle();
    EXPECT_EQ(page->current_conversation_id(), other);
    EXPECT_EQ(w().list.selected_conversation_id(), other);
    EXPECT_EQ(text_of(w().customer), name);
}

TEST_P(InboxTabTest, TakingOverAFailedDeliveryHandsTheComposerToTheMerchant) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "Where is my order?");
    add_message(id, "OUTBOUND", "It ships tomorrow", "FAILED");
    open();
    EXPECT_EQ(text_of(w().status), "ATTENTION");
    page->toggle_control();
    // Read before settle(): the confirmation is there as soon as the call returns, while badge,
    // button and composer are checked once the reload has finished.
    EXPECT_EQ(text_of(w().send_status), "Human control enabled");
    settle();
    // Human control outranks the failed delivery, which is still in the conversation: the badge no
    // longer says ATTENTION.
    EXPECT_EQ(text_of(w().status), "HUMAN");
    EXPECT_EQ(w().status.cget("bg"), ui::COLORS.at("warning_soft"));
    EXPECT_EQ(text_of(w().control), "Return to AI");
    EXPECT_EQ(w().control.cget("bg"), ui::COLORS.at("surface_alt"));
    EXPECT_FALSE(page->composer_placeholder());
    EXPECT_EQ(w().composer->state(), "normal");
    EXPECT_EQ(w().composer->get(), "");
    EXPECT_EQ(w().send.cget("state"), "normal");
    clock->advance(0);

    page->toggle_control();
    EXPECT_EQ(text_of(w().send_status), "Returned to AI");
    settle();
    EXPECT_EQ(text_of(w().control), "Take over");
    EXPECT_TRUE(page->composer_placeholder());
}

TEST_P(InboxTabTest, TheTypedReplySurvivesAPollThatBringsTheCustomersNewMessage) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "Hi, there");
    open();
    page->take_over_selected();
    settle();
    page->set_active(true);
    w().composer->set("Yes, we have it in size M");
    // The new message changes the conversation's row, which makes the poll load the detail again.
    // That redraw must leave the half-written reply alone.
    add_message(id, "INBOUND", "Do you have size M?");
    const std::size_t loads = detail_loads();
    poll();
    EXPECT_EQ(detail_loads(), loads + 1);
    EXPECT_EQ(w().composer->get(), "Yes, we have it in size M");
    EXPECT_EQ(w().timeline.message_rows().size(), 2u);
}

TEST_P(InboxTabTest, ARetriedSendKeepsItsRequestIdUntilTheTextOrConversationChanges) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "Price?");
    open();
    page->take_over_selected();
    settle();
    // The request id is the fourth recorded argument, after store, conversation and text.
    const auto sent_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& call : client().calls("send_manual_reply")) ids.push_back(call.args[3]);
        return ids;
    };
    w().composer->set("  It is 450 EGP  ");
    // Each prepared failure covers one call only, so it is set again before every send that should
    // fail.
    client().fail_next("send_manual_reply", 400, "conversation_action_rejected",
                       "Channel is down.");
    page->send_selected_reply();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Send failed");
    EXPECT_EQ(shown()[0].message, "Channel is down.");
    EXPECT_EQ(text_of(w().send_status), "");
    EXPECT_EQ(w().send.cget("state"), "normal");
    EXPECT_EQ(w().composer->get(), "  It is 450 EGP  ");
    client().fail_next("send_manual_reply", 400, "conversation_action_rejected",
                       "Channel is down.");
    page->send_selected_reply();  // the same text again
    w().composer->set("It is 455 EGP");
    client().fail_next("send_manual_reply", 400, "conversation_action_rejected",
                       "Channel is down.");
    page->send_selected_reply();  // one character changed
    // Writing the same text again must keep the id, because it belongs to the text that was tried
    // and not to the act of editing.
    w().composer->set("It is 455 EGP");
    page->send_selected_reply();  // succeeds
    EXPECT_EQ(w().composer->get(), "");
    // A success ends the life of the id, so the same words sent later count as a new reply.
    EXPECT_FALSE(page->reply_request_id());
    settle();
    w().composer->set("It is 455 EGP");
    page->send_selected_reply();  // the same text after a success
    const auto ids = sent_ids();
    ASSERT_EQ(ids.size(), 5u);
    // The prefix "merchant-ui-" has 12 characters and the unique part 32, which makes 44. Over the
    // five sends, the first two share an id, the changed text gets a second one that its
    // successful retry keeps, and the send after the success gets a third.
    EXPECT_EQ(ids[0].size(), 44u);
    EXPECT_EQ(ids[0].rfind("merchant-ui-", 0), 0u);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_NE(ids[2], ids[1]);
    EXPECT_EQ(ids[3], ids[2]);
    EXPECT_NE(ids[4], ids[3]);
    // The text is trimmed for sending only; after the failure the composer still held it with its
    // spaces.
    EXPECT_EQ(client().calls("send_manual_reply")[0].args[2], "It is 450 EGP");
}

TEST_P(InboxTabTest, ControlReturnSendsWithoutALineBreakAndThePlaceholderSendsNothing) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "Price?");
    open();
    // Under AI control: neither the key nor the button sends.
    page->send_selected_reply();
    control_return();
    EXPECT_TRUE(client().calls("send_manual_reply").empty());
    page->take_over_selected();
    settle();
    w().composer->set("On its way");
    control_return();
    const auto sent = client().calls("send_manual_reply");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[2], "On its way");
    EXPECT_EQ(w().composer->get(), "");
    EXPECT_EQ(text_of(w().send_status), "Reply queued \u00B7 Pending");
}

// Control+Return sends in its place among the keys: what is typed after it, before any
// poll, is the start of the next reply, not the end of the one sent.
TEST_P(InboxTabTest, KeysTypedAfterControlReturnStartTheNextReply) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "Price?");
    open();
    page->take_over_selected();
    settle();
    const ui::tk::Widget editor = w().composer->widget().children().at(0);
    ui::tk::interp().call({"focus", "-force", editor.path()});
    // Focus may arrive a little after it is asked for, and keys typed before that would miss the
    // editor. The wait gives up after 500 ms.
    ui::tk::interp().run_until([&] { return focused_path() == editor.path(); }, 500);
    type_ahead({"O", "k", "Control-Return", "T", "x"});
    const auto sent = client().calls("send_manual_reply");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[2], "Ok");
    EXPECT_EQ(w().composer->get(), "Tx");
}

TEST_P(InboxTabTest, EmptyRepliesStayLocalAndAMissingStatusReadsPending) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "Price?");
    open();
    page->take_over_selected();
    settle();
    // Spaces and a newline trim to nothing, so the page answers with its own hint and the client
    // is never called.
    w().composer->set("   \n ");
    page->send_selected_reply();
    EXPECT_EQ(text_of(w().send_status), "Write a message first");
    EXPECT_TRUE(client().calls("send_manual_reply").empty());
    // With no status in the answer the page must fall back to "Pending" instead of failing on the
    // absent key.
    client().edit_answers("send_manual_reply", [](Record answer) {
        answer["outbound"].erase("status");
        return answer;
    });
    w().composer->set("Hello");
    page->send_selected_reply();
    EXPECT_EQ(text_of(w().send_status), "Reply queued \u00B7 Pending");
    // The button stays disabled from the send until the work after it has settled, which keeps a
    // second press from sending in between.
    EXPECT_EQ(w().send.cget("state"), "disabled");
    settle();
    EXPECT_EQ(w().send.cget("state"), "normal");
}

TEST_P(InboxTabTest, ThreePollsDuringAHeldLoadLeaveOnlyTheLastWaiting) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    open();
    page->set_active(true);
    client().hold("list_conversations");
    page->refresh();
    ASSERT_TRUE(client().wait_until_held("list_conversations"));
    // The slow load will answer with a row that is gone once the next one starts. The
    // first poll's request waits behind it, and that poll, still out, starts no other.
    add_conversation("c2", "Mona Hassan");
    // List calls so far are the first load and the held refresh, 2 in all. The polls add none
    // while the refresh is out; the one request left waiting becomes the third after the release.
    for (int i = 0; i < 3; ++i) clock->advance(ui::pages::INBOX_AUTO_REFRESH_MS);
    EXPECT_TRUE(page->list_load_running());
    ASSERT_TRUE(page->waiting_request());
    EXPECT_FALSE(page->waiting_request()->show_errors);
    EXPECT_EQ(client().calls("list_conversations").size(), 2u);
    // Holds a number of rows: still 1, because the held load has not answered yet.
    const std::size_t renders_before = w().list.rows().size();
    EXPECT_EQ(renders_before, 1u);
    client().release("list_conversations");
    settle();
    // One more load ran (the waiting one), and its answer is the one shown.
    EXPECT_EQ(client().calls("list_conversations").size(), 3u);
    EXPECT_FALSE(page->waiting_request());
    EXPECT_EQ(w().list.rows().size(), 2u);
    EXPECT_EQ(page->current_conversation_id(), id);
    EXPECT_TRUE(page->poller().scheduled());
}

TEST_P(InboxTabTest, AnAlwaysFailingDetailCostsAtMostOneDetailLoadPerPoll) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "hello");
    // Set before the page opens, so that the very first detail load fails. It was started by the
    // page and not by a click, so no box appears.
    client().fail("get_conversation", 400, "conversation_not_found",
                  "Conversation is not available.", ForwardingClient::ALWAYS);
    open();
    page->set_active(true);
    EXPECT_EQ(detail_loads(), 1u);
    EXPECT_EQ(page->current_conversation_id(), id);
    EXPECT_TRUE(shown().empty());
    for (int i = 0; i < 3; ++i) poll();
    // The row has not changed since the failed try, so three polls in a row leave the detail
    // alone.
    EXPECT_EQ(detail_loads(), 1u);
    // A changed row tries again, once.
    add_message(id, "INBOUND", "are you there?");
    poll();
    EXPECT_EQ(detail_loads(), 2u);
    poll();
    EXPECT_EQ(detail_loads(), 2u);
    // So does a click; and once the detail answers, it shows.
    client().pass("get_conversation");
    list().select_conversation(id);
    settle();
    EXPECT_EQ(detail_loads(), 3u);
    EXPECT_EQ(text_of(w().customer), "Ahmed Ali");
    EXPECT_TRUE(page->loaded_detail());
}

TEST_P(InboxTabTest, OlderPagesAddOnlyTheMissingMessagesUntilNoCursorRemains) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    for (int i = 1; i <= 60; ++i) add_message(id, "INBOUND", "message " + std::to_string(i));
    open();
    ASSERT_TRUE(page->loaded_detail());
    EXPECT_EQ((*page->loaded_detail())["messages"].size(), 30u);
    // The older page also carries the oldest message already loaded.
    const Record overlap = (*page->loaded_detail())["messages"][0];
    const Record cursor = (*page->loaded_detail())["next_message_cursor"];
    ASSERT_FALSE(cursor.is_null());
    // Opening loaded messages 31 to 60. The next page brings 11 to 30 and, through this edit, 31
    // once more: 21 messages, of which 20 are new, which gives the 50 expected below.
    client().edit_answers("get_conversation", [overlap](Record answer) {
        answer["messages"].push_back(overlap);
        return answer;
    });
    page->load_older();
    page->load_older();  // while the page loads: refused
    settle();
    const auto loads = client().calls("get_conversation");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].args[2]["message_limit"], 20);
    EXPECT_EQ(loads[1].args[2]["before_message_id"], cursor);
    EXPECT_EQ((*page->loaded_detail())["messages"].size(), 50u);
    EXPECT_EQ((*page->loaded_detail())["messages"][0]["text"], "message 11");
    EXPECT_TRUE(w().timeline.has_older());
    // The next page: the last five, then no cursor.
    page->load_older();
    settle();
    const Record& messages = (*page->loaded_detail())["messages"];
    // Messages 1 to 10 were still to come, and 50 + 10 = 60. The set of ids has the same size, so
    // none was added twice.
    EXPECT_EQ(messages.size(), 60u);
    std::set<std::int64_t> unique;
    for (const Record& m : messages) unique.insert(m["id"].get<std::int64_t>());
    EXPECT_EQ(unique.size(), 60u);
    EXPECT_TRUE((*page->loaded_detail())["next_message_cursor"].is_null());
    EXPECT_FALSE(w().timeline.has_older());
    // Without a cursor there is nothing older to ask for, so this call must not reach the client:
    // the count stays at the first load plus two older pages.
    page->load_older();
    settle();
    EXPECT_EQ(client().calls("get_conversation").size(), 3u);
}

TEST_P(InboxTabTest, FailuresShowTheirBoxesAndPollsStaySilent) {
    const std::int64_t id = add_conversation("c1", "Ahmed Ali");
    add_message(id, "INBOUND", "hello");
    open();
    page->set_active(true);
    // The count of 2 covers the poll and the refresh that follows. Both fail in the same way, but
    // only the refresh, which was asked for, may open a box.
    client().fail("list_conversations", 400, "conversation_action_rejected",
                  "The Merchant service is unavailable.", 2);
    poll();
    EXPECT_TRUE(shown().empty());
    use_language("ar");
    page->refresh();
    settle();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, ui::tr("Cannot load conversations"));
    EXPECT_EQ(shown()[0].message, ui::tr("The Merchant service is unavailable."));
    // Makes sure the Arabic table really has this text; otherwise the check above would also pass
    // with the English left untranslated.
    EXPECT_NE(shown()[0].message, "The Merchant service is unavailable.");
    // A failed load keeps the rows that were already shown.
    EXPECT_EQ(w().list.rows().size(), 1u);
    // Take over: the message as received.
    client().fail_next("take_over_conversation", 400, "conversation_action_rejected",
                       "The Merchant service is unavailable.");
    page->take_over_selected();
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown()[1].title, ui::tr("Take over failed"));
    EXPECT_EQ(shown()[1].message, "The Merchant service is unavailable.");
}

TEST_P(InboxTabTest, AnswersAfterThePageIsGoneAreDropped) {
    add_conversation("c1", "Ahmed Ali");
    open();
    client().hold("list_conversations");
    page->refresh();
    ASSERT_TRUE(client().wait_until_held("list_conversations"));
    // The page goes while its request is still held, so the answer released next has no page to
    // return to. settle() then gives that late answer the chance to arrive, and it must neither
    // touch the page nor open a box.
    page.reset();
    client().release("list_conversations");
    settle();
    EXPECT_TRUE(shown().empty());
}

TEST_P(InboxTabTest, FiltersAskTheServerWithTheChosenChannelAndFlags) {
    add_conversation("c1", "Ahmed Ali", "telegram");
    add_conversation("c2", "Mona Hassan", "facebook");
    use_language("ar");
    open();
    EXPECT_EQ(text_of(w().channel_button), ui::tr("All channels"));
    // Index 3 picks Telegram and 0, used at the end, goes back to all channels. Each change of a
    // filter sends a new list request, so back() is the one just caused.
    page->choose_channel(3);
    settle();
    EXPECT_EQ(text_of(w().channel_button), ui::tr("Telegram"));
    EXPECT_EQ(client().calls("list_conversations").back().args[1]["channel"], "telegram");
    EXPECT_EQ(shown_ids().size(), 1u);
    page->toggle_attention();
    settle();
    EXPECT_EQ(w().attention_button.cget("bg"), ui::COLORS.at("warning_soft"));
    EXPECT_EQ(client().calls("list_conversations").back().args[1]["needs_attention"], true);
    page->toggle_archived();
    settle();
    EXPECT_EQ(w().archived_button.cget("fg"), ui::COLORS.at("primary"));
    EXPECT_EQ(client().calls("list_conversations").back().args[1]["include_archived"], true);
    page->choose_channel(0);
    settle();
    EXPECT_TRUE(client().calls("list_conversations").back().args[1]["channel"].is_null());
}

// TEST_P cases run only through an instantiation like this one, here with the Sqlite backend; the
// two plain tests at the top do not depend on it.
INSTANTIATE_TEST_SUITE_P(Sqlite, InboxTabTest, ::testing::Values(Backend::Sqlite), backend_name);

}  // namespace
}  // namespace quilvane::testing
