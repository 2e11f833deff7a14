/*
 * Checks how a merchant lists, reads and resolves handoff cases, where a customer's conversation
 * has been passed to a person. Cases are opened through fixture helpers, then read and resolved
 * through the service with a session token and store id. Direct row counts confirm that refused
 * calls leave no trace. Resolving is tied to a request id that can be replayed, and its effect is
 * also checked through the inbox service, which shares the same data.
 */
#include "server/services/handoff_management_service.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "server/services/inbox_management_service.hpp"
#include "tests/server/services/inbox/inbox_service_fixture.hpp"

namespace quilvane::services {
namespace {

namespace conversations = database::conversation_repository;
using testing::expect_error;

// One message covers cases that are resolved, foreign, on an inactive account or nonexistent, so
// the answer does not reveal which applies.
constexpr const char* kHandoffNotAvailable = "Handoff is not available.";

// Adds the service under test and shortcuts for opening cases and reading ids to the shared inbox
// fixture.
class HandoffService : public testing::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A return in the base SetUp does not stop this one, so a skip or fatal failure has to be
        // checked before auth is used.
        if (IsSkipped() || HasFatalFailure()) return;
        service = std::make_unique<HandoffManagementService>(auth);
    }

    // A conversation of store A with an OPEN case; answers the case id.
    std::int64_t handed_over(const std::string& customer,
                             const std::string& reason = "CUSTOMER_REQUEST",
                             const std::optional<std::string>& name = "Salma",
                             const std::optional<std::string>& phone = "+20100") {
        // The conversation is created first. A case can be opened for a session without one, as
        // the orphan test at the end does, but resolving it is then rejected.
        open(customer);
        say(session_of(customer), "in-1", "I want a person");
        return open_case(store_a, session_of(customer), reason, name, phone);
    }
    // Keeps the order of the answer, so comparing the result checks sorting as well as content.
    static std::vector<std::int64_t> case_ids(const Record& answer) {
        std::vector<std::int64_t> ids;
        for (const Record& item : answer["handoffs"]) {
            ids.push_back(item["handoff_id"].get<std::int64_t>());
        }
        return ids;
    }

    std::unique_ptr<HandoffManagementService> service;
};

TEST_P(HandoffService, RefusesAnotherMerchantsStoreAndAnExpiredSessionBeforeAnyCheck) {
    const std::int64_t id = handed_over("c1");
    // Mixes a valid case id with 0, page 0 and an empty request id. Those arguments would be
    // refused themselves, so getting the access error shows that session and store are checked
    // first.
    auto calls = [&](const std::string& token) {
        std::vector<std::function<void()>> all;
        for (const std::int64_t handoff : {id, std::int64_t{0}}) {
            // Captures by value, because the token parameter and the loop variable are gone by the
            // time the calls run.
            all.push_back([=, this] { service->list_handoffs(token, store_a, {.page = 0}); });
            all.push_back([=, this] { service->get_handoff(token, store_a, handoff); });
            all.push_back([=, this] { service->resolve_handoff(token, store_a, handoff, ""); });
        }
        return all;
    };
    expect_each_raises<auth::AuthorizationError>(calls(token_b),
                                                 "Merchant is not authorized for this Store.");
    // Comes after the token_b round, which needs a live session to get as far as the store check.
    expire_sessions();
    expect_each_raises<auth::AuthenticationError>(calls(token_a),
                                                  "Authentication session is invalid or expired.");
    // The case is still open and no request was recorded, so none of the refused resolve calls
    // took effect.
    EXPECT_EQ(count("human_handoffs WHERE status = 'OPEN'"), 1);
    EXPECT_EQ(count("handoff_resolution_requests"), 0);
}

TEST_P(HandoffService, RefusesBadNumbersAndRequestIds) {
    const std::int64_t id = handed_over("c1");
    // A bad case id is reported on its own, even with a good request id, while a blank or
    // 201-character request id gives the combined message.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { service->list_handoffs(token_a, store_a, {.page = 0}); },
         "page must be greater than 0."},
        {[&] { service->list_handoffs(token_a, store_a, {.limit = 0}); },
         "limit must be greater than 0."},
        {[&] { service->get_handoff(token_a, store_a, 0); }, "handoff_id must be greater than 0."},
        {[&] { service->resolve_handoff(token_a, store_a, -2, "r-1"); },
         "handoff_id must be greater than 0."},
        {[&] { service->resolve_handoff(token_a, store_a, id, "  "); },
         "A valid handoff_id and request_id are required."},
        {[&] { service->resolve_handoff(token_a, store_a, id, std::string(201, 'r')); },
         "A valid handoff_id and request_id are required."},
    };
    for (const auto& c : cases) expect_error<InvalidValue>(c.call, c.message);
    EXPECT_EQ(count("human_handoffs WHERE status = 'OPEN'"), 1);
}

