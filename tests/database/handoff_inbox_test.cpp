// Handoff cases and the unified inbox: one OPEN case per session, the case
// list and metrics behind the active account, the idempotent resolution, and
// the inbox summary with its attention rule, search and paging.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/common/digest.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "tests/database/conversation_fixture.hpp"
#include "tests/database/race_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace handoffs = database::handoff_repository;
namespace inbox = database::unified_inbox_repository;
namespace queue = database::outbound_message_repository;
namespace accounts = database::channel_account_repository;

// Fixture for handoff cases on top of the conversation fixture's stores and sessions. It adds a
// short way to open a case and a way to turn a list of rows into one string, so that a single
// comparison checks which rows came back and in what order. The inbox fixture below derives from
// it and uses both.
class Handoffs : public ConversationTest {
  protected:
    // Opens the case alone and creates no conversation. A test that expects the case in the list
    // or the metrics has to call open for the same customer first.
    std::int64_t open_case(const std::string& customer,
                           const std::string& reason = "customer_request",
                           const std::string& message = "I want a person") {
        return handoffs::upsert_open_handoff(store_a, session_of(customer), reason, message);
    }
    // Each value is followed by a space and a null shows as "-", so rows named Mona and null give
    // "Mona - ". This is why the expected strings in the tests end in a space.
    static std::string customers(const Record& rows, const char* key = "customer_name") {
        std::string out;
        for (const auto& r : rows)
            out += (r[key].is_null() ? "-" : r[key].get<std::string>()) + " ";
        return out;
    }
};

TEST_P(Handoffs, OneOpenCasePerSession) {
    open("c1");
    const std::int64_t id =
        handoffs::upsert_open_handoff(store_a, session_of("c1"), " customer_request ", " Help ",
                                      std::string("Mona"), std::string("010"));
    // Gives neither name nor phone. The refresh replaces reason and message but must keep "Mona"
    // and "010" from the first opening, and it returns the id of the same case.
    const std::int64_t again =
        handoffs::upsert_open_handoff(store_a, session_of("c1"), "ORDER_ISSUE", "Where is it");
    EXPECT_EQ(again, id);
    Record open = *handoffs::get_open_handoff_for_session(store_a, session_of("c1"));
    EXPECT_EQ(open["reason"], "ORDER_ISSUE");
    EXPECT_EQ(open["last_message"], "Where is it");
    EXPECT_EQ(open["customer_name"], "Mona");
    EXPECT_EQ(open["phone"], "010");

    handoffs::resolve_handoff(id, store_a);
    expect_error<Error>([&] { handoffs::resolve_handoff(id, store_a); },
                        "Handoff was already resolved or no longer exists.");
    EXPECT_FALSE(handoffs::get_open_handoff_for_session(store_a, session_of("c1")));
    EXPECT_EQ((*handoffs::get_handoff_details(id, store_a))["status"], "RESOLVED");
    EXPECT_FALSE((*handoffs::get_handoff_details(id, store_a))["resolved_at"].is_null());
    EXPECT_FALSE(handoffs::get_handoff_details(id, store_b));
    // A resolved case is closed for good: the next opening for the session gets a new id rather
    // than reviving the old row.
    EXPECT_NE(open_case("c1"), id);

    // A blank of spaces is refused just like an empty text. The session "s" in the next two calls
    // has no conversation, yet it is the missing reason or message that must be reported.
    expect_error<InvalidValue>([&] { handoffs::upsert_open_handoff(store_a, " ", "X", "m"); },
                               "session_id is required.");
    expect_error<InvalidValue>([&] { handoffs::upsert_open_handoff(store_a, "s", " ", "m"); },
                               "Handoff reason is required.");
    expect_error<InvalidValue>([&] { handoffs::upsert_open_handoff(store_a, "s", "X", ""); },
                               "Last customer message is required.");
}

