/*
 * Runs the merchant inbox operations against a test database: listing and reading conversations,
 * taking them over, releasing them and replying by hand. Most tests seed conversations and
 * messages through the fixture helpers and repositories, call the service with a merchant's token
 * and store, then check the returned JSON, the raised error and the stored rows. A takeover opens
 * a handoff case, a manual reply needs that open case, and a release resolves it, so the order of
 * calls within a test matters. Where the service hides a detail, tests go beneath it to the query,
 * queue and manual-control functions. The last test needs no database, as it feeds literal records
 * to a static view function.
 */
#include "server/services/inbox_management_service.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "tests/server/services/inbox/inbox_service_fixture.hpp"

namespace quilvane::services {
namespace {

namespace accounts = database::channel_account_repository;
namespace conversations = database::conversation_repository;
namespace outbox = database::outbound_message_repository;
using testing::expect_error;

// The tests compare these texts exactly, so a reworded message in the service must be changed here
// too. An unknown id, another store's conversation and a disconnected account share one text, so a
// caller cannot tell these cases apart.
constexpr const char* kNotAuthorized = "Merchant is not authorized for this Store.";
constexpr const char* kSessionInvalid = "Authentication session is invalid or expired.";
constexpr const char* kConversationNotAvailable = "Conversation is not available.";
constexpr const char* kNeedsTakeover = "Manual reply requires an active human takeover.";

// Fixture for the parameterized tests. It adds the service under test and a few shortcuts to what
// ServiceTest provides; the shortcuts act for store A unless their name says store B.
class InboxService : public testing::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A skip or fatal failure inside the base SetUp ends just that function, not this
        // override. Without the check, the service would be built on a fixture whose setup did not
        // finish.
        if (IsSkipped() || HasFatalFailure()) return;
        service = std::make_unique<InboxManagementService>(auth);
    }

    // A conversation of store A with one inbound message; answers its id.
    std::int64_t chatting(const std::string& customer, const std::string& text = "hello") {
        // The customer name goes into both the session and the message key, so a test can create
        // several conversations by changing one argument.
        const std::int64_t id = open(customer);
        say(session_of(customer), "in-" + customer, text);
        return id;
    }
    // Counterpart of chatting for store B. The session is spelled out as channel, account and
    // customer, because the conversation runs over the account bot-b.
    std::int64_t store_b_conversation(const std::string& customer) {
        const std::int64_t id =
            conversations::upsert_conversation(conversation_in(store_b, "bot-b", customer))["id"];
        say("telegram:bot-b:" + customer, "in-1", "hello");
        return id;
    }
    // Sends as the merchant of store A and lets errors pass through, so expect_error can wrap a
    // call to it.
    Record reply(std::int64_t conversation, const std::string& text, const std::string& request) {
        return service->send_manual_reply(token_a, store_a, conversation,
                                          {.message_text = text, .request_id = request});
    }
    // Keeps the order of the list, so comparing the result checks sorting as well as membership.
    // The key is a parameter because conversations carry "conversation_id" and messages carry
    // "id".
    static std::vector<std::int64_t> ids_of(const Record& list, const char* key) {
        std::vector<std::int64_t> ids;
        for (const Record& item : list) ids.push_back(item[key].get<std::int64_t>());
        return ids;
    }

    // Null until SetUp has got past its skip and failure check; each test gets its own instance.
    std::unique_ptr<InboxManagementService> service;
};

// Builds ten calls, five operations for each of two conversation ids, and expects the same refusal
// from each of them.
TEST_P(InboxService, RefusesAnotherMerchantsStoreAndAnExpiredSessionBeforeAnyCheck) {
    const std::int64_t id = chatting("c1");
    // Conversation id 0 as well: authorization comes before the id is looked at.
    auto calls = [&](const std::string& token) {
        std::vector<std::function<void()>> all;
        for (const std::int64_t conversation : {id, std::int64_t{0}}) {
            // The lambdas run after this helper has returned, so they copy the token and the
            // loop's id; a reference to either would dangle by then. Listing takes no conversation
            // id and is simply repeated for the second one.
            all.push_back([=, this] { service->list_conversations(token, store_a); });
            all.push_back([=, this] { service->get_conversation(token, store_a, conversation); });
            all.push_back([=, this] { service->take_over(token, store_a, conversation); });
            all.push_back([=, this] { service->release_to_ai(token, store_a, conversation); });
            all.push_back([=, this] {
                service->send_manual_reply(token, store_a, conversation,
                                           {.message_text = "hi", .request_id = "r-1"});
            });
        }
        return all;
    };
    // token_b is a live session of the wrong merchant, which is an authorization error, while an
    // unknown token never gets as far as the store and is an authentication error.
    expect_each_raises<auth::AuthorizationError>(calls(token_b), kNotAuthorized);
    expect_each_raises<auth::AuthenticationError>(calls("no-such-token"), kSessionInvalid);
    // token_a has been valid so far, so after this call expiry is the one reason left for its
    // refusal.
    expire_sessions();
    expect_each_raises<auth::AuthenticationError>(calls(token_a), kSessionInvalid);
    // The refused takeovers and replies must also leave no rows behind, not just raise.
    EXPECT_EQ(count("human_handoffs"), 0);
    EXPECT_EQ(count("outbound_messages"), 0);
}

