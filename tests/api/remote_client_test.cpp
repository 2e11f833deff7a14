/*
 * Drives a remote merchant client against a scripted peer and checks both directions: the method,
 * path, query and headers that go out, and the record or exception that comes back. A test
 * registers a reply for a method and path, makes the client call, then reads the requests the peer
 * recorded, so the reply has to be in place before the call. The fixture shares one peer, one
 * client and a counter raised by the client's session-expired handler, which lets a test tell an
 * expiry that was thrown from one that was also announced.
 */
#include "app/api/remote_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/deep_json.hpp"
#include "tests/support/merchant_api_peer.hpp"

namespace quilvane::api {
namespace {

using testing::MerchantApiPeer;

// Member order carries meaning here. The client is built from the peer's address and holds a
// handler that captures this, so the peer and the counter are declared before it; they are then
// constructed first and destroyed last.
class RemoteClientTest : public ::testing::Test {
  protected:
    // The handler only counts, so a test can compare expired_ with the number of announcements it
    // expects. Tests that need another handler replace it later through
    // set_session_expired_handler.
    RemoteClientTest()
        : client_(nullptr, {.transport = std::make_shared<HttpsJsonTransport>(
                                peer_.base_url(), 15, MerchantApiPeer::ca_file()),
                            .on_session_expired = [this] { ++expired_; }}) {}

    // Registering the same method and path again replaces the earlier reply, and several tests
    // rely on that to walk one route through a series of answers. The type defaults to JSON; pass
    // another one to imitate a proxy page or a plain text error.
    void answer(const std::string& method, const std::string& path, int status,
                const std::string& body, const std::string& type = "application/json") {
        peer_.reply(method, path, {.status = status, .body = body, .content_type = type});
    }

