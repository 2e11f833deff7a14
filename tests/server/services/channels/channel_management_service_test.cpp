/*
 * Runs ChannelManagementService against a real test database with scripted Facebook and Telegram
 * providers, checking the channel views it returns and how it connects and disconnects channels.
 * Tests either write accounts, connections and secrets straight through the repositories or go
 * through the service, then read the result back as JSON records, raised errors and captured
 * security events. Which collaborators the service is given decides its behaviour, so a bare
 * service and one from connected_service() answer the same call differently. All services in a
 * test share the fixture's secret store and clock, so moving the clock or a provider flag affects
 * services already built.
 */
#include "server/services/channel_management_service.hpp"

#include <gtest/gtest.h>

#include "app/auth/account_records.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/integrations/telegram_onboarding_adapter.hpp"
#include "server/services/facebook_onboarding_service.hpp"
#include "server/services/provider_credential_service.hpp"
#include "server/services/telegram_onboarding_service.hpp"
#include "tests/server/services/channels/channel_service_fixture.hpp"
#include "tests/support/scripted_telegram.hpp"

namespace quilvane::services {
namespace {
namespace accounts = database::channel_account_repository;
namespace connections = database::channel_connection_repository;
namespace pages = database::facebook_page_repository;
using testing::expect_error;
using testing::ScriptedTelegram;

// Passes the onboarding service's format check, unlike the "malformed" text used further down, so
// failures with this token come from switches, existing state or the scripted provider.
constexpr const char* kBotToken = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";

// Adds lazily built onboarding services to the shared fixture, so a test that never asks for them
// runs without any. They receive the scripted providers by shared pointer, which is why a flag set
// on facebook_ or telegram_ mid-test changes the next call.
class ChannelManagement : public testing::ChannelServiceTest {
  protected:
    std::shared_ptr<FacebookOnboardingService> facebook_service() {
        // Built once and reused, so several connected_service() calls in one test work with the
        // same onboarding instance.
        if (!facebook_service_)
            facebook_service_ =
                std::make_shared<FacebookOnboardingService>(facebook_, secrets_, auth_);
        return facebook_service_;
    }
    std::shared_ptr<TelegramOnboardingService> telegram_service() {
        if (!telegram_service_)
            telegram_service_ = std::make_shared<TelegramOnboardingService>(
                telegram_, secrets_, auth_, "https://quilvane.example");
        return telegram_service_;
    }
    // Leaving telegram_switch unset lets Telegram follow connect_enabled, which is true here;
    // passing false turns off Telegram alone and leaves Facebook connectable.
    ChannelManagementService connected_service(std::optional<bool> telegram_switch = {}) {
        return ChannelManagementService(auth_, {.onboarding_service = facebook_service(),
                                                .telegram_onboarding_service = telegram_service(),
                                                .connect_enabled = true,
                                                .telegram_connect_enabled = telegram_switch});
    }
    // Finds a view by channel rather than by position. A missing channel records a non-fatal
    // failure and yields an empty record, so the caller's own expectation still runs afterwards.
    Record view_of(const Record& views, std::string_view channel) {
        for (const Record& v : views)
            if (v["channel"] == channel) return v;
        ADD_FAILURE() << "no view " << channel;
        return {};
    }
    // A CONNECTED Facebook page whose token sits in the secret store.
    std::string connect_page(std::string page_id, std::optional<std::int64_t> expires_at = {}) {
        // The scope ties the secret to this store, provider, page and purpose. Without expires_at
        // no expiry is passed on, so only tests about expiry need to give one.
        auto stored = secrets_->put_secret(
            "EAApage-token-" + page_id,
            ProviderCredentialService::scope(store_, "facebook", page_id, "page-access-token"),
            "test:" + page_id, expires_at);
        // The page has to be registered first, because the connection row below links to the id it
        // returns.
        Record page = pages::register_facebook_page(store_, page_id, std::string("Cairo Shop"));
        connections::upsert_channel_connection(
            store_, "facebook", "CONNECTED",
            {.channel_account_record_id = page["id"].get<std::int64_t>(),
             .credential_reference = stored.reference});
        // Handed back so a test can search client output for the reference and prove it is absent.
        return stored.reference;
    }