TEST_P(InboxService, RefusesBadNumbersInTheOrderOfItsChecks) {
    const std::int64_t id = chatting("c1");
    // Each call has one fault and a live session, so the message names the check that failed. The
    // channel case has a space inside the word: outer spaces are trimmed, as another test shows
    // with " Telegram ", but an inner one makes the name invalid.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { service->list_conversations(token_a, store_a, {.page = 0}); },
         "page must be greater than 0."},
        {[&] { service->list_conversations(token_a, store_a, {.limit = -3}); },
         "limit must be greater than 0."},
        {[&] { service->list_conversations(token_a, store_a, {.channel = " Tele gram "}); },
         "Invalid channel."},
        {[&] { service->get_conversation(token_a, store_a, 0); },
         "conversation_id must be greater than 0."},
        {[&] { service->take_over(token_a, store_a, -1); },
         "conversation_id must be greater than 0."},
        {[&] { service->get_conversation(token_a, store_a, id, {.message_limit = 0}); },
         "message_limit must be greater than 0."},
        {[&] { service->get_conversation(token_a, store_a, id, {.before_message_id = 0}); },
         "before_message_id must be greater than 0."},
    };
    for (const auto& c : cases) expect_error<InvalidValue>(c.call, c.message);

    // The history arguments are checked before the session, the list's after it.
    expire_sessions();
    // Both requests below have two faults, an expired session and a bad number, so the error
    // reveals which check runs first. For get_conversation the split is finer: message_limit is
    // checked before the session, but conversation_id after it, as the authorization test shows
    // with id 0.
    expect_error<InvalidValue>(
        [&] { service->get_conversation(token_a, store_a, id, {.message_limit = 0}); },
        "message_limit must be greater than 0.");
    expect_error<auth::AuthenticationError>(
        [&] { service->list_conversations(token_a, store_a, {.page = 0}); }, kSessionInvalid);
}

// Walks the whole list at several page sizes and joins the pages, so a skipped, repeated or
// misplaced conversation shows up in one comparison.
TEST_P(InboxService, ConsecutivePagesFollowWithoutAGap) {
    // Each new id goes to the front, because the list puts the conversation with the latest
    // activity first.
    std::vector<std::int64_t> newest_first;
    for (int i = 1; i <= 5; ++i)
        newest_first.insert(newest_first.begin(), chatting("c" + std::to_string(i)));
    // With five conversations these limits cover pages that fit evenly (1 and 5), a partly filled
    // last page (2, 3 and 4) and a limit above the total (6).
    for (const std::int64_t limit : {1, 2, 3, 4, 5, 6}) {
        std::vector<std::int64_t> seen;
        for (std::int64_t page = 1;; ++page) {
            const Record answer =
                service->list_conversations(token_a, store_a, {.page = page, .limit = limit});
            EXPECT_EQ(answer["page"], page);
            EXPECT_EQ(answer["limit"], limit);
            const auto ids = ids_of(answer["conversations"], "conversation_id");
            seen.insert(seen.end(), ids.begin(), ids.end());
            // The expected flag comes from the ids collected so far, not from the page size. Limit
            // 2 gives pages of 2, 2 and 1 with has_more true, true, false. Limit 5 gives one full
            // page that must already say false, so a full page alone does not mean that more
            // follows.
            const bool more = static_cast<std::int64_t>(seen.size()) < 5;
            ASSERT_EQ(answer["has_more"], more) << "limit " << limit << " page " << page;
            if (!more) break;
        }
        EXPECT_EQ(seen, newest_first) << "limit " << limit;
    }
    // A limit above 250 is lowered rather than refused, and the answer reports the limit in
    // effect, not the one requested.
    EXPECT_EQ(service->list_conversations(token_a, store_a, {.limit = 300})["limit"], 250);
    // Pages past the end, up to one whose offset cannot be represented, are empty.
    for (const std::int64_t page : {std::int64_t{7}, std::numeric_limits<std::int64_t>::max() / 10,
                                    std::numeric_limits<std::int64_t>::max()}) {
        // At 250 per page, page 7 starts 1500 rows in, well past the five conversations. For the
        // other two pages the offset leaves the 64-bit range: a tenth of the maximum times 250 is
        // about 25 times too large. Each must give an empty page, not an error or a wrapped
        // offset.
        const Record answer =
            service->list_conversations(token_a, store_a, {.page = page, .limit = 250});
        EXPECT_TRUE(answer["conversations"].empty()) << page;
        EXPECT_EQ(answer["has_more"], false) << page;
    }
}

