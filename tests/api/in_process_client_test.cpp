// The in-process client over the real services on a database of either
// backend: sign-in lifetimes, the session and store reads, the error
// translation of each wrapped group, the unavailable platform administration,
// the notification invite and the signed-in context built on the auth service.
#include "app/api/in_process_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "app/database/merchant_notification_repository.hpp"
#include "app/integrations/telegram_formats.hpp"
#include "app/signin/session_context.hpp"
#include "server/services/product_management_service.hpp"
#include "tests/support/order_service_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace quilvane::testing {
namespace {

using api::MerchantApiError;
using api::MerchantApiUnavailable;

// Fixture for the suite. It builds on the order fixture, which supplies auth, the clock value now,
// tokens and store ids, and adds a fresh client for each test. The client wraps the fixture's own
// auth service, so a test that moves now also ages the sessions the client sees.
class InProcessClient : public OrderServiceTest {
  protected:
    void SetUp() override {
        // The base goes first because the client built below needs the auth service it prepares.
        OrderServiceTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function. Without
        // this check the lines below would run on a half-built fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        // The invite test counts rows in merchant_notification_invites even when no invite was
        // created, so the tables have to exist before any call is made.
        database::merchant_notification_repository::ensure_merchant_notification_tables();
        client = std::make_unique<api::InProcessMerchantApiClient>(auth);
    }
    std::unique_ptr<api::InProcessMerchantApiClient> client;
};

// Runs the call and checks the MerchantApiError it throws. Leaving message empty skips the text
// check, so callers that care about the wording must pass a non-empty string. An exception of any
// other type is not caught here and fails the test when it reaches the test runner.
void expect_api_error(const std::function<void()>& call, int status, const std::string& code,
                      const std::string& message = "") {
    try {
        call();
        // A non-fatal failure: it records that the call returned normally, and the calling test
        // goes on to its next check.
        ADD_FAILURE() << "expected " << code;
    } catch (const MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), status);
        EXPECT_EQ(error.code(), code);
        if (!message.empty()) {
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_FALSE(error.request_id());
    }
}

// Opens one remembered and one plain session, then moves the clock to the end of each lifetime in
// turn. The shorter one has to come first, because the remembered session must be seen alive after
// the plain one has ended.
TEST_P(InProcessClient, SignInLifetimeFollowsRememberMeAndExpiryIsTheAuthenticationError) {
    const std::string remembered = client->login("owner@example.com", kPassword, true).token;
    const std::string plain = client->login("owner@example.com", kPassword).token;
    // The clock lands exactly on the lifetime, not one second past it, so the check fixes the
    // boundary: a session is already invalid at the instant its time is used up.
    now = kStart + auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS;
    EXPECT_EQ(client->get_session(remembered)["merchant"]["email"], "owner@example.com");
    try {
        client->get_session(plain);
        ADD_FAILURE() << "the plain session outlived its 8 hours";
    } catch (const api::MerchantSessionExpired&) {
        ADD_FAILURE() << "the in-process client never raises MerchantSessionExpired";
    } catch (const auth::AuthenticationError& error) {
        EXPECT_EQ(error.what(), std::string(auth::SESSION_INVALID_MESSAGE));
    }
    now = kStart + auth::MerchantAuthService::REMEMBERED_SESSION_TTL_SECONDS;
    EXPECT_THROW(client->get_session(remembered), auth::AuthenticationError);
}

