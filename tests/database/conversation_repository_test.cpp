// Conversations and messages: the session identity, refreshes, idempotent
// messages, the queue link and the history pages.
#include <gtest/gtest.h>

#include <string>

#include "app/database/outbound_message_repository.hpp"
#include "tests/database/conversation_fixture.hpp"
#include "tests/database/race_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace conversations = database::conversation_repository;
namespace messages = database::conversation_message_repository;
namespace queue = database::outbound_message_repository;

// Adds nothing to the fixture; it gives these tests a suite name of their own to instantiate.
class Conversations : public ConversationTest {};

TEST_P(Conversations, SessionIdentityIsBoundToOneStoreForGood) {
    const Record first =
        conversations::upsert_conversation(conversation_in(store_a, "bot-a", "c1"));
    // The input sets neither kind nor archive flag, so the next two checks pin the defaults:
    // "direct" and 0.
    EXPECT_EQ(first["session_id"], "telegram:bot-a:c1");
    EXPECT_EQ(first["conversation_type"], "direct");
    EXPECT_EQ(first["archived"], 0);

    // Store B through its own account with store A's session id is never merged.
    auto foreign = conversation_in(store_b, "bot-b", "c1");
    // bot-b does belong to store B, so the account check passes and the session id alone causes
    // the refusal.
    foreign.session_id = "telegram:bot-a:c1";
    expect_error<Error>([&] { conversations::upsert_conversation(foreign); },
                        "Conversation session_id identity collision.");
    // Same store and same bot this time: a session id is bound to its customer as well as to its
    // store.
    auto other_customer = conversation_in(store_a, "bot-a", "c2");
    other_customer.session_id = "telegram:bot-a:c1";
    expect_error<Error>([&] { conversations::upsert_conversation(other_customer); },
                        "Conversation session_id identity collision.");
    // The session id built here also belongs to store A's conversation, yet the tenant error is
    // reported, so the account is checked before the session.
    expect_error<Error>(
        [&] { conversations::upsert_conversation(conversation_in(store_b, "bot-a", "c1")); },
        "Channel account tenant mismatch.");
    expect_error<Error>(
        [&] { conversations::upsert_conversation(conversation_in(store_a, "bot-x", "c1")); },
        "Channel account is inactive or not registered.");
    // None of the four refused calls left a row.
    EXPECT_EQ(count("conversations"), 1);
    // The blanks around the id show that the lookup trims it.
    EXPECT_EQ((*conversations::get_conversation_by_session_id(" telegram:bot-a:c1 "))["store_id"],
              store_a);
}

TEST_P(Conversations, RefreshKeepsStoredOptionalsAndResetsTheKind) {
    auto in = conversation_in(store_a, "bot-a", "c1");
    in.customer_display_name = "Mona";
    // Stored as "comment": the kind is trimmed and lower-cased.
    in.conversation_type = " Comment ";
    in.source_id = "post-1";
    const Record first = conversations::upsert_conversation(in);
    EXPECT_EQ(first["conversation_type"], "comment");
    // Archived first, so that the reset by the next upsert can be seen.
    conversations::set_conversation_archived("telegram:bot-a:c1", true);

    // This input has no name, source or kind. The missing name and source keep their stored
    // values, while the kind falls back to "direct" and the archive flag to 0.
    const Record again =
        conversations::upsert_conversation(conversation_in(store_a, "bot-a", "c1"));
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["customer_display_name"], "Mona");
    EXPECT_EQ(again["source_id"], "post-1");
    EXPECT_EQ(again["conversation_type"], "direct");
    EXPECT_EQ(again["archived"], 0);
}

