/*
 * Exercises the session context against a scripted client that records its calls and a clock moved
 * by hand. Each fixture scripts the session, builds the context, which reads it, and then forgets
 * that read, so the counts in a test cover only its own actions. The first tests check settled
 * behaviour, for a remote client and for an in-process one that authorizes the store before each
 * store operation. The later ones change the context from inside a client call, so that an
 * outdated answer lands on newer state, and the last one does the same with real threads.
 */
#include "app/signin/session_context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/auth/account_records.hpp"
#include "tests/signin/fake_merchant_client.hpp"

namespace quilvane::signin {
namespace {

using namespace quilvane::auth;

using testing::FakeMerchantClient;

// Only id and name vary. The fixed currency, USD, lets the profile tests tell an untouched record
// from one that took over EGP.
Record store(std::int64_t id, const std::string& name) {
    return {
        {"id", id}, {"name", name}, {"currency", "USD"}, {"role", "OWNER"}, {"country_code", "EG"}};
}

// The merchant is a platform owner here, so a test can notice if a later authorization loses that
// flag.
Record session_with(Record stores) {
    return {{"merchant", {{"id", 7}, {"email", "owner@example.com"}, {"platform_owner", true}}},
            {"stores", std::move(stores)}};
}

// A context on a scripted client and a clock the test moves by hand.
struct ContextFixture {
    // The session must be in place before the context is made, because its constructor reads it.
    // The clock already stands at 1000 by then, as member initialisers run before this body, so
    // the first read is dated 1000.
    explicit ContextFixture(Record stores, bool in_process = false)
        : client(std::make_shared<FakeMerchantClient>(in_process)) {
        client->session = session_with(std::move(stores));
        context = std::make_unique<MerchantAppContext>(
            client, "token-1",
            MerchantAppContextOptions{.monotonic_seconds = [this] { return seconds.load(); }});
        client->forget_calls();
    }