    MerchantApiPeer peer_;
    // Atomic because the concurrency test hands handlers that touch it to a client used by eight
    // threads.
    std::atomic<int> expired_{0};
    RemoteMerchantApiClient client_;
};

// Shared refusal body. Its message and request_id are expected to reach the exception unchanged,
// so editing either text means editing the first test too.
const std::string ENVELOPE_401 =
    R"({"error": {"code": "session_expired", "message": "Session has ended."}, "request_id": "req-9"})";

// One refused request that carried a token has two effects: the handler runs once, and the caller
// still gets the exception. Both are checked, since either could be lost without the other.
TEST_F(RemoteClientTest, Rejected401WithTokenCallsHandlerOnceThenRaisesExpiry) {
    answer("GET", "/api/stores/3/orders/5", 401, ENVELOPE_401);
    try {
        client_.get_order("tok", 3, 5);
        // Reached only if the call returns normally; without it a client that swallowed the
        // refusal would pass the test.
        ADD_FAILURE() << "no error";
    } catch (const MerchantSessionExpired& error) {
        EXPECT_STREQ(error.what(), "Session has ended.");
        EXPECT_EQ(error.request_id(), std::optional<std::string>("req-9"));
    }
    EXPECT_EQ(expired_, 1);
    EXPECT_EQ(peer_.last().header("Authorization"), "Bearer tok");
}

// The handler is a notification and must not replace the result. Its runtime_error has to stay
// inside the client, so the caller still sees MerchantSessionExpired.
TEST_F(RemoteClientTest, FailingHandlerDoesNotChangeTheError) {
    client_.set_session_expired_handler([] { throw std::runtime_error("handler broke"); });
    answer("GET", "/api/stores/3/orders/5", 401, ENVELOPE_401);
    EXPECT_THROW(client_.get_order("tok", 3, 5), MerchantSessionExpired);
    // Installs an empty handler. Calling an empty std::function throws std::bad_function_call, so
    // the client has to cope with having nothing to call.
    client_.set_session_expired_handler({});
    EXPECT_THROW(client_.get_order("tok", 3, 5), MerchantSessionExpired);
}

// After a sign-in the client compares the token of a refused request with the one it was given.
// With new-token signed in, two refusals of old-token leave the counter at 0, and the first
// refusal of new-token takes it to 1. Without this, a late answer could end a session that has
// just begun.
TEST_F(RemoteClientTest, StaleRefusalDoesNotExpireANewerSession) {
    answer("POST", "/api/auth/login", 200,
           R"({"session_token": "new-token", "merchant": {"id": 1}, "stores": []})");
    answer("GET", "/api/stores/3/orders", 401, ENVELOPE_401);
    // The logo route is scripted as well because image requests have to follow the same rule as
    // JSON ones.
    answer("GET", "/api/stores/3/profile/logo/content", 401, ENVELOPE_401);
    // This must precede the refused calls: it is the sign-in that makes old-token stale. On a
    // client without one, the refusal would be announced, as the next test shows.
    EXPECT_EQ(client_.login("a@b.c", "pw").token, "new-token");
    // Requests of the session before this sign-in come back refused late.
    EXPECT_THROW(client_.list_orders("old-token", 3), MerchantSessionExpired);
    EXPECT_THROW(client_.get_store_logo_content("old-token", 3), MerchantSessionExpired);
    EXPECT_EQ(expired_, 0);
    EXPECT_THROW(client_.list_orders("new-token", 3), MerchantSessionExpired);
    EXPECT_EQ(expired_, 1);
}

// No login takes place on this client, so there is no newer token to compare with and the refusal
// of the token passed in counts as an expiry.
TEST_F(RemoteClientTest, ResumedSessionWithoutSignInStillExpires) {
    answer("GET", "/api/auth/session", 401, ENVELOPE_401);
    EXPECT_THROW(client_.get_session("remembered"), MerchantSessionExpired);
    EXPECT_EQ(expired_, 1);
}

// A 401 means two things. With a token it ends a session; on login, where none is sent, it means
// wrong credentials, so the handler stays silent. The 403 answers are then split by their code.
TEST_F(RemoteClientTest, AccountFailuresMapToAccountErrors) {
    answer(
        "POST", "/api/auth/login", 401,
        R"({"error": {"code": "invalid_credentials", "message": "Email or password is incorrect."}})");
    try {
        client_.login("a@b.c", "bad");
        ADD_FAILURE() << "no error";
    } catch (const MerchantSessionExpired&) {
        // This catch stands before the broader one so that an expiry is reported as such even if
        // it could also be caught as an AuthenticationError.
        ADD_FAILURE() << "no token was sent";
    } catch (const auth::AuthenticationError& error) {
        EXPECT_STREQ(error.what(), "Email or password is incorrect.");
    }
    EXPECT_EQ(expired_, 0);
    EXPECT_FALSE(peer_.last().has_header("Authorization"));

    // The verification code keeps its status and code in a MerchantApiError so a caller can react
    // to it. The request_id is the number 4 here and has to come out as the text "4".
    answer(
        "POST", "/api/auth/login", 403,
        R"({"error": {"code": "email_verification_required", "message": "Verify first."}, "request_id": 4})");
    try {
        client_.login("a@b.c", "pw");
        ADD_FAILURE() << "no error";
    } catch (const MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), 403);
        EXPECT_EQ(error.code(), "email_verification_required");
        EXPECT_EQ(error.request_id(), std::optional<std::string>("4"));
    }
    // Same status, different code: any detail beyond the refusal itself is not needed, so this
    // becomes an AuthorizationError.
    answer("POST", "/api/auth/login", 403,
           R"({"error": {"code": "store_forbidden", "message": "Not yours."}})");
    EXPECT_THROW(client_.login("a@b.c", "pw"), auth::AuthorizationError);
}

TEST_F(RemoteClientTest, OtherFailureStatusesBecomeMerchantApiErrors) {
    // Each row pairs an answer with what the exception must hold. Code and message fall back to
    // request_failed and the general sentence when the body is HTML, is an array, or has null in
    // both places; an empty request_id counts as none. The 302 row shows that a redirect is
    // reported as a failure and not followed.
    const struct {
        int status;
        std::string body;
        std::string type;
        std::string code, message;
        std::optional<std::string> request_id;
    } cases[] = {
        {502, "<html><body>Bad gateway</body></html>", "text/html", "request_failed",
         "The Merchant API request failed.", std::nullopt},
        {409,
         R"({"error": {"code": "policy_version_conflict", "message": "Reload it."}, "request_id": "r-1"})",
         "application/json", "policy_version_conflict", "Reload it.", "r-1"},
        {404, R"({"error": {"code": null, "message": null}, "request_id": ""})", "application/json",
         "request_failed", "The Merchant API request failed.", std::nullopt},
        {400, R"(["not", "an", "object"])", "application/json", "request_failed",
         "The Merchant API request failed.", std::nullopt},
        {302, R"({"error": {"code": "moved", "message": "Elsewhere."}})", "application/json",
         "moved", "Elsewhere.", std::nullopt},
    };
    for (const auto& c : cases) {
        answer("GET", "/api/stores/2/orders", c.status, c.body, c.type);
        try {
            client_.list_orders("tok", 2);
            ADD_FAILURE() << c.status;
        } catch (const MerchantApiUnavailable&) {
            // An answer with a failure status proves the API was reached, so it must not be
            // mistaken for an outage, which this catch would reveal first.
            ADD_FAILURE() << c.status << " is an answer, not an outage";
        } catch (const MerchantApiError& error) {
            EXPECT_EQ(error.status_code(), c.status);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.request_id(), c.request_id);
        }
    }
    // A 403 without any code still maps to AuthorizationError; only the message is present in this
    // envelope.
    answer("GET", "/api/stores/2/orders", 403, R"({"error": {"message": "No."}})");
    EXPECT_THROW(client_.list_orders("tok", 2), auth::AuthorizationError);
}

