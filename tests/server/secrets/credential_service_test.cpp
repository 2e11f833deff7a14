// The provider credential service on both backends: authorization first, the
// events it names (and none for failures it passes on), rotation with its
// compensation, and the runtime read's connection gate.
#include <functional>
#include <sstream>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/host_context.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "server/security/security_events.hpp"
#include "server/services/provider_credential_service.hpp"
#include "tests/server/secrets/vault_fixture.hpp"
#include "tests/support/tee_sink.hpp"

namespace quilvane::testing {
namespace {

namespace accounts = database::channel_account_repository;
namespace connections = database::channel_connection_repository;
using security::ProviderSecretError;
using security::ProviderSecretMetadata;
using security::ProviderSecretScope;
using services::ProviderCredentialService;

// The runtime read is expected to answer with this one text whether the connection check refuses
// or the secret store fails, so the caller cannot tell the two apart.
constexpr const char* kRuntimeRefusal = "Provider credential is unavailable for this connection.";
// Expected when the old secret could not be deleted after the row had switched, whether or not the
// way back to the old reference then worked. Only the emitted event tells those outcomes apart.
constexpr const char* kUnsafe = "Credential rotation could not be completed safely.";

class Host final : public host::HostApplication {
  public:
    // The parameter type matters: a std::any gives its content back only under the exact type
    // stored. A shared_ptr to a derived sink is converted to shared_ptr<SecurityEventSink> here,
    // and extension() later wraps that type.
    explicit Host(std::shared_ptr<security::SecurityEventSink> sink) : sink_(std::move(sink)) {}
    bool context_active() const override { return true; }
    std::optional<std::string> config(std::string_view) const override { return std::nullopt; }
    std::any extension(std::string_view key) const override {
        return key == "security_event_sink" ? std::any(sink_) : std::any();
    }
    std::optional<std::string> request_id() const override { return std::nullopt; }

  private:
    std::shared_ptr<security::SecurityEventSink> sink_;
};

// Gathers the text of audit log messages so that a test can search it afterwards. The first two
// arguments of handle are dropped, so a check on text() covers the message alone.
class CapturedLog final : public security::LogHandler {
  public:
    void handle(std::string_view, std::string_view, std::string_view message) override {
        std::lock_guard lock(mutex_);
        text_ += std::string(message) + "\n";
    }
    // Returns a copy made under the lock, so the caller can search it while further messages are
    // still being appended.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

// An in-memory store whose deletes of chosen references fail, and which counts reads.
class ScriptedStore final : public security::ProviderSecretStore {
  public:
    explicit ScriptedStore(security::SecondsClock clock) : inner(std::move(clock)) {}
    // Public so that tests can arrange and inspect secrets behind the service's back. Calls made
    // directly on inner neither raise the read count nor meet the scripted delete failures.
    security::InMemorySecretStore inner;
    // Asked with the reference on each delete that comes through the wrapper. The default refuses
    // none, so a test that does not set it sees plain in-memory behaviour.
    std::function<bool(std::string_view reference)> delete_fails = [](std::string_view) {
        return false;
    };
    int reads = 0;