    std::shared_ptr<FakeMerchantClient> client;
    // Atomic because the threaded test refreshes from several workers, and each refresh may read
    // the clock.
    std::atomic<double> seconds{1000};
    // Declared last so that it is destroyed first, while the client and the clock its options
    // refer to still exist.
    std::unique_ptr<MerchantAppContext> context;
};

// Returns the message of the E that the action raises. When nothing is raised it returns a marker
// text, so the comparison fails with a readable difference; an exception of another type passes
// through and fails the test.
template <class E>
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    return "(nothing raised)";
}

TEST(SessionContext, ConstructionTakesTheSessionAndActivatesASingleStore) {
    ContextFixture one(Record::array({store(5, "Only")}));
    EXPECT_EQ(one.context->store_id(), 5);
    EXPECT_EQ(one.context->active_store()->at("name"), "Only");
    EXPECT_EQ(one.context->session_token(), "token-1");
    EXPECT_EQ(one.context->merchant()["platform_owner"], true);

    // With two stores the context does not guess: none is active until one is selected, though
    // both are listed.
    ContextFixture two(Record::array({store(5, "A"), store(6, "B")}));
    EXPECT_EQ(two.context->store_id(), std::nullopt);
    EXPECT_EQ(two.context->active_store(), std::nullopt);
    EXPECT_EQ(two.context->authorized_stores().size(), 2u);

    ContextFixture none(Record::array());
    EXPECT_TRUE(none.context->authorized_stores().empty());
    EXPECT_EQ(none.context->store_id(), std::nullopt);
}

TEST(SessionContext, ConstructionFailsAsTheSessionReadFails) {
    auto client = std::make_shared<FakeMerchantClient>();
    // EXPECT_THROW also accepts derived types, so this shows that an expired session can be caught
    // as an AuthenticationError. The unreachable API below keeps its own type.
    client->session_failure = [] { throw api::MerchantSessionExpired("Session expired."); };
    EXPECT_THROW(MerchantAppContext(client, "stale"), AuthenticationError);
    client->session_failure = [] { throw api::MerchantApiUnavailable(); };
    EXPECT_THROW(MerchantAppContext(client, "stale"), api::MerchantApiUnavailable);
}

TEST(SessionContext, SelectStoreReadsTheSessionAndRefusesUnlistedStores) {
    ContextFixture f(Record::array({store(5, "A"), store(6, "B")}));
    // An id given as text is accepted: "6" finds store 6. The selection costs one session read, so
    // it is checked against the current list.
    EXPECT_EQ(f.context->select_store("6")["name"], "B");
    EXPECT_EQ(f.client->count("get_session"), 1u);
    EXPECT_EQ(f.context->store_id(), 6);

    // A refused choice leaves the earlier one in place, so store 6 stays active.
    EXPECT_EQ(message_of<AuthorizationError>([&] { f.context->select_store(99); }),
              "Merchant is not authorized for this Store.");
    EXPECT_EQ(f.context->store_id(), 6);
    // A bool or a fraction is rejected as a value, not converted to 1 or 6; otherwise 6.5 would
    // quietly select a listed store.
    EXPECT_THROW(f.context->select_store(true), InvalidValue);
    EXPECT_THROW(f.context->select_store(6.5), InvalidValue);
}

TEST(SessionContext, RefreshWaitsOutItsAgeUnlessForced) {
    ContextFixture f(Record::array({store(5, "A")}));
    // The session was read at 1000, so it is 30 s old, under the 60 s limit. The refresh then
    // answers with the store it holds and sends nothing.
    f.seconds = 1030;
    EXPECT_FALSE(f.context->authorization_refresh_due());
    EXPECT_EQ(f.context->refresh_authorization()->at("id"), 5);
    EXPECT_EQ(f.client->count("get_session"), 0u);

    // Forcing ignores the age and dates the session anew at 1030, which the next step counts from.
    f.context->refresh_authorization({.force = true});
    EXPECT_EQ(f.client->count("get_session"), 1u);

    f.seconds = 1090;  // exactly 60 s after the forced read
    // The limit is inclusive: 1090 - 1030 = 60 is already due.
    EXPECT_TRUE(f.context->authorization_refresh_due());
    f.context->refresh_authorization();
    EXPECT_EQ(f.client->count("get_session"), 2u);
    EXPECT_FALSE(f.context->authorization_refresh_due());
    // With a limit of 0 even a session read at this same instant is due, since its age of 0
    // reaches the limit.
    EXPECT_TRUE(f.context->authorization_refresh_due(0));
}

TEST(SessionContext, RefreshDropsAWithdrawnStoreAndAFailedRefreshChangesNothing) {
    ContextFixture f(Record::array({store(5, "A"), store(6, "B")}));
    f.context->select_store(5);
    // The new list lacks store 5, so the refresh clears the selection. It does not move on to
    // store 6, although that is now the only one; a single store is activated at construction, not
    // by a refresh.
    f.client->set_session(session_with(Record::array({store(6, "B renamed")})));
    EXPECT_EQ(f.context->refresh_authorization({.force = true}), std::nullopt);
    EXPECT_EQ(f.context->active_store(), std::nullopt);
    EXPECT_EQ(f.context->authorized_stores()[0]["name"], "B renamed");

    f.context->select_store(6);
    const Record stores_before = f.context->authorized_stores();
    // Moves the clock past the 60 s limit, so the unforced refresh below really reaches the
    // failing client.
    f.seconds = f.seconds + 120;
    f.client->session_failure = [] { throw api::MerchantApiUnavailable(); };
    EXPECT_THROW(f.context->refresh_authorization(), api::MerchantApiUnavailable);
    EXPECT_EQ(f.context->store_id(), 6);
    EXPECT_EQ(f.context->authorized_stores(), stores_before);
    // A failed read does not count as a refresh: the session keeps its old date and stays due, so
    // the next call tries again.
    EXPECT_TRUE(f.context->authorization_refresh_due());
}

TEST(SessionContext, AStillListedStoreKeepsItsRecordOnRefresh) {
    ContextFixture f(Record::array({store(5, "A")}));
    f.client->set_session(session_with(Record::array({store(5, "A renamed")})));
    // While the store is still listed, a refresh leaves the active record alone, so the old name
    // stays. The in-process authorization differs: it replaces the record.
    EXPECT_EQ(f.context->refresh_authorization({.force = true})->at("name"), "A");
}

TEST(SessionContext, ExpiredContextHoldsNothingAndSendsNothing) {
    ContextFixture f(Record::array({store(5, "A")}));
    f.context->expire_session();
    EXPECT_EQ(f.context->session_token(), std::nullopt);
    EXPECT_EQ(f.context->store_id(), std::nullopt);
    EXPECT_TRUE(f.context->authorized_stores().empty());
    EXPECT_FALSE(f.context->authorization_refresh_due());
    // Expiry removes the token, the stores and the selection, but the merchant's own record can
    // still be read.
    EXPECT_EQ(f.context->merchant()["id"], 7);
    EXPECT_EQ(message_of<AuthorizationError>([&] { f.context->list_orders(); }),
              "An authorized Store must be selected.");
    EXPECT_EQ(message_of<AuthorizationError>([&] { f.context->require_store_id(); }),
              "An authorized Store must be selected.");
    // Both operations above were refused inside the context, before any client call.
    EXPECT_TRUE(f.client->calls().empty());
}

// The answer to a save names the store under "store_name", while the store record uses "name". The
// context carries the value across, so the active record follows the save without another session
// read.
TEST(SessionContext, ProfileSaveUpdatesTheActiveStoreNameAndCurrency) {
    ContextFixture f(Record::array({store(5, "Old")}));
    f.client->answers["update_store_profile"] = {{"store_name", "New Name"}, {"currency", "EGP"}};
    const Record fields = {{"store_name", "New Name"}, {"currency", "EGP"}};
    EXPECT_EQ(f.context->update_store_profile(fields)["store_name"], "New Name");
    EXPECT_EQ(f.context->active_store()->at("name"), "New Name");
    EXPECT_EQ(f.context->active_store()->at("currency"), "EGP");
}

TEST(SessionContext, ActiveStoreIsACopy) {
    ContextFixture f(Record::array({store(5, "A")}));
    std::optional<Record> copy = f.context->active_store();
    (*copy)["name"] = "changed";
    // Changing the returned record must not reach the context's own state, which other threads may
    // be reading.
    EXPECT_EQ(f.context->active_store()->at("name"), "A");
}

TEST(SessionContext, ForwardedOperationsPassTokenStoreAndArgumentsInOrder) {
    ContextFixture f(Record::array({store(5, "A")}));
    // One row per operation: the call on the context, the client operation it must reach and the
    // arguments expected there. Store operations start with the active store, 5; platform usage
    // and logout carry no store. Arguments left out by the caller still arrive, as null for
    // get_usage and as an empty object for get_conversation.
    struct Case {
        std::function<void(MerchantAppContext&)> call;
        std::string name;
        Record args;  // after the token
    };
    const Record fields = {{"name", "Shirt"}};
    const std::vector<Case> cases = {
        {[](auto& c) { c.list_orders(); }, "list_orders", {5}},
        {[](auto& c) { c.get_usage(); }, "get_usage", {5, nullptr}},
        {[](auto& c) { c.advance_order(12, "SHIPPED", "r-1"); },
         "advance_order",
         {5, 12, "SHIPPED", "r-1"}},
        {[&](auto& c) { c.create_product_variant("r-2", fields); },
         "create_product_variant",
         {5, "r-2", fields}},
        {[](auto& c) { c.connect_telegram("123:abc", "req-00001"); },
         "connect_telegram",
         {5, "123:abc", "req-00001"}},
        {[](auto& c) { c.get_conversation(3); }, "get_conversation", {5, 3, Record::object()}},
        {[](auto& c) {
             c.update_sales_policy({{"a", 1}}, 4, "req-00002");
         },
         "update_sales_policy",
         {5, {{"a", 1}}, 4, "req-00002"}},
        {[](auto& c) { c.begin_channel_connection("facebook", "https://x.invalid/cb"); },
         "begin_channel_connection",
         {5, "facebook", "https://x.invalid/cb"}},
        {[](auto& c) { c.delete_expense(9); }, "delete_expense", {5, 9}},
        {[](auto& c) { c.get_platform_usage(); }, "get_platform_usage", Record::array()},
        {[](auto& c) { c.logout(); }, "logout", Record::array()},
    };
    for (const Case& test : cases) {
        // Without this the calls of earlier rows would pile up, and calls[0] would belong to the
        // first row.
        f.client->forget_calls();
        test.call(*f.context);
        const auto calls = f.client->calls();
        ASSERT_EQ(calls.size(), 1u) << test.name;  // remote: one request, no authorization
        EXPECT_EQ(calls[0].name, test.name);
        EXPECT_EQ(calls[0].token, "token-1") << test.name;
        EXPECT_EQ(calls[0].args, test.args) << test.name;
    }
}

TEST(SessionContext, InProcessStoreOperationsAuthorizeFirstAndKeepPlatformOwner) {
    ContextFixture f(Record::array({store(5, "A")}), /*in_process=*/true);
    // Only the client's session changes here. The context still holds "A" until the authorization
    // inside list_orders() brings "A fresh".
    f.client->set_session(session_with(Record::array({store(5, "A fresh")})));
    f.context->list_orders();
    const auto calls = f.client->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "authorize_store");
    EXPECT_EQ(calls[1].name, "list_orders");
    EXPECT_EQ(f.context->merchant()["platform_owner"], true);
    EXPECT_EQ(f.context->active_store()->at("name"), "A fresh");
    EXPECT_EQ(f.context->store_id(), 5);
    // One authorization came from list_orders() and one from store_id(). merchant() and
    // active_store() answer from held state and add none.
    EXPECT_EQ(f.client->count("authorize_store"), 2u);
}