TEST_P(Handoffs, CasesAndMetricsNeedAnActiveAccount) {
    open("c1");
    open("c2");
    open("c3");
    const std::int64_t first = open_case("c1", "MANUAL_TAKEOVER");
    open_case("c2", "customer_request");
    open_case("c3", "ORDER_ISSUE");
    // A case whose session has no conversation. It counts among the 4 open handoffs below but not
    // among the 3 cases, which need a conversation and its account.
    handoffs::upsert_open_handoff(store_a, "telegram:bot-a:ghost", "X", "no conversation");
    Record metrics = handoffs::get_open_handoff_metrics(store_a);
    // The ORDER_ISSUE case is counted in open_cases and in neither of the other members, so 1 + 1
    // stays below 3. The lower-case "customer_request" counts as a customer request too.
    EXPECT_EQ(metrics,
              (Record{{"open_cases", 3}, {"manual_takeovers", 1}, {"customer_requests", 1}}));
    EXPECT_EQ(handoffs::list_open_handoff_cases(store_a).size(), 3u);
    EXPECT_EQ(handoffs::list_open_handoffs(store_a).size(), 4u);
    const Record one = *handoffs::get_handoff_case(first, store_a);
    EXPECT_EQ(one["channel_account_name"], "Bot A");
    EXPECT_EQ(one["channel"], "telegram");

    // Switching the account off hides its cases from the metrics, the list and the single lookup
    // without closing them: the idempotent resolution that follows still finds the first case
    // open.
    accounts::set_channel_account_active(store_a, "telegram", "bot-a", false);
    EXPECT_EQ(handoffs::get_open_handoff_metrics(store_a)["open_cases"], 0);
    EXPECT_TRUE(handoffs::list_open_handoff_cases(store_a).empty());
    EXPECT_FALSE(handoffs::get_handoff_case(first, store_a));
    EXPECT_EQ(handoffs::resolve_handoff_idempotent(first, store_a, "req-1")["resolved"], true);
    EXPECT_TRUE(inbox::list_unified_inbox_rows(store_a).empty());
}