    ProviderSecretMetadata put_secret(std::string_view v, const ProviderSecretScope& s,
                                      std::string_view k,
                                      std::optional<std::int64_t> e = std::nullopt) override {
        return inner.put_secret(v, s, k, e);
    }
    std::string get_secret(std::string_view r, const ProviderSecretScope& s) override {
        // Counted before the inner call, so a read that throws counts too. An unchanged counter
        // therefore proves that the service never asked the store for a value.
        ++reads;
        return inner.get_secret(r, s);
    }
    ProviderSecretMetadata get_metadata(std::string_view r, const ProviderSecretScope& s) override {
        return inner.get_metadata(r, s);
    }
    bool delete_secret(std::string_view r, const ProviderSecretScope& s) override {
        // The failure comes before the inner store is touched, so a refused delete leaves the
        // secret readable, and the rotation test counts on finding it there.
        if (delete_fails(r)) {
            throw ProviderSecretError("Managed provider secret storage delete failed.");
        }
        return inner.delete_secret(r, s);
    }
    ProviderSecretMetadata replace_secret(std::string_view r, std::string_view v,
                                          const ProviderSecretScope& s, std::string_view k,
                                          std::optional<std::int64_t> e = std::nullopt) override {
        return inner.replace_secret(r, v, s, k, e);
    }
    bool production_ready() const noexcept override { return false; }
};

// Fixture with one signed-in merchant who belongs to store_ but not to other_store_, and a service
// over the scripted store. Secrets live in memory, while accounts, connections and sessions go
// through the database backend under test.
class CredentialService : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the lines below would go on to create tables on a backend that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_account_repository::ensure_merchant_auth_tables();
        connections::ensure_channel_connection_tables();
        // The sink has to be in place before the tests call the service, because they read its
        // events back from sink_.
        host::set_host_application(std::make_shared<Host>(std::make_shared<TeeSink>(sink_)));
        security::get_logger(security::SECURITY_AUDIT_LOGGER).set_handler(log_);
        store_ = add_store("Layla Boutique");
        other_store_ = add_store("Other Shop");
        namespace repo = database::merchant_account_repository;
        const std::int64_t merchant =
            repo::create_merchant("owner@example.com", "scrypt$test-only")["id"]
                .get<std::int64_t>();
        // Membership is granted for store_ alone. That is what makes requests for other_store_
        // fail on authorization although the session itself is valid.
        repo::set_store_membership(merchant, store_);
        token_ = repo::create_auth_session(merchant);
    }
    void TearDown() override {
        // The log handler and the host are set through global functions, so both are cleared here
        // before the base tears down. Otherwise this test's sink and log would stay installed for
        // whatever runs next.
        security::get_logger(security::SECURITY_AUDIT_LOGGER).set_handler(nullptr);
        host::set_host_application(nullptr);
        StoreBackendTest::TearDown();
    }

    // Zero stands for store_, so bot_scope() is the merchant's own scope and
    // bot_scope(other_store_) differs from it in the store alone.
    ProviderSecretScope bot_scope(std::int64_t store = 0) const {
        return ProviderCredentialService::scope(store ? store : store_, "telegram", "777",
                                                "bot-credentials");
    }
    // Stores through the service, with authorization and events, under the same scope as
    // bot_scope(). Repeating a key with the same value gives the same reference; repeating it with
    // another value is a conflict.
    ProviderSecretMetadata stored(const std::string& value, const std::string& key) {
        return service_.store_for_merchant(token_, {.store_id = store_,
                                                    .channel = "telegram",
                                                    .external_account_id = "777",
                                                    .purpose = "bot-credentials",
                                                    .secret_value = value,
                                                    .idempotency_key = key});
    }
    // Binds bot 777 to `store` and that store's Telegram connection to `reference`.
    std::int64_t connect(std::int64_t store, const std::string& reference,
                         const std::string& status = "CONNECTED") {
        // The account is registered first because the connection row needs its record id. Calling
        // connect again for the same store updates its connection, which the tests use to change
        // the status or to reconnect.
        const std::int64_t account =
            accounts::register_channel_account(store, "telegram", "777", "Shop bot", "bot")["id"]
                .get<std::int64_t>();
        connections::upsert_channel_connection(
            store, "telegram", status,
            {.channel_account_record_id = account, .credential_reference = reference});
        return account;
    }
    // Asks for the credential as the running bot would, without a merchant token. What decides
    // here is the connection row, so the reference passed in has to match what connect() recorded
    // for that store.
    std::string runtime(const std::string& reference, std::int64_t store = 0) const {
        return service_.get_for_runtime({.store_id = store ? store : store_,
                                         .channel = "telegram",
                                         .external_account_id = "777",
                                         .purpose = "bot-credentials",
                                         .reference = reference});
    }
    // Flattens each event to "event:outcome", such as "provider_credential_stored:stored", so that
    // order and count can be compared in one check. An event without an outcome ends in a bare
    // colon.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const Record& e : sink_->events()) {
            out.push_back(e["event"].get<std::string>() + ":" + e.value("outcome", ""));
        }
        return out;
    }

    std::shared_ptr<security::InMemorySecurityEventSink> sink_ =
        std::make_shared<security::InMemorySecurityEventSink>();
    std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
    // The store's clock, which moves only when a test changes it. The lambda given to
    // ScriptedStore reads it on each call, so raising it by one expires a secret without waiting.
    std::atomic<std::int64_t> now_{1'800'000'000};
    std::shared_ptr<ScriptedStore> secrets_ =
        std::make_shared<ScriptedStore>([this] { return now_.load(); });
    std::shared_ptr<auth::MerchantAuthService> auth_ =
        std::make_shared<auth::MerchantAuthService>();
    // Members are initialised in the order they are declared, so secrets_ and auth_ must stay
    // above the service that is built from them.
    ProviderCredentialService service_{secrets_, auth_};
    std::int64_t store_ = 0;
    std::int64_t other_store_ = 0;
    std::string token_;
};