// The same refusal has two outcomes. store_id() answers that there is no store and drops the
// selection, while require_store_id() and store operations raise and leave it. Separate contexts
// are needed because the first one loses its store.
TEST(SessionContext, InProcessWithdrawnMembershipStoreIdDropsRequireRaisesAndKeeps) {
    const auto withdrawn = [](std::int64_t) {
        throw AuthorizationError(std::string(STORE_NOT_AUTHORIZED_MESSAGE));
    };
    ContextFixture by_property(Record::array({store(5, "A")}), true);
    by_property.client->authorize_failure = withdrawn;
    EXPECT_EQ(by_property.context->store_id(), std::nullopt);
    EXPECT_EQ(by_property.context->active_store(), std::nullopt);

    ContextFixture by_require(Record::array({store(5, "A")}), true);
    by_require.client->authorize_failure = withdrawn;
    EXPECT_THROW(by_require.context->require_store_id(), AuthorizationError);
    EXPECT_THROW(by_require.context->list_orders(), AuthorizationError);
    EXPECT_EQ(by_require.context->active_store()->at("id"), 5);
    // The refusal comes before the operation, so the client never sees list_orders.
    EXPECT_EQ(by_require.client->count("list_orders"), 0u);

    ContextFixture unreachable(Record::array({store(5, "A")}), true);
    // An unreachable service says nothing about membership, so store_id() passes this error on and
    // keeps the store, unlike a refusal.
    unreachable.client->authorize_failure = [](std::int64_t) {
        throw api::MerchantApiUnavailable();
    };
    EXPECT_THROW(unreachable.context->store_id(), api::MerchantApiUnavailable);
    EXPECT_EQ(unreachable.context->active_store()->at("id"), 5);
}

