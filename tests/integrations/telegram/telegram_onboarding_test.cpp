/*
 * Drives connecting and disconnecting a Telegram bot through TelegramOnboardingService with the
 * real adapter pointed at a local test peer, an in-memory secret store and a real database. The
 * fixture holds the state a test inspects afterwards: the peer's webhook and call log, the live
 * credential references, the connection row and the recorded security events. A connect checks its
 * input, asks Telegram who the bot is, stores the credential, sets the webhook and then binds the
 * store; tests break that chain at chosen points and check what is taken back. Two further tests
 * run connects on small PostgreSQL pools to check waiting and locking.
 */
#include "server/services/telegram_onboarding_service.hpp"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/host_context.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/integrations/telegram_formats.hpp"
#include "app/integrations/telegram_onboarding_adapter.hpp"
#include "server/security/provider_secret_store.hpp"
#include "server/security/security_events.hpp"
#include "server/services/provider_credential_service.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/tee_sink.hpp"
#include "tests/support/telegram_peer.hpp"

namespace quilvane::services {
namespace {

namespace connections = database::channel_connection_repository;
using testing::expect_error;
using testing::TeeSink;
using testing::TelegramPeer;

// The bot id is the part of a token before the colon. Both tokens below start with 4242, so they
// are two tokens of one bot, which is what the reconnect test needs.
const std::string kBot = "4242";
const std::string kToken = "4242:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
const std::string kOtherToken = "4242:BBHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
// Twenty characters, inside the accepted range of 8 to 200. It also feeds the derived webhook
// secret, so a connect with another id is not a repeat of this one.
const std::string kRequest = "connect-request-0001";

// The host through which the services find the security event sink. Its other answers are empty,
// so no setting or request id comes from here.
class Host final : public host::HostApplication {
  public:
    explicit Host(std::shared_ptr<security::SecurityEventSink> sink) : sink_(std::move(sink)) {}
    bool context_active() const override { return true; }
    std::optional<std::string> config(std::string_view) const override { return std::nullopt; }
    std::any extension(std::string_view key) const override {
        // The any holds a shared_ptr to the base SecurityEventSink, because that is the member's
        // type. An any_cast matches the exact type, so storing a pointer to a derived sink here
        // would make a cast to the base pointer fail.
        if (key == "security_event_sink") return sink_;
        return {};
    }
    std::optional<std::string> request_id() const override { return std::nullopt; }

  private:
    std::shared_ptr<security::SecurityEventSink> sink_;
};

// Every line the audit logger writes.
class Lines final : public security::LogHandler {
  public:
    void handle(std::string_view, std::string_view, std::string_view message) override {
        // Connects can run on several threads at once, so appending takes the mutex. The first two
        // arguments are dropped and the message alone is kept.
        std::lock_guard lock(mutex);
        lines.emplace_back(message);
    }
    // Public because readers of lines must hold it too, as expect_no_secret_anywhere does while
    // copying.
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The in-memory store with deletes that can be made to fail.
class FlakyStore final : public security::ProviderSecretStore {
  public:
    // Public so that tests can count live references, or delete a credential behind the service's
    // back without passing the fail_deletes switch.
    security::InMemorySecretStore inner;
    // Atomic so a test can flip it without a lock. While it is true, deletes throw; the other
    // operations keep working.
    std::atomic<bool> fail_deletes{false};

    security::ProviderSecretMetadata put_secret(std::string_view value,
                                                const security::ProviderSecretScope& scope,
                                                std::string_view key,
                                                std::optional<std::int64_t> expires) override {
        return inner.put_secret(value, scope, key, expires);
    }
    std::string get_secret(std::string_view reference,
                           const security::ProviderSecretScope& scope) override {
        return inner.get_secret(reference, scope);
    }
    security::ProviderSecretMetadata get_metadata(
        std::string_view reference, const security::ProviderSecretScope& scope) override {
        return inner.get_metadata(reference, scope);
    }
    bool delete_secret(std::string_view reference,
                       const security::ProviderSecretScope& scope) override {
        // The throw comes before the inner store is touched, so a failed delete leaves the
        // reference active. The reference counts in the reconnect and disconnect tests depend on
        // that.
        if (fail_deletes)
            throw security::ProviderSecretError("Managed provider secret storage delete failed.");
        return inner.delete_secret(reference, scope);
    }
    security::ProviderSecretMetadata replace_secret(std::string_view reference,
                                                    std::string_view value,
                                                    const security::ProviderSecretScope& scope,
                                                    std::string_view key,
                                                    std::optional<std::int64_t> expires) override {
        return inner.replace_secret(reference, value, scope, key, expires);
    }
    bool production_ready() const noexcept override { return false; }
};

// The real adapter with a step of the test's own after each setWebhook.
class Hooked final : public integrations::TelegramOnboardingProvider {
  public:
    Hooked(std::shared_ptr<integrations::TelegramOnboardingProvider> inner,
           std::function<void()> after_set)
        : inner_(std::move(inner)), after_set_(std::move(after_set)) {}
    Record get_me(std::string_view token) const override { return inner_->get_me(token); }
    Record get_webhook_info(std::string_view token) const override {
        return inner_->get_webhook_info(token);
    }
    bool set_webhook(std::string_view token, std::string_view url,
                     std::string_view secret) const override {
        // The step runs after Telegram has accepted the webhook and before the service learns of
        // it, which is the gap between setWebhook and the binding. If the inner call throws, the
        // step is skipped.
        const bool set = inner_->set_webhook(token, url, secret);
        after_set_();
        return set;
    }
    bool delete_webhook(std::string_view token) const override {
        return inner_->delete_webhook(token);
    }