// Tries a bad session, then a good session for a foreign store, and only then a permitted write,
// so that the zero counts in between show that neither refusal got as far as the store or the
// event sink.
TEST_P(CredentialService, StoringAuthorizesFirstAndReportsTheChannelAsPassed) {
    expect_error<auth::AuthenticationError>(
        [&] {
            service_.store_for_merchant("not-a-session", {.store_id = store_,
                                                          .channel = "telegram",
                                                          .external_account_id = "777",
                                                          .purpose = "bot-credentials",
                                                          .secret_value = "v",
                                                          .idempotency_key = "k"});
        },
        "Authentication session is invalid or expired.");
    // The session is valid here, but the merchant has no membership in other_store_, so the error
    // type changes from authentication to authorization.
    EXPECT_THROW(service_.store_for_merchant(token_, {.store_id = other_store_,
                                                      .channel = "telegram",
                                                      .external_account_id = "777",
                                                      .purpose = "bot-credentials",
                                                      .secret_value = "v",
                                                      .idempotency_key = "k"}),
                 auth::AuthorizationError);
    // Read from the inner store itself: had the service written first and checked afterwards, a
    // secret would show up here.
    EXPECT_EQ(secrets_->inner.active_reference_count(), 0u);
    EXPECT_TRUE(events().empty());

    // The channel is given with spaces and a capital on purpose. The scope cleans it to
    // "telegram", while the event is expected to carry the text just as the caller passed it.
    const auto meta = service_.store_for_merchant(token_, {.store_id = store_,
                                                           .channel = " Telegram ",
                                                           .external_account_id = "777",
                                                           .purpose = "bot-credentials",
                                                           .secret_value = "v",
                                                           .idempotency_key = "k",
                                                           .expires_at = now_ + 60});
    EXPECT_EQ(meta.scope, bot_scope());
    // The same value and key under the cleaned scope find the first secret again, although this
    // call names no expiry. The repeat still emits its own event, which is why two are expected
    // next.
    EXPECT_EQ(stored("v", "k").reference, meta.reference);
    const auto recorded = sink_->events();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0], (Record{{"event", "provider_credential_stored"},
                                   {"store_id", store_},
                                   {"channel", " Telegram "},
                                   {"outcome", "stored"}}));
    // A failed store passes the store's error and emits nothing.
    expect_error<ProviderSecretError>([&] { stored("another", "k"); },
                                      "Credential write conflicts with an earlier request.");
    // Still two: the conflicting third write added no event.
    EXPECT_EQ(events().size(), 2u);
}