// The same token is read under two owner lists and must give a different flag each time, which
// shows that the flag is worked out when the session is read and not stored at sign-in.
TEST_P(InProcessClient, SessionAndAuthorizationCarryThePlatformOwnerFlag) {
    for (const char* owners : {"someone@example.com", " OWNER@example.com ,x@y.z"}) {
        SCOPED_TRACE(owners);
        ScopedEnv env("PLATFORM_OWNER_EMAILS", owners);
        const bool expected = std::string(owners).find("OWNER") != std::string::npos;
        const Record session = client->get_session(token);
        EXPECT_EQ(session["merchant"]["platform_owner"], expected);
        ASSERT_EQ(session["stores"].size(), 1u);
        EXPECT_EQ(session["stores"][0]["id"], store_id);
        // The store id goes in as text here and as a number in get_store_summary below; both forms
        // must be accepted.
        const Record authorization = client->authorize_store(token, std::to_string(store_id));
        EXPECT_EQ(authorization["merchant"]["platform_owner"], expected);
        EXPECT_EQ(authorization["store"]["id"], store_id);
    }
    EXPECT_EQ(client->list_stores(token), auth->list_authorized_stores(token));
    const Record summary = client->get_store_summary(token, store_id);
    // An allow-list: a key outside these five fails, which guards against further store fields
    // slipping into the summary. A missing key would not be noticed here, apart from id, which is
    // checked after the loop.
    for (const auto& [key, value] : summary.items()) {
        EXPECT_TRUE(key == "id" || key == "name" || key == "currency" || key == "role" ||
                    key == "country_code")
            << key;
    }
    EXPECT_EQ(summary["id"], store_id);
    EXPECT_THROW(client->get_store_summary(token, other_store_id), auth::AuthorizationError);
}

// Registration is sent with remember_me set, yet the answer must hold no session token. The
// account then has to be verified before it can sign in.
TEST_P(InProcessClient, RegisterDropsRememberMeAndOpensNoSession) {
    const Record result = client->register_merchant({{"full_name", "Mona Adel"},
                                                     {"email", "mona@example.com"},
                                                     {"phone", "+201001234567"},
                                                     {"store_name", "Mona Shop"},
                                                     {"country_code", "EG"},
                                                     {"password", "a long enough password 1"},
                                                     {"accepted_terms", true},
                                                     {"remember_me", true}});
    EXPECT_EQ(result["verification_required"], true);
    EXPECT_FALSE(result.contains("session_token"));
    // The password is the right one, so the refusal comes from the unverified address and not from
    // the credentials.
    EXPECT_THROW(client->login("mona@example.com", "a long enough password 1"),
                 auth::EmailVerificationRequired);
    EXPECT_EQ(client->resend_email_verification("mona@example.com")["accepted"], true);
}

// Walks one account through register, verify, forgot and reset, then signs in with the new
// password. Each step depends on the state left by the one before.
TEST_P(InProcessClient, VerifyKeepsTheLifetimeRuleAndResetPasswordAnswersTrue) {
    // A separate service whose generator returns the same code each time, so the test can type in
    // "123456" for both the verification and the reset. Its clock still reads the fixture's now,
    // which is why moving now below also expires its sessions.
    const auto coded = std::make_shared<auth::MerchantAuthService>(auth::MerchantAuthOptions{
        .clock = [this] { return now.load(); }, .code_generator = [] { return "123456"; }});
    api::InProcessMerchantApiClient local(coded);
    const std::string password = "a long enough password 1";
    local.register_merchant({{"full_name", "Nour Samir"},
                             {"email", "nour@example.com"},
                             {"phone", "+201001234568"},
                             {"store_name", "Nour Shop"},
                             {"country_code", "EG"},
                             {"password", password},
                             {"accepted_terms", true}});
    const std::string remembered = local.verify_email("nour@example.com", "123456", 1).token;
    EXPECT_EQ(local.forgot_password("nour@example.com")["accepted"], true);
    EXPECT_EQ(local.reset_password("nour@example.com", "123456", "another long password 2"), true);
    // The clock has not moved since this session was opened, so its end is caused by the password
    // reset and not by expiry.
    EXPECT_THROW(local.get_session(remembered), auth::AuthenticationError);
    // An empty string as the remember value counts as not remembered: the session must be gone at
    // the default lifetime, checked two lines below.
    const std::string fresh = local.login("nour@example.com", "another long password 2", "").token;
    now = kStart + auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS;
    EXPECT_THROW(local.get_session(fresh), auth::AuthenticationError);
}