  private:
    std::shared_ptr<integrations::TelegramOnboardingProvider> inner_;
    // The tests pass lambdas that capture locals by reference, so those locals must outlive the
    // service that owns this object. With concurrent connects the step can be entered from several
    // threads.
    std::function<void()> after_set_;
};

// Gives each test a store with one merchant, a bot known to the peer and a service wired to both.
// The parameter picks the database backend.
class TelegramOnboarding : public testing::StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        // The base set-up may skip the test or fail. GoogleTest then leaves out the test body but
        // still calls TearDown, so service_ may be null there and TearDown must not use it.
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_account_repository::ensure_merchant_auth_tables();
        connections::ensure_channel_connection_tables();
        // The host and log handler go in before the service is built and used, so events and audit
        // lines from the first call on are captured.
        host::set_host_application(std::make_shared<Host>(std::make_shared<TeeSink>(sink_)));
        security::get_logger(security::SECURITY_AUDIT_LOGGER).set_handler(log_);
        store_ = add_store("Layla Boutique");
        token_ = add_merchant("owner@example.com", {store_});
        // The blanks round the first name are deliberate: the expected display name, "Layla
        // (@layla_shop_bot)", shows that they are trimmed.
        peer_.add_bot(kToken, {{"first_name", " Layla "}, {"username", "layla_shop_bot"}});
        service_ = make_service();
    }
    void TearDown() override {
        // The handler and the host are set through functions outside the fixture, so they would
        // stay in force after this test unless cleared here.
        security::get_logger(security::SECURITY_AUDIT_LOGGER).set_handler(nullptr);
        host::set_host_application(nullptr);
        StoreBackendTest::TearDown();
    }

    // Returns the session token, not the merchant id, since the service takes a session. The
    // session is created directly, so the password hash is never compared with a password.
    std::string add_merchant(const std::string& email, const std::vector<std::int64_t>& stores) {
        namespace repo = database::merchant_account_repository;
        const auto id = repo::create_merchant(email, "scrypt$test-only")["id"].get<std::int64_t>();
        for (std::int64_t store : stores) repo::set_store_membership(id, store);
        return repo::create_auth_session(id);
    }

    // A second service made here shares secrets_, auth_ and the peer with the first, so it sees
    // the same connections and credentials. The orphan recovery test uses this to change one
    // option on an existing connection.
    std::unique_ptr<TelegramOnboardingService> make_service(bool orphan_recovery = false) {
        auto adapter = std::make_shared<integrations::TelegramBotApiOnboardingAdapter>(
            TelegramPeer::json_transport(), 5,
            integrations::TelegramOnboardingAdapterOptions{.api_origin = peer_.origin()});
        // The base URL ends in a slash while hook() expects a single slash before "webhooks", so
        // the tests also rely on the service dropping it.
        return std::make_unique<TelegramOnboardingService>(
            adapter, secrets_, auth_, "https://hooks.quilvane.test/",
            TelegramOnboardingOptions{.allow_orphaned_credential_recovery = orphan_recovery});
    }

    Record connect(const std::string& token = kToken, const std::string& request = kRequest) {
        return service_->connect(token_, store_, token, request);
    }

    // A disconnected store still has a row, with status DISCONNECTED. An empty result therefore
    // means that no binding was recorded.
    std::optional<Record> connection() {
        return connections::get_channel_connection(store_, "telegram", true);
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const Record& e : sink_->events()) names.push_back(e["event"].get<std::string>());
        return names;
    }

    // The expected address is written out by hand instead of asking the service, so a mistake in
    // the service's own URL building would show up.
    std::string hook() const { return "https://hooks.quilvane.test/webhooks/telegram/" + kBot; }