// Unavailable covers four situations: a success with an empty body, a success that is not JSON, a
// refused connection and an answer that comes too late. A status of 200 alone is therefore not
// enough.
TEST_F(RemoteClientTest, NoAnswerOrNoJsonIsUnavailable) {
    answer("GET", "/api/stores/2/orders", 200, "");
    EXPECT_THROW(client_.list_orders("tok", 2), MerchantApiUnavailable);
    answer("GET", "/api/stores/2/orders", 200, "<html/>", "text/html");
    EXPECT_THROW(client_.list_orders("tok", 2), MerchantApiUnavailable);

    // The inner scope starts a peer just to learn a port and destroys it at the closing brace, so
    // nothing of this test listens there when the next client connects.
    int port = 0;
    {
        MerchantApiPeer gone(MerchantApiPeer::Leaf::PlainHttp);
        port = gone.port();
    }
    RemoteMerchantApiClient refused("http://127.0.0.1:" + std::to_string(port));
    EXPECT_THROW(refused.login("a@b.c", "pw"), MerchantApiUnavailable);

    // The reply waits 1500 ms while the client below gives up after 1 second, so the timeout fires
    // before the answer. Bringing the two values closer would make the result depend on machine
    // load.
    peer_.reply("GET", "/api/stores", {.delay = std::chrono::milliseconds(1500)});
    RemoteMerchantApiClient hasty(nullptr, {.transport = std::make_shared<HttpsJsonTransport>(
                                                peer_.base_url(), 1, MerchantApiPeer::ca_file())});
    EXPECT_THROW(hasty.list_stores("tok"), MerchantApiUnavailable);
}

// A 200 answer that lacks the expected member is treated as a missing result. For reads that is a
// NotFound whose text names the record; for a delete without its flag it is simply false.
TEST_F(RemoteClientTest, MissingResultMembers) {
    answer("GET", "/api/stores/2/orders/4", 200, R"({"other": {}})");
    try {
        client_.get_order("tok", 2, 4);
        ADD_FAILURE() << "no error";
    } catch (const NotFound& error) {
        EXPECT_NE(std::string(error.what()).find("order"), std::string::npos);
    }
    answer("DELETE", "/api/stores/2/products/4", 200, "{}");
    EXPECT_FALSE(client_.delete_product("tok", 2, 4));
    // The source record alone does not satisfy this operation, so the call fails although part of
    // the expected answer is there.
    answer("POST", "/api/stores/2/sales-sources", 200, R"({"source": {"id": 1}})");
    EXPECT_THROW(client_.register_sales_source("tok", 2, Record::object()), NotFound);
    answer("GET", "/api/stores/2/handoffs", 200,
           R"({"handoffs": [], "metrics": {}, "page": "2", "limit": 50})");
    EXPECT_THROW(client_.list_handoffs("tok", 2), NotFound);  // no has_more
}

// Store reads copy chosen members instead of passing the record on: created_at and owner_email are
// in the answer and must not come out. Comparing the dump also fixes the order of the four that
// remain.
TEST_F(RemoteClientTest, StoreReadsAreWhitelisted) {
    answer(
        "GET", "/api/stores/3", 200,
        R"({"store": {"id": 3, "name": "Nile", "currency": "EGP", "role": "OWNER", "created_at": "2026-01-01T00:00:00Z", "owner_email": "x@y.z"}})");
    answer("GET", "/api/auth/session", 200,
           R"({"merchant": {"id": 1, "email": "a@b.c", "platform_owner": true}, "stores": []})");
    const Record summary = client_.get_store_summary("tok", "3");
    EXPECT_EQ(summary.dump(), R"({"id":3,"name":"Nile","currency":"EGP","role":"OWNER"})");
    EXPECT_EQ(peer_.last().path, "/api/stores/3");

    // Combines two requests, the store first and then the session, and returns them as store and
    // merchant. Together with the summary read above that makes the three requests counted below.
    const Record authorization = client_.authorize_store("tok", 3);
    EXPECT_EQ(authorization["store"], summary);
    EXPECT_EQ(authorization["merchant"]["platform_owner"], true);
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/api/stores/3");
    EXPECT_EQ(requests[2].path, "/api/auth/session");

    // Text is accepted as an id only if it holds a whole number, as "3" did above. Booleans and
    // fractions are refused instead of being turned into 1 or cut to 3.
    EXPECT_THROW(client_.get_store_summary("tok", "three"), InvalidValue);
    EXPECT_THROW(client_.get_store_summary("tok", true), InvalidValue);
    EXPECT_THROW(client_.get_store_summary("tok", 3.5), InvalidValue);
    EXPECT_EQ(peer_.count(), 3u);  // nothing was sent for the refused ids
}