TEST_P(InboxService, NeedsAttentionListsOpenCasesAndTroubledDeliveriesOnly) {
    // An ordinary conversation with no case and no failed delivery, which the filter must leave
    // out.
    chatting("quiet");
    const std::int64_t handed = chatting("handed");
    // Writes the case directly instead of calling take_over, so the reason is the customer's
    // request and not a manual takeover.
    open_case(store_a, session_of("handed"), "CUSTOMER_REQUEST");

    // The latest message is an AI reply whose queue row failed; for "answered"
    // the customer wrote again after the failure.
    auto failed_reply = [&](const std::string& customer) {
        const std::int64_t id = chatting(customer);
        // The delivery is taken through its real steps: queued, claimed as a worker would, then
        // marked failed. The mark uses the id of the queued row, so the claim has to pick that
        // same row.
        const Record queued =
            outbox::enqueue_outbound_message({.store_id = store_a,
                                              .channel = "telegram",
                                              .channel_account_id = "bot-a",
                                              .recipient_id = customer,
                                              .message_text = "We are on it",
                                              .dedupe_key = "ai:" + customer,
                                              .source_event_id = "ev-" + customer});
        // One attempt at most, so the earlier failed row is not claimed again.
        EXPECT_TRUE(outbox::claim_next_outbound_message({.store_id = store_a, .max_attempts = 1}));
        outbox::mark_outbound_message_failed(queued["id"], std::string("timeout"));
        // The history entry points to the queue row through outbound_message_id, which is how its
        // FAILED status reaches the inbox. Its event id lacks the "manual:" prefix, so the sender
        // is shown as the AI.
        database::conversation_message_repository::record_conversation_message(
            {.session_id = session_of(customer),
             .direction = "OUTBOUND",
             .message_key = "ai-" + customer,
             .message_text = "We are on it",
             .source_event_id = "ev-" + customer,
             .outbound_message_id = queued["id"].get<std::int64_t>()});
        return id;
    };
    const std::int64_t failed = failed_reply("failed");
    failed_reply("answered");
    // This makes an inbound message the latest one. The failed delivery is still in the queue, but
    // it no longer marks the conversation.
    say(session_of("answered"), "in-again", "any news?");

    const Record page = service->list_conversations(token_a, store_a, {.needs_attention = true});
    // "failed" was active after "handed", so it comes first. "answered" has the newest activity of
    // all and would lead the list if it were not filtered out.
    EXPECT_EQ(ids_of(page["conversations"], "conversation_id"),
              (std::vector<std::int64_t>{failed, handed}));
    const Record& troubled = page["conversations"][0];
    EXPECT_EQ(troubled["last_message"]["status"], "FAILED");
    EXPECT_EQ(troubled["last_message"]["delivery_issue"], true);
    EXPECT_EQ(troubled["last_message"]["sender"], "ai");
    EXPECT_EQ(troubled["human_control"], false);
    const Record& human = page["conversations"][1];
    EXPECT_EQ(human["human_control"], true);
    // The comparison covers the whole object, so the view must expose nothing about the case
    // beyond these two fields, not even its id.
    EXPECT_EQ(human["handoff"], (Record{{"open", true}, {"reason", "CUSTOMER_REQUEST"}}));
    // Without the filter all four conversations return, which shows that the two missing ones were
    // filtered and not lost.
    EXPECT_EQ(service->list_conversations(token_a, store_a)["conversations"].size(), 4u);
}