    // Everything the system wrote where a person or a log could read it.
    void expect_no_secret_anywhere(const std::vector<std::string>& more = {}) {
        std::vector<std::string> texts = more;
        for (const Record& e : sink_->events()) texts.push_back(e.dump());
        {
            // The lock covers just the copy; the searching below works on the copied texts.
            std::lock_guard lock(log_->mutex);
            texts.insert(texts.end(), log_->lines.begin(), log_->lines.end());
        }
        // Besides the whole tokens and the webhook secret for kRequest, this looks for the first
        // 16 characters after the colon of kToken. That catches a token that was cut short or
        // printed without its bot id.
        for (const std::string& secret :
             {kToken, kOtherToken,
              TelegramOnboardingService::webhook_secret(kToken, store_, kRequest),
              std::string("AAHdqTcvCH1vGWJx")}) {
            for (const std::string& text : texts)
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }

    // Declared first and so destroyed last: the service, whose adapter calls the peer's address,
    // is gone before the peer is.
    TelegramPeer peer_;
    std::shared_ptr<security::InMemorySecurityEventSink> sink_ =
        std::make_shared<security::InMemorySecurityEventSink>();
    std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
    std::shared_ptr<FlakyStore> secrets_ = std::make_shared<FlakyStore>();
    std::shared_ptr<auth::MerchantAuthService> auth_ =
        std::make_shared<auth::MerchantAuthService>();
    std::unique_ptr<TelegramOnboardingService> service_;
    std::int64_t store_ = 0;
    // The merchant's session token, not a bot token. SetUp fills it together with store_.
    std::string token_;
};

// Runs outside the database fixture, because it only builds services and derives strings.
TEST(TelegramOnboardingForms, PublicOriginSecretAndDisplayName) {
    auto provider = std::make_shared<integrations::TelegramBotApiOnboardingAdapter>(
        integrations::json_transport(), 5,
        integrations::TelegramOnboardingAdapterOptions{.api_origin = "https://127.0.0.1:9"});
    auto store = std::make_shared<security::InMemorySecretStore>();
    auto auth = std::make_shared<auth::MerchantAuthService>();
    // Each entry breaks the rule in its own way: wrong scheme, no host, user details, a path, a
    // query, a fragment, no scheme at all, or just a blank. All of them must give the same
    // message.
    for (const char* bad : {"http://hooks.test", "https://", "https://user:pw@hooks.test",
                            "https://hooks.test/api", "https://hooks.test?x=1",
                            "https://hooks.test#top", "hooks.test", " ", "ftp://hooks.test"})
        expect_error<InvalidValue>([&] { TelegramOnboardingService(provider, store, auth, bad); },
                                   "A valid HTTPS public origin is required.");
    // Outer blanks and the final slash are dropped while the port stays, so webhook paths can be
    // appended without a double slash.
    TelegramOnboardingService service(provider, store, auth, " https://hooks.test:8443/ ");
    EXPECT_EQ(service.public_base_url(), "https://hooks.test:8443");
    EXPECT_EQ(service.webhook_url("77"), "https://hooks.test:8443/webhooks/telegram/77");

    const std::string secret = TelegramOnboardingService::webhook_secret(kToken, 5, kRequest);
    // Telegram accepts letters, digits, underscore and hyphen in a webhook secret, so the alphabet
    // matters as well as the length.
    EXPECT_TRUE(std::regex_match(secret, std::regex("^[A-Za-z0-9_-]{43}$"))) << secret;
    // The same three inputs must give the same secret, since that is how a repeated connect is
    // recognised. The next three checks change the store, the token and the request id one at a
    // time, and each change must alter the result.
    EXPECT_EQ(secret, TelegramOnboardingService::webhook_secret(kToken, 5, kRequest));
    EXPECT_NE(secret, TelegramOnboardingService::webhook_secret(kToken, 6, kRequest));
    EXPECT_NE(secret, TelegramOnboardingService::webhook_secret(kOtherToken, 5, kRequest));
    EXPECT_NE(secret, TelegramOnboardingService::webhook_secret(kToken, 5, kRequest + "x"));
    // The cleaning step must hand the derived secret back unchanged; otherwise the value held by
    // Telegram and the value stored here could differ.
    EXPECT_EQ(integrations::clean_webhook_secret(secret), secret);

    // Both names give "Layla (@shop)", either one alone is used by itself, and the fixed text
    // comes last. A blank, empty, null or absent field counts as missing, so a username of two
    // spaces leaves plain "Layla".
    const std::vector<std::pair<Record, std::string>> names = {
        {{{"first_name", " Layla "}, {"username", " shop "}}, "Layla (@shop)"},
        {{{"first_name", "Layla"}, {"username", "  "}}, "Layla"},
        {{{"username", "shop"}}, "@shop"},
        {{{"first_name", ""}, {"username", nullptr}}, "Telegram bot"},
        {Record::object(), "Telegram bot"},
    };
    for (const auto& [identity, name] : names)
        EXPECT_EQ(TelegramOnboardingService::display_name(identity), name);
}

TEST_P(TelegramOnboarding, ConnectStoresRegistersAndBinds) {
    const Record result = connect();
    EXPECT_EQ(result, Record({{"status", "CONNECTED"},
                              {"channel", "telegram"},
                              {"display_name", "Layla (@layla_shop_bot)"},
                              {"account_kind", "bot"},
                              {"changed", true}}));
    EXPECT_EQ(peer_.webhook(kBot), hook());
    const std::string secret = TelegramOnboardingService::webhook_secret(kToken, store_, kRequest);
    // What the peer received must equal a fresh derivation from token, store and request id, and
    // the stored credential below must hold that same value, or incoming webhook calls could not
    // be matched.
    EXPECT_EQ(peer_.webhook_secret(kBot), secret);
    EXPECT_EQ(secret.size(), 43u);
    const auto row = connection();
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["status"], "CONNECTED");
    EXPECT_EQ((*row)["external_account_id"], kBot);
    const std::string reference = (*row)["credential_reference"];
    // The secret is read back under the same store, channel, bot id and purpose that it was stored
    // with. A reference alone is not enough to read it.
    const auto scope =
        ProviderCredentialService::scope(store_, "telegram", kBot, "bot-credentials");
    const auto stored = integrations::decode_telegram_credentials(
        secrets_->inner.get_secret(reference, scope), kBot);
    EXPECT_EQ(stored.bot_token, kToken);
    EXPECT_EQ(stored.webhook_secret, secret);
    // The order is part of the check: the credential is stored before the connection is reported
    // as successful.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"provider_credential_stored",
                                                       "telegram_connection_succeeded"}));
    EXPECT_EQ(sink_->events().back()["outcome"], "connected");
    expect_no_secret_anywhere();
}