    std::shared_ptr<testing::ScriptedFacebook> facebook_ =
        std::make_shared<testing::ScriptedFacebook>();
    std::shared_ptr<ScriptedTelegram> telegram_ = std::make_shared<ScriptedTelegram>();
    std::shared_ptr<FacebookOnboardingService> facebook_service_;
    std::shared_ptr<TelegramOnboardingService> telegram_service_;
};

// Pins the full client payload for a store with no accounts. Both sides are compared as dumps of
// parsed JSON, so the layout of the literal does not matter but an added, missing or changed field
// fails the test.
TEST_P(ChannelManagement, AnEmptyStoreShowsFourDisconnectedCards) {
    ChannelManagementService service(auth_);
    Record views = service.list_channels(token_, store_);
    const char* expected = R"([
      {"channel":"facebook","display_name":"Facebook",
       "description":"Receive Messenger conversations and comments from your Facebook Page.",
       "connection_status":"DISCONNECTED","account_display_name":null,"account_kind":null,
       "credential_status":"NOT_STORED","needs_attention":false,"connect_available":false,
       "connect_unavailable_reason":"Secure connection setup is not available yet.",
       "disconnect_available":false},
      {"channel":"instagram","display_name":"Instagram",
       "description":"Prepare Instagram as a future customer and source channel.",
       "connection_status":"DISCONNECTED","account_display_name":null,"account_kind":null,
       "credential_status":"NOT_STORED","needs_attention":false,"connect_available":false,
       "connect_unavailable_reason":"Secure connection setup is not available yet.",
       "disconnect_available":false},
      {"channel":"telegram","display_name":"Telegram",
       "description":"Receive private customer conversations through your Telegram bot.",
       "connection_status":"DISCONNECTED","account_display_name":null,"account_kind":null,
       "credential_status":"NOT_STORED","needs_attention":false,"connect_available":false,
       "connect_unavailable_reason":"Secure connection setup is not available yet.",
       "disconnect_available":false},
      {"channel":"whatsapp","display_name":"Whatsapp",
       "description":"Prepare WhatsApp as a future customer channel.",
       "connection_status":"DISCONNECTED","account_display_name":null,"account_kind":null,
       "credential_status":"NOT_STORED","needs_attention":false,"connect_available":false,
       "connect_unavailable_reason":"Secure connection setup is not available yet.",
       "disconnect_available":false}])";
    EXPECT_EQ(views.dump(), Record::parse(expected).dump());
    // The card list is a separate shape built from the store id alone, with no session token. It
    // uses "status" and an "accounts" array where the views use "connection_status" and single
    // account fields.
    Record cards = list_channel_cards(store_);
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].dump(), Record::parse(R"({"channel":"facebook",
        "description":"Receive Messenger conversations and comments from your Facebook Page.",
        "status":"DISCONNECTED","credential_status":"NOT_STORED","accounts":[],
        "production_connect_available":false})")
                                   .dump());
}

// A service built without options has no onboarding service and no connect switch, so connecting
// is refused for Facebook and Telegram alike.
TEST_P(ChannelManagement, LocalModeConnectsNothing) {
    ChannelManagementService service(auth_);
    expect_error<MerchantChannelConnectUnavailable>(
        [&] { service.begin_connection(token_, store_, "facebook", "https://r.example/cb"); },
        CONNECT_UNAVAILABLE);
    // Both the token and the request id are unusable here, yet the answer is still
    // CONNECT_UNAVAILABLE: availability is decided before the input is validated.
    expect_error<MerchantChannelConnectUnavailable>(
        [&] { service.connect_telegram(token_, store_, "not even a token", ""); },
        CONNECT_UNAVAILABLE);
    // Instagram appears in the list but has no connect flow, so it is reported as not available
    // rather than as temporarily unconnectable.
    expect_error<MerchantChannelNotFound>(
        [&] { service.begin_connection(token_, store_, "instagram", "https://r.example/cb"); },
        CHANNEL_NOT_AVAILABLE);
}

// The specific Telegram switch wins over connect_enabled. Instagram stays unconnectable even with
// the general switch on, and a channel that can be connected carries a null reason.
TEST_P(ChannelManagement, SwitchesDecideWhatCanBeConnected) {
    Record views = connected_service(false).list_channels(token_, store_);
    EXPECT_EQ(view_of(views, "facebook")["connect_available"], true);
    EXPECT_EQ(view_of(views, "facebook")["connect_unavailable_reason"], nullptr);
    EXPECT_EQ(view_of(views, "telegram")["connect_available"], false);
    EXPECT_EQ(view_of(views, "instagram")["connect_available"], false);
    // The switch is enforced by the action as well as shown in the view, so a client that ignores
    // connect_available is still refused.
    expect_error<MerchantChannelConnectUnavailable>(
        [&] { connected_service(false).connect_telegram(token_, store_, kBotToken, "connect-01"); },
        CONNECT_UNAVAILABLE);
    // The Facebook switch is enough by itself, with connect_enabled left at its default.
    ChannelManagementService facebook_only(
        auth_, {.onboarding_service = facebook_service(), .facebook_connect_enabled = true});
    EXPECT_EQ(view_of(facebook_only.list_channels(token_, store_), "facebook")["connect_available"],
              true);
}

