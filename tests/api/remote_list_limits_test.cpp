// A central API that answers far more rows than a list request asked for: the remote
// client hands back exactly the first rows up to the request's limit, in the order
// they came, with the rest of the answer as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/api/remote_client.hpp"
#include "tests/support/flood_size.hpp"
#include "tests/support/merchant_api_peer.hpp"

namespace quilvane::api {
namespace {

using testing::flood_size;
using testing::MerchantApiPeer;

// Ten times the largest limit (500 orders) under the sanitizers.
constexpr int kFlood = flood_size(100000, 5000);

// Ids run from 1 without gaps, so a dropped, repeated or reordered row shows up in the ids. The
// title lets a test check that a kept row is still whole.
Record numbered_rows(int count) {
    Record rows = Record::array();
    for (int i = 1; i <= count; ++i) rows.push_back({{"id", i}, {"title", "row"}});
    return rows;
}

// The ids of a list of rows, in order.
std::vector<std::int64_t> ids_of(const Record& rows) {
    std::vector<std::int64_t> ids;
    for (const Record& row : rows) ids.push_back(row.at("id").get<std::int64_t>());
    return ids;
}

// The expected ids of the first n numbered rows; comparing with it checks the number of rows and
// their order at once.
std::vector<std::int64_t> one_to(std::int64_t n) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 1; i <= n; ++i) ids.push_back(i);
    return ids;
}

// The peer is declared before the client, whose transport needs the peer's address during
// construction. The long timeout of 60 leaves room for answers with many thousands of rows.
class RemoteListLimits : public ::testing::Test {
  protected:
    RemoteListLimits()
        : client(nullptr,
                 RemoteClientOptions{.transport = std::make_shared<HttpsJsonTransport>(
                                         peer.base_url(), 60, MerchantApiPeer::ca_file())}) {}

    MerchantApiPeer peer;
    RemoteMerchantApiClient client;
};

TEST_F(RemoteListLimits, PagedListsKeepTheFirstRowsUpToTheAskedLimit) {
    // The limit under test comes from filters, and kept is the number of rows that must remain.
    // The call takes the MerchantClient interface, so one loop can run different list operations.
    struct Case {
        const char* name;
        const char* path;
        const char* rows;
        std::function<Record(MerchantClient&, const Record& filters)> call;
        Record filters;
        std::int64_t kept;
    };
    // A limit may be a number or text with spaces around it: " 40 " keeps 40 rows. An empty filter
    // record and a null limit both keep 100, so a limit that is not sent still bounds the result.
    const std::vector<Case> cases{
        {"inbox page",
         "/api/stores/3/conversations",
         "conversations",
         [](MerchantClient& c, const Record& f) { return c.list_conversations("t", 3, f); },
         {{"limit", 250}, {"page", 1}},
         250},
        {"inbox default", "/api/stores/3/conversations", "conversations",
         [](MerchantClient& c, const Record& f) { return c.list_conversations("t", 3, f); },
         Record::object(), 100},
        {"needs human page",
         "/api/stores/3/handoffs",
         "handoffs",
         [](MerchantClient& c, const Record& f) { return c.list_handoffs("t", 3, f); },
         {{"search", "x"}, {"page", 1}, {"limit", 200}},
         200},
        {"handoffs limit as text",
         "/api/stores/3/handoffs",
         "handoffs",
         [](MerchantClient& c, const Record& f) { return c.list_handoffs("t", 3, f); },
         {{"limit", " 40 "}},
         40},
        {"sales sources page",
         "/api/stores/3/sales-sources",
         "sources",
         [](MerchantClient& c, const Record& f) { return c.list_sales_sources("t", 3, f); },
         {{"page", 1}, {"limit", 200}},
         200},
        {"sales sources limit left out",
         "/api/stores/3/sales-sources",
         "sources",
         [](MerchantClient& c, const Record& f) { return c.list_sales_sources("t", 3, f); },
         {{"limit", nullptr}},
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer claims a limit of 7, which matches no request here. If the client trimmed by
        // the answer's own figure, 7 rows would remain instead of, say, 250; the 7 must still be
        // handed back untouched.
        Record answer{{"page", 1}, {"limit", 7}, {"has_more", true}};
        answer[c.rows] = numbered_rows(kFlood);
        // Added to each answer although only some of the operations may look for it; the handoff
        // rows need a complete page to get past the check for missing members.
        answer["metrics"] = {{"open", 3}};
        peer.reply_json("GET", c.path, 200, answer);
        const Record page = c.call(client, c.filters);
        EXPECT_EQ(ids_of(page.at(c.rows)), one_to(c.kept));
        EXPECT_EQ(page.at(c.rows).front(), (Record{{"id", 1}, {"title", "row"}}));
        EXPECT_EQ(page.at("limit"), 7);
        EXPECT_EQ(page.at("has_more"), true);
    }
}

TEST_F(RemoteListLimits, ConversationHistoryKeepsTheFirstMessagesUpToTheAskedNumber) {
    // An empty history stands for a caller who names no number and is held to 200 messages. The
    // second row adds a cursor to show that it does not disturb the limit.
    struct Case {
        Record history;
        std::int64_t kept;
    };
    const std::vector<Case> cases{
        {{{"message_limit", 30}}, 30},
        {{{"message_limit", 20}, {"before_message_id", 900}}, 20},
        {Record::object(), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history.dump());
        // The rows sit one level deeper than in the paged lists, inside the conversation record.
        // Trimming them must leave its other members, the id and the cursor, as they came.
        peer.reply_json(
            "GET", "/api/stores/3/conversations/12", 200,
            {{"conversation",
              {{"id", 12}, {"messages", numbered_rows(kFlood)}, {"next_message_cursor", 5}}}});
        const Record conversation = client.get_conversation("t", 3, 12, c.history);
        EXPECT_EQ(ids_of(conversation.at("messages")), one_to(c.kept));
        EXPECT_EQ(conversation.at("id"), 12);
        EXPECT_EQ(conversation.at("next_message_cursor"), 5);
    }
}

// This operation takes no filters, so its limit of 500 is fixed in the client.
TEST_F(RemoteListLimits, OrdersKeepTheFirstFiveHundred) {
    peer.reply_json("GET", "/api/stores/3/orders", 200, {{"orders", numbered_rows(kFlood)}});
    EXPECT_EQ(ids_of(client.list_orders("t", 3)), one_to(500));
}

// Trimming must not touch shorter lists. Three orders lie far below 500, and 250 conversations
// with a limit of 250 check the boundary, where an off-by-one comparison would lose the last row.
TEST_F(RemoteListLimits, ListsWithinTheirLimitPassUnchanged) {
    peer.reply_json("GET", "/api/stores/3/orders", 200, {{"orders", numbered_rows(3)}});
    EXPECT_EQ(client.list_orders("t", 3), numbered_rows(3));
    peer.reply_json(
        "GET", "/api/stores/3/conversations", 200,
        {{"conversations", numbered_rows(250)}, {"page", 1}, {"limit", 250}, {"has_more", false}});
    EXPECT_EQ(client.list_conversations("t", 3, {{"limit", 250}}).at("conversations"),
              numbered_rows(250));
}

}  // namespace
}  // namespace quilvane::api