// Metadata and deletes take the store to authorize from the scope argument. A foreign store is
// therefore refused on authorization, while a wrong account within the merchant's own store passes
// that step and is refused by the secret store.
TEST_P(CredentialService, MetadataAndDeletesAnswerForTheScopesStore) {
    const std::string ref = stored("v", "k").reference;
    // The merchant sees only the status and the expiry. The whole record is compared, so adding a
    // field such as the reference would fail here.
    EXPECT_EQ(service_.metadata_for_merchant(token_, ref, bot_scope()),
              (Record{{"status", "STORED"}, {"expires_at", nullptr}}));
    EXPECT_THROW(service_.metadata_for_merchant(token_, ref, bot_scope(other_store_)),
                 auth::AuthorizationError);
    EXPECT_THROW(service_.delete_for_merchant(token_, ref, bot_scope(other_store_)),
                 auth::AuthorizationError);
    // Same store, other account: 778 instead of 777. Authorization passes, so the refusal below
    // has to come from the scope comparison in the store.
    const ProviderSecretScope stranger =
        ProviderCredentialService::scope(store_, "telegram", "778", "bot-credentials");
    expect_error<ProviderSecretError>([&] { service_.delete_for_merchant(token_, ref, stranger); },
                                      "Credential is unavailable for this scope.");
    // None of the three refusals left an event; the only entry is the one from storing the
    // credential.
    EXPECT_EQ(events(), std::vector<std::string>{"provider_credential_stored:stored"});
    EXPECT_TRUE(service_.delete_for_merchant(token_, ref, bot_scope()));
    // Deleting again is not an error. It returns false and is still reported, with the outcome
    // already_absent instead of removed.
    EXPECT_FALSE(service_.delete_for_merchant(token_, ref, bot_scope()));
    EXPECT_EQ(events(), (std::vector<std::string>{"provider_credential_stored:stored",
                                                  "provider_credential_removed:removed",
                                                  "provider_credential_removed:already_absent"}));
    EXPECT_EQ(sink_->events().back()["channel"], "telegram");
}

// Follows a rotation that works. The callback looks at the old secret at the very moment the row
// is switched, so retiring it any earlier would fail inside the callback.
TEST_P(CredentialService, ARotationSwitchesTheRowBeforeRetiringTheOldSecret) {
    const std::string old_ref = stored("old", "k1").reference;
    std::vector<std::string> row = {old_ref};
    const auto fresh = service_.rotate_for_merchant(
        token_, old_ref, bot_scope(),
        {.secret_value = "new",
         .idempotency_key = "k2",
         .persist_reference = [&](const std::string& r) {
             // The old secret must still be there while the row switches.
             EXPECT_EQ(secrets_->inner.get_secret(old_ref, bot_scope()), "old");
             // Appending instead of overwriting keeps the history of writes, so an unexpected
             // second write would show as a third entry.
             row.push_back(r);
         }});
    EXPECT_EQ(row, (std::vector<std::string>{old_ref, fresh.reference}));
    EXPECT_EQ(secrets_->inner.get_secret(fresh.reference, bot_scope()), "new");
    // One secret is left out of two: the new one was added and the old one deleted after the
    // switch.
    EXPECT_EQ(secrets_->inner.active_reference_count(), 1u);
    EXPECT_EQ(events().back(), "provider_credential_rotated:rotated");
}