TEST_P(HandoffService, ConsecutivePagesFollowWithoutAGapAndMetricsIgnoreTheSearch) {
    std::vector<std::int64_t> newest_first;
    for (int i = 1; i <= 5; ++i) {
        // Inserting at the front puts the latest case first, the order expected from the list.
        newest_first.insert(newest_first.begin(), handed_over("c" + std::to_string(i)));
    }
    // Five cases split differently by limit: 1 gives five pages, 2 gives pages of 2, 2 and 1, 4
    // gives 4 and 1, 5 fills one page exactly, and 7 leaves it part empty.
    for (const std::int64_t limit : {1, 2, 4, 5, 7}) {
        std::vector<std::int64_t> seen;
        for (std::int64_t page = 1;; ++page) {
            const Record answer =
                service->list_handoffs(token_a, store_a, {.page = page, .limit = limit});
            EXPECT_EQ(answer["limit"], limit);
            EXPECT_EQ(answer["page"], page);
            const auto ids = case_ids(answer);
            seen.insert(seen.end(), ids.begin(), ids.end());
            // Worked out from the ids collected so far. At limit 5 the first page is full, yet
            // nothing follows, so has_more must be false; a check for a full page alone would get
            // this wrong.
            const bool more = static_cast<std::int64_t>(seen.size()) < 5;
            ASSERT_EQ(answer["has_more"], more) << "limit " << limit << " page " << page;
            if (!more) break;
        }
        // Comparing the whole sequence catches a gap, a repeat or a wrong order between pages.
        EXPECT_EQ(seen, newest_first) << "limit " << limit;
    }
    // A limit that is too large is lowered to 200, whereas 0 is refused as an error in the test
    // above.
    EXPECT_EQ(service->list_handoffs(token_a, store_a, {.limit = 500})["limit"], 200);

    // All five cases use the default reason, so they all count as customer requests. The figures
    // must hold even when the search matches nothing.
    const Record metrics{{"open_cases", 5}, {"manual_takeovers", 0}, {"customer_requests", 5}};
    const Record none = service->list_handoffs(token_a, store_a, {.search = "no such text"});
    EXPECT_TRUE(none["handoffs"].empty());
    EXPECT_EQ(none["has_more"], false);
    EXPECT_EQ(none["metrics"], metrics);
    // A blank search means no search, not a search for spaces.
    EXPECT_EQ(service->list_handoffs(token_a, store_a, {.search = "  "})["handoffs"].size(), 5u);
}

TEST_P(HandoffService, ShowsEachCaseWithItsReasonLabel) {
    auto in = conversation_in(store_a, "bot-a", "c-src");
    in.source_type = "facebook_page_post";
    conversations::upsert_conversation(in);
    // The lower-case reason and padded phone must come back as "CUSTOMER_REQUEST" and "+20 100":
    // outer spaces go, the inner one stays.
    const std::int64_t sourced =
        open_case(store_a, session_of("c-src"), "customer_request", "Salma", " +20 100 ");
    // With no name and a blank phone, the answer falls back to "Customer" and a null phone.
    const std::int64_t unlisted = handed_over("c2", "ORDER_LATE_DELIVERY", std::nullopt, "   ");

    const Record first = service->get_handoff(token_a, store_a, sourced);
    EXPECT_EQ(first["handoff_id"], sourced);
    EXPECT_EQ(first["customer"], (Record{{"display_name", "Salma"}, {"phone", "+20 100"}}));
    EXPECT_EQ(first["reason"], "CUSTOMER_REQUEST");
    EXPECT_EQ(first["reason_label"], "Customer requested human help");
    EXPECT_EQ(first["customer_request"], true);
    EXPECT_EQ(first["manual_takeover"], false);
    EXPECT_EQ(first["triggering_message"], "Please call me");
    EXPECT_EQ(first["channel"], "telegram");
    EXPECT_EQ(first["conversation_type"], "direct");
    EXPECT_EQ(first["channel_account"], (Record{{"display_name", "Bot A"}, {"kind", "bot"}}));
    EXPECT_EQ(first["source"], (Record{{"type", "facebook_page_post"},
                                       {"type_label", "Facebook Page Post"},
                                       {"label", nullptr}}));
    EXPECT_EQ(first["status"], "OPEN");
    EXPECT_TRUE(first["created_at"].is_string());

    const Record second = service->get_handoff(token_a, store_a, unlisted);
    EXPECT_EQ(second["customer"], (Record{{"display_name", "Customer"}, {"phone", nullptr}}));
    // A reason without a label of its own is turned into words: ORDER_LATE_DELIVERY becomes "Order
    // Late Delivery".
    EXPECT_EQ(second["reason_label"], "Order Late Delivery");
    EXPECT_EQ(second["source"], nullptr);

    // The first three have fixed labels, visible in "Manual takeover", where the fallback would
    // capitalise both words. The last uses the fallback and shows that a digit stays inside its
    // word.
    const struct {
        const char* code;
        const char* label;
    } labels[] = {{"MANUAL_TAKEOVER", "Manual takeover"},
                  {"ORDER_EXCHANGE_REQUEST", "Customer requested an exchange"},
                  {"POLICY_CONFIRMATION_REQUIRED", "Policy confirmation required"},
                  {"VIP2_CALLBACK", "Vip2 Callback"}};
    for (const auto& l : labels) EXPECT_EQ(handoff_reason_label(l.code), l.label) << l.code;
}