// Late answers: each hook acts, as another thread would, while the client call
// is in flight; the answer that then lands is older than the state it meets.
TEST(SessionContextEpoch, LateRefreshDoesNotReviveAnExpiredContext) {
    ContextFixture f(Record::array({store(5, "A")}));
    // Expires the context while its own refresh waits for the session. The answer still lists
    // store 5, but it must be discarded.
    f.client->hook = [&](const std::string& name) {
        if (name == "get_session") f.context->expire_session();
    };
    EXPECT_EQ(f.context->refresh_authorization({.force = true}), std::nullopt);
    EXPECT_TRUE(f.context->authorized_stores().empty());
    EXPECT_EQ(f.context->active_store(), std::nullopt);
    EXPECT_FALSE(f.context->authorization_refresh_due());
}

TEST(SessionContextEpoch, LateRefreshDoesNotUndoANewerStoreChoice) {
    ContextFixture f(Record::array({store(5, "A")}));
    // The refresh read the list before store 6 was granted; the choice of 6 read it after.
    std::atomic<bool> first{true};
    f.client->hook = [&](const std::string& name) {
        // select_store() below reads the session too and so enters this hook again.
        // exchange(false) yields true only the first time, so the nested call returns here instead
        // of recursing without end.
        if (name != "get_session" || !first.exchange(false)) return;
        f.client->set_session(session_with(Record::array({store(5, "A"), store(6, "B")})));
        f.context->select_store(6);
        // Puts the old list back, so the outer refresh answers without store 6. Applying that
        // answer would drop the newer choice.
        f.client->set_session(session_with(Record::array({store(5, "A")})));
    };
    f.context->refresh_authorization({.force = true});
    EXPECT_EQ(f.context->store_id(), 6);
    // Two entries show that the list from the newer read survived as well, not only the selection.
    EXPECT_EQ(f.context->authorized_stores().size(), 2u);
}