// The metrics count exactly the cases the list shows, over two active accounts of the
// store, a case without a conversation, a session of the store filed under another
// store, and as accounts retire and return and cases close.
TEST_P(Handoffs, MetricsCountTheCasesTheListShows) {
    namespace conversations = database::conversation_repository;
    accounts::register_channel_account(store_a, "telegram", "bot-a2", "Bot A2", "bot");
    // Creates the conversation and returns its session id. Used as an argument, it runs before the
    // handoff is opened, so the conversation is there by then.
    const auto open_on = [](std::int64_t store, const std::string& bot,
                            const std::string& customer) {
        conversations::upsert_conversation(conversation_in(store, bot, customer));
        return "telegram:" + bot + ":" + customer;
    };
    const std::int64_t first = handoffs::upsert_open_handoff(
        store_a, open_on(store_a, "bot-a", "c1"), "MANUAL_TAKEOVER", "m");
    handoffs::upsert_open_handoff(store_a, open_on(store_a, "bot-a", "c2"), "CUSTOMER_REQUEST",
                                  "m");
    handoffs::upsert_open_handoff(store_a, open_on(store_a, "bot-a2", "c3"), "CUSTOMER_REQUEST",
                                  "m");
    handoffs::upsert_open_handoff(store_a, open_on(store_a, "bot-a2", "c4"), "ORDER_ISSUE", "m");
    handoffs::upsert_open_handoff(store_a, "telegram:bot-a:ghost", "MANUAL_TAKEOVER", "m");
    // The session belongs to a conversation of store_a while the case is filed under store_b. It
    // may count for neither store: store_a starts at 4 cases and store_b stays at 1 throughout.
    handoffs::upsert_open_handoff(store_b, open_on(store_a, "bot-a", "c5"), "MANUAL_TAKEOVER", "m");
    handoffs::upsert_open_handoff(store_b, open_on(store_b, "bot-b", "c6"), "CUSTOMER_REQUEST",
                                  "m");

    const auto from_list = [](std::int64_t store) {
        std::int64_t manual = 0, requests = 0;
        // Counts from the list what the metrics count in the database. The limit has to stay above
        // the number of open cases, or the list would be cut off and the comparison would fail for
        // that reason.
        const Record cases = handoffs::list_open_handoff_cases(store, {}, 1, 250);
        for (const Record& c : cases) {
            manual += c["reason"] == "MANUAL_TAKEOVER";
            requests += c["reason"] == "CUSTOMER_REQUEST";
        }
        return Record{{"open_cases", cases.size()},
                      {"manual_takeovers", manual},
                      {"customer_requests", requests}};
    };
    // One change and the figures expected for store_a after it. The changes add up, so the steps
    // depend on their order and cannot be run singly.
    struct Step {
        const char* what;
        std::function<void()> change;
        int open_a, manual_a, requests_a;
    };
    // At first c1 is a takeover, c2 and c3 are requests and c4 is an order issue: 4, 1, 2.
    // Retiring bot-a2 hides c3 and c4: 2, 1, 1. Resolving c1 leaves c2: 1, 0, 1. With bot-a2 back,
    // c2, c3 and c4 show: 3, 0, 2.
    const Step steps[] = {
        {"as opened", [] {}, 4, 1, 2},
        {"second account retired",
         [&] { accounts::set_channel_account_active(store_a, "telegram", "bot-a2", false); }, 2, 1,
         1},
        {"first case resolved", [&] { handoffs::resolve_handoff(first, store_a); }, 1, 0, 1},
        {"second account back",
         [&] { accounts::set_channel_account_active(store_a, "telegram", "bot-a2", true); }, 3, 0,
         2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(handoffs::get_open_handoff_metrics(store_a),
                  (Record{{"open_cases", step.open_a},
                          {"manual_takeovers", step.manual_a},
                          {"customer_requests", step.requests_a}}));
        // Fixed figures alone could agree with the metrics while the list went its own way, so the
        // list is counted again after each step and has to give the same record.
        EXPECT_EQ(handoffs::get_open_handoff_metrics(store_a), from_list(store_a));
        EXPECT_EQ(handoffs::get_open_handoff_metrics(store_b),
                  (Record{{"open_cases", 1}, {"manual_takeovers", 0}, {"customer_requests", 1}}));
        EXPECT_EQ(handoffs::get_open_handoff_metrics(store_b), from_list(store_b));
    }
}

TEST_P(Handoffs, CaseSearchEscapesWildcardsAndPages) {
    // The names come in pairs that only a literal match tells apart. As an unescaped wildcard, the
    // "%" in "0%" would also find "500 off", and the "_" in "A_B" would also find "axb".
    for (const char* name : {"50% off", "500 off", "a_b", "axb"}) {
        open(name);
        handoffs::upsert_open_handoff(store_a, session_of(name), "X", "msg", std::string(name));
    }
    EXPECT_EQ(customers(handoffs::list_open_handoff_cases(store_a, "0%")), "50% off ");
    EXPECT_EQ(customers(handoffs::list_open_handoff_cases(store_a, "A_B")), "a_b ");
    // Finds the cases by the account name "Bot A", with outer spaces dropped and case ignored. All
    // four match, so the result also pins the order: the case opened last comes first.
    EXPECT_EQ(customers(handoffs::list_open_handoff_cases(store_a, " bot a ")),
              "axb a_b 500 off 50% off ");
    // Page 2 with 3 rows to a page skips axb, a_b and 500 off and leaves the fourth row.
    EXPECT_EQ(customers(handoffs::list_open_handoff_cases(store_a, {}, 2, 3)), "50% off ");
    expect_error<InvalidValue>([&] { handoffs::list_open_handoff_cases(store_a, {}, 0); },
                               "page and limit must be greater than 0.");
}

TEST_P(Handoffs, IdempotentResolution) {
    const std::int64_t conversation = open("c1");
    open("c2");
    const std::int64_t id = open_case("c1");
    const std::int64_t other = open_case("c2");
    const Record expected{{"handoff_id", id},
                          {"conversation_id", conversation},
                          {"resolved", true},
                          {"changed", true}};
    // The spaces around the request id are dropped before it is stored, so the next call with
    // "r-1" is a replay. It must return the first answer unchanged, with changed still true
    // although that call changes nothing.
    EXPECT_EQ(handoffs::resolve_handoff_idempotent(id, store_a, " r-1 "), expected);
    EXPECT_EQ(handoffs::resolve_handoff_idempotent(id, store_a, "r-1"), expected);
    // A request id is bound to the handoff it was first used for. Used for another one it must
    // raise a conflict, not return the earlier answer.
    expect_error<handoffs::HandoffResolveConflict>(
        [&] { handoffs::resolve_handoff_idempotent(other, store_a, "r-1"); },
        "Handoff request conflicts with an earlier request.");
    expect_error<handoffs::HandoffResolveRejected>(
        [&] { handoffs::resolve_handoff_idempotent(id, store_a, "r-2"); },
        "Handoff is no longer open.");
    expect_error<handoffs::HandoffNotFoundError>(
        [&] { handoffs::resolve_handoff_idempotent(id + 100, store_a, "r-3"); },
        "Handoff is not available.");
    const std::int64_t orphan = handoffs::upsert_open_handoff(store_a, "nowhere", "X", "m");
    expect_error<handoffs::HandoffResolveRejected>(
        [&] { handoffs::resolve_handoff_idempotent(orphan, store_a, "r-4"); },
        "Handoff conversation is not available.");
    // The three rejected inputs are a handoff id of 0, a request id of spaces and one of 201
    // characters. One message covers them all.
    for (const auto& [handoff, request] :
         {std::pair<std::int64_t, std::string>{0, "r"}, {id, " "}, {id, std::string(201, 'r')}}) {
        expect_error<InvalidValue>(
            [&] { handoffs::resolve_handoff_idempotent(handoff, store_a, request); },
            "A valid handoff_id and request_id are required.");
    }
    // Just "r-1" has left a record. The conflicting, rejected and invalid calls must not store
    // their request ids.
    EXPECT_EQ(count("handoff_resolution_requests"), 1);
    // The stored digest is that of the canonical payload, computed by hand.
    const std::string text =
        "{\"handoff_id\":" + std::to_string(id) +
        ",\"operation\":\"resolve_handoff\",\"store_id\":" + std::to_string(store_a) + "}";
    // For handoff 7 of store 1 the hashed text would be
    // {"handoff_id":7,"operation":"resolve_handoff","store_id":1}, with the keys in alphabetical
    // order and no spaces. Changing that form would make a replay of a request stored earlier look
    // like a different payload, which is why it is spelled out here rather than built by shared
    // code.
    EXPECT_EQ(scalar("SELECT payload_hash FROM handoff_resolution_requests").as_text(),
              sha256_hex(text));
}

TEST_P(Handoffs, RacingOpeningsRefreshOneCase) {
    open("c1");
    // Four openings compete for one session with messages "m0" to "m3". Each must succeed, as the
    // losers of the race have to refresh the winner's row instead of failing on it. Which message
    // remains is left open, since that depends on timing.
    const std::vector<RaceOutcome> outcomes = race(4, [&](int i) {
        return Record(
            handoffs::upsert_open_handoff(store_a, session_of("c1"), "X", "m" + std::to_string(i)));
    });
    for (const RaceOutcome& o : outcomes) ASSERT_TRUE(o.result) << o.error;
    EXPECT_EQ(count("human_handoffs"), 1);
}

QUILVANE_BOTH_BACKENDS(Handoffs);

class Inbox : public Handoffs {
  protected:
    // Returns the external customer ids, not the session ids, in the same spaced form as
    // customers.
    static std::string sessions(const Record& rows) {
        return customers(rows, "external_customer_id");
    }
    // Builds the three parts of a failed reply: the queue row, the conversation message that
    // points to it through outbound_message_id, and the FAILED status on the queue row. The inbox
    // reads status and error through that link. The key serves both as dedupe key and as message
    // key, so it has to differ between calls for one customer.
    std::int64_t failed_outbound(const std::string& customer, const std::string& key) {
        const std::int64_t q = queue::enqueue_outbound_message({.store_id = store_a,
                                                                .channel = "telegram",
                                                                .channel_account_id = "bot-a",
                                                                .recipient_id = customer,
                                                                .message_text = "Reply",
                                                                .dedupe_key = key})["id"];
        database::conversation_message_repository::record_conversation_message(
            {.session_id = session_of(customer),
             .direction = "OUTBOUND",
             .message_key = key,
             .message_text = "Reply",
             .outbound_message_id = q});
        // The worker's outcome, without a claim (an earlier failed row would be claimed first).
        run("UPDATE outbound_messages SET status = 'FAILED', last_error = 'blocked' WHERE id = ?",
            {q});
        return q;
    }
};

TEST_P(Inbox, SummaryRowCarriesTheLatestMessageAndItsQueueRow) {
    const std::int64_t id = open("c1");
    open("empty");
    say(session_of("c1"), "in-1", "Hello");
    failed_outbound("c1", "out-1");
    const Record rows = inbox::list_unified_inbox_rows(store_a);
    ASSERT_EQ(rows.size(), 2u);
    const Record& row = rows[0];
    // Pins the number and the order of the members, not just their values. A column that is added
    // or moved in the inbox row needs these figures changed with it.
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    EXPECT_EQ(keys.size(), 31u);
    EXPECT_EQ(keys.front(), "conversation_id");
    EXPECT_EQ(keys[26], "message_count");
    EXPECT_EQ(keys.back(), "needs_attention");
    EXPECT_EQ(row["conversation_id"], id);
    EXPECT_EQ(row["channel_account_name"], "Bot A");
    // The reply was recorded after "Hello", so it is the latest message. Its text comes from the
    // conversation message, while status and error below come from the queue row it points to.
    EXPECT_EQ(row["last_message_text"], "Reply");
    EXPECT_EQ(row["last_message_status"], "FAILED");
    EXPECT_EQ(row["last_delivery_error"], "blocked");
    EXPECT_EQ(row["message_count"], 2);
    EXPECT_EQ(row["needs_attention"], 1);

    // A conversation without messages still gets a row. It has a count of 0 rather than null, a
    // null last message, and it sorts behind the one with messages although it was opened later.
    const Record& empty = rows[1];
    EXPECT_EQ(empty["message_count"], 0);
    EXPECT_TRUE(empty["last_message_id"].is_null());
    EXPECT_EQ(empty["needs_attention"], 0);

    EXPECT_EQ((*inbox::get_unified_inbox_row(store_a, session_of("c1")))["message_count"], 2);
    EXPECT_EQ((*inbox::get_unified_inbox_row_by_id(store_a, id))["session_id"], session_of("c1"));
    EXPECT_FALSE(inbox::get_unified_inbox_row_by_id(store_b, id));
    expect_error<InvalidValue>([&] { inbox::get_unified_inbox_row_by_id(store_a, 0); },
                               "conversation_id must be greater than 0.");
}

// Of c0 to c5, c1 needs attention for its failed reply and c4 for its open case. The failure on c5
// is outdated by the later inbound message, so exactly two rows qualify.
TEST_P(Inbox, AttentionFilterAppliesBeforePaging) {
    for (int i = 0; i < 6; ++i) {
        open("c" + std::to_string(i));
        say(session_of("c" + std::to_string(i)), "in", "hi");
    }
    failed_outbound("c1", "out-1");
    open_case("c4");
    failed_outbound("c5", "out-5");
    say(session_of("c5"), "in-2",
        "never mind");  // a later inbound message clears the delivery issue
    // With one row to a page, a filter applied after paging would return empty pages wherever the
    // row on that page does not qualify. Filtering first must give a match on pages 1 and 2 and
    // nothing on page 3.
    const auto page = [&](std::int64_t n) {
        return sessions(inbox::list_unified_inbox_rows(
            store_a, {.attention_only = true, .limit = 1, .page = n}));
    };
    const std::string first = page(1);
    const std::string second = page(2);
    // The test accepts both orders, because it is about which rows fill the pages and not about
    // how the two rank.
    EXPECT_TRUE((first == "c1 " && second == "c4 ") || (first == "c4 " && second == "c1 "))
        << first << second;
    EXPECT_EQ(page(3), "");
    EXPECT_EQ(inbox::list_unified_inbox_rows(store_a, {.attention_only = true}).size(), 2u);
}

TEST_P(Inbox, OrderSearchArchiveAndLimits) {
    open("quiet");
    open("old");
    open("new");
    say(session_of("old"), "k", "first");
    // Has no condition, so it must run while the message of "old" is the only one. Moved below the
    // next message, it would date that one back too and remove the difference the order rests on.
    run("UPDATE conversation_messages SET created_at = '2020-01-01 00:00:00'");
    say(session_of("new"), "k", "Discount 50% please");
    open("archived");
    say(session_of("archived"), "k", "x");
    database::conversation_repository::set_conversation_archived(session_of("archived"), true);
    // The latest message decides the order: "new" comes before "old", dated 2020, and "quiet"
    // comes last because it has no message. The archived conversation is left out unless it is
    // asked for.
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a)), "new old quiet ");
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a, {.include_archived = true})),
              "archived new old quiet ");
    // The first search must match "50%" literally in the message text. The second would find the
    // same message if "_" acted as a wildcard for the "0", so it has to come back empty.
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a, {.search = "50%"})), "new ");
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a, {.search = "5_%"})), "");
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a, {.channel = " Telegram "})),
              "new old quiet ");
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a, {.channel = "facebook"})), "");
    // Two rows to a page put "new" and "old" on page 1 and leave "quiet" for page 2.
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a, {.limit = 2, .page = 2})), "quiet ");
    expect_error<InvalidValue>([&] { inbox::list_unified_inbox_rows(store_a, {.limit = 0}); },
                               "limit must be greater than 0.");
    expect_error<InvalidValue>([&] { inbox::list_unified_inbox_rows(store_a, {.page = 0}); },
                               "page must be greater than 0.");
    expect_error<InvalidValue>([&] { inbox::list_unified_inbox_rows(store_a, {.channel = "a b"}); },
                               "Invalid channel.");
}

