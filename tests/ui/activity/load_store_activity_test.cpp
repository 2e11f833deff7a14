// Loading the feed through the signed-in context: the real in-process client
// on a seeded store of either backend, run on a worker thread as the shell
// runs it, and the remote client against a recording peer for what is asked,
// in which order, and how a failed read ends the load.
#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/api/remote_client.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/signin/session_context.hpp"
#include "tests/support/merchant_api_peer.hpp"
#include "tests/support/order_service_fixture.hpp"
#include "tests/ui/activity/activity_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::load_store_activity;
using ui::StoreActivitySnapshot;

// Runs the load on its own thread, as the shell's poll does, and hands back
// the snapshot or rethrows what the load raised.
StoreActivitySnapshot load_on_worker(signin::MerchantAppContext& context) {
    // The worker writes both locals and this thread reads them only after the join, so they need
    // no lock.
    std::optional<StoreActivitySnapshot> snapshot;
    // An exception that leaves a thread's function ends the process, so it is caught there and
    // carried over in this pointer.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            snapshot = load_store_activity(context);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    // Must come before the dereference below: after a failed load the optional is still empty.
    if (failure) std::rethrow_exception(failure);
    return *snapshot;
}

// Fixture for the in-process client. It adds the English texts and a signed-in context to what the
// order service fixture sets up, and its tests run once per backend.
class LoadActivity : public OrderServiceTest {
  protected:
    void SetUp() override {
        OrderServiceTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the context is built on the base's auth service and token.
        if (IsSkipped() || HasFatalFailure()) return;
        language.emplace();
        language->use("en");
        context = std::make_unique<signin::MerchantAppContext>(
            std::shared_ptr<const auth::MerchantAuthService>(auth), token);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, with the base last because the context was built
        // on its auth service. Resetting is harmless when SetUp returned early and neither member
        // was filled.
        context.reset();
        language.reset();
        OrderServiceTest::TearDown();
    }

    // Stores one message through the repository and returns its record. The tests take "id" from
    // it, since a conversation's item key ends with the id of its last message.
    static Record say(const std::string& session, const std::string& key,
                      const std::string& direction, const std::string& text = "Hello") {
        return database::conversation_message_repository::record_conversation_message(
            {.session_id = session,
             .direction = direction,
             .message_key = key,
             .message_text = text});
    }
    // Item keys name a conversation by its row id, while the tests hold its session id, so the id
    // is looked up here.
    std::int64_t conversation_id(const std::string& session) {
        return scalar("SELECT id FROM conversations WHERE session_id = ?", {session}).as_int();
    }

    // Optional, so that the language scope starts in SetUp after the base is ready and ends in
    // TearDown before the base goes.
    std::optional<LanguageScope> language;
    std::unique_ptr<signin::MerchantAppContext> context;
};