TEST_P(TelegramOnboarding, ARepeatAnswersUnchangedAfterGetMeAlone) {
    connect();
    peer_.clear_calls();
    const std::size_t events = sink_->events().size();
    // The blanks are trimmed before the secret is derived, so this still counts as the same
    // request.
    const Record again = connect(kToken, "  " + kRequest + " ");
    EXPECT_EQ(again["changed"], false);
    EXPECT_EQ(again["status"], "CONNECTED");
    EXPECT_EQ(again["display_name"], "Layla (@layla_shop_bot)");
    // Telegram is asked who the bot is and nothing else: the webhook is neither read nor set
    // again.
    ASSERT_EQ(peer_.calls().size(), 1u);
    EXPECT_EQ(peer_.calls()[0].method, "getMe");
    EXPECT_EQ(sink_->events().size(), events);
    EXPECT_EQ(secrets_->inner.active_reference_count(), 1u);

    // A new request id derives another secret: not a repeat.
    expect_error<TelegramConnectionInputError>(
        [&] { connect(kToken, "another-request-id"); },
        "Disconnect the current Telegram bot before connecting another one.");
    // A different bot is refused even under the original request id, because the store already has
    // a connected one.
    peer_.add_bot("777:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw");
    expect_error<TelegramConnectionInputError>(
        [&] { connect("777:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", kRequest); },
        "Disconnect the current Telegram bot before connecting another one.");
    // Neither refusal left a credential behind; the one reference belongs to the first connect.
    EXPECT_EQ(secrets_->inner.active_reference_count(), 1u);
}

TEST_P(TelegramOnboarding, RequestIdsAndTokensAreCheckedBeforeTelegramIsAsked) {
    // Seven characters is one below the lower limit, and the 201 below is one above the upper
    // limit.
    expect_error<InvalidValue>([&] { connect(kToken, "1234567"); },
                               "request_id must contain between 8 and 200 characters.");
    expect_error<InvalidValue>([&] { connect(kToken, std::string(201, 'r')); },
                               "request_id must contain between 8 and 200 characters.");
    expect_error<InvalidValue>([&] { connect("4242:short", kRequest); },
                               "Telegram bot token has an invalid format.");
    // All three refusals so far came from local checks, so the peer saw no request.
    EXPECT_EQ(peer_.calls().size(), 0u);
    // The raw id has 204 characters and passes because the length is measured after trimming,
    // which leaves exactly 200.
    EXPECT_EQ(connect(kToken, "  " + std::string(200, 'r') + "  ")["changed"], true);

    // The store is connected by now, yet these errors speak of the token. The identity checks
    // therefore come before the check for an existing connection.
    expect_error<TelegramConnectionInputError>(
        [&] { connect("999:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", kRequest); },
        "Telegram rejected this bot token. Check the token in BotFather.");
    peer_.add_bot("31:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", {{"is_bot", false}});
    expect_error<TelegramConnectionInputError>(
        [&] { connect("31:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", kRequest); },
        "Telegram rejected this bot token. Check the token in BotFather.");
    // The token starts with 32 but the peer reports id 33, so the two disagree about which bot
    // this is.
    peer_.add_bot("32:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", {{"id", 33}});
    expect_error<InvalidValue>([&] { connect("32:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", kRequest); },
                               "Telegram bot token does not belong to this bot.");
    expect_error<auth::AuthorizationError>(
        [&] { service_->connect(token_, store_ + 100, kToken, kRequest); },
        "Merchant is not authorized for this Store.");
}