TEST_P(Inbox, PageIsCappedAt500) {
    // One statement creates 510 conversations, since the recursion adds 1 while i is below 510.
    // That is more than the cap, so a result of 500 can only come from the cap and not from a lack
    // of rows.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 510)"
        " INSERT INTO conversations (store_id, channel, channel_account_id, external_customer_id,"
        " session_id) SELECT ?, 'telegram', 'bot-a', 'c' || CAST(i AS TEXT),"
        " 'telegram:bot-a:c' || CAST(i AS TEXT) FROM n",
        {store_a});
    EXPECT_EQ(inbox::list_unified_inbox_rows(store_a, {.limit = 1000}).size(), 500u);
}

TEST_P(Inbox, SourceNameComesFromTheAccountsSource) {
    database::channel_source_repository::register_channel_source(store_a, "telegram", "bot-a",
                                                                 "post-7", "post", "Summer post");
    // The conversation is given the source id and type but no display name. The "Summer post"
    // expected below can therefore only come from the source registered above for the same
    // account.
    auto in = conversation_in(store_a, "bot-a", "c1");
    in.source_id = "post-7";
    in.source_type = "post";
    database::conversation_repository::upsert_conversation(in);
    EXPECT_EQ((*inbox::get_unified_inbox_row(store_a, session_of("c1")))["source_display_name"],
              "Summer post");
    EXPECT_EQ(sessions(inbox::list_unified_inbox_rows(store_a, {.search = "post-7"})), "c1 ");
}