TEST_P(LoadActivity, AWorkerReadsTheActiveStoresFourListsIntoOneSnapshot) {
    // Of these three orders only the confirmed one is expected in the snapshot; the completed and
    // cancelled ones need no attention.
    const std::int64_t confirmed = add_simple_order("CONFIRMED");
    add_simple_order("COMPLETED");
    add_simple_order("CANCELLED");
    // Two units left is low enough to be listed, and the stock level becomes the end of the item's
    // key, ":2".
    const std::int64_t low = add_variant(product_id, 2);

    // Three conversations, two of them expected. "waiting" ends on an inbound message and counts;
    // "answered" ends on an outbound one and does not; "helped" also ends on an outbound one but
    // has an open handoff, and it counts.
    const std::string waiting = conversation("waiting");
    const std::int64_t last = say(waiting, "m1", "INBOUND", "Do you have it in red?")["id"];
    const std::string answered = conversation("answered");
    say(answered, "m2", "INBOUND");
    say(answered, "m3", "OUTBOUND");
    const std::string helped = conversation("helped");
    const std::int64_t reply = say(helped, "m4", "OUTBOUND")["id"];
    const std::int64_t handoff = database::handoff_repository::upsert_open_handoff(
        store_id, helped, "CUSTOMER_REQUEST", "A person please", "Ali");

    // The other store's rows stay out.
    const std::int64_t other_product = add_product(other_store_id, "Hat");
    // A confirmed order and a variant with no stock: without the store filter both the order and
    // the stock counts would come out too high.
    add_order(other_store_id, "CONFIRMED", {{add_variant(other_product, 0), 1, 10.0}});

    const StoreActivitySnapshot s = load_on_worker(*context);
    // The counts stand in the order orders, conversations, handoffs, stock: 1 + 2 + 1 + 1 gives
    // the total of 5 below.
    EXPECT_EQ(s.counts(), (StoreActivitySnapshot::Counts{1, 2, 1, 1}));
    EXPECT_EQ(s.attention_total(), 5);
    // The handoff's key ends with its update time, which the test did not choose, so it is read
    // back from the row.
    const std::string handoff_time =
        scalar("SELECT updated_at FROM human_handoffs WHERE id = ?", {handoff}).as_text();
    // Compared as sets: a missing or extra key fails the test, while the order of the items is
    // left open.
    EXPECT_EQ(
        keys_of(s),
        (std::set<std::string>{
            "order:" + std::to_string(confirmed) + ":CONFIRMED",
            "conversation:" + std::to_string(conversation_id(waiting)) + ":" + std::to_string(last),
            "conversation:" + std::to_string(conversation_id(helped)) + ":" + std::to_string(reply),
            "handoff:" + std::to_string(handoff) + ":" + handoff_time,
            "stock:" + std::to_string(low) + ":2"}));
    // Looking up an absent key in this map gives an empty body, so a wrong key shows up as a
    // failed comparison and not as a crash.
    std::map<std::string, std::string> bodies;
    for (const ui::StoreActivityItem& item : s.items()) bodies[item.key] = item.body;
    EXPECT_EQ(bodies["order:" + std::to_string(confirmed) + ":CONFIRMED"], "Mona · Confirmed");
    EXPECT_EQ(bodies["handoff:" + std::to_string(handoff) + ":" + handoff_time],
              "Ali · Customer requested human help");
    EXPECT_EQ(bodies["stock:" + std::to_string(low) + ":2"], "Shirt · 2 units remaining");

    // Nothing changed, nothing new: the next poll has the same keys.
    EXPECT_EQ(keys_of(load_on_worker(*context)), keys_of(s));
}

TEST_P(LoadActivity, ReadsTheFirstPagesOf200AndTheLatest500Orders) {
    conversation("first");  // registers the store's bot account
    {
        // One transaction, so the seeding stays quick on both backends.
        database::Connection c = database::get_connection();
        database::Transaction tx(*c);
        // One order more than the 500 the load takes. They are written straight to the table,
        // without order lines, because only their number and status matter here.
        for (int i = 0; i < 501; ++i) {
            c->execute(
                "INSERT INTO orders (store_id, customer_name, phone, address, currency, total,"
                " status) VALUES (?, 'Mona', '0100', 'Cairo', 'EGP', 10, 'SHIPPED')",
                {store_id});
        }
        // One more than the page of 200, for conversations and handoffs alike. Each customer gets
        // a conversation whose last message is inbound, the message itself and an open handoff.
        for (int i = 0; i < 201; ++i) {
            const std::string customer = "customer-" + std::to_string(i);
            const std::string session = "telegram:telegram-bot:" + customer;
            // The new row's id is needed for the message below, whereas the handoff is tied to the
            // conversation by its session id.
            const std::int64_t id = database::insert_and_return_id(
                *c,
                "INSERT INTO conversations (store_id, channel, channel_account_id,"
                " external_customer_id, session_id, last_message_text, last_message_direction)"
                " VALUES (?, 'telegram', 'telegram-bot', ?, ?, 'Hello', 'INBOUND')",
                {store_id, customer, session});
            c->execute(
                "INSERT INTO conversation_messages (conversation_id, store_id, channel, direction,"
                " message_key, message_text) VALUES (?, ?, 'telegram', 'INBOUND', 'k', 'Hello')",
                {id, store_id});
            c->execute(
                "INSERT INTO human_handoffs (store_id, session_id, reason, last_message, status)"
                " VALUES (?, ?, 'CUSTOMER_REQUEST', 'Please', 'OPEN')",
                {store_id, session});
        }
        // The rows must be committed before the load starts on its own thread; leaving the block
        // then ends the use of this connection.
        tx.commit();
    }
    const StoreActivitySnapshot s = load_on_worker(*context);
    // The counts cover 500 + 200 + 200 = 900 entries, while the item list is cut at its own limit,
    // so the two are checked separately.
    EXPECT_EQ(s.counts(), (StoreActivitySnapshot::Counts{500, 200, 200, 0}));
    EXPECT_EQ(s.items().size(), ui::ACTIVITY_ITEM_LIMIT);
}