TEST_P(InboxService, ShowsTheConversationAsTheInboxPageReadsIt) {
    auto in = conversation_in(store_a, "bot-a", "mona-1");
    in.customer_display_name = "Mona";
    in.source_type = "facebook_page_post";
    in.source_id = "post-7";
    const std::int64_t mona = conversations::upsert_conversation(in)["id"];
    say(session_of("mona-1"), "in-1", "Is the blue one in stock?");
    // Has no display name and no source, for the fallback checks further down.
    const std::int64_t nameless = chatting("c-42");

    // The channel filter ignores case and outer spaces, so both conversations match.
    EXPECT_EQ(
        service->list_conversations(token_a, store_a, {.channel = " Telegram "})["conversations"]
            .size(),
        2u);
    // A known channel without conversations gives an empty list, not "Invalid channel.". The
    // page-post source of the first conversation does not count as its channel.
    EXPECT_TRUE(
        service->list_conversations(token_a, store_a, {.channel = "facebook"})["conversations"]
            .empty());
    // The search text is trimmed and matched without regard to case.
    const Record page = service->list_conversations(token_a, store_a, {.search = "  MONA  "});
    ASSERT_EQ(page["conversations"].size(), 1u);
    const Record& view = page["conversations"][0];
    EXPECT_EQ(view["conversation_id"], mona);
    EXPECT_EQ(view["channel"], "telegram");
    EXPECT_EQ(view["channel_account"], (Record{{"display_name", "Bot A"}, {"kind", "bot"}}));
    EXPECT_EQ(view["customer"]["display_name"], "Mona");
    EXPECT_EQ(view["conversation_type"], "direct");
    // The label is made from the type by turning underscores into spaces and capitalizing the
    // words. The source id "post-7" is not passed on, as the whole object is compared.
    EXPECT_EQ(view["source"], (Record{{"type", "facebook_page_post"},
                                      {"type_label", "Facebook Page Post"},
                                      {"label", nullptr}}));
    EXPECT_EQ(view["message_count"], 1);
    EXPECT_EQ(view["last_message"]["text"], "Is the blue one in stock?");
    EXPECT_EQ(view["last_message"]["sender"], "customer");
    EXPECT_EQ(view["archived"], false);
    EXPECT_EQ(view["needs_attention"], false);

    // Without a name the query layer shows the customer's id; "Customer" only
    // when that is empty as well.
    const auto summary =
        unified_inbox_query::get_unified_inbox_conversation_by_id(store_a, nameless);
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["customer"], (Record{{"external_id", "c-42"}, {"display_name", "c-42"}}));
    EXPECT_EQ((*summary)["source"], nullptr);
    // Edits a copy of a real summary to reach states the query does not give for this data.
    // external_id still holds "c-42" here, so the view's own fallback looks at the display name
    // alone.
    Record blank = *summary;
    blank["customer"]["display_name"] = "";
    blank["conversation_type"] = "";
    EXPECT_EQ(InboxManagementService::conversation_view(blank)["customer"]["display_name"],
              "Customer");
    EXPECT_EQ(InboxManagementService::conversation_view(blank)["conversation_type"], "direct");
}

TEST_P(InboxService, HistoryReadsTheNewestMessagesAndPagesBackWithACursor) {
    // Opened without a first message, so the 45 messages added below are the entire history.
    const std::int64_t id = open("c1");
    std::vector<std::int64_t> message_ids;
    for (int i = 1; i <= 45; ++i) {
        message_ids.push_back(
            say(session_of("c1"), "m" + std::to_string(i), "text " + std::to_string(i))["id"]);
    }
    const Record newest = service->get_conversation(token_a, store_a, id, {.message_limit = 30});
    // The newest 30 of 45 leave out the first 15, so the page starts at index 15, which is "text
    // 16". Messages within a page run from oldest to newest although the page is cut from the end.
    EXPECT_EQ(ids_of(newest["messages"], "id"),
              std::vector<std::int64_t>(message_ids.begin() + 15, message_ids.end()));
    // The cursor is the id of the oldest message on this page. before_message_id excludes that id,
    // so the next page ends at index 14 and message 16 is not returned twice.
    EXPECT_EQ(newest["next_message_cursor"], message_ids[15]);
    // Counts the whole history, not the 30 messages on the page.
    EXPECT_EQ(newest["message_count"], 45);
    EXPECT_EQ(newest["messages"][0]["text"], "text 16");

    const Record oldest = service->get_conversation(
        token_a, store_a, id,
        {.message_limit = 30,
         .before_message_id = newest["next_message_cursor"].get<std::int64_t>()});
    EXPECT_EQ(ids_of(oldest["messages"], "id"),
              std::vector<std::int64_t>(message_ids.begin(), message_ids.begin() + 15));
    // The second page holds the remaining 15 messages and reaches the start, so there is nothing
    // further to page to.
    EXPECT_EQ(oldest["next_message_cursor"], nullptr);

    // Exactly the limit left: no cursor. Above 500 counts as 500.
    const Record exact = service->get_conversation(token_a, store_a, id, {.message_limit = 45});
    EXPECT_EQ(exact["messages"].size(), 45u);
    EXPECT_EQ(exact["next_message_cursor"], nullptr);
    // An oversized limit is accepted, unlike zero, and still returns the entire history here.
    EXPECT_EQ(service->get_conversation(token_a, store_a, id, {.message_limit = 100000})["messages"]
                  .size(),
              45u);

    // The read by session lists from the beginning and carries no cursor.
    const auto by_session =
        unified_inbox_query::get_unified_inbox_conversation(store_a, session_of("c1"), 10);
    ASSERT_TRUE(by_session);
    EXPECT_EQ(ids_of((*by_session)["messages"], "id"),
              std::vector<std::int64_t>(message_ids.begin(), message_ids.begin() + 10));
    // The key is absent here, whereas the service's answer carries it with a null value when no
    // older messages remain.
    EXPECT_FALSE(by_session->contains("next_message_cursor"));
}

