// How the Vault store finds its identity and how the factory applies the
// runtime environment's rules; no secret ever shows in what they say.
#include <map>
#include <sstream>

#include "tests/server/secrets/vault_fixture.hpp"

namespace quilvane::testing {
namespace {

using security::ProductionSecretStoreUnavailable;
using Env = std::map<std::string, std::string>;
using Op = VaultPeer::Op;

// These texts are compared for equality with what() of the thrown exception, so a reworded message
// in the store fails the cases below. This one also covers blank and unreadable token sources.
constexpr const char* kNoIdentity = "Managed provider secret storage identity is unavailable.";
constexpr const char* kAmbiguous = "Managed provider secret storage identity is ambiguous.";
// Applies when just one of the two AppRole files is set. When both are set and one is blank, the
// store says kNoIdentity instead.
constexpr const char* kIncomplete =
    "Managed provider secret storage AppRole identity is incomplete.";
// One text covers a wrong secret id, a bad answer, a failed handshake and a refused connection, so
// the message alone does not tell them apart.
constexpr const char* kLoginFailed = "Managed provider secret storage authentication failed.";
constexpr const char* kDirectToken =
    "Direct managed-secret tokens are allowed only for explicit disposable tests.";
constexpr const char* kStagingTls = "Staging managed secret storage requires TLS.";
constexpr const char* kProductionHttps = "Production managed secret storage requires HTTPS.";

// Adds a starting point without identity and a way to turn a refused construction into a string
// that a table of cases can compare.
class VaultIdentity : public VaultTest {
  protected:
    // Options without any identity: each case adds its own.
    security::VaultStoreOptions bare() const {
        // options() already carries the direct token. Left in place, it would make each case that
        // sets a role or secret id file ambiguous.
        auto o = options();
        o.token.reset();
        return o;
    }
    // The message of a refused construction, or "" when it was built.
    static std::string refusal(const std::function<void()>& build) {
        // Only the store's own refusal becomes a string. An exception of an unrelated type passes
        // through and fails the test, so it cannot be mistaken for an expected message.
        try {
            build();
        } catch (const ProductionSecretStoreUnavailable& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(VaultIdentity, AppRoleLogsInOnceAndUsesTheIssuedToken) {
    auto o = bare();
    // The padding and line breaks in both files must be trimmed away, because the login body below
    // is compared with the bare ids.
    o.role_id_file = file("role", std::string("  ") + kRoleId + "\n");
    o.secret_id_file = file("secret", std::string(kSecretId) + "\n");
    auto vault = store(o);
    // The login happens while the store is built: it is counted here before any operation has run.
    EXPECT_EQ(peer_.count(Op::Login), 1);
    const std::string ref = vault->put_secret("v", scope(), "k").reference;
    EXPECT_EQ(vault->get_secret(ref, scope()), "v");
    EXPECT_TRUE(vault->health_check());
    // Still one login after a put, a get and a health check, so the issued token is kept and
    // reused.
    EXPECT_EQ(peer_.count(Op::Login), 1);
    const auto requests = peer_.requests();
    EXPECT_EQ(requests.front().token, "");  // the login itself carries no token
    // Comparing parsed JSON keeps the check independent of key order and spacing.
    EXPECT_EQ(Json::parse(requests.front().body),
              (Json{{"role_id", kRoleId}, {"secret_id", kSecretId}}));
    // Starts at 1 because request 0 is the login, the one request without a token.
    for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].token, kIssuedToken);
}

TEST_F(VaultIdentity, TheIdentityRulesRefuseWhatIsMissingOrAmbiguous) {
    const std::string token_file = file("token", std::string(kVaultToken) + "\n");
    const std::string role = file("role", kRoleId);
    const std::string secret = file("secret", kSecretId);
    const std::string blank = file("blank", " \n\t ");
    // Nothing writes this file, so opening it fails. That is a different path from reading a blank
    // file, with the same refusal.
    const std::string absent = (dir_.path() / "absent").string();
    struct Case {
        const char* name;
        // Changes options that start from bare(), so a case names just the settings it is about.
        std::function<void(security::VaultStoreOptions&)> set;
        const char* message;  // "" when the store is built
    };
    const std::vector<Case> cases = {
        {"nothing", [](auto&) {}, kNoIdentity},
        {"blank token", [](auto& o) { o.token = "  "; }, kNoIdentity},
        {"unreadable token file", [&](auto& o) { o.token_file = absent; }, kNoIdentity},
        {"blank token file", [&](auto& o) { o.token_file = blank; }, kNoIdentity},
        {"blank secret id file",
         [&](auto& o) {
             // Both paths are set, so the identity is not incomplete; it is the blank content that
             // leaves none.
             o.role_id_file = role;
             o.secret_id_file = blank;
         },
         kNoIdentity},
        {"token and role id",
         [&](auto& o) {
             // One AppRole path beside a token is enough for ambiguity. The role id lacks its
             // secret id here, yet the answer is not kIncomplete, so ambiguity is decided first.
             o.token = kVaultToken;
             o.role_id_file = role;
         },
         kAmbiguous},
        {"token file and role id",
         [&](auto& o) {
             o.token_file = token_file;
             o.role_id_file = role;
         },
         kAmbiguous},
        {"token and secret id",
         [&](auto& o) {
             o.token = kVaultToken;
             o.secret_id_file = secret;
         },
         kAmbiguous},
        {"role id alone", [&](auto& o) { o.role_id_file = role; }, kIncomplete},
        {"secret id alone", [&](auto& o) { o.secret_id_file = secret; }, kIncomplete},
        {"blank paths are unset",
         [&](auto& o) {
             // The blank paths must count as unset. If they counted as given, the token file
             // beside them would be ambiguous; instead it is the sole identity and the store is
             // built.
             o.token_file = token_file;
             o.role_id_file = "  ";
             o.secret_id_file = "";
         },
         ""},
        {"token beats token file",
         [&](auto& o) {
             o.token = kVaultToken;
             o.token_file = blank;  // still read, so still refused
         },
         kNoIdentity},
        {"token with a line break", [](auto& o) { o.token = "hvs.a\r\nX-Injected: 1"; },
         kNoIdentity},
        {"namespace with a line break",
         [](auto& o) {
             // The namespace travels in a request header, where a line break would end the value
             // and start another header. It is refused like a missing setting, while a token with
             // a line break counts as no identity.
             o.token = kVaultToken;
             o.vault_namespace = "team\nX-Injected: 1";
         },
         "Managed provider secret storage configuration is incomplete."},
        {"empty address",
         [](auto& o) {
             // Spaces and slashes are trimmed from the address, so " / " comes down to nothing.
             o.address = " / ";
             o.token = kVaultToken;
         },
         "Managed provider secret storage configuration is incomplete."},
        {"empty mount",
         [](auto& o) {
             // A mount made of slashes alone is empty after trimming, just like the address above.
             o.mount_point = "//";
             o.token = kVaultToken;
         },
         "Managed provider secret storage configuration is incomplete."},
        {"empty prefix",
         [](auto& o) {
             o.path_prefix = " ";
             o.token = kVaultToken;
         },
         "Managed provider secret storage configuration is incomplete."},
    };
    for (const Case& c : cases) {
        // Fresh options for every case, so no setting carries over to the next one.
        auto o = bare();
        c.set(o);
        EXPECT_EQ(refusal([&] { store(o); }), c.message) << c.name;
    }
    // The refusals come before any contact with the login endpoint, and the one store that is
    // built takes its token from a file, which needs no login.
    EXPECT_EQ(peer_.count(Op::Login), 0);
}

TEST_F(VaultIdentity, AFailedLoginRefusesTheStore) {
    // This peer knows the right AppRole, so only its certificate can make the login fail.
    VaultPeer untrusted(VaultPeer::Leaf::Untrusted);
    untrusted.set_approle(kRoleId, kSecretId, kIssuedToken);
    struct Case {
        const char* name;
        std::string address;
        std::string secret_id;
        // Without a value the peer answers normally, and the address or the secret id alone must
        // cause the failure.
        std::optional<VaultPeer::Fault> fault;
    };
    const std::vector<Case> cases = {
        {"wrong secret id", peer_.address(), "SECRETID-wrong", std::nullopt},
        {"login answers garbage", peer_.address(), kSecretId, VaultPeer::Fault::Garbage},
        {"login answers 500", peer_.address(), kSecretId, VaultPeer::Fault::ServerError},
        {"login redirects", peer_.address(), kSecretId, VaultPeer::Fault::Redirect},
        {"untrusted certificate", untrusted.address(), kSecretId, std::nullopt},
        {"nobody listens", "https://127.0.0.1:1", kSecretId, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fault stays in force until it is cleared, so one left from an earlier case could
        // decide the result of a later one.
        peer_.clear_faults();
        if (c.fault) peer_.fail(Op::Login, *c.fault);
        auto o = bare();
        o.address = c.address;
        // Both names are reused in every round; opening the stream truncates the old content, so
        // only the current case's ids are read.
        o.role_id_file = file("role", kRoleId);
        o.secret_id_file = file("secret", c.secret_id);
        EXPECT_EQ(refusal([&] { store(o); }), kLoginFailed) << c.name;
    }
}

// The factory with an identity that needs no login, so only its rules decide.
Env env(Env extra) {
    // The host need not be reachable: with a direct token no login is made, so building the store
    // succeeds or fails on the rules alone.
    Env base = {{"PROVIDER_SECRET_BACKEND", "vault-kv-v2"},
                {"VAULT_ADDR", "https://vault.example.test:8200"},
                {"VAULT_TOKEN", kVaultToken},
                {"VAULT_ALLOW_DIRECT_TOKEN", "yes"}};
    // An entry replaces the one with the same key or is added. {"VAULT_TOKEN", "   "} thus changes
    // the token and leaves the other three entries as they are.
    for (auto& [k, v] : extra) base[k] = v;
    for (auto it = base.begin(); it != base.end();) {
        // The marker lets a case remove a key, which is not the same as setting it to "". erase()
        // answers the next iterator; stepping on from the erased one would be undefined.
        it = it->second == "<unset>" ? base.erase(it) : std::next(it);
    }
    return base;
}

std::string factory_refusal(const Env& environment) {
    // The built store is dropped at once, since the callers want only the verdict, with "" for an
    // accepted environment.
    try {
        security::build_production_secret_store(environment);
    } catch (const ProductionSecretStoreUnavailable& e) {
        return e.what();
    }
    return "";
}

TEST(VaultFactory, TheBackendMustBeVaultKvVersionTwo) {
    // A missing backend and a blank one get the same message; a name that is set but unknown gets
    // another.
    EXPECT_EQ(factory_refusal(env({{"PROVIDER_SECRET_BACKEND", "<unset>"}})),
              "Managed provider secret storage is not configured.");
    EXPECT_EQ(factory_refusal(env({{"PROVIDER_SECRET_BACKEND", "  "}})),
              "Managed provider secret storage is not configured.");
    EXPECT_EQ(factory_refusal(env({{"PROVIDER_SECRET_BACKEND", "vault"}})),
              "Configured provider secret backend is not supported by this deployment.");
    // The name is compared without outer spaces and without regard to case.
    EXPECT_EQ(factory_refusal(env({{"PROVIDER_SECRET_BACKEND", " Vault-KV-V2 "}})), "");
}

// APP_ENV is trimmed, compared without regard to case, and wins when it is not blank: DEVELOPMENT
// beside a RUNTIME_ENVIRONMENT of PRODUCTION may use plain HTTP. An empty APP_ENV falls back to
// RUNTIME_ENVIRONMENT. PROD is not read as PRODUCTION, so its HTTP address passes.
TEST(VaultFactory, TheRuntimeEnvironmentDecidesTransportAndTokenRules) {
    struct Case {
        // Laid over the defaults of env(), which allow a direct token, so a case passes the token
        // rule unless it changes that or runs in PRODUCTION.
        Env extra;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{"APP_ENV", "PRODUCTION"}, {"VAULT_ADDR", "http://vault.example.test"}},
         kProductionHttps},
        {{{"APP_ENV", " production "}, {"VAULT_ADDR", "http://vault"}}, kProductionHttps},
        {{{"APP_ENV", ""}, {"RUNTIME_ENVIRONMENT", "Production"}, {"VAULT_ADDR", "http://v"}},
         kProductionHttps},
        {{{"APP_ENV", "PRODUCTION"}, {"VAULT_ADDR", "HTTPS://vault.example.test"}}, kDirectToken},
        {{{"APP_ENV", "PROD"}, {"VAULT_ADDR", "http://vault.example.test"}}, ""},
        {{{"VAULT_ADDR", "http://vault.example.test"}}, ""},
        {{{"APP_ENV", "DEVELOPMENT"},
          {"RUNTIME_ENVIRONMENT", "PRODUCTION"},
          {"VAULT_ADDR", "http://vault.example.test"}},
         ""},
        {{{"APP_ENV", "STAGING"}, {"VAULT_ADDR", "http://localhost:8200"}}, kStagingTls},
        {{{"APP_ENV", "staging"},
          {"VAULT_ADDR", "http://vault.example.test"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", "on"}},
         kStagingTls},
        {{{"APP_ENV", "STAGING"},
          {"VAULT_ADDR", "http://10.0.0.5:8200"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", "true"}},
         kStagingTls},
        {{{"APP_ENV", "STAGING"},
          {"VAULT_ADDR", "HTTP://LocalHost:8200/"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", " TRUE "}},
         ""},
        {{{"APP_ENV", "STAGING"},
          {"VAULT_ADDR", "http://vault:8200"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", "1"}},
         ""},
        {{{"APP_ENV", "STAGING"},
          {"VAULT_ADDR", "http://127.0.0.1"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", "yes"}},
         ""},
        {{{"APP_ENV", "STAGING"},
          {"VAULT_ADDR", "http://[::1]:8200"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", "yes"}},
         ""},
        {{{"APP_ENV", "STAGING"},
          {"VAULT_ADDR", "http://[::2]:8200"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", "yes"}},
         kStagingTls},
        {{{"APP_ENV", "STAGING"},
          {"VAULT_ADDR", "http://localhost"},
          {"STAGING_ALLOW_INSECURE_PRIVATE_VAULT", "maybe"}},
         kStagingTls},
        {{{"APP_ENV", "STAGING"}, {"VAULT_ADDR", "https://vault.example.test"}}, ""},
        {{{"VAULT_ALLOW_DIRECT_TOKEN", "<unset>"}}, kDirectToken},
        {{{"VAULT_ALLOW_DIRECT_TOKEN", "no"}}, kDirectToken},
        {{{"VAULT_ALLOW_DIRECT_TOKEN", "<unset>"}, {"VAULT_TOKEN", "   "}}, kDirectToken},
        {{{"VAULT_TOKEN", "   "}}, kNoIdentity},
        {{{"VAULT_TOKEN", ""}}, kNoIdentity},
        {{{"APP_ENV", "PRODUCTION"}, {"VAULT_TOKEN", "   "}}, kDirectToken},
    };
    // The last cases fix the order of the token rules. A VAULT_TOKEN of spaces still counts as a
    // direct token, so without permission, or in PRODUCTION, it is refused as one. Only where
    // direct tokens are allowed does its blankness matter, giving kNoIdentity.
    for (const Case& c : cases) {
        std::ostringstream name;
        // The cases have no names, so a failure is identified by the entries it set.
        for (const auto& [k, v] : c.extra) name << k << "=" << v << " ";
        EXPECT_EQ(factory_refusal(env(c.extra)), c.message) << name.str();
    }
}

TEST_F(VaultIdentity, TheFactoryReadsEveryKey) {
    const std::string token_file = file("token", kVaultToken);
    const std::string role = file("role", kRoleId);
    const std::string secret = file("secret", kSecretId);
    // There is no VAULT_TOKEN here, so the rule against direct tokens in PRODUCTION does not apply
    // and the AppRole files are the identity.
    const Env production = {{"PROVIDER_SECRET_BACKEND", "vault-kv-v2"},
                            {"APP_ENV", "PRODUCTION"},
                            {"VAULT_ADDR", peer_.address() + "/"},
                            {"VAULT_CA_CERT", VaultPeer::ca_file()},
                            {"VAULT_ROLE_ID_FILE", role},
                            {"VAULT_SECRET_ID_FILE", secret},
                            {"VAULT_NAMESPACE", "tenant-b"}};
    auto vault = security::build_production_secret_store(production);
    // Neither key is set, so these are the defaults. path_of() in the fixture relies on the same
    // prefix.
    EXPECT_EQ(vault->mount_point(), "provider");
    EXPECT_EQ(vault->path_prefix(), "credentials");
    const std::string ref = vault->put_secret("v", scope(), "k").reference;
    // The round trip succeeds only if the address, the CA file and both AppRole files reached the
    // store.
    EXPECT_EQ(vault->get_secret(ref, scope()), "v");
    EXPECT_EQ(peer_.requests().back().vault_namespace, "tenant-b");

    // A token file is no direct token, also in PRODUCTION.
    Env by_file = production;
    // Both AppRole paths have to go before the token file is added, or the identity would be
    // ambiguous.
    by_file.erase("VAULT_ROLE_ID_FILE");
    by_file.erase("VAULT_SECRET_ID_FILE");
    by_file["VAULT_TOKEN_FILE"] = token_file;
    EXPECT_TRUE(security::build_production_secret_store(by_file)->health_check());
    by_file["VAULT_ROLE_ID_FILE"] = role;
    EXPECT_EQ(factory_refusal(by_file), kAmbiguous);
    // Removing the token file leaves the role id by itself, which turns the ambiguous identity
    // into an incomplete one.
    by_file.erase("VAULT_TOKEN_FILE");
    EXPECT_EQ(factory_refusal(by_file), kIncomplete);

    // Copies by_file as the steps above left it, with only a role id, so that has to be exchanged
    // for the token file first.
    Env custom = by_file;
    custom.erase("VAULT_ROLE_ID_FILE");
    custom["VAULT_TOKEN_FILE"] = token_file;
    custom["VAULT_KV_MOUNT"] = "kv";
    // The outer slashes are stripped, as the getter shows below with "p".
    custom["VAULT_PATH_PREFIX"] = "/p/";
    custom["VAULT_CONNECT_TIMEOUT_SECONDS"] = " 2 ";
    custom["VAULT_READ_TIMEOUT_SECONDS"] = "9";
    auto other = security::build_production_secret_store(custom);
    EXPECT_EQ(other->mount_point(), "kv");
    EXPECT_EQ(other->path_prefix(), "p");
    // Covers text, a fraction, a negative number, zero and a number too large for 64 bits. The
    // empty string is the exception: it counts as unset.
    for (const char* bad : {"abc", "2.5", "-1", "0", "", "99999999999999999999"}) {
        Env timeouts = custom;
        timeouts["VAULT_READ_TIMEOUT_SECONDS"] = bad;
        if (std::string(bad).empty()) {
            EXPECT_NO_THROW(security::build_production_secret_store(timeouts));
        } else {
            // A malformed time-out is reported as InvalidValue, not as the
            // ProductionSecretStoreUnavailable that the identity and transport rules use.
            EXPECT_THROW(security::build_production_secret_store(timeouts), InvalidValue) << bad;
        }
    }
}

TEST_F(VaultIdentity, TheTokenAndSecretIdNeverShowInWhatTheStoreSays) {
    // Every failure we can provoke, from construction to each operation.
    std::vector<std::string> said;
    // A call that does not throw adds nothing, so the number of messages collected shows whether
    // the failures really happened.
    auto capture = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            said.emplace_back(e.what());
        }
    };
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Output capture is already running, so anything printed during the first login is checked
    // too.
    auto o = bare();
    o.role_id_file = file("role", kRoleId);
    o.secret_id_file = file("secret", kSecretId);
    auto vault = store(o);
    // Expires one second ahead, so that a single step of the clock near the end provokes the
    // expiry message.
    const auto meta = vault->put_secret("v", scope(), "k", now_ + 1);
    // Vault's own error text, quoting the secrets back, must never pass through.
    std::ostringstream echo;
    echo << "echo " << kIssuedToken << " " << kSecretId;
    const std::string vault_echo = echo.str();
    std::ostringstream printed;
    // Covers what the stream operators and the record form reveal, as these are likely to end up
    // in logs.
    printed << meta << meta.scope << meta.to_record().dump();
    for (VaultPeer::Fault fault :
         {VaultPeer::Fault::ServerError, VaultPeer::Fault::BadRequest, VaultPeer::Fault::Garbage,
          VaultPeer::Fault::Forbidden, VaultPeer::Fault::Redirect}) {
        // Login is among them because store(o) below logs in again, while the existing vault keeps
        // its issued token and needs only the other three.
        for (Op op : {Op::Read, Op::Write, Op::DeleteMetadata, Op::Login}) {
            peer_.fail(op, fault, vault_echo);
        }
        capture([&] { vault->get_secret(meta.reference, scope()); });
        capture([&] { vault->put_secret("w", scope(), "k"); });
        capture([&] { vault->delete_secret(meta.reference, scope()); });
        capture([&] { store(o); });
        // The wrong secret id below must be refused by a peer that otherwise works, not by a
        // leftover fault.
        peer_.clear_faults();
    }
    auto wrong = o;
    wrong.secret_id_file = file("wrong", vault_echo);
    capture([&] { store(wrong); });
    capture([&] { security::build_production_secret_store(env({{"APP_ENV", "PRODUCTION"}})); });
    capture([&] {
        security::build_production_secret_store(env({{"VAULT_ALLOW_DIRECT_TOKEN", "<unset>"}}));
    });
    ++now_;
    capture([&] { vault->get_secret(meta.reference, scope()); });
    // Capturing must end before the checks, or their own failure reports would be swallowed.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Five faults with four calls each make 20 messages; the four single failures after the loop
    // bring it to 24 when every call throws.
    EXPECT_GE(said.size(), 20u);
    std::string everything = out + err + printed.str();
    // The line break keeps the end of one message and the start of the next from forming a false
    // match.
    for (const std::string& s : said) everything += s + "\n";
    // "echo" finds any of Vault's text that was passed on, even without a secret in it. "hvs." and
    // "SECRETID" find a secret that was cut short.
    for (const char* secret : {kVaultToken, kSecretId, kIssuedToken, "echo", "hvs.", "SECRETID"}) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in:\n" << everything;
    }
}

}  // namespace
}  // namespace quilvane::testing