TEST_F(RemoteClientTest, ImageContentReadsTheMediaType) {
    const std::string path = "/api/stores/1/products/2/images/3/content";
    // Parameters after the semicolon are dropped, and a reply without a type is labelled as plain
    // bytes.
    const struct {
        std::string header, expected;
    } cases[] = {
        {"image/png; charset=binary", "image/png"},
        {"image/jpeg", "image/jpeg"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        peer_.reply("GET", path, {.status = 200, .body = "BYTES", .content_type = c.header});
        const ImageContent image = client_.get_product_image_content("tok", 1, 2, 3);
        EXPECT_EQ(image.data, "BYTES");
        EXPECT_EQ(image.content_type, c.expected) << c.header;
        EXPECT_TRUE(image.filename.empty());
    }
    EXPECT_EQ(peer_.last().header("accept"), "image/jpeg, image/png");
    EXPECT_EQ(peer_.last().header("authorization"), "Bearer tok");

    // Header names are matched without regard to case.
    peer_.reply("GET", path,
                {.status = 200,
                 .body = "B",
                 .content_type = "",
                 .headers = {{"CONTENT-TYPE", "image/png"}}});
    EXPECT_EQ(client_.get_product_image_content("tok", 1, 2, 3).content_type, "image/png");
}

// Image requests do not single out the verification code: the 403 that login reports as a
// MerchantApiError becomes an AuthorizationError here. The other statuses behave as for JSON
// requests, including the announced expiry.
TEST_F(RemoteClientTest, ImageFailuresMapWithoutTheVerificationException) {
    const std::string path = "/api/stores/1/profile/logo/content";
    answer("GET", path, 403,
           R"({"error": {"code": "email_verification_required", "message": "Verify."}})");
    EXPECT_THROW(client_.get_store_logo_content("tok", 1), auth::AuthorizationError);
    answer("GET", path, 404, "not json", "text/plain");
    try {
        client_.get_store_logo_content("tok", 1);
        ADD_FAILURE() << "no error";
    } catch (const MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), 404);
        EXPECT_EQ(error.code(), "request_failed");
    }
    answer("GET", path, 401, ENVELOPE_401);
    EXPECT_THROW(client_.get_store_logo_content("tok", 1), MerchantSessionExpired);
    EXPECT_EQ(expired_, 1);
}

// A body nested past the bound is unreadable: a success is unavailable, a
// failure keeps its status but none of the envelope (JSON and image requests).
TEST_F(RemoteClientTest, BodiesNestedTooDeepAreUnreadable) {
    const std::string deep = testing::nested_arrays();
    // A proper envelope apart from its request_id, so the code conflict would show up in the
    // exception if the body were read despite its depth.
    const std::string envelope =
        R"({"error":{"code":"conflict","message":"No."},"request_id":)" + deep + "}";
    const std::string orders = "/api/stores/2/orders";
    const std::string logo = "/api/stores/1/profile/logo/content";
    answer("GET", orders, 200, R"({"items":)" + deep + "}");
    EXPECT_THROW(client_.list_orders("tok", 2), MerchantApiUnavailable);

    const struct {
        const char* name;
        std::string path;
        int status;
    } cases[] = {{"JSON request", orders, 409}, {"image request", logo, 404}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET", c.path, c.status, envelope);
        try {
            // The path picks the call, because image and JSON requests are to be checked against
            // the same broken envelope.
            if (c.path == logo) {
                client_.get_store_logo_content("tok", 1);
            } else {
                client_.list_orders("tok", 2);
            }
            ADD_FAILURE() << "no error";
        } catch (const MerchantApiError& error) {
            EXPECT_EQ(error.status_code(), c.status);
            EXPECT_EQ(error.code(), REQUEST_FAILED_CODE);
        }
    }
}