TEST(SessionContextEpoch, LateSelectionDoesNotReviveAnExpiredContext) {
    ContextFixture f(Record::array({store(5, "A"), store(6, "B")}));
    f.client->hook = [&](const std::string& name) {
        if (name == "get_session") f.context->expire_session();
    };
    // A refresh overtaken by expiry returns quietly, but a selection has to raise, since the
    // caller asked for a store it cannot have.
    EXPECT_THROW(f.context->select_store(6), AuthenticationError);
    EXPECT_EQ(f.context->active_store(), std::nullopt);
    EXPECT_TRUE(f.context->authorized_stores().empty());
}

TEST(SessionContextEpoch, LateAuthorizationDoesNotOverwriteANewerChoiceOrReviveExpiry) {
    ContextFixture chosen(Record::array({store(5, "A"), store(6, "B")}), true);
    chosen.context->select_store(5);
    std::atomic<bool> first{true};
    chosen.client->hook = [&](const std::string& name) {
        // Store 5 is being authorized when 6 is chosen. The flag makes this happen once, so an
        // authorization caused by the new choice does not trigger another.
        if (name == "authorize_store" && first.exchange(false)) chosen.context->select_store(6);
    };
    // The operation keeps the store it began with: the request goes out for 5, while the selection
    // stays at 6.
    chosen.context->list_orders();
    EXPECT_EQ(chosen.context->active_store()->at("id"), 6);
    const auto calls = chosen.client->calls();
    EXPECT_EQ(calls.back().name, "list_orders");
    EXPECT_EQ(calls.back().args[0], 5);  // the store read at the start

    ContextFixture expired(Record::array({store(5, "A")}), true);
    expired.client->hook = [&](const std::string& name) {
        if (name == "authorize_store") expired.context->expire_session();
    };
    // Expiry during the authorization does not make this call raise; what matters is that the
    // answer does not put store 5 back.
    expired.context->list_orders();
    EXPECT_EQ(expired.context->active_store(), std::nullopt);
}

TEST(SessionContextEpoch, FailedAuthorizationDoesNotDropANewerChoice) {
    ContextFixture f(Record::array({store(5, "A"), store(6, "B")}), true);
    f.context->select_store(5);
    f.client->authorize_failure = [&](std::int64_t id) {
        // Ids other than 5 pass, so the nested choice of 6 cannot be refused by this same hook.
        if (id != 5) return;
        f.context->select_store(6);
        throw AuthorizationError(std::string(STORE_NOT_AUTHORIZED_MESSAGE));
    };
    // The answer concerns store 5, which was refused, so it is empty. Dropping the selection as
    // well would lose store 6, chosen in the meantime.
    EXPECT_EQ(f.context->store_id(), std::nullopt);
    EXPECT_EQ(f.context->active_store()->at("id"), 6);
}