// Plays the ways a rotation can fail at its steps: switch the row, delete the old secret, switch
// back, delete the new secret. Each case checks the error, the single event, the number of secrets
// left and where the row ends up.
TEST_P(CredentialService, RotationFailuresCompensateAndSayWhatIsLeft) {
    struct Case {
        // The four flags say which step fails, and the remaining fields what must follow. When the
        // row cannot be switched, the row's own error comes through, unless deleting the new
        // secret fails as well; then the store's error is the one seen.
        const char* name;
        bool persist_new_fails;
        bool delete_new_fails;
        bool delete_old_fails;
        bool persist_back_fails;
        const char* message;
        const char* event;
        // Secrets of this round still stored: 1 when only the old one remains, 2 when the new one
        // could not be removed or had to stay because the row still names it.
        std::size_t secrets_left;
    };
    const Case cases[] = {
        {"cutover fails", true, false, false, false, "row write failed",
         "provider_credential_rotation_failed:database_cutover_failed", 1},
        {"cutover and cleanup fail", true, true, false, false,
         "Managed provider secret storage delete failed.",
         "provider_credential_rotation_failed:database_cutover_failed", 2},
        {"old secret stays", false, false, true, false, kUnsafe,
         "provider_credential_retirement_failed:rolled_back", 1},
        {"old secret stays, switch back fails", false, false, true, true, kUnsafe,
         "provider_credential_retirement_failed:cleanup_required", 2},
        {"old secret stays, new one too", false, true, true, false, kUnsafe,
         "provider_credential_retirement_failed:cleanup_required", 2},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round uses its own account and keys, such as bot0 with k0-old and k0-new, so
        // secrets left over from an earlier case cannot clash with this one.
        const ProviderSecretScope scope = ProviderCredentialService::scope(
            store_, "telegram", "bot" + std::to_string(round), "bot-credentials");
        // The increment comes after the number has been used for the account, so account and keys
        // share it within a round.
        const std::string key = "k" + std::to_string(round++);
        // Written straight to the inner store, so the setup emits no event and needs no session.
        const std::string old_ref =
            secrets_->inner.put_secret("old", scope, key + "-old").reference;
        const std::size_t before = secrets_->inner.active_reference_count();
        // The new reference is not known until the rotation has created it, so anything other than
        // old_ref is taken to be the new secret.
        secrets_->delete_fails = [&](std::string_view r) {
            return r == old_ref ? c.delete_old_fails : c.delete_new_fails;
        };
        std::string row = old_ref;
        std::vector<std::string> writes;
        const std::size_t events_before = events().size();
        try {
            service_.rotate_for_merchant(token_, old_ref, scope,
                                         {.secret_value = "new",
                                          .idempotency_key = key + "-new",
                                          .persist_reference = [&](const std::string& r) {
                                              // Recorded before any throw, so attempts that fail
                                              // are listed as well.
                                              writes.push_back(r);
                                              // The callback serves both directions: called with
                                              // the new reference it is the switch, called with
                                              // the old one it is the way back.
                                              const bool to_new = r != old_ref;
                                              if (to_new && c.persist_new_fails)
                                                  throw Error("row write failed");
                                              if (!to_new && c.persist_back_fails)
                                                  throw Error("row write failed again");
                                              // Reached only when the write succeeds, so row holds
                                              // what a database row would hold after a failed
                                              // update: its earlier value.
                                              row = r;
                                          }});
            ADD_FAILURE() << "rotation succeeded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Exactly one event for each failed rotation, even when several steps went wrong.
        EXPECT_EQ(events().size(), events_before + 1);
        EXPECT_EQ(events().back(), c.event);
        // The count taken before already includes this round's old secret, hence the added one. In
        // the second case one secret is left from the first round, so before is 2; afterwards
        // there are 3, and 3 - 2 + 1 gives the expected 2.
        EXPECT_EQ(secrets_->inner.active_reference_count() - before + 1, c.secrets_left);
        // Holds in each case: whatever fails, the old credential stays readable.
        EXPECT_EQ(secrets_->inner.get_secret(old_ref, scope), "old");
        ASSERT_FALSE(writes.empty());
        // When the way back fails, the row still names the new secret, which is the first
        // reference written. That is why the new secret must be kept: deleting it would leave the
        // row pointing at nothing.
        if (c.persist_back_fails) {
            EXPECT_EQ(row, writes.front());
        } else {
            EXPECT_EQ(row, old_ref);
        }
    }
}

// One read succeeds first, then a series of refusals must leave the read counter at 1. This shows
// that the connection check stands in front of the secret store and does not merely filter its
// answer.
TEST_P(CredentialService, TheRuntimeReadServesOnlyTheCurrentConnectedCredential) {
    const std::string ref = stored("bot-json", "k").reference;
    // A real, readable secret of the same scope that the connection does not name. Its refusal
    // therefore cannot be put down to a missing secret.
    const std::string other_ref = stored("older", "k-old").reference;
    connect(store_, ref);
    EXPECT_EQ(runtime(ref), "bot-json");
    EXPECT_EQ(secrets_->reads, 1);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> read;
    };
    // The cases run in order on one database and build on each other: a status or connection set
    // by one stays until a later one changes it.
    const std::vector<Case> cases = {
        {"another reference", [] {}, [&] { return runtime(other_ref); }},
        {"needs attention", [&] { connect(store_, ref, "NEEDS_ATTENTION"); },
         [&] { return runtime(ref); }},
        {"disconnected", [&] { connections::mark_channel_disconnected(store_, "telegram"); },
         [&] { return runtime(ref); }},
        {"account of another store",
         [&] {
             // Reconnects store_ after the disconnected case. Without this the read would be
             // refused for the connection status and say nothing about who holds the account.
             connect(store_, ref);
             // The account is switched off for store_ before the other store registers the same
             // bot, so 777 then belongs to other_store_ while the connection of store_ still looks
             // current.
             accounts::set_channel_account_active(store_, "telegram", "777", false);
             connect(other_store_, ref);
         },
         [&] { return runtime(ref, store_); }},
        {"the other store without its own credential", [] {},
         [&] { return runtime(other_ref, other_store_); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        expect_error<services::ProviderCredentialUnavailable>([&] { c.read(); }, kRuntimeRefusal);
    }
    // No refused read reached the store, and the next check shows that these refusals emit no
    // event either.
    EXPECT_EQ(secrets_->reads, 1);
    EXPECT_EQ(events(), (std::vector<std::string>{"provider_credential_stored:stored",
                                                  "provider_credential_stored:stored"}));
    expect_error<InvalidValue>(
        [&] {
            // A blank account is a faulty request and not a refusal, so it names the field instead
            // of giving the general text.
            service_.get_for_runtime(
                {.store_id = store_, .channel = "telegram", .external_account_id = " "});
        },
        "external_account_id is required.");
}

// Here the connection check passes and the store itself fails, first on expiry and then on a
// missing secret. Both must give the general refusal and the same event, with the store's own
// wording kept back.
TEST_P(CredentialService, AStoreFailureOnTheRuntimeReadIsReportedButNotRepeated) {
    const std::string expiring = service_
                                     .store_for_merchant(token_, {.store_id = store_,
                                                                  .channel = "telegram",
                                                                  .external_account_id = "777",
                                                                  .purpose = "bot-credentials",
                                                                  .secret_value = "v",
                                                                  .idempotency_key = "k",
                                                                  .expires_at = now_ + 1})
                                     .reference;
    connect(store_, expiring);
    EXPECT_EQ(runtime(expiring), "v");
    // The expiry was set to now_ + 1, so after this step it equals the current second, which
    // already counts as expired.
    ++now_;  // expired
    expect_error<services::ProviderCredentialUnavailable>([&] { runtime(expiring); },
                                                          kRuntimeRefusal);
    // Deleted behind the service, so no removal event appears and the connection row still names
    // the reference.
    secrets_->inner.delete_secret(expiring, bot_scope());  // vanished
    expect_error<services::ProviderCredentialUnavailable>([&] { runtime(expiring); },
                                                          kRuntimeRefusal);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"provider_credential_stored:stored",
                                        "provider_credential_access_failed:unavailable",
                                        "provider_credential_access_failed:unavailable"}));
    // The whole record is compared: the event carries neither the reference nor the reason for the
    // failure.
    EXPECT_EQ(sink_->events().back(), (Record{{"event", "provider_credential_access_failed"},
                                              {"store_id", store_},
                                              {"channel", "telegram"},
                                              {"outcome", "unavailable"}}));
}