TEST_F(RemoteClientTest, QueriesFollowTheCallersValues) {
    // Holds the members that the calls in the table look for in their answers; a missing one could
    // raise NotFound before the query is compared.
    const Record page = {{"conversations", Record::array()},
                         {"handoffs", Record::array()},
                         {"sources", Record::array()},
                         {"metrics", Record::object()},
                         {"page", 1},
                         {"limit", 100},
                         {"has_more", false},
                         {"usage", Record::object()},
                         {"conversation", Record::object()},
                         {"delivery_agents", Record::array()}};
    peer_.set_default({.body = page.dump()});
    // Queries are compared as exact text, so parameter order and escaping count. Filters left out
    // get their defaults, and anything the caller sets explicitly overrides them.
    const struct {
        std::function<void()> call;
        std::string query;
    } cases[] = {
        {[&] { client_.list_conversations("t", 1); },
         "needs_attention=false&include_archived=false&page=1&limit=100"},
        {[&] {
             client_.list_conversations("t", 1, {{"search", "red shoes"}});
         },
         "search=red+shoes&needs_attention=false&include_archived=false&page=1&limit=100"},
        {[&] {
             // A value that is null or empty drops its parameter and does not bring the default
             // back, which is why page and limit vanish while include_archived, not mentioned by
             // the caller, still appears. The number 1 is sent as true.
             client_.list_conversations("t", 1,
                                        {{"channel", "telegram"},
                                         {"needs_attention", 1},
                                         {"page", nullptr},
                                         {"limit", ""},
                                         {"search", ""}});
         },
         "channel=telegram&needs_attention=true&include_archived=false"},
        {[&] {
             client_.list_handoffs("t", 1, {{"search", "a&b"}, {"page", 3}});
         },
         "search=a%26b&page=3&limit=100"},
        {[&] {
             client_.list_sales_sources("t", 1, {{"active", false}});
         },
         "active=false&page=1&limit=100"},
        {[&] {
             client_.list_sales_sources("t", 1, {{"active", nullptr}, {"mapped", true}});
         },
         "mapped=true&page=1&limit=100"},
        {[&] { client_.get_conversation("t", 1, 12); }, "message_limit=200"},
        {[&] {
             client_.get_conversation("t", 1, 12, {{"before_message_id", 340}});
         },
         "message_limit=200&before_message_id=340"},
        {[&] { client_.get_usage("t", 1); }, ""},
        {[&] { client_.get_usage("t", 1, ""); }, ""},
        {[&] { client_.get_usage("t", 1, "EGP"); }, "currency=EGP"},
        {[&] { client_.list_delivery_agents("t", 1, true); }, "include_inactive=true"},
        {[&] { client_.list_delivery_agents("t", 1); }, ""},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_EQ(peer_.last().query, c.query) << peer_.last().path;
    }
}

TEST_F(RemoteClientTest, PagedAnswersCarryTheApisPaging) {
    answer(
        "GET", "/api/stores/1/conversations", 200,
        R"({"conversations": [{"id": 1}], "page": "2", "limit": 250, "has_more": 1, "extra": 1})");
    // The request asks for 500 rows but the answer says 250, and the answer wins. Its values are
    // normalised on the way: "2" becomes 2, 1 becomes true, and the unknown member extra is
    // dropped.
    const Record page = client_.list_conversations("t", 1, {{"page", 2}, {"limit", 500}});
    EXPECT_EQ(page.dump(), R"({"conversations":[{"id":1}],"page":2,"limit":250,"has_more":true})");
}

// A slash left as it is would split the name into two segments and reach another route. A space
// becomes %20 in a path, while the query test above expects a plus sign.
TEST_F(RemoteClientTest, ChannelsArePercentEncodedIntoOneSegment) {
    peer_.set_default({.body = R"({"channel": {}, "changed": true})"});
    client_.get_channel_connection("t", 1, "face book/x");
    EXPECT_EQ(peer_.last().path, "/api/stores/1/channels/face%20book%2Fx");
}

// Eight threads make three calls each, so 24 good answers are expected. Each round also swaps the
// handler, so that replacing it overlaps with requests of other threads.
TEST_F(RemoteClientTest, ConcurrentCallersShareOneClient) {
    answer("GET", "/api/stores", 200, R"({"stores": [{"id": 1}]})");
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j) {
                if (client_.list_stores("tok").size() == 1) ++answered;
                client_.set_session_expired_handler([this] { ++expired_; });
            }
        });
    }
    // The threads use answered and the client by reference, so they have to be joined before the
    // count is read and before either goes away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, 24);
}

}  // namespace
}  // namespace quilvane::api