// Each of these calls must fail with the same error for malformed and empty tokens alike. A token
// check made first would surface as a different error, so the refusal has to come before it.
TEST_P(InProcessClient, PlatformAdministrationIsUnavailableWhateverTheToken) {
    using Call = std::function<void(api::MerchantClient&)>;
    // The lambdas take the client through its MerchantClient base, so the calls go through the
    // shared interface and not through the concrete class.
    const std::vector<Call> calls{
        [](auto& c) { c.get_platform_stores("bad"); },
        [](auto& c) { c.set_platform_store_active("bad", 1, true, "r"); },
        [](auto& c) { c.get_platform_merchants(""); },
        [](auto& c) { c.set_platform_merchant_active("bad", 1, false, "r"); },
        [](auto& c) { c.reset_platform_merchant_password("bad", 1, "pw", "r"); },
        [](auto& c) { c.get_ai_credential_status("bad"); },
        [](auto& c) { c.save_ai_credential("bad", "key", "r"); },
        [](auto& c) { c.verify_ai_credential("bad"); },
        [](auto& c) { c.delete_ai_credential("bad"); },
        [](auto& c) { c.get_merchant_notification_bot_status("bad"); },
        [](auto& c) { c.save_merchant_notification_bot("bad", "t", "r"); },
        [](auto& c) { c.verify_merchant_notification_bot("bad"); },
        [](auto& c) { c.delete_merchant_notification_bot("bad"); },
        [](auto& c) { c.get_account_email_credential_status("bad"); },
        [](auto& c) { c.save_account_email_credential("bad", "pw", "r"); },
        [](auto& c) { c.verify_account_email_credential("bad"); },
        [](auto& c) { c.delete_account_email_credential("bad"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The calls have no names, so a failure is identified by its zero-based position in the
        // list: 0 is get_platform_stores.
        SCOPED_TRACE(i);
        // Status 0 stands where an HTTP status would be, since no HTTP exchange took place.
        expect_api_error([&] { calls[i](*client); }, 0, "transport_unavailable",
                         api::UNAVAILABLE_MESSAGE);
    }
}

// Provokes real service errors through the client and checks the status and code each group gives
// them. The id 999999 serves throughout as one that matches no record.
TEST_P(InProcessClient, WrappedGroupsTranslateTheirErrorKinds) {
    expect_api_error([&] { client->get_product_variant(token, store_id, 999999); }, 404,
                     "product_not_found", "Product variant is not available.");
    // The service is asked directly for its own sentence, so the test compares the client's text
    // with it and does not repeat the wording.
    std::string price_message;
    try {
        services::ProductManagementService(auth).create_product_variant(
            token, store_id, {.name = "Cap", .price = "cheap", .request_id = "p1"});
    } catch (const InvalidValue& error) {
        price_message = error.what();
    }
    // Stops the test if the direct call did not throw. Going on with an empty string would also
    // make expect_api_error skip the message comparison without a word.
    ASSERT_FALSE(price_message.empty());
    expect_api_error(
        [&] {
            client->create_product_variant(token, store_id, "p1",
                                           {{"name", "Cap"}, {"price", "cheap"}});
        },
        400, "invalid_product", price_message);
    // An empty token is reported as invalid input of the product group, unlike an expired token,
    // which stays an AuthenticationError.
    expect_api_error([&] { client->list_product_variants("", store_id); }, 400, "invalid_product");
    expect_api_error([&] { client->get_order(token, store_id, 999999); }, 404, "order_not_found",
                     "Order is not available.");
    // A fractional id is refused as malformed with 400, where the whole but unknown id above gives
    // 404.
    expect_api_error([&] { client->get_order(token, store_id, 1.5); }, 400, "invalid_order");
    expect_api_error([&] { client->get_conversation(token, store_id, 999999); }, 404,
                     "conversation_not_found", "Conversation is not available.");
    expect_api_error([&] { client->get_handoff(token, store_id, 999999); }, 404,
                     "handoff_not_found", "Handoff is not available.");
    expect_api_error([&] { client->get_sales_source(token, store_id, 999999); }, 404,
                     "sales_source_not_found", "Sales Source is not available.");
    expect_api_error([&] { client->get_channel_connection(token, store_id, "fax"); }, 404,
                     "channel_not_found", "Channel is not available.");
    expect_api_error([&] { client->begin_channel_connection(token, store_id, "facebook", "x"); },
                     409, "channel_connect_unavailable",
                     "Secure connection setup is not available yet.");
    // The same method answers 409 for facebook but 404 for telegram, which is connected through
    // connect_telegram, tried next.
    expect_api_error([&] { client->begin_channel_connection(token, store_id, "telegram", "x"); },
                     404, "channel_not_found");
    expect_api_error([&] { client->connect_telegram(token, store_id, "123:abc", "t1"); }, 409,
                     "channel_connect_unavailable",
                     "Secure connection setup is not available yet.");
    // The fourth argument is the version the caller believes is current. Starting from 0, the
    // first save succeeds and gives version 1, which the next two calls rely on.
    EXPECT_EQ(client->update_sales_policy(token, store_id, Record::object(), 0,
                                          "policy-save-0000")["version"],
              1);
    expect_api_error(
        [&] {
            // Still claims version 0 although the policy is now at 1, so it conflicts. The new
            // request id keeps this from being taken for a repeat of the first save.
            client->update_sales_policy(token, store_id, Record::object(), 0, "policy-save-0001");
        },
        409, "policy_version_conflict");
    expect_api_error(
        [&] {
            // Passes the correct version 1, so the unknown field is what gets refused and not a
            // stale version.
            client->update_sales_policy(token, store_id, {{"unknown", 1}}, 1, "policy-save-0002");
        },
        400, "invalid_sales_policy");
}

// Sends a value of the wrong type to two groups: the order group lets WrongTypeError through as it
// is, while the sales source group turns it into a 400 that keeps the error's sentence.
TEST_P(InProcessClient, WrongTypeIsTranslatedOnlyWhereTheGroupListsIt) {
    // A real order is taken first, so that a missing order cannot be the reason for the failure.
    const std::int64_t order = take_order(conversation("c1"));
    EXPECT_THROW(
        client->update_order_customer_details(
            token, store_id, order, {{"customer_name", Record::object()}, {"request_id", "d1"}}),
        integrations::WrongTypeError);
    expect_api_error(
        [&] {
            client->register_sales_source(token, store_id,
                                          {{"account_ref", Record::array()},
                                           {"external_source_id", "1"},
                                           {"source_type", "page"},
                                           {"request_id", "s1"}});
        },
        400, "invalid_sales_source_request", "account_ref must be text.");
}

// Checks that account errors cross the wrapped groups untranslated: first a valid token used on a
// store of another merchant, then a token whose session has run out.
TEST_P(InProcessClient, ExpiredSessionPassesThroughEveryWrappedGroup) {
    expect_error<auth::AuthorizationError>([&] { client->list_orders(other_token, store_id); },
                                           auth::STORE_NOT_AUTHORIZED_MESSAGE);
    // From here on the fixture's token is expired, so the authorization check above has to run
    // before this line.
    now = kStart + auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS;
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"product", [&] { client->list_product_variants(token, store_id); }},
        {"order", [&] { client->list_orders(token, store_id); }},
        {"inbox", [&] { client->list_conversations(token, store_id); }},
        {"handoff", [&] { client->list_handoffs(token, store_id); }},
        {"sales source", [&] { client->list_sales_sources(token, store_id); }},
        {"channel", [&] { client->list_channels(token, store_id); }},
        {"sales policy", [&] { client->get_sales_policy(token, store_id); }},
        {"accounting", [&] { client->get_accounting(token, store_id); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error<auth::AuthenticationError>(call, auth::SESSION_INVALID_MESSAGE);
    }
}

// The successful path through the store groups, on one order worth taking through list, read and
// advance.
TEST_P(InProcessClient, MainRoadOfTheStoreGroups) {
    const std::int64_t order = take_order(conversation("c2"), 80.0);
    const Record orders = client->list_orders(token, std::to_string(store_id));
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(client->get_order(token, store_id, order)["id"], order);
    EXPECT_EQ(client->advance_order(token, store_id, order, "PREPARING", "a1")["new_status"],
              "PREPARING");
    // Compares the client's answer with a direct service call, so the client must hand the list on
    // unchanged.
    EXPECT_EQ(client->list_product_variants(token, store_id),
              services::ProductManagementService(auth).list_product_variants(token, store_id));
    const Record inbox = client->list_conversations(token, store_id);
    // No paging arguments were given, so these are the defaults: first page, up to 100
    // conversations.
    EXPECT_EQ(inbox["page"], 1);
    EXPECT_EQ(inbox["limit"], 100);
    EXPECT_EQ(client->list_handoffs(token, store_id)["page"], 1);
    EXPECT_EQ(client->list_sales_sources(token, store_id)["page"], 1);
    EXPECT_EQ(client->list_channels(token, store_id).size(), 4u);
    EXPECT_TRUE(client->get_accounting(token, store_id).is_object());
    // Deletion comes last because it changes the products that the comparison above reads.
    EXPECT_TRUE(client->delete_product(token, store_id, product_id));
}

// Fixes the order of the checks: store authorization first, bot configuration second, and only
// then is an invite written.
TEST_P(InProcessClient, NotificationInviteNeedsAConfiguredBotAfterAuthorization) {
    // Unset, blank and nothing but at-signs all count as no bot. The cast is needed because a bare
    // nullptr has a type of its own, and the list needs one common element type.
    for (const char* name : {static_cast<const char*>(nullptr), "  ", "@@@"}) {
        SCOPED_TRACE(name ? name : "unset");
        ScopedEnv env("MERCHANT_NOTIFICATION_BOT_USERNAME", name);
        // Even with no bot configured, a foreign token gets the authorization error, so the caller
        // does not learn the configuration state of the service.
        expect_error<auth::AuthorizationError>(
            [&] { client->create_merchant_notification_invite(other_token, store_id); },
            auth::STORE_NOT_AUTHORIZED_MESSAGE);
        expect_api_error([&] { client->create_merchant_notification_invite(token, store_id); }, 503,
                         "notification_bot_unavailable",
                         "Merchant notifications are not configured yet.");
    }
    // None of the six refused calls, two for each of three names, may leave an invite row behind.
    EXPECT_EQ(count("merchant_notification_invites"), 0);
    // Outer spaces and leading at-signs are dropped: " @@quil_bot " becomes quil_bot in the link
    // below.
    ScopedEnv env("MERCHANT_NOTIFICATION_BOT_USERNAME", " @@quil_bot ");
    const Record invite = client->create_merchant_notification_invite(token, store_id);
    EXPECT_EQ(invite["destination_type"], "PRIVATE");
    const std::string link = invite["deep_link"];
    const std::string prefix = "https://t.me/quil_bot?start=";
    // rfind with position 0 can match only at the start, so this is a starts-with test. The size
    // check after it makes sure that a start value follows the prefix.
    ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
    EXPECT_GT(link.size(), prefix.size());
    EXPECT_TRUE(invite["expires_at"].is_string());
    // Creating an invite does not by itself add a destination.
    EXPECT_TRUE(client->list_merchant_notification_destinations(token, store_id).empty());
}

// Builds the signed-in context from the auth service and a token alone, and checks that it finds
// the merchant and the store by itself.
TEST_P(InProcessClient, SignedInContextWrapsTheAuthService) {
    signin::MerchantAppContext context(std::shared_ptr<const auth::MerchantAuthService>(auth),
                                       token);
    EXPECT_TRUE(context.client().requires_context_store_authorization());
    EXPECT_EQ(context.require_store_id(), store_id);
    EXPECT_EQ(context.merchant()["email"], "owner@example.com");
}

// TEST_P bodies run only when their suite is instantiated with parameters; this line does so for
// both database backends.
QUILVANE_BOTH_BACKENDS(InProcessClient);

}  // namespace
}  // namespace quilvane::testing
