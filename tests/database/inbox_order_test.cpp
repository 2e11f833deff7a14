// The inbox page is cut by the conversation's own activity column. For a store
// written only through the repositories (messages, replays, status reports,
// queue rows, handoffs, archiving, refreshed conversations) its rows and order
// must be those of the latest message: conversations with messages first, then
// that message's created_at, the conversation's updated_at and its id, newest
// first, with every filter applied before paging.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/common/text.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "tests/database/conversation_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace handoffs = database::handoff_repository;
namespace inbox = database::unified_inbox_repository;
namespace messages = database::conversation_message_repository;
namespace conversations = database::conversation_repository;

class InboxOrder : public ConversationTest {
  protected:
    // Database times have whole seconds: waits for the next one so that the
    // rounds below differ in time and only ties within a round fall to the
    // later keys.
    static void next_second() {
        using namespace std::chrono;
        const auto now = system_clock::now();
        std::this_thread::sleep_until(floor<seconds>(now) + seconds(1) + milliseconds(30));
    }

    void failed_reply(const std::string& customer, const std::string& key) {
        const std::int64_t q = database::outbound_message_repository::enqueue_outbound_message(
            {.store_id = store_a,
             .channel = "telegram",
             .channel_account_id = "bot-a",
             .recipient_id = customer,
             .message_text = "Reply",
             .dedupe_key = key})["id"];
        messages::record_conversation_message({.session_id = session_of(customer),
                                               .direction = "OUTBOUND",
                                               .message_key = key,
                                               .message_text = "Reply",
                                               .outbound_message_id = q});
        run("UPDATE outbound_messages SET status = 'FAILED', last_error = 'blocked' WHERE id = ?",
            {q});
    }

    // The order the page had when it was sorted by the latest message's row.
    static bool before(const Record& a, const Record& b) {
        const auto key = [](const Record& r) {
            const bool has = !r["last_message_id"].is_null();
            return std::make_tuple(has, has ? r["last_message_at"].get<std::string>() : "",
                                   r["conversation_updated_at"].get<std::string>(),
                                   r["conversation_id"].get<std::int64_t>());
        };
        return key(a) > key(b);
    }

    static std::vector<std::int64_t> ids(const Record& rows) {
        std::vector<std::int64_t> out;
        for (const Record& r : rows) out.push_back(r["conversation_id"]);
        return out;
    }

    static bool matches(const Record& r, const std::string& needle) {
        for (const char* field : {"customer_display_name", "external_customer_id",
                                  "last_message_text", "source_id", "channel_account_name"}) {
            if (r[field].is_string() &&
                text::lower(r[field].get<std::string>()).find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(InboxOrder, PageEqualsTheLatestMessageOrder) {
    std::set<std::int64_t> listed;  // store A's conversations behind its active account
    const auto add = [&](const std::string& customer) {
        const std::int64_t id = open(customer);
        listed.insert(id);
        return id;
    };
    for (int i = 0; i < 10; ++i) add("c" + std::to_string(i));
    for (const char* c : {"c1", "c3", "c5", "c6", "c7", "c8", "c9"}) {
        say(session_of(c), "in-1", std::string("Hello from ") + c);
    }
    failed_reply("c3", "out-3");
    handoffs::upsert_open_handoff(store_a, session_of("c5"), "CUSTOMER_REQUEST", "A person");
    // Neither another store's conversation nor one behind a retired account is listed.
    conversations::upsert_conversation(conversation_in(store_b, "bot-b", "elsewhere"));
    say("telegram:bot-b:elsewhere", "in-1", "Hello");
    database::channel_account_repository::register_channel_account(store_a, "telegram", "bot-x",
                                                                   "Old bot", "bot");
    conversations::upsert_conversation(conversation_in(store_a, "bot-x", "retired"));
    say("telegram:bot-x:retired", "in-1", "Hello");
    database::channel_account_repository::set_channel_account_active(store_a, "telegram", "bot-x",
                                                                     false);

    next_second();
    say(session_of("c1"), "in-2", "Still there?");
    conversations::upsert_conversation(conversation_in(store_a, "bot-a", "c7"));  // refreshed
    conversations::set_conversation_archived(session_of("c9"), true);
    say(session_of("c2"), "in-1", "First words");
    say(session_of("c3"), "in-2", "Never mind");  // clears the failed reply
    failed_reply("c4", "out-4");
    say(session_of("c5"), "in-1", "Hello from c5");  // a replay changes nothing
    messages::update_conversation_message_status(session_of("c6"), "in-1", "READ");

    next_second();
    conversations::set_conversation_archived(session_of("c8"), true);
    conversations::set_conversation_archived(session_of("c6"), true);
    say(session_of("c6"), "in-2", "Back again");  // a new message brings it back
    add("c10");                                   // the newest, without messages
    handoffs::upsert_open_handoff(store_a, session_of("c0"), "MANUAL_TAKEOVER", "Taken over");

    const Record everything =
        inbox::list_unified_inbox_rows(store_a, {.include_archived = true, .limit = 500});
    std::vector<Record> reference(everything.begin(), everything.end());
    std::sort(reference.begin(), reference.end(), before);
    ASSERT_EQ(ids(everything), ids(Record(reference)));
    const std::vector<std::int64_t> all = ids(everything);
    EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()), listed);
    // The times matter here: the order is not simply the newest id first.
    EXPECT_FALSE(std::is_sorted(all.rbegin(), all.rend()));

    struct Case {
        const char* name;
        inbox::InboxQuery query;
        bool (*keep)(const Record&);
    };
    const Case cases[] = {
        {"default", {}, [](const Record& r) { return r["archived"] == 0; }},
        {"archived too", {.include_archived = true}, [](const Record&) { return true; }},
        {"channel", {.channel = "telegram"}, [](const Record& r) { return r["archived"] == 0; }},
        {"other channel", {.channel = "facebook"}, [](const Record&) { return false; }},
        {"attention",
         {.attention_only = true},
         [](const Record& r) { return r["archived"] == 0 && r["needs_attention"] == 1; }},
        {"attention archived too",
         {.include_archived = true, .attention_only = true},
         [](const Record& r) { return r["needs_attention"] == 1; }},
        {"search",
         {.search = " HELLO "},
         [](const Record& r) { return r["archived"] == 0 && matches(r, "hello"); }},
        {"search archived too",
         {.include_archived = true, .search = "c"},
         [](const Record& r) { return matches(r, "c"); }},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> expected;
        for (const Record& r : reference) {
            if (c.keep(r)) expected.push_back(r["conversation_id"]);
        }
        for (const std::int64_t limit : {std::int64_t{500}, std::int64_t{3}}) {
            for (std::int64_t page = 1; page <= 5; ++page) {
                SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(limit) + " page " +
                             std::to_string(page));
                inbox::InboxQuery q = c.query;
                q.limit = limit;
                q.page = page;
                const std::size_t from =
                    std::min(expected.size(), static_cast<std::size_t>((page - 1) * limit));
                const std::size_t to =
                    std::min(expected.size(), from + static_cast<std::size_t>(limit));
                EXPECT_EQ(
                    ids(inbox::list_unified_inbox_rows(store_a, q)),
                    std::vector<std::int64_t>(expected.begin() + from, expected.begin() + to));
            }
        }
    }
}

QUILVANE_BOTH_BACKENDS(InboxOrder);

}  // namespace
}  // namespace quilvane::testing