TEST_P(TelegramOnboarding, AWebhookOfAnotherSystemBlocksAndOursDoesNot) {
    peer_.set_webhook(kBot, "https://elsewhere.test/hook");
    expect_error<TelegramConnectionInputError>(
        [&] { connect(); }, "This bot already has a webhook managed by another system.");
    // The refusal comes before anything lasting is written: no credential and no connection row.
    EXPECT_EQ(secrets_->inner.active_reference_count(), 0u);
    EXPECT_FALSE(connection());

    // A final slash is ignored when comparing addresses, so a webhook already pointing here does
    // not block the connect.
    peer_.set_webhook(kBot, hook() + "/");
    EXPECT_EQ(connect()["changed"], true);
}

// The other store connects the bot first. The second connect uses the same token and request id,
// but from store_, so it is a conflict and not a repeat.
TEST_P(TelegramOnboarding, ABotOfAnotherStoreIsRefused) {
    const std::int64_t other = add_store("Other");
    const std::string other_token = add_merchant("other@example.com", {other});
    service_->connect(other_token, other, kToken, kRequest);
    expect_error<TelegramConnectionInputError>(
        [&] { connect(); }, "This Telegram bot is already connected to another Store.");
}

// Telegram set the webhook but answered 500: the compensation removes it again.
TEST_P(TelegramOnboarding, AFailedSetWebhookIsUndone) {
    // Returning nullopt lets the peer answer as usual; a Reply replaces its answer. Here the
    // webhook is set by hand before the 500, so the service cannot tell from the answer that it
    // took effect.
    peer_.script([&](const TelegramPeer::Call& call) -> std::optional<TelegramPeer::Reply> {
        if (call.method != "setWebhook") return std::nullopt;
        peer_.set_webhook(kBot, call.body["url"]);
        return TelegramPeer::Reply{500, ""};
    });
    // The input error is caught ahead of Error so that it fails the test by name. A fault on
    // Telegram's side must not be reported as bad merchant input.
    try {
        connect();
        FAIL() << "connected";
    } catch (const TelegramConnectionInputError&) {
        FAIL() << "wrong kind";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Telegram bot connection could not be completed safely.");
    }
    EXPECT_EQ(peer_.count("deleteWebhook"), 1);
    // One read is the check for another system's webhook before the set. The second belongs to the
    // undo, which has to look at what Telegram now holds.
    EXPECT_EQ(peer_.count("getWebhookInfo"), 2);
    EXPECT_EQ(peer_.webhook(kBot), "");
    EXPECT_EQ(secrets_->inner.active_reference_count(), 0u);
    EXPECT_FALSE(connection());
    const Record failed = sink_->events().back();
    EXPECT_EQ(failed["event"], "telegram_connection_failed");
    EXPECT_EQ(failed["outcome"], "rolled_back");
    // The event names the underlying cause, while the caller gets the general message checked
    // above.
    EXPECT_EQ(failed["error_type"], "TelegramOnboardingOutcomeUnknown");

    // A refusal that set nothing leaves the webhook alone.
    peer_.script([&](const TelegramPeer::Call& call) -> std::optional<TelegramPeer::Reply> {
        if (call.method != "setWebhook") return std::nullopt;
        return TelegramPeer::Reply{400, R"({"ok":false,"description":"bad"})"};
    });
    EXPECT_THROW(connect(), Error);
    // The call log was not cleared, so the 1 is still the delete from the first half; the refused
    // attempt added none.
    EXPECT_EQ(peer_.count("deleteWebhook"), 1);
    expect_no_secret_anywhere();
}