TEST_P(InboxService, ConversationsOfAnotherStoreOrADisconnectedAccountAreNotAvailable) {
    const std::int64_t foreign = store_b_conversation("c-b");
    const std::int64_t own = chatting("c-a");
    // Lists the four operations that take a conversation id. The id is copied into each lambda
    // because they run after this function has returned.
    auto every_call = [&](std::int64_t id) {
        return std::vector<std::function<void()>>{
            [=, this] { service->get_conversation(token_a, store_a, id); },
            [=, this] { service->take_over(token_a, store_a, id); },
            [=, this] { service->release_to_ai(token_a, store_a, id); },
            // Found first: the bad text is never looked at.
            [=, this] { service->send_manual_reply(token_a, store_a, id, {}); },
        };
    };
    expect_each_raises<MerchantConversationNotFound>(every_call(foreign),
                                                     kConversationNotAvailable);
    // No conversation has this id, and the error matches the one for another store's conversation.
    expect_each_raises<MerchantConversationNotFound>(every_call(999999), kConversationNotAvailable);
    // Switching off the account hides the merchant's own conversation from all four operations,
    // though its rows still exist.
    accounts::set_channel_account_active(store_a, "telegram", "bot-a", false);
    expect_each_raises<MerchantConversationNotFound>(every_call(own), kConversationNotAvailable);
    EXPECT_EQ(count("human_handoffs"), 0);
}

// Follows one case from opening to resolution and repeats both steps, which must succeed without
// doing anything the second time.
TEST_P(InboxService, TakeOverOpensOneCaseAndReleaseResolvesIt) {
    auto in = conversation_in(store_a, "bot-a", "c1");
    in.customer_display_name = "Omar";
    const std::int64_t id = conversations::upsert_conversation(in)["id"];
    say(session_of("c1"), "in-1", "  Where is my order?  ");
    // The outbound message is the newer one, yet the case must quote the customer. The takeover
    // looks for the latest inbound text and stores it trimmed.
    say(session_of("c1"), "ai-1", "Let me check", "OUTBOUND");

    EXPECT_EQ(service->take_over(token_a, store_a, id),
              (Record{{"conversation_id", id}, {"human_control", true}, {"changed", true}}));
    // "changed" tells the caller whether this call did anything; the repeat finds the open case
    // and must not add a second one.
    EXPECT_EQ(service->take_over(token_a, store_a, id)["changed"], false);
    EXPECT_EQ(count("human_handoffs WHERE status = 'OPEN'"), 1);
    const auto open =
        database::handoff_repository::get_open_handoff_for_session(store_a, session_of("c1"));
    ASSERT_TRUE(open);
    EXPECT_EQ((*open)["reason"], "MANUAL_TAKEOVER");
    EXPECT_EQ((*open)["last_message"], "Where is my order?");
    EXPECT_EQ((*open)["customer_name"], "Omar");
    EXPECT_EQ((*open)["phone"], nullptr);

    const Record read = service->get_conversation(token_a, store_a, id);
    EXPECT_EQ(read["human_control"], true);
    EXPECT_EQ(read["handoff"]["reason"], "MANUAL_TAKEOVER");
    EXPECT_EQ(read["needs_attention"], true);
    // Reads the same state by session, beneath the service. Unlike the service's answer, this one
    // exposes the id of the case.
    const auto state = manual_conversation::get_manual_control_state(store_a, session_of("c1"));
    EXPECT_EQ(state["taken_over"], true);
    EXPECT_EQ(state["handoff"]["id"], (*open)["id"]);

    EXPECT_EQ(service->release_to_ai(token_a, store_a, id),
              (Record{{"conversation_id", id}, {"human_control", false}, {"changed", true}}));
    EXPECT_EQ(service->release_to_ai(token_a, store_a, id)["changed"], false);
    // Releasing keeps the row and marks it resolved with a time, so past cases remain on record.
    EXPECT_EQ(count("human_handoffs WHERE status = 'RESOLVED' AND resolved_at IS NOT NULL"), 1);
    EXPECT_EQ(service->get_conversation(token_a, store_a, id)["human_control"], false);
    EXPECT_EQ(manual_conversation::get_manual_control_state(store_a, session_of("c1"))["handoff"],
              nullptr);
}

TEST_P(InboxService, TakeOverKeepsTheCaseTheAiOpenedAndWorksWithoutInboundText) {
    const std::int64_t handed = chatting("c1");
    const std::int64_t case_id = open_case(store_a, session_of("c1"), "CUSTOMER_REQUEST");
    // Any open case already counts as human control, so the takeover changes nothing and the
    // original reason is not replaced by MANUAL_TAKEOVER.
    EXPECT_EQ(service->take_over(token_a, store_a, handed)["changed"], false);
    EXPECT_EQ(database::handoff_repository::get_handoff_details(case_id, store_a)->at("reason"),
              "CUSTOMER_REQUEST");
    // The release resolves a case whichever way it was opened.
    EXPECT_EQ(service->release_to_ai(token_a, store_a, handed)["changed"], true);
    EXPECT_EQ(database::handoff_repository::get_handoff_details(case_id, store_a)->at("status"),
              "RESOLVED");

    const std::int64_t silent = open("c2");
    // With just an outbound message there is no customer text to quote, so the case gets a fixed
    // sentence instead.
    say(session_of("c2"), "ai-1", "Welcome!", "OUTBOUND");
    EXPECT_EQ(service->take_over(token_a, store_a, silent)["changed"], true);
    EXPECT_EQ(database::handoff_repository::get_open_handoff_for_session(store_a, session_of("c2"))
                  ->at("last_message"),
              "Manual takeover requested by merchant.");
}