TEST_P(LoadActivity, WithoutAnActiveStoreTheLoadFailsBeforeAnyRead) {
    // The error is raised on the worker and reaches EXPECT_THROW only because load_on_worker
    // rethrows it with its type kept.
    context->expire_session();
    EXPECT_THROW(load_on_worker(*context), auth::AuthorizationError);
}

QUILVANE_BOTH_BACKENDS(LoadActivity);

// The same load on the remote client, against a peer that records each request.
class LoadActivityRequests : public ::testing::Test {
  protected:
    // The replies are set before the client and context exist, so that any request made while they
    // are built finds its answer. Each of the four lists holds a single row that needs attention.
    LoadActivityRequests() {
        language.use("en");
        // The session offers one store, with id 3, which is why the paths asked for below lie
        // under /api/stores/3.
        peer.reply_json("GET", "/api/auth/session", 200,
                        {{"merchant", {{"id", 7}, {"email", "o@example.com"}}},
                         {"stores", Record::array({{{"id", 3},
                                                    {"name", "Shop"},
                                                    {"currency", "USD"},
                                                    {"role", "OWNER"},
                                                    {"country_code", nullptr}}})}});
        peer.reply_json("GET", "/api/stores/3/orders", 200,
                        {{"orders", Record::array({{{"id", 1}, {"status", "CONFIRMED"}}})}});
        peer.reply_json("GET", "/api/stores/3/conversations", 200,
                        {{"conversations",
                          Record::array({{{"conversation_id", 2}, {"needs_attention", true}}})},
                         {"page", 1},
                         {"limit", 200},
                         {"has_more", false}});
        peer.reply_json("GET", "/api/stores/3/handoffs", 200,
                        {{"handoffs", Record::array({{{"handoff_id", 5}}})},
                         {"metrics", Record::object()},
                         {"page", 1},
                         {"limit", 200},
                         {"has_more", false}});
        peer.reply_json("GET", "/api/stores/3/products", 200,
                        {{"variants", Record::array({{{"variant_id", 9}, {"stock", 1}}})}});
        client = std::make_shared<api::RemoteMerchantApiClient>(
            nullptr,
            api::RemoteClientOptions{.transport = std::make_shared<api::HttpsJsonTransport>(
                                         peer.base_url(), 15, MerchantApiPeer::ca_file())});
        context = std::make_unique<signin::MerchantAppContext>(client, "tok-live");
        // Forgets the requests recorded while the context was built but keeps the replies, so each
        // test counts from the load's first request.
        peer.clear();
    }

    // The query's name=value pairs.
    static std::map<std::string, std::string> params(const std::string& query) {
        // Splits at "&" and then at the first "=": "limit=200&page=1" gives limit → 200, then page
        // → 1. A name without "=" maps to an empty text, a repeated name keeps its last value, and
        // nothing is percent-decoded.
        std::map<std::string, std::string> out;
        std::size_t start = 0;
        while (start < query.size()) {
            std::size_t end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            const std::string pair = query.substr(start, end - start);
            const std::size_t eq = pair.find('=');
            out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
            start = end + 1;
        }
        return out;
    }