// The store goes inactive between setWebhook and the binding, so the binding
// refuses it: the webhook and the stored credential are taken back.
TEST_P(TelegramOnboarding, AFailedBindingIsUndone) {
    auto adapter = std::make_shared<integrations::TelegramBotApiOnboardingAdapter>(
        TelegramPeer::json_transport(), 5,
        integrations::TelegramOnboardingAdapterOptions{.api_origin = peer_.origin()});
    TelegramOnboardingService service(
        std::make_shared<Hooked>(
            adapter,
            [&] {
                // Changing the store inside the hook places the change after the service's earlier
                // checks, so the binding is the step that fails.
                run("UPDATE stores SET active = ? WHERE id = ?", {false, store_});
            }),
        secrets_, auth_, "https://hooks.quilvane.test");
    try {
        service.connect(token_, store_, kToken, kRequest);
        FAIL() << "connected";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Telegram bot connection could not be completed safely.");
        try {
            // This rethrows the attached cause, which the inner catch examines. Without a cause it
            // simply returns, and the next line reports the failure.
            std::rethrow_if_nested(error);
            ADD_FAILURE() << "no cause attached";
        } catch (const Error& cause) {
            EXPECT_STREQ(cause.what(), "Active Store not found.");
        }
    }
    EXPECT_EQ(peer_.count("deleteWebhook"), 1);
    EXPECT_EQ(peer_.webhook(kBot), "");
    EXPECT_EQ(secrets_->inner.active_reference_count(), 0u);
    EXPECT_EQ(sink_->events().back()["event"], "telegram_connection_failed");
    // The event gives the class name of the cause. Compare the failed setWebhook test, where the
    // same field names a more specific type.
    EXPECT_EQ(sink_->events().back()["error_type"], "Error");
}

TEST_P(TelegramOnboarding, AReconnectRetiresTheOldCredential) {
    connect();
    const std::string first = (*connection())["credential_reference"];
    // A connected store refuses a new token. Marking the connection as needing attention is what
    // allows a reconnect without a disconnect first.
    connections::mark_channel_attention(store_, "telegram", "TOKEN_REVOKED");
    // This identity has no username, so the expected name is plain "Layla": the old username must
    // not survive the reconnect.
    peer_.add_bot(kOtherToken, {{"first_name", "Layla"}});
    EXPECT_EQ(connect(kOtherToken, "reconnect-request-1")["display_name"], "Layla");
    const std::string second = (*connection())["credential_reference"];
    EXPECT_NE(first, second);
    // Back to one reference: the new credential is in use and the old one was deleted.
    EXPECT_EQ(secrets_->inner.active_reference_count(), 1u);

    connections::mark_channel_attention(store_, "telegram", "TOKEN_REVOKED");
    // A failed delete of the old credential must not fail the reconnect. The new connection
    // stands, both references stay active, and an event records that cleanup is still needed.
    secrets_->fail_deletes = true;
    EXPECT_EQ(connect(kToken, "reconnect-request-2")["changed"], true);
    EXPECT_EQ(secrets_->inner.active_reference_count(), 2u);
    // Index -2 from the end is the last event but one, so the failed retirement is recorded before
    // the success.
    EXPECT_EQ(sink_->events().end()[-2]["event"], "provider_credential_retirement_failed");
    EXPECT_EQ(sink_->events().end()[-2]["outcome"], "cleanup_required");
    EXPECT_EQ(sink_->events().back()["event"], "telegram_connection_succeeded");
}

TEST_P(TelegramOnboarding, DisconnectRemovesWebhookAndCredentialOnceByRequestId) {
    connect();
    const Record result = service_->disconnect(token_, store_, std::string("disconnect-0001"));
    EXPECT_EQ(result["status"], "DISCONNECTED");
    EXPECT_EQ(result["changed"], true);
    EXPECT_EQ(result["_external_account_id"], kBot);
    EXPECT_EQ(peer_.webhook(kBot), "");
    EXPECT_EQ(secrets_->inner.active_reference_count(), 0u);
    EXPECT_EQ((*connection())["status"], "DISCONNECTED");
    EXPECT_EQ(sink_->events().back()["event"], "telegram_disconnect_succeeded");
    EXPECT_EQ(sink_->events().back()["outcome"], "disconnected");

    peer_.clear_calls();
    // The same request id returns the recorded result, so changed is still true although nothing
    // changes this time, and Telegram is not called.
    const Record again = service_->disconnect(token_, store_, std::string("disconnect-0001"));
    EXPECT_EQ(again, result);
    EXPECT_EQ(peer_.calls().size(), 0u);
    // The credential removal does run again on a repeat, finds nothing to delete and reports that
    // as an ordinary outcome.
    EXPECT_EQ(sink_->events().back()["event"], "provider_credential_removed");
    EXPECT_EQ(sink_->events().back()["outcome"], "already_absent");

    // Without a request id: a generated "internal-" id, recorded by the repository.
    const Record internal = service_->disconnect(token_, store_);
    // This is a new request on a connection that is already disconnected, so changed is false.
    EXPECT_EQ(internal["changed"], false);
    const auto id =
        scalar("SELECT request_id FROM channel_disconnect_requests WHERE request_id LIKE ?",
               {std::string("internal-%")})
            .as_text();
    EXPECT_TRUE(std::regex_match(id, std::regex("^internal-[A-Za-z0-9_-]{32}$"))) << id;
    // An id made of blanks counts as absent and gets a generated one, which brings the generated
    // rows to two. A non-blank id that is too short, such as the five characters below, is
    // rejected.
    service_->disconnect(token_, store_, std::string("   "));
    EXPECT_EQ(
        count("channel_disconnect_requests WHERE request_id LIKE ?", {std::string("internal-%")}),
        2);
    expect_error<InvalidValue>([&] { service_->disconnect(token_, store_, std::string("short")); },
                               "request_id must contain between 8 and 200 characters.");
    expect_no_secret_anywhere();
}