// Registering an account is enough to show CONNECTED, while an attention mark on top of it changes
// the status to NEEDS_ATTENTION.
TEST_P(ChannelManagement, CardStatusFollowsAccountsAndTheAttentionRecord) {
    ChannelManagementService service(auth_);
    // No display name is given, so the view falls back to "Connected account". WhatsApp also
    // offers no disconnect even though it is connected.
    accounts::register_channel_account(store_, "whatsapp", "w-1", std::nullopt,
                                       std::string("number"));
    Record whatsapp = service.get_channel(token_, store_, "whatsapp");
    EXPECT_EQ(whatsapp["connection_status"], "CONNECTED");
    EXPECT_EQ(whatsapp["account_display_name"], "Connected account");
    EXPECT_EQ(whatsapp["account_kind"], "number");
    EXPECT_EQ(whatsapp["disconnect_available"], false);

    accounts::register_channel_account(store_, "telegram", "42", std::string("Shop bot"),
                                       std::string("bot"));
    connections::mark_channel_attention(store_, "telegram", "WEBHOOK_FAILED");
    // Channel names are trimmed and matched without regard to case, so "  TeleGram " finds the
    // telegram record.
    Record telegram = service.get_channel(token_, store_, "  TeleGram ");
    EXPECT_EQ(telegram["connection_status"], "NEEDS_ATTENTION");
    EXPECT_EQ(telegram["needs_attention"], true);
    // Needing attention does not block disconnecting, which leaves the merchant a way out of a
    // broken connection.
    EXPECT_EQ(telegram["disconnect_available"], true);
    EXPECT_EQ(telegram["account_display_name"], "Shop bot");
    expect_error<MerchantChannelNotFound>([&] { service.get_channel(token_, store_, "signal"); },
                                          CHANNEL_NOT_AVAILABLE);
}

TEST_P(ChannelManagement, CredentialCheckAsksForAttentionWhenTheTokenIsGone) {
    // The secret expires 60 after the current clock value, so with the fixture's start of
    // 1800000000 it ends at 1800000060.
    std::string reference = connect_page("101", secret_now_.load() + 60);
    // Without a checking service the reference is trusted.
    Record trusted = ChannelManagementService(auth_).get_channel(token_, store_, "facebook");
    EXPECT_EQ(trusted["credential_status"], "STORED");
    EXPECT_EQ(trusted["connection_status"], "CONNECTED");

    ChannelManagementService service = connected_service();
    EXPECT_EQ(service.get_channel(token_, store_, "facebook")["credential_status"], "STORED");
    // Moves the clock exactly onto the expiry value. The secret must already count as gone at that
    // point, not one tick later; the connection row itself is never touched, so the new status is
    // worked out on reading.
    secret_now_ += 60;
    Record expired = service.get_channel(token_, store_, "facebook");
    EXPECT_EQ(expired["credential_status"], "NOT_STORED");
    EXPECT_EQ(expired["connection_status"], "NEEDS_ATTENTION");
    EXPECT_EQ(expired["needs_attention"], true);

    // A reference on a record that links no account.
    connections::upsert_channel_connection(store_, "telegram", "DISCONNECTED",
                                           {.credential_reference = std::string("pss_x")});
    // The row says DISCONNECTED, but a reference that cannot be resolved for an account still
    // turns the view to NEEDS_ATTENTION.
    Record unlinked = service.get_channel(token_, store_, "telegram");
    EXPECT_EQ(unlinked["credential_status"], "NOT_STORED");
    EXPECT_EQ(unlinked["connection_status"], "NEEDS_ATTENTION");

    // Neither the provider id nor the reference reaches the client.
    std::string listed = service.list_channels(token_, store_).dump();
    // The search covers the whole serialized list, so a leak through any field of any channel is
    // caught. "101" is the page id given to connect_page above.
    EXPECT_EQ(listed.find(reference), std::string::npos);
    EXPECT_EQ(listed.find("101"), std::string::npos);
    EXPECT_EQ(listed.find("merchant_ref"), std::string::npos);
}