QUILVANE_BOTH_BACKENDS(Inbox);

// The inbox skips its ensures once its tables are known on a file; a file
// emptied behind its back must get them again rather than fail the read.
TEST(InboxSchema, AFileMadeAnewGetsItsTablesBack) {
    SqliteTestDatabase db;
    database::init_db();
    EXPECT_TRUE(inbox::list_unified_inbox_rows(1, {}).empty());
    // Cutting the file to zero bytes removes its tables while the process still remembers having
    // created them. init_db then sets up the base schema again, and the inbox read has to notice
    // that its own tables are gone.
    std::filesystem::resize_file(db.file(), 0);
    database::init_db();
    EXPECT_TRUE(inbox::list_unified_inbox_rows(1, {}).empty());
    EXPECT_FALSE(inbox::get_unified_inbox_row_by_id(1, 7).has_value());
    std::filesystem::resize_file(db.file(), 0);
    database::init_db();
    // The lookup by session is the first inbox read after the second reset, as the list was after
    // the first, so each has to bring the tables back by itself.
    EXPECT_FALSE(inbox::get_unified_inbox_row(1, std::string("telegram:bot:c")).has_value());
}

// The case list, the single case and the metrics skip their ensures in the
// same way and must get their tables back just as well.
TEST(HandoffSchema, AFileMadeAnewGetsItsTablesBack) {
    SqliteTestDatabase db;
    database::init_db();
    EXPECT_TRUE(handoffs::list_open_handoff_cases(1, std::nullopt).empty());
    EXPECT_EQ(handoffs::get_open_handoff_metrics(1)["open_cases"], 0);
    // The list is the first handoff read after this reset and the metrics are the first after the
    // next one. Each must restore the tables on its own, without help from a call made before it.
    std::filesystem::resize_file(db.file(), 0);
    database::init_db();
    EXPECT_TRUE(handoffs::list_open_handoff_cases(1, std::nullopt).empty());
    EXPECT_FALSE(handoffs::get_handoff_case(1, 1).has_value());
    std::filesystem::resize_file(db.file(), 0);
    database::init_db();
    EXPECT_EQ(handoffs::get_open_handoff_metrics(1)["open_cases"], 0);
}

}  // namespace
}  // namespace quilvane::testing