// The service over the Vault store, signed in by AppRole, with Vault failing in
// every way: neither the secret id nor any token reaches an error, an event, an
// audit line or the process output.
TEST_P(CredentialService, NoVaultIdentityEverReachesAnyOutput) {
    VaultPeer peer;
    peer.set_approle(kRoleId, kSecretId, kIssuedToken);
    TempDir dir("quilvane-vault-ids");
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before the Vault store is given the path.
    auto write = [&](const char* name, const char* content) {
        const auto path = dir.path() / name;
        std::ofstream(path) << content;
        return path.string();
    };
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    security::VaultStoreOptions options;
    options.address = peer.address();
    options.role_id_file = write("role", kRoleId);
    options.secret_id_file = write("secret", kSecretId);
    options.ca_cert_file = VaultPeer::ca_file();
    // Short limits keep the test from hanging if the peer does not answer.
    options.connect_timeout_seconds = 1;
    options.read_timeout_seconds = 1;
    auto vault = std::make_shared<security::VaultProviderSecretStore>(options);
    // A separate service over Vault that shares auth_ with the fixture, so the merchant's token
    // works here, and its events and audit lines arrive in the same sink and log.
    ProviderCredentialService service(vault, auth_);
    std::vector<std::string> said;
    // Keeps the message of whatever is thrown and lets the run go on. A call that succeeds adds
    // nothing, so the size of said is the number of failures.
    auto attempt = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            said.emplace_back(e.what());
        }
    };
    auto request = [&](const char* value, const char* key) {
        return services::StoreCredentialRequest{.store_id = store_,
                                                .channel = "telegram",
                                                .external_account_id = "777",
                                                .purpose = "bot-credentials",
                                                .secret_value = value,
                                                .idempotency_key = key};
    };
    // Stored and connected before any fault is set, so the later calls have a real reference and
    // the runtime read gets past the connection check.
    const auto meta = service.store_for_merchant(token_, request("v", "k"));
    connect(store_, meta.reference);
    std::ostringstream printed;
    printed << meta;
    std::ostringstream echo;
    // This text is handed to the peer along with each fault. If an error message or log line
    // quoted it, the secrets or the marker word "leak" would turn up in the search at the end.
    echo << "leak " << kIssuedToken << " " << kSecretId;
    const std::string vault_echo = echo.str();
    using Fault = VaultPeer::Fault;
    // Each round applies one kind of fault to reading, writing and deleting, then runs all five
    // service operations against it.
    for (Fault fault : {Fault::ServerError, Fault::BadRequest, Fault::Forbidden, Fault::Garbage}) {
        for (VaultPeer::Op op :
             {VaultPeer::Op::Read, VaultPeer::Op::Write, VaultPeer::Op::DeleteMetadata}) {
            peer.fail(op, fault, vault_echo);
        }
        attempt([&] { service.store_for_merchant(token_, request("w", "k")); });
        attempt([&] { service.metadata_for_merchant(token_, meta.reference, bot_scope()); });
        attempt([&] { service.delete_for_merchant(token_, meta.reference, bot_scope()); });
        attempt([&] {
            service.get_for_runtime({.store_id = store_,
                                     .channel = "telegram",
                                     .external_account_id = "777",
                                     .purpose = "bot-credentials",
                                     .reference = meta.reference});
        });
        attempt([&] {
            service.rotate_for_merchant(token_, meta.reference, bot_scope(),
                                        {.secret_value = "n",
                                         .idempotency_key = "n",
                                         .persist_reference = [](const std::string&) {}});
        });
        peer.clear_faults();
    }
    // The captures end here, before any check reports, so that failure messages are not swallowed
    // by them.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Four faults times five calls make 20 attempts, of which at least 16 must have failed.
    // Without such a floor the search below could pass simply because nothing was said.
    EXPECT_GE(said.size(), 16u);
    EXPECT_GE(sink_->events().size(), 5u);
    std::string everything = out + err + printed.str() + log_->text();
    for (const Record& e : sink_->events()) everything += e.dump() + "\n";
    for (const std::string& s : said) everything += s + "\n";
    // Besides the two known secrets this looks for the echo marker and for "hvs.", the prefix of
    // Vault service tokens, so a token other than the configured one would be caught too.
    for (const char* secret : {kSecretId, kIssuedToken, "leak", "hvs."}) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in:\n" << everything;
    }
}

// Parameterised tests run only once their suite is instantiated; without this line none of the
// cases above would run.
QUILVANE_BOTH_BACKENDS(CredentialService);

}  // namespace
}  // namespace quilvane::testing