TEST(SessionContextEpoch, ProfileCopyOnlyWhileTheSavedStoreIsStillActive) {
    ContextFixture f(Record::array({store(5, "A"), store(6, "B")}));
    f.context->select_store(5);
    f.client->answers["update_store_profile"] = {{"store_name", "A renamed"}, {"currency", "EGP"}};
    // The save belongs to store 5, but 6 is active when its answer lands. Copying it would give
    // store 6 the name "A renamed" and EGP.
    f.client->hook = [&](const std::string& name) {
        if (name == "update_store_profile") f.context->select_store(6);
    };
    f.context->update_store_profile({{"store_name", "A renamed"}});
    EXPECT_EQ(f.context->active_store()->at("name"), "B");
    EXPECT_EQ(f.context->active_store()->at("currency"), "USD");

    // Now the context expires during a save for store 6. With no active record left, the answer
    // has nowhere to go and must not create one.
    f.client->hook = [&](const std::string& name) {
        if (name == "update_store_profile") f.context->expire_session();
    };
    f.context->update_store_profile({{"store_name", "B renamed"}});
    EXPECT_EQ(f.context->active_store(), std::nullopt);
}

TEST(SessionContextEpoch, OlderSelectionYieldsToANewerOne) {
    ContextFixture f(Record::array({store(5, "A"), store(6, "B")}));
    std::atomic<bool> first{true};
    f.client->hook = [&](const std::string& name) {
        // The choice of 6 starts and finishes while the choice of 5 waits for its session read;
        // the flag keeps the nested read from choosing again.
        if (name == "get_session" && first.exchange(false)) f.context->select_store(6);
    };
    // The overtaken call returns the store that is really active, 6, not the 5 it asked for, so
    // its caller does not go on with a store that is not selected.
    EXPECT_EQ(f.context->select_store(5)["id"], 6);
    EXPECT_EQ(f.context->store_id(), 6);
}

// Workers read and the interface thread re-chooses and finally expires; every
// read must see a whole state: an active store is always a listed one.
TEST(SessionContextThreads, ReadersAlwaysSeeAWholeState) {
    ContextFixture f(Record::array({store(5, "A"), store(6, "B")}), true);
    f.context->select_store(5);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            while (!stop) {
                // A refusal is expected once the context has expired, as the workers keep running
                // after that. An exception of another type would leave the thread and end the
                // process.
                try {
                    f.context->list_orders();
                } catch (const AuthorizationError&) {
                }
                const std::optional<Record> active = f.context->active_store();
                const std::optional<std::string> token = f.context->session_token();
                // A record without an id reads as 0 and so counts as torn too.
                if (active && active->value("id", 0) != 5 && active->value("id", 0) != 6) ++torn;
                if (token && *token != "token-1") ++torn;
                // Forced, so every pass races a session answer against the choices and the expiry.
                // It stands outside the try: a refresh must not raise, even on an expired context.
                f.context->refresh_authorization({.force = true});
            }
        });
    }
    // Store 5 is active at the start and round 0 picks 6, so every round really changes the
    // choice.
    for (int round = 0; round < 200; ++round) f.context->select_store(round % 2 == 0 ? 6 : 5);
    f.context->expire_session();
    // The workers are still refreshing and authorizing here. Repeated reads with yields give a
    // late answer the chance to bring the store or token back, which a single read could miss.
    for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(f.context->active_store(), std::nullopt);
        EXPECT_EQ(f.context->session_token(), std::nullopt);
        std::this_thread::yield();
    }
    // Must come before the joins, because the workers loop until they see it.
    stop = true;
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(f.context->active_store(), std::nullopt);
    EXPECT_TRUE(f.context->authorized_stores().empty());
}

}  // namespace
}  // namespace quilvane::signin
