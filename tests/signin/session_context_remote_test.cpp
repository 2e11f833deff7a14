// The context on the real remote client over loopback HTTPS: one request per
// forwarded operation, and a refused session expiring the context from the
// worker thread whose request was refused.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/api/remote_client.hpp"
#include "app/signin/session_context.hpp"
#include "tests/support/merchant_api_peer.hpp"

namespace quilvane::signin {
namespace {

using namespace quilvane::auth;

using testing::MerchantApiPeer;

class RemoteSessionContext : public ::testing::Test {
  protected:
    // The session answer is scripted before the context is built, because construction already
    // reads the session. It lists a single store, so store 3 becomes active without a selection.
    RemoteSessionContext() {
        peer.reply_json(
            "GET", "/api/auth/session", 200,
            {{"merchant", {{"id", 7}, {"email", "o@example.com"}, {"platform_owner", false}}},
             {"stores", Record::array({{{"id", 3},
                                        {"name", "Shop"},
                                        {"currency", "USD"},
                                        {"role", "OWNER"},
                                        {"country_code", nullptr}}})}});
        client = std::make_shared<api::RemoteMerchantApiClient>(
            nullptr,
            api::RemoteClientOptions{.transport = std::make_shared<api::HttpsJsonTransport>(
                                         peer.base_url(), 15, MerchantApiPeer::ca_file())});
        context = std::make_unique<MerchantAppContext>(client, "tok-live");
        // Installed only once the context exists, since the handler dereferences it. It runs on
        // whichever thread made the refused request.
        client->set_session_expired_handler([this] { context->expire_session(); });
        // Forgets the request construction made, so each test counts from zero.
        peer.clear();
    }

    // Members are destroyed in reverse order: the context goes first, then the client, and the
    // peer outlives both.
    MerchantApiPeer peer;
    std::shared_ptr<api::RemoteMerchantApiClient> client;
    std::unique_ptr<MerchantAppContext> context;
};

TEST_F(RemoteSessionContext, ForwardedOperationIsOneRequestWithTokenAndStore) {
    peer.reply_json("GET", "/api/stores/3/orders", 200, {{"orders", Record::array({{{"id", 1}}})}});
    EXPECT_EQ(context->store_id(), 3);
    EXPECT_EQ(context->list_orders().size(), 1u);
    // Reading store_id() above sent nothing: the single request is the order list.
    ASSERT_EQ(peer.count(), 1u);
    EXPECT_EQ(peer.last().path, "/api/stores/3/orders");
    EXPECT_EQ(peer.last().header("Authorization"), "Bearer tok-live");
}

TEST_F(RemoteSessionContext, RefusedSessionOnAWorkerExpiresTheContext) {
    peer.reply_json("GET", "/api/stores/3/orders", 401,
                    {{"error", {{"code", "session_expired"}, {"message", "Session has ended."}}}});
    bool expired_raised = false;
    std::thread worker([&] {
        try {
            context->list_orders();
        } catch (const api::MerchantSessionExpired&) {
            expired_raised = true;
        }
    });
    // The join also makes the plain bool safe to read here, as the worker has finished writing it.
    worker.join();
    EXPECT_TRUE(expired_raised);
    EXPECT_EQ(context->session_token(), std::nullopt);
    EXPECT_EQ(context->store_id(), std::nullopt);
    // An age limit of 0 would make any live session due; an expired one has nothing left to
    // refresh.
    EXPECT_FALSE(context->authorization_refresh_due(0));
    EXPECT_THROW(context->list_orders(), AuthorizationError);
    // Still the one refused request: the second list_orders() threw inside the context and never
    // reached the peer.
    EXPECT_EQ(peer.count(), 1u);
}

}  // namespace
}  // namespace quilvane::signin
