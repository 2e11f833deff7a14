// Scopes, metadata and the in-memory store that checks run on.
#include <atomic>
#include <regex>
#include <sstream>
#include <unordered_set>

#include "server/security/provider_secret_store.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {
namespace {

using security::InMemorySecretStore;
using security::ProviderSecretError;
using security::ProviderSecretMissing;
using security::ProviderSecretScope;

// One text for an unknown reference and for a reference of another scope, so the message does not
// reveal whether the reference exists.
constexpr const char* kMissing = "Credential is unavailable for this scope.";

// Builds scopes from untidy text and checks that they equal the tidy form. Since equality and hash
// work on the cleaned fields, differently typed input leads to the same stored secret.
TEST(SecretScope, FieldsAreCleanedAndBlankOnesRefusedInOrder) {
    const ProviderSecretScope scope(7, "  TeleGram ", " 42 ", " bot-credentials\n");
    EXPECT_EQ(scope.store_id(), 7);
    EXPECT_EQ(scope.channel(), "telegram");
    EXPECT_EQ(scope.external_account_id(), "42");
    EXPECT_EQ(scope.purpose(), "bot-credentials");
    EXPECT_EQ(scope, ProviderSecretScope(7, "telegram", "42", "bot-credentials"));
    EXPECT_NE(std::hash<ProviderSecretScope>{}(scope),
              std::hash<ProviderSecretScope>{}(ProviderSecretScope(8, "telegram", "42", "x")));
    // Equal scopes must hash alike to collapse into one entry, as any key of an unordered
    // container must.
    std::unordered_set<ProviderSecretScope> set = {scope, scope};
    EXPECT_EQ(set.size(), 1u);
    struct Case {
        const char *channel, *account, *purpose, *message;
    };
    // The first case leaves all three fields blank and the second leaves two, so the messages show
    // the order of the checks: channel, then account, then purpose.
    for (const Case& c : {Case{" ", "", "", "channel is required."},
                          Case{"x", "\t", "", "external_account_id is required."},
                          Case{"x", "y", " ", "purpose is required."}}) {
        expect_error<InvalidValue>([&] { ProviderSecretScope(1, c.channel, c.account, c.purpose); },
                                   c.message);
    }
}

class InMemoryStore : public ::testing::Test {
  protected:
    // Declared before store_, whose clock reads it. Tests raise it to let time pass.
    std::atomic<std::int64_t> now_{1'800'000'000};
    InMemorySecretStore store_{[this] { return now_.load(); }};
    ProviderSecretScope scope_{7, "telegram", "42", "bot-credentials"};
};

// The scope and the key together identify a write. The same value again returns the first result,
// another value is a conflict, and the same key under another scope is a separate secret.
TEST_F(InMemoryStore, PutsAreIdempotentPerScopeAndKey) {
    // The blanks around value and key are trimmed, which is why the later put with "value" and "k"
    // counts as a repeat.
    const auto first = store_.put_secret(" value ", scope_, " k ");
    EXPECT_TRUE(std::regex_match(first.reference, std::regex("pss_[A-Za-z0-9_-]{43}")));
    EXPECT_EQ(first.status, "STORED");
    // A repeat answers the first metadata unchanged, whatever expiry it names.
    const auto again = store_.put_secret("value", scope_, "k", now_ + 100);
    EXPECT_EQ(again.reference, first.reference);
    EXPECT_EQ(again.expires_at, std::nullopt);
    expect_error<ProviderSecretError>([&] { store_.put_secret("other", scope_, "k"); },
                                      "Credential write conflicts with an earlier request.");
    EXPECT_NE(
        store_.put_secret("value", ProviderSecretScope(8, "telegram", "42", "p"), "k").reference,
        first.reference);
    // Three puts succeeded, but the repeat added nothing, so two secrets exist.
    EXPECT_EQ(store_.active_reference_count(), 2u);
    EXPECT_EQ(store_.get_secret(first.reference, scope_), "value");
    expect_error<InvalidValue>([&] { store_.put_secret("  ", scope_, "k2"); },
                               "secret_value is required.");
    expect_error<InvalidValue>([&] { store_.put_secret("v", scope_, " "); },
                               "idempotency_key is required.");
    EXPECT_FALSE(store_.production_ready());
}

TEST_F(InMemoryStore, ReadsNeedExactlyTheStoredScope) {
    const std::string ref = store_.put_secret("v", scope_, "k").reference;
    // Each scope differs from the stored one in a single field, so leaving any of the four out of
    // the comparison would let one of these calls through.
    for (const ProviderSecretScope& other :
         {ProviderSecretScope(8, "telegram", "42", "bot-credentials"),
          ProviderSecretScope(7, "facebook", "42", "bot-credentials"),
          ProviderSecretScope(7, "telegram", "43", "bot-credentials"),
          ProviderSecretScope(7, "telegram", "42", "other")}) {
        expect_error<ProviderSecretError>([&] { store_.get_secret(ref, other); }, kMissing);
        expect_error<ProviderSecretError>([&] { store_.get_metadata(ref, other); }, kMissing);
        expect_error<ProviderSecretError>([&] { store_.replace_secret(ref, "n", other, "k2"); },
                                          kMissing);
        expect_error<ProviderSecretError>([&] { store_.delete_secret(ref, other); }, kMissing);
    }
    // The channel is lowercased when the scope is built, so this is the stored scope and not a
    // fifth stranger.
    EXPECT_EQ(store_.get_secret(ref, ProviderSecretScope(7, "TELEGRAM", "42", "bot-credentials")),
              "v");
    expect_error<ProviderSecretMissing>([&] { store_.get_secret("pss_nothing", scope_); },
                                        kMissing);
    // Still one: the refused replaces stored nothing and the refused deletes removed nothing.
    EXPECT_EQ(store_.active_reference_count(), 1u);
}

// Pins the boundary. With the clock at 1800000000 and the expiry at 1800000001 the read works; one
// second later the two are equal and it is refused.
TEST_F(InMemoryStore, ExpiryAtTheCurrentSecondIsExpired) {
    const auto meta = store_.put_secret("v", scope_, "k", now_ + 1);
    EXPECT_EQ(store_.get_secret(meta.reference, scope_), "v");
    ++now_;
    expect_error<ProviderSecretError>([&] { store_.get_secret(meta.reference, scope_); },
                                      "Credential is expired or unavailable.");
    // Expiry blocks the value but not the metadata, so a caller can still learn why the read
    // fails.
    const auto expired = store_.get_metadata(meta.reference, scope_);
    EXPECT_EQ(expired.status, "EXPIRED");
    EXPECT_EQ(expired.expires_at, now_.load());
}

// Deleting also drops the link from key to secret. If that link stayed, the later put of another
// value under "k" would be refused as a conflict.
TEST_F(InMemoryStore, DeleteForgetsTheKeySoALaterPutMakesANewReference) {
    const std::string ref = store_.put_secret("v", scope_, "k").reference;
    EXPECT_FALSE(store_.delete_secret("pss_absent", scope_));
    EXPECT_TRUE(store_.delete_secret(ref, scope_));
    EXPECT_FALSE(store_.delete_secret(ref, scope_));
    const std::string again = store_.put_secret("other value", scope_, "k").reference;
    EXPECT_NE(again, ref);
    EXPECT_EQ(store_.get_secret(again, scope_), "other value");
}

// A replace only adds the new secret. Both can be read until the caller deletes the old one, which
// gives a rotation time to switch its row in between.
TEST_F(InMemoryStore, AReplaceKeepsTheOldSecretUntilItIsDeleted) {
    const std::string old_ref = store_.put_secret("old", scope_, "k1").reference;
    const auto fresh = store_.replace_secret(old_ref, "new", scope_, "k2");
    EXPECT_EQ(store_.get_secret(old_ref, scope_), "old");
    EXPECT_EQ(store_.get_secret(fresh.reference, scope_), "new");
    EXPECT_TRUE(store_.delete_secret(old_ref, scope_));
    expect_error<ProviderSecretMissing>([&] { store_.replace_secret(old_ref, "x", scope_, "k3"); },
                                        kMissing);
    // Only the secret from the first replace is left; the refused one did not store "x".
    EXPECT_EQ(store_.active_reference_count(), 1u);
}

TEST_F(InMemoryStore, PrintedFormsNeverHoldTheSecret) {
    // The fixed expiry lies beyond the fixture's clock, so the status is STORED and the expected
    // text can be written out in full.
    const auto meta = store_.put_secret("s3cr3t-value", scope_, "k", 1'900'000'000);
    std::ostringstream out;
    out << meta << " " << meta.scope;
    EXPECT_EQ(out.str(), "ProviderSecretMetadata(reference=" + meta.reference +
                             ", ProviderSecretScope(store_id=7, channel=telegram, "
                             "external_account_id=42, purpose=bot-credentials), status=STORED, "
                             "expires_at=1900000000) ProviderSecretScope(store_id=7, "
                             "channel=telegram, external_account_id=42, purpose=bot-credentials)");
    // The record form is a separate way out of the metadata, so it is searched as well.
    EXPECT_EQ(meta.to_record().dump().find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace quilvane::testing