// A request id is bound to the channel it was first used for. Repeating it replays the first
// answer, using it for another channel is a conflict, and a new id on an already disconnected
// channel reports that nothing changed.
TEST_P(ChannelManagement, DisconnectIsOncePerRequestId) {
    connections::connect_channel_account(store_, "telegram", "42", "Shop bot", "bot", "pss_bot");
    ChannelManagementService service(auth_);
    Record first = service.disconnect(token_, store_, "telegram", "disconnect-01");
    EXPECT_EQ(first["changed"], true);
    EXPECT_EQ(first["channel"]["connection_status"], "DISCONNECTED");
    // The account name stays visible after disconnecting; only the status and the disconnect
    // option change.
    EXPECT_EQ(first["channel"]["account_display_name"], "Shop bot");
    EXPECT_EQ(first["channel"]["disconnect_available"], false);
    // The replay still says changed is true, because it repeats the stored outcome rather than
    // describing this call. The differently written channel name counts as the same channel.
    EXPECT_EQ(service.disconnect(token_, store_, " Telegram ", "disconnect-01")["changed"], true);
    expect_error<MerchantChannelRequestConflict>(
        [&] { service.disconnect(token_, store_, "facebook", "disconnect-01"); },
        DISCONNECT_REQUEST_CONFLICT);
    EXPECT_EQ(service.disconnect(token_, store_, "telegram", "disconnect-02")["changed"], false);
    expect_error<MerchantChannelNotFound>(
        [&] { service.disconnect(token_, store_, "whatsapp", "disconnect-03"); },
        CHANNEL_NOT_AVAILABLE);
    // A blank request id is refused, since it could not tell a repeat from a new request.
    expect_error<InvalidValue>([&] { service.disconnect(token_, store_, "telegram", " "); },
                               "request_id is required.");
    // Only the first call had a credential to retire, and nothing could retire it.
    ASSERT_EQ(count_events("provider_credential_retirement_failed"), 1u);
    // Taking the last event works because the replay and the refused calls after the first
    // disconnect record none.
    Record failed = events().back();
    EXPECT_EQ(failed["outcome"], "cleanup_required");
    EXPECT_EQ(failed["channel"], "telegram");
    EXPECT_EQ(failed["store_id"], store_);
    EXPECT_EQ(failed["error_type"], "Error");
}

// With only a credential service supplied, the disconnect also removes the secret that the
// connection pointed to. Zero active references proves the secret itself is gone, not merely the
// link to it.
TEST_P(ChannelManagement, ACredentialServiceRetiresWhatTheDisconnectDetached) {
    auto credentials = std::make_shared<ProviderCredentialService>(secrets_, auth_);
    connect_page("101");
    ChannelManagementService service(auth_, {.credential_service = credentials});
    EXPECT_EQ(service.disconnect(token_, store_, "facebook", "disconnect-01")["changed"], true);
    EXPECT_EQ(secrets_->active_reference_count(), 0u);
    EXPECT_EQ(events().back()["event"], "provider_credential_removed");
}

TEST_P(ChannelManagement, FacebookGoesThroughItsOnboardingService) {
    ChannelManagementService service = connected_service();
    Record begun = service.begin_connection(token_, store_, " FACEBOOK ", "https://r.example/cb");
    ASSERT_EQ(begun.size(), 1u);
    // The prefix is 38 characters long, so the state must be found at index 38. An empty
    // last_state would be found at index 0 and fail, so this also proves that a state was
    // generated.
    EXPECT_EQ(begun["authorization_url"].get<std::string>().find(facebook_->last_state),
              std::string("https://facebook.invalid/dialog?state=").size());
    // The provider now throws a plain runtime_error, which must reach the caller as the service's
    // own error with a fixed message instead of the provider's text.
    facebook_->fail_authorization = true;
    expect_error<MerchantChannelActionRejected>(
        [&] { service.begin_connection(token_, store_, "facebook", "https://r.example/cb"); },
        CONNECTION_NOT_STARTED);

    connect_page("101");
    // An empty request id is accepted on this path, whereas the bare service above refused a blank
    // one for Telegram.
    Record done = service.disconnect(token_, store_, "facebook", "");
    EXPECT_EQ(done["changed"], true);
    EXPECT_EQ(secrets_->active_reference_count(), 0u);
    EXPECT_EQ(done["channel"]["connection_status"], "DISCONNECTED");
}