    LanguageScope language;
    // Members are destroyed in reverse order, so the context and the client are gone before the
    // peer they talk to.
    MerchantApiPeer peer;
    std::shared_ptr<api::RemoteMerchantApiClient> client;
    std::unique_ptr<signin::MerchantAppContext> context;
};

TEST_F(LoadActivityRequests,
       AsksForOrdersThenOnePageOf200ConversationsAndHandoffsThenTheCatalogue) {
    const StoreActivitySnapshot s = load_on_worker(*context);
    EXPECT_EQ(s.counts(), (StoreActivitySnapshot::Counts{1, 1, 1, 1}));

    const std::vector<MerchantApiPeer::Request> asked = peer.requests();
    std::vector<std::string> paths;
    for (const auto& r : asked) paths.push_back(r.method + " " + r.path);
    // Comparing the whole list checks the order and also that nothing else was asked, such as a
    // second page.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "GET /api/stores/3/orders", "GET /api/stores/3/conversations",
                         "GET /api/stores/3/handoffs", "GET /api/stores/3/products"}));
    // Fatal on purpose, because the lines below index into the list.
    ASSERT_EQ(asked.size(), 4u);
    const auto conversations = params(asked[1].query);
    // at() throws for an absent parameter, so a missing one fails the test as a wrong value does.
    // The search parameter must not be sent at all, not even empty.
    EXPECT_EQ(conversations.at("include_archived"), "false");
    EXPECT_EQ(conversations.at("needs_attention"), "false");
    EXPECT_EQ(conversations.at("limit"), "200");
    EXPECT_EQ(conversations.at("page"), "1");
    EXPECT_EQ(conversations.count("search"), 0u);
    const auto handoffs = params(asked[2].query);
    EXPECT_EQ(handoffs.at("limit"), "200");
    EXPECT_EQ(handoffs.at("page"), "1");
    EXPECT_EQ(handoffs.count("search"), 0u);
}

TEST_F(LoadActivityRequests, TheFirstFailedReadEndsTheLoadWithItsOwnError) {
    struct Case {
        const char* path;
        // How many requests the peer should have seen, the failing one included.
        std::size_t asked;
    };
    // The cases follow the order of the load. With handoffs failing, orders and conversations are
    // answered, handoffs is the third request, and products is never asked for.
    for (const Case& c : {Case{"/api/stores/3/orders", 1}, Case{"/api/stores/3/conversations", 2},
                          Case{"/api/stores/3/handoffs", 3}, Case{"/api/stores/3/products", 4}}) {
        SCOPED_TRACE(c.path);
        peer.reply_json("GET", c.path, 409,
                        {{"error", {{"code", "busy"}, {"message", "Try again shortly."}}}});
        peer.clear();
        try {
            load_on_worker(*context);
            // Not fatal, so the reply is still restored below and the remaining cases run.
            ADD_FAILURE() << "the load succeeded";
        } catch (const api::MerchantApiError& error) {
            // Status, code and message must all come through from the peer's reply, not be
            // replaced by a general error of the load.
            EXPECT_EQ(error.status_code(), 409);
            EXPECT_EQ(error.code(), "busy");
            EXPECT_EQ(std::string(error.what()), "Try again shortly.");
        }
        EXPECT_EQ(peer.count(), c.asked);
        // Puts a good reply back, or the next case would stop at this path again. The lists are
        // empty now; conversations and handoffs share one paged shape and differ only in the
        // list's name.
        peer.reply_json("GET", c.path, 200,
                        c.asked == 1 ? Record{{"orders", Record::array()}}
                        : c.asked == 4
                            ? Record{{"variants", Record::array()}}
                            : Record{{c.asked == 2 ? "conversations" : "handoffs", Record::array()},
                                     {"metrics", Record::object()},
                                     {"page", 1},
                                     {"limit", 200},
                                     {"has_more", false}});
    }
    // All four paths now answer with empty lists, so the same context loads again after four
    // failures and finds nothing that needs attention.
    EXPECT_EQ(load_on_worker(*context).attention_total(), 0);
}

}  // namespace
}  // namespace quilvane::testing