TEST_P(InboxService, ManualReplyNeedsATakeOverAndQueuesADirectMessage) {
    const std::int64_t id = chatting("c1");
    // An inbound message alone does not permit a reply; without an open case it is refused before
    // anything is queued.
    expect_error<MerchantConversationActionRejected>([&] { reply(id, "Hi", "r-1"); },
                                                     kNeedsTakeover);
    EXPECT_EQ(count("outbound_messages"), 0);

    service->take_over(token_a, store_a, id);
    // Text and request id are both padded. The checks below find the trimmed text, and a dedupe
    // key ending in "r-1" without spaces.
    const Record answer = reply(id, "  Your parcel left today  ", " r-1 ");
    EXPECT_EQ(answer["conversation_id"], id);
    EXPECT_EQ(answer["created"], true);
    EXPECT_EQ(answer["outbound"], (Record{{"status", "PENDING"}}));
    const Record& message = answer["message"];
    EXPECT_EQ(message["direction"], "OUTBOUND");
    EXPECT_EQ(message["text"], "Your parcel left today");
    EXPECT_EQ(message["sender"], "merchant");
    EXPECT_EQ(message["status"], "PENDING");
    EXPECT_EQ(message["delivery_issue"], false);

    // The key joins a fixed prefix, the session and the request id. Retries find the earlier row
    // through it, so a change in its format would make a retry queue the reply again.
    const auto row = outbox::get_outbound_message_by_dedupe_key(
        store_a, "telegram", "manual-reply:" + session_of("c1") + ":r-1");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["delivery_type"], "direct_message");
    EXPECT_EQ((*row)["conversation_type"], "direct");
    EXPECT_EQ((*row)["target_id"], nullptr);
    EXPECT_EQ((*row)["recipient_id"], "c1");
    EXPECT_EQ((*row)["channel_account_id"], "bot-a");
    // The "manual:" prefix is what later shows the sender as the merchant instead of the AI. The
    // same string serves as the key of the history entry read next.
    EXPECT_EQ((*row)["source_event_id"], "manual:r-1");
    const auto recorded = database::conversation_message_repository::get_conversation_message(
        session_of("c1"), "manual:r-1");
    ASSERT_TRUE(recorded);
    // This link lets the history take the delivery status from the queue row.
    EXPECT_EQ((*recorded)["outbound_message_id"], (*row)["id"]);

    // The reply's status follows the queue row on every read.
    ASSERT_TRUE(outbox::claim_next_outbound_message({.store_id = store_a}));
    outbox::mark_outbound_message_sent((*row)["id"], std::string("tg-901"));
    const Record read = service->get_conversation(token_a, store_a, id);
    EXPECT_EQ(read["last_message"]["status"], "SENT");
    EXPECT_EQ(read["messages"].back()["sender"], "merchant");
}

TEST_P(InboxService, ManualReplyRequestIdsCountWithinTheirConversation) {
    const std::int64_t first = chatting("c1");
    const std::int64_t second = chatting("c2");
    service->take_over(token_a, store_a, first);
    service->take_over(token_a, store_a, second);

    EXPECT_EQ(reply(first, "On its way", "r-1")["created"], true);
    // The padding disappears before the texts are compared, so this counts as a repeat. It returns
    // the earlier reply with created false and queues nothing.
    const Record again = reply(first, " On its way ", "r-1");
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(again["outbound"]["status"], "PENDING");
    EXPECT_EQ(again["message"]["sender"], "merchant");
    // Reusing an id with other text is an error. Returning the earlier reply would make the
    // merchant believe the new text was sent.
    expect_error<MerchantConversationRequestConflict>(
        [&] { reply(first, "Something else", "r-1"); },
        "Manual reply request conflicts with an earlier request.");
    // The session is part of the dedupe key, so the same request id is free again in another
    // conversation.
    EXPECT_EQ(reply(second, "On its way", "r-1")["created"], true);
    EXPECT_EQ(count("outbound_messages"), 2);
    EXPECT_EQ(count("conversation_messages WHERE direction = 'OUTBOUND'"), 2);

    service->release_to_ai(token_a, store_a, first);
    // This repeats a request that succeeded earlier, yet it is refused: the takeover check comes
    // before the search for an earlier reply.
    expect_error<MerchantConversationActionRejected>([&] { reply(first, "On its way", "r-1"); },
                                                     kNeedsTakeover);
    EXPECT_EQ(count("outbound_messages"), 2);
}