TEST_P(Conversations, RefusesBadInput) {
    struct Case {
        // Optional, so that a case can leave a field out altogether and not just send it empty.
        std::optional<std::string> channel, account, customer, session, kind;
        const char* message;
    };
    // Each row breaks a single field, so its message names the cause. An empty, blank or absent
    // value counts as missing, while "tele gram" and "_thread" are present but malformed.
    const Case cases[] = {
        {"tele gram", "bot-a", "c", "s", "direct", "Invalid channel."},
        {"", "bot-a", "c", "s", "direct", "channel is required."},
        {"telegram", " ", "c", "s", "direct", "channel_account_id is required."},
        {"telegram", "bot-a", std::nullopt, "s", "direct", "external_customer_id is required."},
        {"telegram", "bot-a", "c", "", "direct", "session_id is required."},
        {"telegram", "bot-a", "c", "s", "_thread", "Invalid conversation_type."},
    };
    for (const Case& c : cases) {
        expect_error<InvalidValue>(
            [&] {
                conversations::upsert_conversation({.store_id = store_a,
                                                    .channel = c.channel,
                                                    .channel_account_id = c.account,
                                                    .external_customer_id = c.customer,
                                                    .session_id = c.session,
                                                    .conversation_type = c.kind});
            },
            c.message);
    }
    // Opened so that the bad direction below is the only reason for a refusal, not a missing
    // conversation.
    open("c1");
    expect_error<InvalidValue>([&] { say(session_of("c1"), "k", "hi", "sideways"); },
                               "direction must be INBOUND or OUTBOUND.");
    expect_error<InvalidValue>(
        [&] { conversations::list_store_conversations(store_a, {}, false, 0); },
        "limit must be greater than 0.");
    expect_error<InvalidValue>([&] { messages::list_conversation_messages_for_store(store_a, 0); },
                               "conversation_id and limit must be greater than 0.");
    // The conversation id 1 and the limit 10 are both valid, which leaves the page marker 0 as the
    // cause.
    expect_error<InvalidValue>(
        [&] { messages::list_conversation_messages_for_store(store_a, 1, 10, 0); },
        "before_message_id must be greater than 0.");
    // The one row is from open(); no refused upsert stored anything.
    EXPECT_EQ(count("conversations"), 1);
}

TEST_P(Conversations, SameMessageKeyIsOneMessage) {
    open("c1");
    const std::string s = session_of("c1");
    const Record first = say(s, "in-1", "Hello");
    EXPECT_EQ(first["created"], true);
    // Recording a message also copies its text and time to the conversation, where the store list
    // reads its order from.
    const Record conversation = *conversations::get_conversation_by_session_id(s);
    EXPECT_EQ(conversation["last_message_text"], "Hello");
    EXPECT_EQ(conversation["last_message_at"], first["created_at"]);

    // Moves the conversation's last text on to "Second", so that a replay of in-1 which wrote it
    // back to "Hello" would be noticed.
    say(s, "in-2", "Second");
    const Record again = say(s, "in-1", "Hello");
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ((*conversations::get_conversation_by_session_id(s))["last_message_text"], "Second");
    // A known key with another text is refused, not treated as an edit; the next check shows the
    // same for another direction.
    expect_error<Error>([&] { say(s, "in-1", "Hello!"); },
                        "Conversation message idempotency collision.");
    expect_error<Error>([&] { say(s, "in-1", "Hello", "OUTBOUND"); },
                        "Conversation message idempotency collision.");
    expect_error<Error>([&] { say("telegram:bot-a:nobody", "k", "x"); }, "Conversation not found.");
    // in-1 and in-2; the replay and the refused calls added no row.
    EXPECT_EQ(count("conversation_messages"), 2);
}

TEST_P(Conversations, NewMessageUnarchivesButTouchDoesNot) {
    open("c1");
    const std::string s = session_of("c1");
    conversations::set_conversation_archived(s, true);
    // Updates the last-message fields without bringing the conversation back from the archive. The
    // direction is given in lower case and stored as OUTBOUND.
    conversations::touch_conversation_message(s, "typed", "outbound");
    Record c = *conversations::get_conversation_by_session_id(s);
    EXPECT_EQ(c["archived"], 1);
    EXPECT_EQ(c["last_message_direction"], "OUTBOUND");
    // Recording a real message does clear the archive flag.
    say(s, "in-1", "back again");
    EXPECT_EQ((*conversations::get_conversation_by_session_id(s))["archived"], 0);
    // An unknown session is an error here and for touch, not a silent update of no rows.
    expect_error<Error>([] { conversations::set_conversation_archived("none", true); },
                        "Conversation not found.");
    expect_error<Error>([] { conversations::touch_conversation_message("none", "x", "INBOUND"); },
                        "Conversation not found.");
}