// Walks one bot through connect, repeat, refusal and disconnect, then through the failures. Every
// attempt after the repeat uses a new request id, so none of them can be answered as a replay.
TEST_P(ChannelManagement, TelegramConnectsRepeatsAndMapsItsFailures) {
    ChannelManagementService service = connected_service();
    Record connected = service.connect_telegram(token_, store_, kBotToken, "connect-0001");
    EXPECT_EQ(connected["changed"], true);
    EXPECT_EQ(connected["channel"]["connection_status"], "CONNECTED");
    EXPECT_EQ(connected["channel"]["credential_status"], "STORED");
    EXPECT_EQ(connected["channel"]["account_display_name"], "Layla (@layla_bot)");
    EXPECT_EQ(connected["channel"]["account_kind"], "bot");
    // Repeating a connect reports changed as false, unlike a repeated disconnect, which replays
    // true.
    EXPECT_EQ(service.connect_telegram(token_, store_, kBotToken, "connect-0001")["changed"],
              false);
    // Even the same token is refused under a new request id while a bot is linked.
    expect_error<MerchantChannelActionRejected>(
        [&] { service.connect_telegram(token_, store_, kBotToken, "connect-0002"); },
        "Disconnect the current Telegram bot before connecting another one.");

    // Leaves the store with no linked bot, the state from which the failure cases below start.
    Record gone = service.disconnect(token_, store_, "telegram", "disconnect-01");
    EXPECT_EQ(gone["changed"], true);
    EXPECT_EQ(secrets_->active_reference_count(), 0u);

    expect_error<InvalidValue>(
        [&] { service.connect_telegram(token_, store_, "malformed", "connect-0003"); },
        "Telegram bot token has an invalid format.");
    telegram_->reject_token = true;
    expect_error<MerchantChannelActionRejected>(
        [&] { service.connect_telegram(token_, store_, kBotToken, "connect-0004"); },
        "Telegram rejected this bot token. Check the token in BotFather.");
    // Cleared before the webhook failure is switched on, so the token passes and the attempt gets
    // as far as setting the webhook.
    telegram_->reject_token = false;
    telegram_->fail_set_webhook = true;
    expect_error<MerchantChannelActionRejected>(
        [&] { service.connect_telegram(token_, store_, kBotToken, "connect-0005"); },
        TELEGRAM_CONNECT_UNSAFE);
}

// Provider clean-up comes before the local change: if it fails, the connection must remain as it
// was.
TEST_P(ChannelManagement, AProviderSideFailureRejectsTheDisconnectAndChangesNothing) {
    // The bot's stored credential is gone, so its webhook cannot be removed.
    connections::connect_channel_account(store_, "telegram", "123456789", "Shop bot", "bot",
                                         "pss_missing");
    ChannelManagementService service = connected_service();
    expect_error<MerchantChannelActionRejected>(
        [&] { service.disconnect(token_, store_, "telegram", "disconnect-01"); },
        DISCONNECT_UNSAFE);
    EXPECT_EQ((*connections::get_channel_connection(store_, "telegram"))["status"], "CONNECTED");
    // No request row is kept for the failed attempt, so a retry with disconnect-01 is not mistaken
    // for a repeat.
    EXPECT_EQ(count("channel_disconnect_requests"), 0);
}

// The unknown channel "signal" is used on purpose: with a bad session the answer must be the
// session error, not CHANNEL_NOT_AVAILABLE, which shows that the session is checked first.
TEST_P(ChannelManagement, AnInvalidSessionFailsEveryOperation) {
    ChannelManagementService service = connected_service();
    const std::string bad = "no-such-session";
    std::vector<std::function<void()>> calls = {
        [&] { service.list_channels(bad, store_); },
        [&] { service.get_channel(bad, store_, "signal"); },
        [&] { service.begin_connection(bad, store_, "signal", "https://r.example/cb"); },
        [&] { service.connect_telegram(bad, store_, kBotToken, "connect-0001"); },
        [&] { service.disconnect(bad, store_, "signal", "disconnect-01"); },
    };
    for (auto& call : calls)
        expect_error<auth::AuthenticationError>(call, auth::SESSION_INVALID_MESSAGE);
    // The session is valid here but its merchant has no membership in the new store, so the error
    // is about authorization rather than authentication.
    std::int64_t elsewhere = add_store("Elsewhere");
    expect_error<auth::AuthorizationError>([&] { service.list_channels(token_, elsewhere); },
                                           auth::STORE_NOT_AUTHORIZED_MESSAGE);
}

// TEST_P only defines the tests; this line supplies the backends they run on, so it must name the
// fixture class.
QUILVANE_BOTH_BACKENDS(ChannelManagement);

}  // namespace
}  // namespace quilvane::services