TEST_P(InboxService, ManualReplyRetryRecordsTheMessageTheFirstCallLeftOut) {
    const std::int64_t id = chatting("c1");
    service->take_over(token_a, store_a, id);
    // A first call that queued the reply and then failed before recording it.
    const Record queued =
        outbox::enqueue_outbound_message({.store_id = store_a,
                                          .channel = "telegram",
                                          .channel_account_id = "bot-a",
                                          .recipient_id = "c1",
                                          .message_text = "Hi",
                                          .dedupe_key = "manual-reply:" + session_of("c1") + ":r-1",
                                          .source_event_id = "manual:r-1"});
    // The retry matches the queued row by key and text. created is false because that row existed
    // already, but the call still goes on to write the missing history entry.
    const Record retry = reply(id, "Hi", "r-1");
    EXPECT_EQ(retry["created"], false);
    EXPECT_EQ(count("outbound_messages"), 1);
    const auto recorded = database::conversation_message_repository::get_conversation_message(
        session_of("c1"), "manual:r-1");
    ASSERT_TRUE(recorded);
    EXPECT_EQ((*recorded)["outbound_message_id"], queued["id"]);
}

TEST_P(InboxService, ManualReplyRefusesMissingTextAndRequestIds) {
    const std::int64_t id = chatting("c1");
    // With a takeover in place, the bad argument is the one reason left for a refusal.
    service->take_over(token_a, store_a, id);
    // The longest request id accepted is 200 characters.
    const std::string longest(200, 'r');
    // Absent and blank values give the same error. The last case has 201 characters, one more than
    // allowed.
    const struct {
        std::optional<std::string> text;
        std::optional<std::string> request_id;
        const char* message;
    } cases[] = {
        {std::nullopt, "r-1", "message_text is required."},
        {" \t\n", "r-1", "message_text is required."},
        {"Hi", std::nullopt, "A valid request_id is required."},
        {"Hi", "   ", "A valid request_id is required."},
        {"Hi", longest + "r", "A valid request_id is required."},
    };
    for (const auto& c : cases) {
        expect_error<InvalidValue>(
            [&] {
                service->send_manual_reply(token_a, store_a, id,
                                           {.message_text = c.text, .request_id = c.request_id});
            },
            c.message);
    }
    EXPECT_EQ(count("outbound_messages"), 0);
    // The string is 202 characters long but passes, because the length is measured after trimming.
    EXPECT_EQ(reply(id, "Hi", " " + longest + " ")["created"], true);
}

TEST_P(InboxService, ManualReplyInACommentThreadAnswersTheLatestCommentPrivately) {
    // Creates a conversation of the given type and takes it over at once, so replies are judged by
    // their delivery rules and not by a missing takeover.
    auto comment_thread = [&](const std::string& customer, const std::string& kind) {
        auto in = conversation_in(store_a, "bot-a", customer);
        in.conversation_type = kind;
        const std::int64_t id = conversations::upsert_conversation(in)["id"];
        service->take_over(token_a, store_a, id);
        return id;
    };
    const std::int64_t thread = comment_thread("c1", "comment");
    // Both comments carry an event id, so either could be the target; the later one must win.
    for (const char* event : {"comment-1", "comment-2"}) {
        database::conversation_message_repository::record_conversation_message(
            {.session_id = session_of("c1"),
             .direction = "INBOUND",
             .message_key = event,
             .message_text = "price?",
             .source_event_id = std::string(event)});
    }
    say(session_of("c1"), "in-3", "anyone?");  // no event id: not a target
    EXPECT_EQ(reply(thread, "Sent you a message", "r-1")["created"], true);
    const auto row = outbox::get_outbound_message_by_dedupe_key(
        store_a, "telegram", "manual-reply:" + session_of("c1") + ":r-1");
    ASSERT_TRUE(row);
    // A comment is answered with a private message tied to that comment, so the row needs a target
    // id, which a direct message must not have.
    EXPECT_EQ((*row)["delivery_type"], "private_transition");
    EXPECT_EQ((*row)["conversation_type"], "comment");
    // The target is the newest inbound message that has an event id. "in-3" is newer still but is
    // passed over, because it has none.
    EXPECT_EQ((*row)["target_id"], "comment-2");

    // The customer's one message has no event id, so there is no comment to attach the reply to
    // and it is refused.
    const std::int64_t untargeted = comment_thread("c2", "comment");
    say(session_of("c2"), "in-1", "price?");
    expect_error<MerchantConversationActionRejected>(
        [&] { reply(untargeted, "Hi", "r-1"); },
        "Comment conversation has no durable inbound comment target.");
    // A type other than "comment" takes the direct-message route, whose own rule then rejects a
    // conversation that is not direct.
    const std::int64_t group = comment_thread("c3", "group");
    expect_error<InvalidValue>([&] { reply(group, "Hi", "r-1"); },
                               "direct_message delivery requires a direct conversation and no "
                               "target_id.");
    // Just the reply to the first thread was queued; the two refused ones left no row.
    EXPECT_EQ(count("outbound_messages"), 1);
}