TEST_P(Conversations, LinkedMessageReadsTheQueue) {
    open("c1");
    const std::string s = session_of("c1");
    // Text, account and recipient match the conversation of c1, so a link can fail only through
    // what a test varies.
    const auto enqueue = [&](const std::string& key, std::optional<std::string> event) {
        return queue::enqueue_outbound_message({.store_id = store_a,
                                                .channel = "telegram",
                                                .channel_account_id = "bot-a",
                                                .recipient_id = "c1",
                                                .message_text = "Shipped",
                                                .dedupe_key = key,
                                                .source_event_id = std::move(event)})["id"]
            .get<std::int64_t>();
    };
    const std::int64_t q1 = enqueue("d1", "ev-1");
    // Varies the link, the event and the direction; session and text stay those of the queued
    // message.
    const auto linked = [&](const std::string& key, std::int64_t link,
                            std::optional<std::string> event, std::string direction = "OUTBOUND") {
        return messages::record_conversation_message({.session_id = s,
                                                      .direction = direction,
                                                      .message_key = key,
                                                      .message_text = "Shipped",
                                                      .source_event_id = std::move(event),
                                                      .outbound_message_id = link,
                                                      .status = "pending"});
    };
    expect_error<InvalidValue>([&] { linked("m1", q1, "ev-1", "INBOUND"); },
                               "outbound_message_id can only be linked to an OUTBOUND "
                               "conversation message.");
    // q1 is the only queued message, so q1 + 100 does not exist.
    expect_error<Error>([&] { linked("m1", q1 + 100, "ev-1"); }, "Outbound message not found.");
    // q1 was queued for ev-1. The link exists, but a message of another event may not claim it.
    expect_error<Error>([&] { linked("m1", q1, "ev-2"); },
                        "Outbound message does not belong to this conversation event.");

    Record m = linked("m1", q1, "ev-1");
    EXPECT_EQ(m["status"], "PENDING");
    EXPECT_TRUE(m["delivery_error"].is_null());
    // q1 is the only candidate, so the claim takes it and the failure is then recorded on that
    // row.
    ASSERT_TRUE(queue::claim_next_outbound_message());
    queue::mark_outbound_message_failed(q1, "blocked by user");
    // Nothing wrote to the message since it was linked: the FAILED status and the error text are
    // read from the queue row.
    m = *messages::get_conversation_message(s, "m1");
    EXPECT_EQ(m["status"], "FAILED");
    EXPECT_EQ(m["delivery_error"], "blocked by user");

    // q2 carries the same event and text, so the refusal can only come from m1 being linked to q1
    // already. A link is not moved to another queue row.
    const std::int64_t q2 = enqueue("d2", "ev-1");
    expect_error<Error>([&] { linked("m1", q2, "ev-1"); },
                        "Conversation message Outbox link collision.");

    // Deleting the queue row clears the link but keeps the message. Its own status shows again,
    // the PENDING it was recorded with, and the queue's error text is gone.
    run("DELETE FROM outbound_messages WHERE id = ?", {q1});
    m = *messages::get_conversation_message(s, "m1");
    EXPECT_TRUE(m["outbound_message_id"].is_null());
    EXPECT_EQ(m["status"], "PENDING");
    EXPECT_TRUE(m["delivery_error"].is_null());
}

TEST_P(Conversations, OwnStatusIsUpperCasedAndOnlyForKnownMessages) {
    open("c1");
    const std::string s = session_of("c1");
    say(s, "out-1", "Hi", "OUTBOUND");
    messages::update_conversation_message_status(s, "out-1", "sent", "ext-9");
    // Sends no external id, and the ext-9 of the update before must survive that.
    messages::update_conversation_message_status(s, "out-1", "delivered");
    const Record m = *messages::get_conversation_message(s, "out-1");
    EXPECT_EQ(m["status"], "DELIVERED");
    EXPECT_EQ(m["external_message_id"], "ext-9");
    // The session exists and the key does not; the call after it has the reverse, and each gets
    // its own error.
    expect_error<Error>([&] { messages::update_conversation_message_status(s, "none", "SENT"); },
                        "Conversation message not found.");
    expect_error<Error>([&] { messages::update_conversation_message_status("x", "out-1", "SENT"); },
                        "Conversation not found.");
}