TEST_P(TelegramOnboarding, ARetriedDisconnectRetriesTheRetirement) {
    connect();
    secrets_->fail_deletes = true;
    // The disconnect is recorded before the credential is deleted. When the delete throws, the
    // caller sees the error, but the row already says DISCONNECTED and the reference is still
    // live.
    EXPECT_THROW(service_->disconnect(token_, store_, std::string("disconnect-0002")),
                 security::ProviderSecretError);
    EXPECT_EQ((*connection())["status"], "DISCONNECTED");
    EXPECT_EQ(secrets_->inner.active_reference_count(), 1u);
    secrets_->fail_deletes = false;
    // The retry uses the same id, so it returns the recorded changed value of true and tries the
    // delete again. A repeat therefore has to do more than return the old result.
    EXPECT_EQ(service_->disconnect(token_, store_, std::string("disconnect-0002"))["changed"],
              true);
    EXPECT_EQ(secrets_->inner.active_reference_count(), 0u);
}

TEST_P(TelegramOnboarding, AnUnreadableCredentialBlocksDisconnectUnlessRecoveryIsOn) {
    connect();
    const std::string reference = (*connection())["credential_reference"];
    // Deleting through the inner store leaves a row whose reference points at nothing.
    secrets_->inner.delete_secret(
        reference, ProviderCredentialService::scope(store_, "telegram", kBot, "bot-credentials"));
    // The bot token is needed to remove the webhook. Without it the disconnect stops before
    // changing anything, so both the row and the webhook stay.
    EXPECT_THROW(service_->disconnect(token_, store_, std::string("disconnect-0003")), Error);
    EXPECT_EQ((*connection())["status"], "CONNECTED");
    EXPECT_EQ(peer_.webhook(kBot), hook());

    // Recovery is an option of the service, so a second one is built over the same stored state to
    // retry with it switched on.
    const auto recovering = make_service(true);
    const Record result = recovering->disconnect(token_, store_, std::string("disconnect-0004"));
    EXPECT_EQ(result["status"], "DISCONNECTED");
    EXPECT_EQ((*connection())["status"], "DISCONNECTED");
    EXPECT_EQ(peer_.webhook(kBot), hook());  // no token to remove it with
    const auto names = event_names();
    EXPECT_NE(
        std::find(names.begin(), names.end(), "telegram_orphaned_credential_recovery_started"),
        names.end());
    EXPECT_EQ(sink_->events().back()["outcome"], "orphaned_staging_credential_disconnected");
}

// Four connects of four bots on two connections: some must wait for the pool,
// and those that wait too long fail with the pool's message instead of hanging.
TEST_P(TelegramOnboarding, ASmallPoolMakesConnectsFailCleanlyNeverHang) {
    if (!on_postgres()) GTEST_SKIP() << "the pool exists on PostgreSQL only";
    std::vector<std::int64_t> stores;
    // Separate stores and separate bots keep the four connects from conflicting with each other,
    // which leaves the pool as the shared resource.
    for (int i = 0; i < 4; ++i) stores.push_back(add_store("Store " + std::to_string(i)));
    const std::string session = add_merchant("many@example.com", stores);
    for (int i = 0; i < 4; ++i)
        peer_.add_bot(std::to_string(500 + i) + ":AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw");
    database::DatabaseConfig config;
    config.backend = "postgresql";
    config.url = testing::postgres_test_url();
    config.pool_max_size = 2;
    // Declared before the futures and so destroyed after them. The destructor of a std::async
    // future waits for its thread, so the threads are finished with this database before it goes.
    database::ConfiguredDatabase small(config);
    // A short wait makes a starved connect fail within the test's time instead of sitting out the
    // longer wait put back at the end.
    database::detail::set_postgres_pool_wait(std::chrono::milliseconds(1500));

    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&, i]() -> std::string {
            try {
                service_->connect(session, stores[i],
                                  std::to_string(500 + i) + ":AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw",
                                  "pool-request-" + std::to_string(i));
                // An empty string stands for success, so a failure must return some text.
                return "";
            } catch (const std::exception& error) {
                std::string message = error.what();
                try {
                    // The pool's message may be in the attached cause and not in the outer error,
                    // so both are joined before the search below.
                    std::rethrow_if_nested(error);
                } catch (const std::exception& cause) {
                    message += " / ";
                    message += cause.what();
                }
                return message;
            }
        }));
    // The count is printed and not checked, because it depends on timing: all four may succeed.
    // What is checked is that each one finishes and that a failure names the pool.
    int failures = 0;
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "hung";
        const std::string message = run.get();
        if (message.empty()) continue;
        ++failures;
        EXPECT_NE(message.find("PostgreSQL connection is unavailable."), std::string::npos)
            << message;
    }
    database::detail::set_postgres_pool_wait(std::chrono::milliseconds(10000));
    std::cout << "connects that failed on the pool: " << failures << " of 4\n";
}