TEST_P(InboxService, ManualActionsCheckTheConversationStillBelongsToTheStore) {
    open("c1");
    store_b_conversation("c-b");
    // The order of the cases matters, as each preparation changes the database for those after it.
    // The account is first switched off and then registered by store B, which relies on its having
    // been retired.
    const struct {
        std::function<void()> prepare;
        std::string session;
        const char* message;
    } cases[] = {
        {[] {}, "telegram:bot-a:nobody", "Conversation not found."},
        {[] {}, "telegram:bot-b:c-b", "Conversation tenant mismatch."},
        {[&] { accounts::set_channel_account_active(store_a, "telegram", "bot-a", false); },
         session_of("c1"), "Conversation channel account is inactive or not registered."},
        // The retired identity is free, and another store registers it.
        {[&] { accounts::register_channel_account(store_b, "telegram", "bot-a"); },
         session_of("c1"), "Conversation channel account tenant mismatch."},
    };
    for (const auto& c : cases) {
        c.prepare();
        // These calls skip the service and its session check, so the functions must verify the
        // tenant themselves. They also give a distinct message for each cause, where the service
        // reports a single one.
        const std::vector<std::function<void()>> calls{
            [&] { manual_conversation::take_over_conversation(store_a, c.session); },
            [&] { manual_conversation::release_conversation(store_a, c.session); },
            [&] { manual_conversation::send_manual_reply(store_a, c.session, "Hi", "r-1"); },
            [&] { manual_conversation::get_manual_control_state(store_a, c.session); },
        };
        // The expected type is the common Error, so the message is what tells the four causes
        // apart.
        expect_each_raises<Error>(calls, c.message);
    }
    EXPECT_EQ(count("human_handoffs"), 0);
}

// message_view is static and works on the record alone, so a plain TEST is enough and nothing has
// to be stored first.
TEST(InboxMessageView, ShowsSenderStatusAndDeliveryIssue) {
    const struct {
        // The input text may be under "message_text" or "text". An inbound message is from the
        // customer even with a "manual:" event id; an outbound one is from the merchant with that
        // prefix and otherwise from the AI, also when the event id is null.
        Record message;
        // Direction becomes upper case and status is trimmed: " SENT " turns into "SENT", and a
        // blank status into null. A null text becomes an empty string. FAILED and DELIVERY_UNKNOWN
        // count as delivery issues.
        Record expected;
    } cases[] = {
        {{{"id", 1},
          {"direction", "inbound"},
          {"message_text", "hi"},
          {"status", "DELIVERY_UNKNOWN"},
          {"source_event_id", "manual:x"},
          {"created_at", "2026-01-01 10:00:00"}},
         {{"id", 1},
          {"direction", "INBOUND"},
          {"text", "hi"},
          {"sender", "customer"},
          {"status", "DELIVERY_UNKNOWN"},
          {"delivery_issue", true},
          {"created_at", "2026-01-01 10:00:00"}}},
        {{{"id", 2},
          {"direction", "OUTBOUND"},
          {"text", "ok"},
          {"status", " SENT "},
          {"source_event_id", "manual:r-1"},
          {"created_at", "t"}},
         {{"id", 2},
          {"direction", "OUTBOUND"},
          {"text", "ok"},
          {"sender", "merchant"},
          {"status", "SENT"},
          {"delivery_issue", false},
          {"created_at", "t"}}},
        {{{"id", 3},
          {"direction", "OUTBOUND"},
          {"text", nullptr},
          {"status", "  "},
          {"source_event_id", "order-notify:r-1"},
          {"created_at", "t"}},
         {{"id", 3},
          {"direction", "OUTBOUND"},
          {"text", ""},
          {"sender", "ai"},
          {"status", nullptr},
          {"delivery_issue", false},
          {"created_at", "t"}}},
        {{{"id", 4},
          {"direction", "OUTBOUND"},
          {"message_text", "x"},
          {"status", "FAILED"},
          {"source_event_id", nullptr},
          {"created_at", "t"}},
         {{"id", 4},
          {"direction", "OUTBOUND"},
          {"text", "x"},
          {"sender", "ai"},
          {"status", "FAILED"},
          {"delivery_issue", true},
          {"created_at", "t"}}},
    };
    for (const auto& c : cases) {
        // Comparing the serialized text holds the view to its exact output, not just to equal
        // values.
        EXPECT_EQ(InboxManagementService::message_view(c.message).dump(), c.expected.dump());
    }
}

// Parameterized tests run only once their suite is instantiated, so without this line the
// InboxService tests would not execute. The message view test is a plain TEST and does not depend
// on it.
QUILVANE_BOTH_BACKENDS(InboxService);

}  // namespace
}  // namespace quilvane::services