TEST_P(Conversations, HistoryPages) {
    const std::int64_t id = open("c1");
    const std::string s = session_of("c1");
    for (int i = 1; i <= 5; ++i) say(s, "k" + std::to_string(i), "m" + std::to_string(i));
    // Joins the texts with a blank after each, so a page of m1 and m2 reads "m1 m2 " and one
    // comparison covers both content and order.
    const auto texts = [](const Record& page) {
        std::string out;
        for (const auto& m : page) out += m["message_text"].get<std::string>() + " ";
        return out;
    };
    // The list by session starts at the oldest message.
    EXPECT_EQ(texts(messages::list_conversation_messages(s, 2)), "m1 m2 ");
    EXPECT_EQ(texts(messages::list_conversation_messages("telegram:none", 2)), "");
    // The list by store takes the newest messages instead, but still returns them oldest first: of
    // m1 to m5 with limit 2, m4 then m5.
    EXPECT_EQ(texts(messages::list_conversation_messages_for_store(store_a, id, 2)), "m4 m5 ");
    // Index 3 of the full list is m4.
    const std::int64_t fourth = messages::list_conversation_messages(s)[3]["id"];
    // The marker itself is left out: m1, m2 and m3 come before m4, and the newest two of them are
    // m2 and m3.
    EXPECT_EQ(texts(messages::list_conversation_messages_for_store(store_a, id, 2, fourth)),
              "m2 m3 ");
    // Store B gets an empty page for store A's conversation, not an error.
    EXPECT_EQ(texts(messages::list_conversation_messages_for_store(store_b, id)), "");
}

TEST_P(Conversations, StoreListOrdersByLatestMessageAndCapsTheLimit) {
    // Gets no message at all, so it has no last-message time to sort by.
    open("quiet");
    open("older");
    open("newer");
    say(session_of("older"), "k", "x");
    // Two messages recorded within a moment could share a timestamp; a fixed past time makes
    // "older" sort behind "newer" for certain.
    run("UPDATE conversations SET last_message_at = '2020-01-01 00:00:00' WHERE session_id = ?",
        {session_of("older")});
    say(session_of("newer"), "k", "y");
    open("gone");
    conversations::set_conversation_archived(session_of("gone"), true);
    const auto customers = [](const Record& list) {
        std::string out;
        for (const auto& c : list) out += c["external_customer_id"].get<std::string>() + " ";
        return out;
    };
    // Conversations with messages come first, the latest at the top; "quiet" follows them, and the
    // archived "gone" is hidden.
    EXPECT_EQ(customers(conversations::list_store_conversations(store_a)), "newer older quiet ");
    // The channel filter ignores case, and a limit of 1000 is accepted. With archived ones
    // included, "gone" precedes "quiet": neither has a message, and "gone" was opened later.
    EXPECT_EQ(customers(conversations::list_store_conversations(store_a, "TELEGRAM", true, 1000)),
              "newer older gone quiet ");
    EXPECT_EQ(customers(conversations::list_store_conversations(store_b)), "");
}

TEST_P(Conversations, ConcurrentFirstUpsertsShareOneRow) {
    const std::vector<RaceOutcome> outcomes = race(4, [&](int) {
        return conversations::upsert_conversation(conversation_in(store_a, "bot-a", "c1"));
    });
    for (const RaceOutcome& o : outcomes) {
        // No racer may fail: one that loses the insert has to come back with the row the winner
        // created.
        ASSERT_TRUE(o.result) << o.error;
        EXPECT_EQ((*o.result)["session_id"], "telegram:bot-a:c1");
    }
    EXPECT_EQ(count("conversations"), 1);
}

QUILVANE_BOTH_BACKENDS(Conversations);

}  // namespace
}  // namespace quilvane::testing