// The provider lock's connection is the one the locked connect runs on, so a
// pool of one connection is enough. Two connects of one bot still take turns,
// and a connection outside the pool (as another process) finds the bot locked
// while a connect runs.
TEST_P(TelegramOnboarding, OneConnectionServesALockedConnectAndTurnsStillTaken) {
    if (!on_postgres()) GTEST_SKIP() << "the pool exists on PostgreSQL only";
    const std::int64_t second = add_store("Second Boutique");
    const std::string session = add_merchant("two@example.com", {store_, second});
    // Built with the same function and bot id as the provider lock, so the probe below asks about
    // the lock that a connect of this bot takes.
    const std::string key = connections::provider_lock_key("telegram", kBot);
    const auto locked_elsewhere = [&] {
        return quilvane::testing::advisory_lock_held_elsewhere(key);
    };
    database::DatabaseConfig config;
    config.backend = "postgresql";
    config.url = testing::postgres_test_url();
    config.pool_min_size = 1;
    // With one connection in all, a connect that asked for a second while holding the lock would
    // wait for itself and fail once the pool wait ran out.
    config.pool_max_size = 1;
    database::ConfiguredDatabase single(config);
    // A second pooled connection would be waited for this long, then refused.
    database::detail::set_postgres_pool_wait(std::chrono::milliseconds(5000));
    // A destructor puts the wait back even when an ASSERT leaves the test early.
    struct RestoreWait {
        ~RestoreWait() { database::detail::set_postgres_pool_wait(std::chrono::seconds(10)); }
    } restore;

    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Starts true and can only be cleared, so a single run that finds the bot unlocked is
    // remembered. overlapped works the same way from the other side.
    std::atomic<bool> seen_locked{true};
    auto adapter = std::make_shared<integrations::TelegramBotApiOnboardingAdapter>(
        TelegramPeer::json_transport(), 5,
        integrations::TelegramOnboardingAdapterOptions{.api_origin = peer_.origin()});
    TelegramOnboardingService service(
        std::make_shared<Hooked>(adapter,
                                 [&] {
                                     // The old value is tested: the first thread in sees 0, and a
                                     // second one arriving before it leaves would see 1 and record
                                     // the overlap.
                                     if (inside++ > 0) overlapped = true;
                                     if (!locked_elsewhere()) seen_locked = false;
                                     // Staying inside for 100 ms gives a second connect time to
                                     // run into this one if the turns were not kept. It is far
                                     // below the 5-second pool wait, so the waiting connect is not
                                     // refused for that.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     --inside;
                                 }),
        secrets_, auth_, "https://hooks.quilvane.test");

    EXPECT_EQ(service.connect(session, store_, kToken, kRequest)["changed"], true);
    EXPECT_TRUE(seen_locked);
    // The lock must be gone once connect has returned, or a later connect of this bot would be
    // blocked.
    EXPECT_FALSE(locked_elsewhere());
    // Frees the bot so that both stores start the race below on equal terms.
    service.disconnect(session, store_, std::string("disconnect-0001"));

    // Both stores ask for the same bot at once: one connects, the other is told
    // after the first is done, and only one webhook is ever set.
    const int hooks_before = peer_.count("setWebhook");
    std::vector<std::future<std::string>> runs;
    for (const std::int64_t store : {store_, second}) {
        runs.push_back(std::async(std::launch::async, [&, store]() -> std::string {
            try {
                service.connect(session, store, kToken, "turn-request-" + std::to_string(store));
                return "connected";
            } catch (const std::exception& error) {
                return error.what();
            }
        }));
    }
    // Either store may win, so the outcomes are compared as a multiset, without regard to which
    // store got which.
    std::multiset<std::string> outcomes;
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "hung";
        outcomes.insert(run.get());
    }
    EXPECT_EQ(outcomes,
              (std::multiset<std::string>{
                  "connected", "This Telegram bot is already connected to another Store."}));
    // Counted as a difference because the first connect already set a webhook. The losing store
    // must be refused before it reaches setWebhook.
    EXPECT_EQ(peer_.count("setWebhook") - hooks_before, 1);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(seen_locked);
    EXPECT_FALSE(locked_elsewhere());
}

// Instantiates the fixture's tests for both database backends; the two pool tests skip themselves
// when the backend is not PostgreSQL.
QUILVANE_BOTH_BACKENDS(TelegramOnboarding);

}  // namespace
}  // namespace quilvane::services