TEST_P(HandoffService, OnlyOpenCasesOfTheStoreWithAnActiveAccountAreAvailable) {
    const std::int64_t resolved = handed_over("c1");
    // Closed through the repository, so the case is resolved without a request id being recorded.
    database::handoff_repository::resolve_handoff(resolved, store_a);
    conversations::upsert_conversation(conversation_in(store_b, "bot-b", "c-b"));
    const std::int64_t foreign = open_case(store_b, "telegram:bot-b:c-b", "CUSTOMER_REQUEST");
    const std::int64_t disconnected = handed_over("c2");
    // Done after the case is open, so the case for c2 is still OPEN and only the inactive account
    // hides it.
    database::channel_account_repository::set_channel_account_active(store_a, "telegram", "bot-a",
                                                                     false);
    for (const std::int64_t id : {resolved, foreign, disconnected, std::int64_t{999999}}) {
        expect_error<MerchantHandoffNotFound>([&] { service->get_handoff(token_a, store_a, id); },
                                              kHandoffNotAvailable);
    }
    EXPECT_TRUE(service->list_handoffs(token_a, store_a)["handoffs"].empty());
    // Resolving does not look at the account.
    EXPECT_EQ(service->resolve_handoff(token_a, store_a, disconnected, "r-1")["resolved"], true);
    expect_error<MerchantHandoffNotFound>(
        [&] { service->resolve_handoff(token_a, store_a, foreign, "r-2"); }, kHandoffNotAvailable);
}

TEST_P(HandoffService, ResolvingReplaysItsRequestIdAndHandsTheConversationBack) {
    const std::int64_t id = handed_over("c1");
    const std::int64_t other = handed_over("c2");
    const std::int64_t conversation =
        conversations::get_conversation_by_session_id(session_of("c1"))->at("id");
    const Record expected{{"handoff_id", id},
                          {"conversation_id", conversation},
                          {"resolved", true},
                          {"changed", true}};
    EXPECT_EQ(service->resolve_handoff(token_a, store_a, id, "r-1"), expected);
    // The padded id counts as the same request, and the first answer is replayed with "changed"
    // still true although nothing changes this time.
    EXPECT_EQ(service->resolve_handoff(token_a, store_a, id, " r-1 "), expected);
    // A new request id is not a replay, so it meets the real state of the case, which is closed.
    expect_error<MerchantHandoffActionRejected>(
        [&] { service->resolve_handoff(token_a, store_a, id, "r-2"); },
        "Handoff is no longer open.");
    // The request id is tied to the case it first resolved. Reusing it for another case is a
    // conflict, even though that case is open.
    expect_error<MerchantHandoffRequestConflict>(
        [&] { service->resolve_handoff(token_a, store_a, other, "r-1"); },
        "Handoff request conflicts with an earlier request.");
    // The replay and both rejections add no row, and the second case remains open.
    EXPECT_EQ(count("handoff_resolution_requests"), 1);
    EXPECT_EQ(count("human_handoffs WHERE status = 'OPEN'"), 1);

    // Gone from the queue, the metrics and the single read; the inbox shows the AI in control.
    const Record list = service->list_handoffs(token_a, store_a);
    EXPECT_EQ(case_ids(list), (std::vector<std::int64_t>{other}));
    EXPECT_EQ(list["metrics"]["open_cases"], 1);
    expect_error<MerchantHandoffNotFound>([&] { service->get_handoff(token_a, store_a, id); },
                                          kHandoffNotAvailable);
    // A separate service on the same data, so it sees the handover only if resolving really
    // changed the stored conversation.
    InboxManagementService inbox(auth);
    EXPECT_EQ(inbox.get_conversation(token_a, store_a, conversation)["human_control"], false);
    // With the handoff resolved, the merchant may no longer write by hand, since the AI is
    // answering again.
    expect_error<MerchantConversationActionRejected>(
        [&] {
            inbox.send_manual_reply(token_a, store_a, conversation,
                                    {.message_text = "Hi", .request_id = "m-1"});
        },
        "Manual reply requires an active human takeover.");
}

TEST_P(HandoffService, ResolvingACaseWhoseConversationIsGoneIsRejected) {
    // This session has no conversation, so there is nothing to hand back to the AI.
    const std::int64_t orphan = open_case(store_a, "telegram:bot-a:nobody", "CUSTOMER_REQUEST");
    expect_error<MerchantHandoffActionRejected>(
        [&] { service->resolve_handoff(token_a, store_a, orphan, "r-1"); },
        "Handoff conversation is not available.");
    // A rejected attempt is not recorded, so its request id is not used up.
    EXPECT_EQ(count("handoff_resolution_requests"), 0);
}

// Needed for the TEST_P bodies above to run, as they have no parameters until the suite is
// instantiated.
QUILVANE_BOTH_BACKENDS(HandoffService);

}  // namespace
}  // namespace quilvane::services
