// The Vault store against the loopback Vault over HTTPS: references, check-and-
// set repeats and conflicts, scoped reads, expiry, deletes, replacement, path
// rules, and every way Vault can fail.
#include <chrono>
#include <thread>
#include <vector>

#include "app/common/digest.hpp"
#include "tests/server/secrets/vault_fixture.hpp"

namespace quilvane::testing {
namespace {

using security::ProviderSecretError;
using security::ProviderSecretMissing;
using security::ProviderSecretScope;
using Op = VaultPeer::Op;
using Fault = VaultPeer::Fault;

// The same text answers a foreign scope, a missing document and a deleted one, so a caller cannot
// learn from it whether the reference exists.
constexpr const char* kOutOfScope = "Credential is unavailable for this scope.";
// Reads, metadata, deletes and replacements that fail before any write say this; a failed put says
// kWriteFailed.
constexpr const char* kUnavailable = "Managed provider secret storage is unavailable.";
constexpr const char* kWriteFailed = "Managed provider secret storage write failed.";

TEST(VaultReference, IsTheDigestOfTheScopeAndKeyInCanonicalAsciiJson) {
    // The digest covers JSON with sorted keys and no spaces. All the texts are trimmed and the
    // channel is put in lower case, while store_id stays a number. Any change to this form gives
    // new references, and a repeated put would no longer find what it stored before.
    EXPECT_EQ(security::vault_secret_reference(
                  ProviderSecretScope(7, " Telegram ", " 123456 ", " bot-credentials "),
                  "  telegram-connect:r1 "),
              "psv_" + sha256_hex(R"({"idempotency_key":"telegram-connect:r1","scope":)"
                                  R"({"channel":"telegram","external_account_id":"123456",)"
                                  R"("purpose":"bot-credentials","store_id":7}})"));
    EXPECT_EQ(security::vault_secret_reference(
                  ProviderSecretScope(0, "account_email", "حساب", "smtp-app-password"), "k"),
              "psv_" + sha256_hex(R"({"idempotency_key":"k","scope":{"channel":"account_email",)"
                                  R"("external_account_id":"\u062d\u0633\u0627\u0628",)"
                                  R"("purpose":"smtp-app-password","store_id":0}})"));
    expect_error<InvalidValue>(
        [] { security::vault_secret_reference(ProviderSecretScope(1, "x", "y", "z"), " \t"); },
        "idempotency_key is required.");
}

TEST_F(VaultTest, ARepeatedPutAnswersTheSameReferenceThoughVaultRefusedItsWrite) {
    auto vault = store();
    const auto first = vault->put_secret("token-value", scope(), "telegram-connect:r1");
    // The value is trimmed before it is compared with the stored one, so the padding does not turn
    // the repeat into a conflict.
    const auto again = vault->put_secret("  token-value ", scope(), "telegram-connect:r1");
    EXPECT_EQ(first.reference, again.reference);
    EXPECT_EQ(first.reference, security::vault_secret_reference(scope(), "telegram-connect:r1"));
    EXPECT_EQ(first.status, "STORED");
    EXPECT_EQ(first.expires_at, std::nullopt);
    EXPECT_EQ(peer_.count(Op::Write), 2);  // the second write met check-and-set 0
    EXPECT_EQ(peer_.document_count(), 1u);
    const Json stored = *peer_.document(path_of(first.reference));
    // The document carries the scope beside the value, which is what lets a later read compare it
    // with the caller's scope. A missing expiry is stored as null, not left out.
    EXPECT_EQ(stored, (Json{{"store_id", 7},
                            {"channel", "telegram"},
                            {"external_account_id", "123456"},
                            {"purpose", "bot-credentials"},
                            {"value", "token-value"},
                            {"expires_at", nullptr}}));
    EXPECT_EQ(vault->get_secret(first.reference, scope()), "token-value");
    for (const auto& request : peer_.requests()) {
        if (request.method == "POST") {
            // In the KV version 2 engine, cas 0 permits a write only while the path has no version
            // yet. This is what keeps a second put from overwriting the first.
            EXPECT_EQ(Json::parse(request.body)["options"], (Json{{"cas", 0}}));
        }
    }
}

TEST_F(VaultTest, TheSameKeyWithAnotherValueOrExpiryConflicts) {
    auto vault = store();
    vault->put_secret("v1", scope(), "k", 1'900'000'000);
    struct Case {
        const char* value;
        std::optional<std::int64_t> expires_at;
    };
    // The first case changes the value, the second moves the expiry by one second, and the third
    // drops it. All three reach the same path, because neither value nor expiry is part of the
    // reference.
    for (const Case& c :
         {Case{"v2", 1'900'000'000}, Case{"v1", 1'900'000'001}, Case{"v1", std::nullopt}}) {
        expect_error<ProviderSecretError>(
            [&] { vault->put_secret(c.value, scope(), "k", c.expires_at); },
            "Credential write conflicts with an earlier request.");
    }
    // The exact repeat still succeeds, so the refused writes left the stored document as it was.
    EXPECT_EQ(vault->put_secret("v1", scope(), "k", 1'900'000'000).status, "STORED");
}

TEST_F(VaultTest, TheSameKeyUnderAnotherScopeFieldGivesAnotherReference) {
    auto vault = store();
    const std::string base = vault->put_secret("v", scope(), "k").reference;
    for (const ProviderSecretScope& other :
         {ProviderSecretScope(8, "telegram", "123456", "bot-credentials"),
          ProviderSecretScope(7, "facebook", "123456", "bot-credentials"),
          ProviderSecretScope(7, "telegram", "654321", "bot-credentials"),
          ProviderSecretScope(7, "telegram", "123456", "page-access-token")}) {
        // Each scope differs from the base in one field, so every field must enter the digest.
        EXPECT_NE(vault->put_secret("v", other, "k").reference, base) << other;
    }
    // One document for the base and four for the other scopes.
    EXPECT_EQ(peer_.document_count(), 5u);
}

TEST_F(VaultTest, AScopeDifferingInAnyFieldCannotReadButChannelCaseIsTheSameScope) {
    auto vault = store();
    const std::string ref = vault->put_secret("v", scope(), "k").reference;
    // The path holds only the channel and the digest. Another store, account or purpose therefore
    // finds the document and must be refused by its stored fields; another channel looks under a
    // path where nothing is stored. Both give the same text.
    for (const ProviderSecretScope& other :
         {ProviderSecretScope(8, "telegram", "123456", "bot-credentials"),
          ProviderSecretScope(7, "facebook", "123456", "bot-credentials"),
          ProviderSecretScope(7, "telegram", "1234567", "bot-credentials"),
          ProviderSecretScope(7, "telegram", "123456", "Bot-credentials")}) {
        expect_error<ProviderSecretError>([&] { vault->get_secret(ref, other); }, kOutOfScope);
        expect_error<ProviderSecretError>([&] { vault->get_metadata(ref, other); }, kOutOfScope);
        // The old reference is checked against the scope before the new value is written.
        expect_error<ProviderSecretError>([&] { vault->replace_secret(ref, "n", other, "k2"); },
                                          kOutOfScope);
    }
    // The channel's case is evened out, so this scope finds the same path and matches. The purpose
    // keeps its case, which is why "Bot-credentials" is refused above.
    EXPECT_EQ(
        vault->get_secret(ref, ProviderSecretScope(7, "TeleGram", "123456", "bot-credentials")),
        "v");
}

TEST_F(VaultTest, ASecretExpiringThisSecondIsExpired) {
    auto vault = store();
    const auto meta = vault->put_secret("v", scope(), "k", now_ + 1);
    EXPECT_EQ(meta.status, "STORED");
    EXPECT_EQ(vault->get_secret(meta.reference, scope()), "v");
    // The clock now equals expires_at: stored at 1'800'000'000 with expiry 1'800'000'001, the
    // secret is readable for that one second. Expiry therefore includes the moment itself.
    ++now_;
    expect_error<ProviderSecretError>([&] { vault->get_secret(meta.reference, scope()); },
                                      "Credential is expired or unavailable.");
    // Metadata stays readable after the expiry; only the value is withheld.
    const auto expired = vault->get_metadata(meta.reference, scope());
    EXPECT_EQ(expired.status, "EXPIRED");
    EXPECT_EQ(expired.expires_at, now_.load());
    // An expiry in the past is not an error: the put succeeds and reports the status it already
    // has.
    EXPECT_EQ(vault->put_secret("w", scope(), "past", now_ - 5).status, "EXPIRED");
}

TEST_F(VaultTest, DeletesAnswerTrueThenFalseAndRefuseAnotherScope) {
    auto vault = store();
    const std::string ref = vault->put_secret("v", scope(), "k").reference;
    // A well-formed reference with nothing behind it is a plain false, not an error.
    EXPECT_FALSE(vault->delete_secret("psv_" + std::string(64, 'a'), scope()));
    expect_error<ProviderSecretError>([&] { vault->delete_secret(ref, scope(7, "999")); },
                                      kOutOfScope);
    // The refused delete must leave the document in place, so the scope is checked before anything
    // is removed.
    EXPECT_TRUE(peer_.document(path_of(ref)).has_value());
    EXPECT_TRUE(vault->delete_secret(ref, scope()));
    EXPECT_FALSE(vault->delete_secret(ref, scope()));
    EXPECT_EQ(peer_.document_count(), 0u);
    expect_error<ProviderSecretMissing>([&] { vault->get_secret(ref, scope()); }, kOutOfScope);
    // After a delete the same key may store again.
    EXPECT_EQ(vault->put_secret("v", scope(), "k").reference, ref);
}

TEST_F(VaultTest, ASoftDeletedLatestVersionIsMissing) {
    auto vault = store();
    const std::string ref = vault->put_secret("v", scope(), "k").reference;
    // A soft delete in KV version 2 hides the latest version's data but keeps the metadata, so the
    // path exists and yet has no value to read.
    peer_.soft_delete(path_of(ref));
    expect_error<ProviderSecretMissing>([&] { vault->get_secret(ref, scope()); }, kOutOfScope);
    // Without readable data there is no scope to check, so the delete answers false as for a
    // missing document.
    EXPECT_FALSE(vault->delete_secret(ref, scope()));
}

TEST_F(VaultTest, BothReferencesReadTheirOwnValuesAfterAReplace) {
    auto vault = store();
    const std::string old_ref = vault->put_secret("old", scope(), "k1").reference;
    // A replacement stores a second document under the new key and leaves the old one alone.
    // Removing the old one is up to the caller.
    const auto fresh = vault->replace_secret(old_ref, " new ", scope(), "k2", now_ + 60);
    EXPECT_NE(fresh.reference, old_ref);
    EXPECT_EQ(fresh.expires_at, now_ + 60);
    EXPECT_EQ(vault->get_secret(old_ref, scope()), "old");
    EXPECT_EQ(vault->get_secret(fresh.reference, scope()), "new");
    EXPECT_TRUE(vault->delete_secret(old_ref, scope()));
    EXPECT_EQ(vault->get_secret(fresh.reference, scope()), "new");
    // The old reference is read first, so replacing a deleted secret fails even though the new key
    // is free.
    expect_error<ProviderSecretMissing>(
        [&] { vault->replace_secret(old_ref, "again", scope(), "k3"); }, kOutOfScope);
}

TEST_F(VaultTest, BlankValuesAndKeysAreRefusedAndValuesAreTrimmed) {
    auto vault = store();
    expect_error<InvalidValue>([&] { vault->put_secret(" \n ", scope(), "k"); },
                               "secret_value is required.");
    expect_error<InvalidValue>([&] { vault->put_secret("v", scope(), "  "); },
                               "idempotency_key is required.");
    const std::string ref = vault->put_secret("\t padded value  ", scope(), "k").reference;
    EXPECT_EQ(vault->get_secret(ref, scope()), "padded value");
    // Only the valid put reached Vault; the blank value and the blank key were refused before any
    // write.
    EXPECT_EQ(peer_.count(Op::Write), 1);
}

TEST_F(VaultTest, ReferencesAndChannelsOutsideThePathRulesNeverReachVault) {
    auto vault = store();
    const std::string good = "psv_" + std::string(64, 'b');
    // The reference becomes part of the request path, so its form is checked first. The cases
    // break the prefix, the length, the letter case and the allowed characters, and the last one
    // is empty.
    for (const std::string& ref :
         {std::string("pss_") + std::string(64, 'b'), "psv_" + std::string(63, 'b'),
          "psv_" + std::string(64, 'B'), "psv_" + std::string(62, 'b') + "/.", std::string("")}) {
        expect_error<ProviderSecretError>([&] { vault->get_secret(ref, scope()); }, kUnavailable);
        expect_error<ProviderSecretError>([&] { vault->delete_secret(ref, scope()); },
                                          kUnavailable);
    }
    // The channel is a path segment as well: at most 40 characters, with no dot, slash or letters
    // outside ASCII.
    for (const std::string& channel : {std::string(41, 'a'), std::string("tele.gram"),
                                       std::string("tele/gram"), std::string("تلغرام")}) {
        const ProviderSecretScope odd(7, channel, "1", "p");
        expect_error<ProviderSecretError>([&] { vault->put_secret("v", odd, "k"); }, kWriteFailed);
        expect_error<ProviderSecretError>([&] { vault->get_metadata(good, odd); }, kUnavailable);
        // A replacement reports the read message, because it fails on the old reference before it
        // comes to write.
        expect_error<ProviderSecretError>([&] { vault->replace_secret(good, "v", odd, "k"); },
                                          kUnavailable);
    }
    // The store uses a direct token, so not even a login shows up here.
    EXPECT_TRUE(peer_.requests().empty());
    // Exactly 40 characters are still accepted, which fixes the limit from the other side.
    EXPECT_NO_THROW(
        vault->put_secret("v", ProviderSecretScope(7, std::string(40, 'a'), "1", "p"), "k"));
}

TEST_F(VaultTest, VaultFailuresBecomeTheStoresOwnMessages) {
    // Stored before any fault is set, so the failures below come from the faults and not from a
    // missing document.
    const std::string ref = store()->put_secret("v", scope(), "k").reference;
    peer_.set_redirect_target(peer_.address() + "/v1/provider/data/elsewhere");
    struct Case {
        Fault fault;
        const char* vault_message;
        const char* read_message;  // get, metadata, delete and replace
    };
    // A bad request normally means that Vault is unavailable. Only when its text says that no
    // value was found, or "not found", in any letter case, is it treated as a missing secret.
    const Case cases[] = {
        {Fault::ServerError, "", kUnavailable},
        {Fault::Forbidden, "", kUnavailable},
        {Fault::Garbage, "", kUnavailable},
        {Fault::Huge, "", kUnavailable},
        {Fault::Redirect, "", kUnavailable},
        {Fault::Deep, "", kUnavailable},
        {Fault::BadRequest, "internal detail", kUnavailable},
        {Fault::BadRequest, "No Value found at path", kOutOfScope},
        {Fault::BadRequest, "secret NOT FOUND", kOutOfScope},
    };
    auto vault = store();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        SCOPED_TRACE(c.vault_message);
        // Lifts the write fault that the previous round left behind as well as its read fault.
        peer_.clear_faults();
        // Failing the read is enough for all four operations, since delete and replace read the
        // document first.
        peer_.fail(Op::Read, c.fault, c.vault_message);
        expect_error<ProviderSecretError>([&] { vault->get_secret(ref, scope()); }, c.read_message);
        expect_error<ProviderSecretError>([&] { vault->get_metadata(ref, scope()); },
                                          c.read_message);
        expect_error<ProviderSecretError>([&] { vault->replace_secret(ref, "n", scope(), "n"); },
                                          c.read_message);
        // This compares pointers, not text. It works because the table holds the constant itself;
        // the same words typed into the table as a new literal might not compare equal.
        if (c.read_message == kOutOfScope) {
            EXPECT_FALSE(vault->delete_secret(ref, scope()));
        } else {
            expect_error<ProviderSecretError>([&] { vault->delete_secret(ref, scope()); },
                                              c.read_message);
        }
        // A refused write whose read-back fails too is a failed write.
        peer_.fail(Op::Write, c.fault, c.vault_message);
        // The key is new, so no earlier document could answer for it. Even a fault that reads as
        // "missing" must end as a failed write.
        expect_error<ProviderSecretError>([&] { vault->put_secret("v", scope(), "fresh"); },
                                          kWriteFailed);
    }
    peer_.clear_faults();
    EXPECT_EQ(vault->get_secret(ref, scope()), "v");
    // The read works again, so the delete passes its scope check and fails at the removal itself,
    // which has its own message.
    peer_.fail(Op::DeleteMetadata, Fault::ServerError);
    expect_error<ProviderSecretError>([&] { vault->delete_secret(ref, scope()); },
                                      "Managed provider secret storage delete failed.");
    peer_.fail(Op::Write, Fault::ServerError);
    // The read-back follows a server error too, not just a refused check-and-set.
    EXPECT_EQ(vault->put_secret("v", scope(), "k").reference, ref);  // a repeat still reads back
}

TEST_F(VaultTest, ARedirectIsNeverFollowed) {
    VaultPeer elsewhere;
    elsewhere.accept_token(kVaultToken);
    const std::string ref = store()->put_secret("v", scope(), "k").reference;
    // The second peer holds the same document and accepts the same token. If the store followed
    // the redirect, the read would succeed and the test would notice.
    elsewhere.put_document(path_of(ref), *peer_.document(path_of(ref)));
    peer_.set_redirect_target(elsewhere.address() + "/v1/provider/data/" + path_of(ref));
    peer_.fail(Op::Read, Fault::Redirect);
    expect_error<ProviderSecretError>([&] { store()->get_secret(ref, scope()); }, kUnavailable);
    EXPECT_TRUE(elsewhere.requests().empty());
}

// The time-outs add up to 2 s; the peer hangs ten times as long, so the bound leaves
// a loaded machine room and still tells the two apart.
TEST_F(VaultTest, AHangingVaultIsCutOffByTheTimeouts) {
    auto vault = store();
    // Replaces the fixture's hang of 3.5 s, which would end before the 10 s limit below even if no
    // time-out worked.
    peer_.set_hang(std::chrono::seconds(20));
    peer_.fail(Op::Read, Fault::Hang);
    const auto started = std::chrono::steady_clock::now();
    // Nothing is stored under this reference. If the read were answered at all, the message would
    // be kOutOfScope instead of kUnavailable.
    expect_error<ProviderSecretError>(
        [&] { vault->get_secret("psv_" + std::string(64, 'c'), scope()); }, kUnavailable);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(VaultTest, TlsIsAlwaysVerified) {
    // Without our CA the platform's defaults refuse the throwaway CA.
    auto no_ca = options();
    no_ca.ca_cert_file.clear();
    // The store can be built because a direct token needs no login. The health check then reports
    // the failed handshake as false instead of throwing.
    EXPECT_FALSE(store(no_ca)->health_check());
    expect_error<ProviderSecretError>([&] { store(no_ca)->put_secret("v", scope(), "k"); },
                                      kWriteFailed);

    VaultPeer untrusted(VaultPeer::Leaf::Untrusted);
    VaultPeer other_name(VaultPeer::Leaf::OtherName);
    for (VaultPeer* bad : {&untrusted, &other_name}) {
        // Both peers would accept the token, so only their certificates can make the calls fail.
        bad->accept_token(kVaultToken);
        auto vault = store(options(bad->address()));
        EXPECT_FALSE(vault->health_check());
        expect_error<ProviderSecretError>([&] { vault->put_secret("v", scope(), "k"); },
                                          kWriteFailed);
        EXPECT_EQ(bad->document_count(), 0u);
        EXPECT_TRUE(bad->requests().empty());  // the handshake failed before any request
    }
    // Plain HTTP to a TLS listener fails too; it is never a downgrade.
    EXPECT_FALSE(store(options(peer_.address("localhost", "http")))->health_check());
    // The counterpart to the refusals: with the right CA, name and scheme the same peer is
    // healthy.
    EXPECT_TRUE(store()->health_check());
}

TEST_F(VaultTest, AnIpv6AddressKeepsItsBrackets) {
    std::unique_ptr<VaultPeer> v6;
    try {
        // A machine without IPv6 may show it by an exception here or by a port that is not
        // positive, and either one skips the test instead of failing it.
        v6 = std::make_unique<VaultPeer>(VaultPeer::Leaf::Localhost, "provider", "::1");
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    if (v6->port() <= 0) GTEST_SKIP() << "no IPv6 loopback here";
    v6->accept_token(kVaultToken);
    // The brackets separate the address's own colons from the one before the port. The added slash
    // must be trimmed without touching them.
    auto vault = store(options(v6->address("[::1]") + "/"));
    const std::string ref = vault->put_secret("v6", scope(), "k").reference;
    EXPECT_EQ(vault->get_secret(ref, scope()), "v6");
}

TEST_F(VaultTest, MountPrefixAndNamespaceShapeEveryRequest) {
    VaultPeer custom(VaultPeer::Leaf::Localhost, "kv/team");
    custom.accept_token(kVaultToken);
    auto o = options(custom.address());
    // Outer spaces and slashes are stripped, but the slash inside "kv/team" belongs to the mount
    // and has to stay.
    o.mount_point = " /kv/team/ ";
    o.path_prefix = "/bots/creds/";
    o.vault_namespace = " tenant-a ";
    auto vault = store(o);
    EXPECT_EQ(vault->mount_point(), "kv/team");
    EXPECT_EQ(vault->path_prefix(), "bots/creds");
    const std::string ref = vault->put_secret("v", scope(), "k").reference;
    // The document lies under prefix, channel and digest; substr(4) cuts off the "psv_" of the
    // reference.
    EXPECT_TRUE(custom.document("bots/creds/telegram/" + ref.substr(4)).has_value());
    for (const auto& request : custom.requests()) {
        EXPECT_EQ(request.vault_namespace, "tenant-a");
        EXPECT_EQ(request.token, kVaultToken);
    }
}

TEST_F(VaultTest, RacingPutsOfOneScopeAndKeyAllSucceedWithOneReference) {
    // Eight TLS clients at once on a loaded machine need more than the fixture's
    // one-second time-outs; the race, not the time-out, is under test.
    auto racing = options();
    racing.connect_timeout_seconds = 10;
    racing.read_timeout_seconds = 10;
    // All threads share this one store, so put_secret has to work when called concurrently on the
    // same object.
    auto vault = store(racing);
    std::vector<std::thread> threads;
    std::vector<std::string> refs(8);
    std::atomic<int> failures{0};
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes only its
        // own element of refs, which was sized beforehand, so no lock is needed.
        threads.emplace_back([&, i] {
            try {
                refs[i] = vault->put_secret("same", scope(), "race").reference;
            } catch (const std::exception&) {
                // An exception leaving a thread's function would end the whole process, so it is
                // counted here and checked after the joins.
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (const std::string& ref : refs) EXPECT_EQ(ref, refs[0]);
    // Only one write can meet cas 0. The others are refused, read the document back, find the same
    // value and answer its reference.
    EXPECT_EQ(peer_.document_count(), 1u);
}

TEST_F(VaultTest, ReadinessFollowsTheHealthCheck) {
    EXPECT_FALSE(security::ProviderSecretReadinessProbe(nullptr).check());
    // The in-memory store is reported as not ready, so a deployment left on it does not pass for
    // one with managed storage.
    EXPECT_FALSE(
        security::ProviderSecretReadinessProbe(std::make_shared<security::InMemorySecretStore>())
            .check());
    EXPECT_TRUE(security::ProviderSecretReadinessProbe(store()).check());
    auto wrong = options();
    // The token is not checked while the store is built. The refusal shows only when the health
    // check asks Vault about it.
    wrong.token = "hvs.not-accepted";
    EXPECT_FALSE(security::ProviderSecretReadinessProbe(store(wrong)).check());
    for (Fault fault : {Fault::Garbage, Fault::ServerError, Fault::Redirect, Fault::Deep}) {
        // The health check depends on the token lookup, so an unusable answer there means not
        // ready.
        peer_.fail(Op::LookupSelf, fault);
        EXPECT_FALSE(security::ProviderSecretReadinessProbe(store()).check());
    }
    auto vault = store();
    // The last lookup fault is still set, yet both answers are true: they describe the kind of
    // store, not whether Vault can be reached now.
    EXPECT_TRUE(vault->production_ready());
    EXPECT_TRUE(vault->staging_ready());
}

}  // namespace
}  // namespace quilvane::testing
