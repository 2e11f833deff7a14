/*
 * Checks merchant accounts, one-time account codes, login sessions and store memberships against a
 * real database, through the repository's public functions and a few direct SQL reads. The fixture
 * prepares the schema before each of its tests. Its helpers then register a merchant, issue or
 * check a code and add stores, so a test body mostly states outcomes. Time is passed in as a
 * number in most calls, which lets expiry be tested to the second without waiting. Two tests start
 * ten threads at once to check that attempts and consumption are counted exactly. The schema tests
 * at the end use their own SQLite file and cover when the tables are created and that they return
 * after the file is replaced.
 */
#include "app/database/merchant_account_repository.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "app/common/digest.hpp"
#include "app/database/db.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/schema_parity.hpp"

namespace quilvane::database::merchant_account_repository {
namespace {

// Fixed clock for the tests, in whole seconds. Expiries are written as offsets from it, so results
// do not depend on when the suite runs.
constexpr std::int64_t kNow = 1'800'000'000;

// The table name is joined into the SQL because a placeholder can bind a value but not an
// identifier. Pass only literal names from the tests.
std::int64_t count(std::string_view table) {
    auto connection = get_connection();
    return connection->execute("SELECT COUNT(*) FROM " + std::string(table))
        .fetchone()
        ->values()[0]
        .as_int();
}

std::vector<Row> query(std::string_view sql, const Params& params = {}) {
    auto connection = get_connection();
    return connection->execute(sql, params).fetchall();
}

// Returns the message of an E thrown by f, or of a type derived from E. Any other exception passes
// through and fails the test, so the choice of E is itself part of the check. When nothing is
// thrown the marker text is returned, which equals none of the expected messages.
template <class E, class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

// Builds input that is valid in every field, so a test can spoil one field and know that the
// refusal comes from that field alone.
MerchantStoreRegistration registration(std::string email, std::string store = "Alpha Store") {
    return {.email = std::move(email),
            .password_hash = "scrypt$fake",
            .full_name = "Layla Haddad",
            .phone = "+201001234567",
            .store_name = std::move(store),
            .country_code = "EG",
            .currency = "EGP",
            .terms_version = "2026-09-10"};
}

class MerchantAccounts : public testing::BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A return in the base SetUp leaves only that function, so a skip or fatal failure there
        // has to be tested for here. Without this the schema calls would run with no usable
        // backend.
        if (IsSkipped() || HasFatalFailure()) return;
        init_db();
        ensure_merchant_auth_tables();
    }

    // Returns the new merchant's id. The call also writes a store and an OWNER membership, so
    // later row counts start at one for each of these, not at zero.
    std::int64_t registered(const std::string& email, std::string store = "Alpha Store") {
        return register_merchant_store(registration(email, std::move(store)))["merchant"]["id"];
    }

    // Inserts a bare store row with no membership and no registration, so nobody is authorized for
    // it until set_store_membership is called.
    std::int64_t add_store(std::string_view name, bool active = true) {
        auto connection = get_connection();
        const std::int64_t id = insert_and_return_id(
            *connection, "INSERT INTO stores (name, currency, active) VALUES (?, 'EGP', ?)",
            {name, active ? 1 : 0});
        // The repository calls that follow fetch their own connection, so the row must be
        // committed before they can rely on seeing it.
        connection->commit();
        return id;
    }

    // Issues a code that lives 900 seconds from now: with the default clock it can be used up to
    // kNow + 899 and is expired at kNow + 900.
    void issue(std::int64_t merchant, std::string_view purpose, std::string_view digest,
               std::int64_t now = kNow) {
        create_account_code(merchant, purpose, digest, {.expires_at = now + 900, .now = now});
    }

    // Tries a digest and returns the outcome as text: CONSUMED, INVALID, EXPIRED or LOCKED. This
    // is not a read-only look, since a wrong digest uses up an attempt and a right one uses up the
    // code.
    std::string check(std::int64_t merchant, std::string_view purpose, std::string_view digest,
                      std::int64_t now = kNow, int max_attempts = 5) {
        return consume_account_code(merchant, purpose, digest,
                                    {.max_attempts = max_attempts, .now = now});
    }
};

TEST_P(MerchantAccounts, RegistrationCreatesAccountStoreMembershipAndRegistration) {
    // The blanks and capitals are deliberate: the address must come back trimmed and in lower
    // case, and the lookup further down must find it in yet another spelling.
    const Record result = register_merchant_store(registration(" Layla@Example.COM "));
    EXPECT_EQ(result["merchant"]["email"], "layla@example.com");
    EXPECT_EQ(result["merchant"]["active"], 1);
    EXPECT_EQ(result["store"]["name"], "Alpha Store");
    EXPECT_EQ(result["store"]["role"], "OWNER");
    const Record& reg = result["registration"];
    EXPECT_EQ(reg["merchant_id"], result["merchant"]["id"]);
    EXPECT_EQ(reg["store_id"], result["store"]["id"]);
    EXPECT_EQ(reg["email_verified"], 0);
    EXPECT_EQ(reg["onboarding_completed"], 0);
    EXPECT_EQ(reg["terms_version"], "2026-09-10");
    const std::string accepted = reg["terms_accepted_at"];
    // A time such as "2026-09-10 12:34:56" has 19 characters, and its ten-character date puts the
    // separating blank at index 10. A "T" separator or a zone suffix would fail here.
    EXPECT_EQ(accepted.size(), 19u) << accepted;
    EXPECT_EQ(accepted[10], ' ') << accepted;
    EXPECT_EQ(count("store_memberships"), 1);
    const auto credentials = get_merchant_credentials("LAYLA@example.com");
    ASSERT_TRUE(credentials);
    EXPECT_EQ((*credentials)["password_hash"], "scrypt$fake");
    // An unknown address gives an empty result, not an exception. The same holds for the unknown
    // merchant id below.
    EXPECT_FALSE(get_merchant_credentials("nobody@example.com"));
    EXPECT_EQ(*get_merchant_registration(result["merchant"]["id"]), reg);
    EXPECT_FALSE(get_merchant_registration(999));
}

TEST_P(MerchantAccounts, AddressDifferingOnlyInCaseIsRefusedAndNothingIsWritten) {
    registered("layla@example.com");
    EXPECT_EQ(error_of<MerchantEmailExists>(
                  [&] { register_merchant_store(registration("LAYLA@EXAMPLE.COM", "Other")); }),
              "An account already exists for this email.");
    // The single rows are those of the first registration. A second store here would mean that the
    // refused call had written its store before noticing the taken address.
    EXPECT_EQ(count("merchants"), 1);
    EXPECT_EQ(count("stores"), 1);
}

TEST_P(MerchantAccounts, FailureAtAnyStepLeavesNothingBehind) {
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // a single field of a valid registration.
        void (*spoil)(MerchantStoreRegistration&);
        const char* message;
    };
    for (const Case& c : {
             Case{[](auto& r) { r.password_hash = " "; }, "password_hash is required."},
             Case{[](auto& r) { r.store_name = ""; }, "store name is required."},
             Case{[](auto& r) { r.currency = " "; }, "currency is required."},
             Case{[](auto& r) { r.full_name = "  "; }, "full name is required."},
             Case{[](auto& r) { r.phone = ""; }, "phone is required."},
             Case{[](auto& r) { r.country_code = ""; }, "country code is required."},
             Case{[](auto& r) { r.terms_version = ""; }, "terms version is required."},
             Case{[](auto& r) { r.email = "@example.com"; }, "A valid email is required."},
             Case{[](auto& r) { r.email = " "; }, "email is required."},
         }) {
        // Input is built afresh for each case, otherwise the fields spoiled earlier would pile up
        // and the first one checked would decide every message.
        MerchantStoreRegistration input = registration("layla@example.com");
        c.spoil(input);
        EXPECT_EQ(error_of<InvalidValue>([&] { register_merchant_store(input); }), c.message);
        // All four tables a registration writes to are counted after each refusal, so a row left
        // by any case is reported with the message of that case.
        for (const char* table :
             {"merchants", "stores", "store_memberships", "merchant_registrations"}) {
            EXPECT_EQ(count(table), 0) << table << " after " << c.message;
        }
    }
}

TEST_P(MerchantAccounts, NewerCodeVoidsTheOlderOneOfTheSamePurposeOnly) {
    const std::int64_t id = registered("layla@example.com");
    // The purpose is given in lower case here and in capitals for digest-2. The older code is
    // voided all the same, so both spellings must count as one purpose.
    issue(id, "verify_email", "digest-1");
    issue(id, "RESET_PASSWORD", "digest-r");
    issue(id, "VERIFY_EMAIL", "digest-2", kNow + 1);
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "digest-1"), "INVALID");
    EXPECT_EQ(check(id, "RESET_PASSWORD", "digest-r"), "CONSUMED");
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "digest-2"), "CONSUMED");
    // A consumed code cannot be used twice, and the second try looks the same as a wrong guess.
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "digest-2"), "INVALID");
}

TEST_P(MerchantAccounts, CodeCheckedAtItsExpirySecondIsExpiredForGood) {
    const std::int64_t id = registered("layla@example.com");
    issue(id, "VERIFY_EMAIL", "digest-1");
    // The expiry second itself is already too late: 900 seconds after issue gives EXPIRED, while
    // 899 seconds, tested below, still succeeds.
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "digest-1", kNow + 900), "EXPIRED");
    // The clock is set back to a time when the code was still valid. INVALID instead of CONSUMED
    // shows that the EXPIRED answer closed the code for good, not just for that moment.
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "digest-1", kNow), "INVALID");
    issue(id, "VERIFY_EMAIL", "digest-2");
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "digest-2", kNow + 899), "CONSUMED");
}

TEST_P(MerchantAccounts, FifthWrongGuessLocksTheCode) {
    const std::int64_t id = registered("layla@example.com");
    issue(id, "VERIFY_EMAIL", "right");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(check(id, "VERIFY_EMAIL", "wrong"), "INVALID");
    // The guess that reaches the limit is the one that reports LOCKED. After that the code is
    // closed, so even the right digest gets INVALID and not LOCKED again.
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "wrong"), "LOCKED");
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "right"), "INVALID");
    // No filter is needed because this test issues a single code. Its count stays at five after
    // the sixth check, and locking stamps consumed_at just as consumption does.
    const auto row = query("SELECT attempt_count, consumed_at FROM merchant_account_codes")[0];
    EXPECT_EQ(row[0].as_int(), 5);
    EXPECT_EQ(row[1].as_int(), kNow);
}

TEST_P(MerchantAccounts, AttemptLimitBelowOneCountsAsOne) {
    const std::int64_t id = registered("layla@example.com");
    issue(id, "RESET_PASSWORD", "right");
    // A limit of zero is raised to one: the first wrong guess is counted, reaches the limit and
    // locks the code. Otherwise the code would be locked before any guess was made.
    EXPECT_EQ(check(id, "RESET_PASSWORD", "wrong", kNow, 0), "LOCKED");
    EXPECT_EQ(check(id, "RESET_PASSWORD", "right", kNow, 0), "INVALID");
}

TEST_P(MerchantAccounts, CodeAlreadyAtTheLimitIsLockedWhenChecked) {
    const std::int64_t id = registered("layla@example.com");
    issue(id, "VERIFY_EMAIL", "right");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(check(id, "VERIFY_EMAIL", "wrong"), "INVALID");
    // Two misses were recorded under the default limit of five. With the limit now at two the code
    // is already full, so the right digest is answered with LOCKED: the limit is tested before the
    // digest.
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "right", kNow, 2), "LOCKED");
}

TEST_P(MerchantAccounts, CodesNeedAnActiveMerchantAndAFutureExpiry) {
    const std::int64_t id = registered("layla@example.com");
    EXPECT_EQ(error_of<InvalidValue>([&] {
                  // Expiry equal to now is refused as well, since such a code would be expired
                  // from its first second.
                  create_account_code(id, "VERIFY_EMAIL", "d", {.expires_at = kNow, .now = kNow});
              }),
              "Account code expiry must be in the future.");
    EXPECT_EQ(error_of<InvalidValue>([&] { issue(id, " ", "d"); }), "purpose is required.");
    EXPECT_EQ(error_of<InvalidValue>([&] { issue(id, "VERIFY_EMAIL", ""); }),
              "code hash is required.");
    set_merchant_active(id, false);
    EXPECT_EQ(error_of<Error>([&] { issue(id, "VERIFY_EMAIL", "d"); }),
              "Active merchant not found.");
    // An unknown merchant gives the same message as a deactivated one, so callers cannot tell the
    // two apart by it.
    EXPECT_EQ(error_of<Error>([&] { issue(999, "VERIFY_EMAIL", "d"); }),
              "Active merchant not found.");
    EXPECT_EQ(error_of<Error>([&] { set_merchant_active(999, true); }), "Merchant not found.");
}

TEST_P(MerchantAccounts, DuplicateDigestFailsWithTheUniquenessError) {
    const std::int64_t id = registered("layla@example.com");
    issue(id, "VERIFY_EMAIL", "same");
    try {
        issue(id, "VERIFY_EMAIL", "same");
        // Reached only when the second insert did not throw, which must count as a failure and not
        // pass silently.
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.unique_violation());
    }
    // Issuing normally voids the open code of the same purpose. The first code still works here,
    // so the failed issue must undo that voiding together with its insert. Splitting the two steps
    // into separate transactions would break this.
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "same"), "CONSUMED");
}

TEST_P(MerchantAccounts, VerificationVoidsOpenVerificationCodesOnly) {
    const std::int64_t id = registered("layla@example.com");
    issue(id, "VERIFY_EMAIL", "v");
    issue(id, "RESET_PASSWORD", "r");
    mark_email_verified(id, kNow);
    EXPECT_EQ(get_merchant_registration(id)->at("email_verified"), 1);
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "v"), "INVALID");
    EXPECT_EQ(check(id, "RESET_PASSWORD", "r"), "CONSUMED");
    // create_merchant makes an account without a registration row, so there is nothing to mark as
    // verified and the call must raise instead of quietly changing no row.
    const Record plain = create_merchant("plain@example.com", "scrypt$fake");
    EXPECT_EQ(error_of<Error>([&] { mark_email_verified(plain["id"]); }),
              "Merchant registration not found.");
}

TEST_P(MerchantAccounts, TokensAreSixtyFourUrlSafeCharactersStoredOnlyAsDigests) {
    const std::int64_t id = registered("layla@example.com");
    const std::string token = create_auth_session(id, 3600, kNow);
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    const auto rows = query("SELECT * FROM merchant_auth_sessions");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["token_hash"].as_text(), sha256_hex(token));
    EXPECT_EQ(rows[0]["expires_at"].as_int(), kNow + 3600);
    EXPECT_EQ(rows[0]["created_at"].as_int(), kNow);
    // The digest is also 64 characters long, so length alone would not reveal a stored token.
    // Every text column is compared with the token itself, which covers columns added later too.
    for (const auto& value : rows[0].values()) {
        if (value.type() == Value::Type::Text) {
            EXPECT_NE(value.as_text(), token);
        }
    }
    // Same merchant, lifetime and clock, yet a different token: it must not be derived from these
    // inputs.
    EXPECT_NE(create_auth_session(id, 3600, kNow), token);
}

TEST_P(MerchantAccounts, SessionLifetimeBounds) {
    const std::int64_t id = registered("layla@example.com");
    // The values lie just outside the bounds, 59 and 2592001, plus zero and a negative one. Thirty
    // days are 30 * 86400 = 2592000 seconds, and both bounds themselves are allowed below.
    for (std::int64_t ttl : {59LL, 2592001LL, 0LL, -60LL}) {
        EXPECT_EQ(error_of<InvalidValue>([&] { create_auth_session(id, ttl, kNow); }),
                  "Session lifetime must be between one minute and 30 days.")
            << ttl;
    }
    for (std::int64_t ttl : {60LL, 2592000LL}) EXPECT_NO_THROW(create_auth_session(id, ttl, kNow));
    set_merchant_active(id, false);
    EXPECT_EQ(error_of<Error>([&] { create_auth_session(id, 60, kNow); }),
              "Active merchant not found.");
}

TEST_P(MerchantAccounts, SessionIsValidUntilTheSecondBeforeItsExpiry) {
    const std::int64_t id = registered("layla@example.com");
    const std::string token = create_auth_session(id, 60, kNow);
    // Blanks and line ends around a token are trimmed before the lookup. With a lifetime of 60
    // seconds, second 59 is the last valid one.
    const auto check = validate_auth_session("  " + token + "\n", kNow + 59);
    ASSERT_TRUE(check);
    // Comparing the dumped text fixes the key order and the exact set of fields, so an added
    // column, such as the token digest, would be noticed.
    EXPECT_EQ(check->dump(), R"({"id":)" + std::to_string(id) +
                                 R"(,"email":"layla@example.com","active":1,"expires_at":)" +
                                 std::to_string(kNow + 60) + "}");
    EXPECT_FALSE(validate_auth_session(token, kNow + 60));
    std::string altered = token;
    altered[0] = altered[0] == 'x' ? 'y' : 'x';  // a token is random: it may start with x
    EXPECT_FALSE(validate_auth_session(altered, kNow));
    EXPECT_EQ(error_of<InvalidValue>([&] { validate_auth_session(" ", kNow); }),
              "session token is required.");
    // Deactivation only suspends sessions: the same token works again once the merchant is active.
    // Contrast this with a password replacement, which revokes them.
    set_merchant_active(id, false);
    EXPECT_FALSE(validate_auth_session(token, kNow));
    set_merchant_active(id, true);
    EXPECT_TRUE(validate_auth_session(token, kNow));
}

TEST_P(MerchantAccounts, RevokingCountsOnceAndCoversExpiredSessions) {
    const std::int64_t id = registered("layla@example.com");
    const std::string token = create_auth_session(id, 60, kNow);
    // Issued an hour earlier with a lifetime of 60 seconds, so it ended at kNow - 3540. Revoking
    // it still returns true, because the result depends on whether it was revoked before and not
    // on its expiry.
    const std::string expired = create_auth_session(id, 60, kNow - 3600);
    EXPECT_TRUE(revoke_auth_session(token, kNow));
    EXPECT_FALSE(revoke_auth_session(token, kNow));
    EXPECT_TRUE(revoke_auth_session(expired, kNow));
    EXPECT_FALSE(revoke_auth_session("unknown", kNow));
    EXPECT_FALSE(validate_auth_session(token, kNow));
}

TEST_P(MerchantAccounts, PasswordReplacementRevokesSessionsAndVoidsAllCodes) {
    const std::int64_t id = registered("layla@example.com");
    const std::int64_t other = registered("mona@example.com", "Mona Store");
    const std::string live = create_auth_session(id, 3600, kNow);
    // The token is not kept. This session has already expired and is there so that the count of
    // unrevoked rows below also covers sessions that validation would reject anyway.
    create_auth_session(id, 60, kNow - 3600);
    const std::string others = create_auth_session(other, 3600, kNow);
    issue(id, "VERIFY_EMAIL", "v");
    issue(id, "RESET_PASSWORD", "r");
    replace_merchant_password(id, "scrypt$new", kNow);
    EXPECT_FALSE(validate_auth_session(live, kNow));
    EXPECT_TRUE(validate_auth_session(others, kNow));
    // Looks at revoked_at directly, since a failed validation cannot tell a revoked session from
    // an expired one.
    EXPECT_EQ(query("SELECT COUNT(*) FROM merchant_auth_sessions WHERE merchant_id = ? AND "
                    "revoked_at IS NULL",
                    {id})[0][0]
                  .as_int(),
              0);
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "v"), "INVALID");
    EXPECT_EQ(check(id, "RESET_PASSWORD", "r"), "INVALID");
    EXPECT_EQ(get_merchant_credentials("layla@example.com")->at("password_hash"), "scrypt$new");
    EXPECT_EQ(error_of<InvalidValue>([&] { replace_merchant_password(id, " ", kNow); }),
              "password hash is required.");
    set_merchant_active(id, false);
    EXPECT_EQ(error_of<Error>([&] { replace_merchant_password(id, "scrypt$x", kNow); }),
              "Active merchant not found.");
    // The refused calls must leave the last good hash in place. This would catch an update made
    // before the merchant is found to be inactive.
    EXPECT_EQ(get_merchant_credentials("layla@example.com")->at("password_hash"), "scrypt$new");
}

TEST_P(MerchantAccounts, AuthorizedStoresAreActiveOnesSortedByNameThenId) {
    // This store gets the lowest id but must come last. Sorting by id alone would put it first,
    // and a case-sensitive sort would put it before "alpha".
    const std::int64_t id = registered("layla@example.com", "beta");
    const std::int64_t alpha = add_store("Alpha");
    const std::int64_t closed = add_store("Closed", false);
    const std::int64_t left = add_store("Left");
    // Differs from the first store only in case, so the names tie and the lower id decides:
    // "Alpha" and then "alpha".
    const std::int64_t second_alpha = add_store("alpha");
    for (std::int64_t store : {alpha, closed, second_alpha})
        set_store_membership(id, store, "staff");
    // The store is active but this membership is not, so it stays out of the list until the
    // membership is switched on below.
    set_store_membership(id, left, "ADMIN", false);
    const Record stores = list_authorized_stores(id);
    ASSERT_EQ(stores.size(), 3u);
    // This store was inserted without a registration, and its record has no country_code key at
    // all. The registered store below does carry one.
    EXPECT_EQ(stores[0].dump(), R"({"id":)" + std::to_string(alpha) +
                                    R"(,"name":"Alpha","currency":"EGP","role":"STAFF"})");
    EXPECT_EQ(stores[1]["id"], second_alpha);
    EXPECT_EQ(stores[2]["name"], "beta");
    EXPECT_EQ(stores[2]["role"], "OWNER");
    EXPECT_EQ(stores[2]["country_code"], "EG");
    // Setting a membership that exists updates it instead of failing as a duplicate, and the role
    // is accepted in lower case.
    set_store_membership(id, left, "admin", true);
    EXPECT_EQ(list_authorized_stores(id).size(), 4u);
    set_merchant_active(id, false);
    // A deactivated merchant gets an empty array, not null and not an error.
    EXPECT_EQ(list_authorized_stores(id), Record::array());
}

TEST_P(MerchantAccounts, MembershipNeedsAKnownRoleMerchantAndStore) {
    const std::int64_t id = registered("layla@example.com");
    const std::int64_t store = add_store("Second");
    EXPECT_EQ(error_of<InvalidValue>([&] { set_store_membership(id, store, "guest"); }),
              "Invalid membership role.");
    EXPECT_EQ(error_of<InvalidValue>([&] { set_store_membership(id, store, " "); }),
              "role is required.");
    EXPECT_EQ(error_of<Error>([&] { set_store_membership(id, 999); }),
              "Merchant or Store not found.");
    EXPECT_EQ(error_of<Error>([&] { set_store_membership(999, store); }),
              "Merchant or Store not found.");
}

// A value that is stored is refused whole when it holds a NUL; one that is only
// looked up matches nothing, as an unknown value would.
TEST_P(MerchantAccounts, NulIsRefusedInStoredTextAndMatchesNothingInLookups) {
    const std::int64_t id = registered("layla@example.com");
    const std::int64_t store = add_store("Second");
    const std::string token = create_auth_session(id, 3600, kNow);
    issue(id, "VERIFY_EMAIL", "open-code");
    // Puts a NUL at index 2, so the text must have at least two characters or insert throws
    // out_of_range. For the country code "EG" index 2 is the end, giving a trailing NUL; longer
    // values get it in the middle.
    const auto nul = [](std::string text) { return text.insert(2, 1, '\0'); };
    constexpr const char* kNul = "Text must not contain NUL characters.";

    struct Write {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // Addresses and roles are refused by their own format checks and therefore have their own
    // messages. The other values get the general NUL message.
    std::vector<Write> writes = {
        {"account e-mail", [&] { create_merchant(nul("new@example.com"), "h"); },
         "A valid email is required."},
        {"account hash", [&] { create_merchant("new@example.com", nul("scrypt$h")); }, kNul},
        {"code purpose", [&] { issue(id, nul("VERIFY_EMAIL"), "d"); }, kNul},
        {"code digest", [&] { issue(id, "VERIFY_EMAIL", nul("digest")); }, kNul},
        {"new password hash", [&] { replace_merchant_password(id, nul("scrypt$n"), kNow); }, kNul},
        {"membership role", [&] { set_store_membership(id, store, nul("STAFF")); },
         "Invalid membership role."},
    };
    for (std::string MerchantStoreRegistration::*field :
         {&MerchantStoreRegistration::email, &MerchantStoreRegistration::password_hash,
          &MerchantStoreRegistration::full_name, &MerchantStoreRegistration::phone,
          &MerchantStoreRegistration::store_name, &MerchantStoreRegistration::country_code,
          &MerchantStoreRegistration::currency, &MerchantStoreRegistration::terms_version}) {
        const bool email = field == &MerchantStoreRegistration::email;
        // The calls run after this loop has ended, so the member pointer is captured by value; a
        // reference to it would dangle. Everything else captured outlives the writes.
        writes.push_back({"registration field",
                          [&, field] {
                              MerchantStoreRegistration input = registration("new@example.com");
                              input.*field = nul(input.*field);
                              register_merchant_store(input);
                          },
                          email ? "A valid email is required." : kNul});
    }
    for (const Write& w : writes) {
        EXPECT_EQ(error_of<InvalidValue>(w.call), w.message) << w.what;
    }
    // Only the setup may have left rows: one merchant, two stores (the registered one and
    // "Second"), one membership, because add_store makes none, and one code.
    EXPECT_EQ(count("merchants"), 1);
    EXPECT_EQ(count("stores"), 2);
    EXPECT_EQ(count("store_memberships"), 1);
    EXPECT_EQ(count("merchant_account_codes"), 1);
    EXPECT_EQ(get_merchant_credentials("layla@example.com")->at("password_hash"), "scrypt$fake");

    EXPECT_FALSE(get_merchant_credentials(nul("layla@example.com")));
    // The NUL is built as a string of length one, since appending the literal "\0" would stop at
    // its terminator and add nothing.
    EXPECT_FALSE(get_merchant_credentials("layla@example.com" + std::string(1, '\0')));
    EXPECT_EQ(check(id, nul("VERIFY_EMAIL"), "open-code"), "INVALID");
    EXPECT_EQ(check(id, "VERIFY_EMAIL", nul("open-code")), "INVALID");
    for (const std::string& lookup : {token + '\0', nul(token), std::string(1, '\0')}) {
        EXPECT_FALSE(validate_auth_session(lookup, kNow));
        EXPECT_FALSE(revoke_auth_session(lookup, kNow));
    }
    // The same session and code still work after the failed lookups, so none of them revoked or
    // consumed a row by matching a shortened text.
    EXPECT_TRUE(validate_auth_session(token, kNow));
    EXPECT_EQ(check(id, "VERIFY_EMAIL", "open-code"), "CONSUMED");
}

// A token that is not UTF-8 cannot be one that was issued.
TEST_P(MerchantAccounts, TokensThatAreNotUtf8MatchNothing) {
    const std::int64_t id = registered("layla@example.com");
    const std::string token = create_auth_session(id, 3600, kNow);
    // The middle value begins with a complete valid token, so cutting off the bad tail instead of
    // rejecting the whole text would wrongly find the session.
    for (const std::string& broken :
         {std::string("\xff\xfe"), token + "\xc3", std::string(" \x80 ")}) {
        EXPECT_FALSE(validate_auth_session(broken, kNow));
        EXPECT_FALSE(revoke_auth_session(broken, kNow));
    }
    EXPECT_TRUE(validate_auth_session(token, kNow));
}

// Called directly, the digest answers "no session" for bytes that are not UTF-8,
// as the lookups do, instead of raising; good tokens keep their stored digest.
TEST(SessionTokenDigest, BytesThatAreNotUtf8NameNoSession) {
    const std::string token(64, 'A');
    for (const std::string& broken : {
             std::string("\x80"),                  // continuation byte alone
             std::string("\xc3"),                  // lead byte cut short
             std::string("\xc0\xaf"),              // overlong "/"
             std::string("\xe2\x82"),              // three-byte form cut short
             std::string("\xed\xa0\x80"),          // a UTF-16 surrogate
             std::string("\xf4\x90\x80\x80"),      // above U+10FFFF
             std::string("\xf8\x88\x80\x80\x80"),  // five-byte form
             std::string("\xff\xfe"),              // never in UTF-8
             token + "\xc3",                       // a good token with a broken tail
             std::string(" \x80 "),                // inside blanks
         }) {
        // Declared outside the macro so that the result can still be examined after the no-throw
        // check.
        std::optional<std::string> digest;
        EXPECT_NO_THROW(digest = session_token_digest(broken)) << ::testing::PrintToString(broken);
        EXPECT_FALSE(digest.has_value()) << ::testing::PrintToString(broken);
    }
    // Trimming comes before hashing. Hashing the blanks too would give a digest that matches no
    // stored session.
    EXPECT_EQ(session_token_digest(" " + token + "\t"), sha256_hex(token));
    EXPECT_EQ(error_of<InvalidValue>([] { session_token_digest(" \n "); }),
              "session token is required.");
}

// Runs body(t) on kThreads threads released together.
constexpr int kThreads = 10;
// One body object is shared by all threads, so it must guard what it changes or give each thread
// its own slot by t. It must not throw, since an exception leaving a thread ends the whole
// process.
template <class F>
void race(F&& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // captures are references, valid because every thread is joined before the function
        // returns.
        threads.emplace_back([&, t] {
            // Each thread reports in and then waits until all ten have done so. Without this the
            // first could finish before the last was even started, and nothing would overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            body(t);
        });
    }
    for (auto& th : threads) th.join();
}

TEST_P(MerchantAccounts, ParallelWrongGuessesNeverPassTheAttemptLimit) {
    const std::int64_t id = registered("layla@example.com");
    // Opens the pool's connections first, so the rounds below really overlap.
    race([&](int) { validate_auth_session("warm-up", kNow); });
    for (int round = 0; round < 4; ++round) {
        const std::string right = "right-" + std::to_string(round);
        issue(id, "VERIFY_EMAIL", right, kNow + round);
        std::vector<std::string> outcomes(kThreads);
        race([&](int t) {
            // Each thread writes only its own element of a vector that is already at full size, so
            // no lock is needed.
            outcomes[t] = check(id, "VERIFY_EMAIL", "wrong-" + std::to_string(t), kNow + round);
        });
        std::map<std::string, int> tally;
        for (const auto& o : outcomes) ++tally[o];
        // With a limit of five and ten guesses, four are counted as INVALID, the fifth locks the
        // code, and the remaining five find it closed: one LOCKED and 4 + 5 = 9 INVALID. A lost
        // update would shift these numbers or push the count past five.
        EXPECT_EQ(tally["LOCKED"], 1) << "round " << round;
        EXPECT_EQ(tally["INVALID"], kThreads - 1) << "round " << round;
        // Rows of earlier rounds stay in the table, so the round's own digest selects the row.
        EXPECT_EQ(query("SELECT attempt_count FROM merchant_account_codes WHERE code_hash = ?",
                        {right})[0][0]
                      .as_int(),
                  5)
            << "round " << round;
        EXPECT_EQ(check(id, "VERIFY_EMAIL", right, kNow + round), "INVALID");
    }
}

TEST_P(MerchantAccounts, ParallelRightGuessesConsumeTheCodeOnce) {
    const std::int64_t id = registered("layla@example.com");
    race([&](int) { validate_auth_session("warm-up", kNow); });
    for (int round = 0; round < 4; ++round) {
        const std::string right = "right-" + std::to_string(round);
        issue(id, "RESET_PASSWORD", right, kNow + round);
        std::atomic<int> consumed{0};
        race([&](int) {
            if (check(id, "RESET_PASSWORD", right, kNow + round) == "CONSUMED") {
                // Several threads may get here if the code is consumed twice, so the counter is
                // atomic and would show the true number.
                consumed.fetch_add(1);
            }
        });
        EXPECT_EQ(consumed.load(), 1) << "round " << round;
    }
}

// The TEST_P bodies above run only through this instantiation. The tests below are plain ones that
// open their own SQLite database.
QUILVANE_BOTH_BACKENDS(MerchantAccounts);

// With APP_ENV set to production, blanks around it ignored, the ensure creates nothing. Once the
// variable is removed it creates the tables, and a second call in a row is harmless.
TEST(MerchantAccountSchema, EnsureIsGatedAndRepeatable) {
    testing::SqliteTestDatabase db;
    ::setenv("APP_ENV", " production ", 1);
    init_db();
    ensure_merchant_auth_tables();
    ::unsetenv("APP_ENV");
    {
        auto connection = get_connection();
        EXPECT_FALSE(table_exists(*connection, "merchants"));
    }
    init_db();
    ensure_merchant_auth_tables();
    ensure_merchant_auth_tables();
    auto connection = get_connection();
    for (const char* table : {"merchants", "store_memberships", "merchant_auth_sessions",
                              "merchant_registrations", "merchant_account_codes"}) {
        EXPECT_TRUE(table_exists(*connection, table)) << table;
    }
    const auto indexes = connection
                             ->execute(
                                 "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                 "name LIKE 'idx_merchant%' OR name = "
                                 "'idx_store_memberships_store' ORDER BY name")
                             .fetchall();
    ASSERT_EQ(indexes.size(), 4u);
    EXPECT_EQ(indexes[0][0].as_text(), "idx_merchant_account_codes_active");
}

// The ensure remembers a file by path and inode; a file made anew under the same
// inode (as an emptied or a deleted and recreated file can be) has lost the
// tables all the same, and every operation must bring them back.
TEST(MerchantAccountSchema, AFileMadeAnewGetsItsTablesBack) {
    testing::SqliteTestDatabase db;
    init_db();
    ensure_merchant_auth_tables();
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>>
        remakes = {
            {"emptied in place", [](const auto& file) { std::filesystem::resize_file(file, 0); }},
            {"deleted and created again",
             [](const auto& file) {
                 // The file is removed and an empty one is created by a temporary stream, which
                 // closes it at once. No tables exist afterwards, as with the emptied file.
                 std::filesystem::remove(file);
                 std::ofstream{file};
             }},
        };
    for (const auto& [how, remake] : remakes) {
        // Gives the file an account and a session to lose, so that the lookups after the remake
        // prove the old contents are gone.
        const std::int64_t first = create_merchant("first@example.com", "scrypt$h")["id"];
        const std::string token = create_auth_session(first, 3600, kNow);
        remake(db.file());
        init_db();
        // This is the first merchant call on the remade file. It must recreate the tables and
        // answer "no session" instead of raising an error about a missing table.
        EXPECT_FALSE(validate_auth_session(token, kNow)) << how;
        EXPECT_FALSE(get_merchant_credentials("first@example.com")) << how;
        const Record created = register_merchant_store(registration("second@example.com"));
        EXPECT_EQ(created["merchant"]["email"], "second@example.com") << how;
        // Only the second account is counted; the first one vanished with the old file.
        EXPECT_EQ(count("merchants"), 1) << how;
        EXPECT_TRUE(
            validate_auth_session(create_auth_session(created["merchant"]["id"], 3600, kNow), kNow))
            << how;
        // Empties the file once more, so that on the next pass create_merchant is the first
        // merchant call to meet a file without tables. This covers a write in that position as
        // well as the lookup above.
        std::filesystem::resize_file(db.file(), 0);
        init_db();
    }
}

TEST(MerchantAccountSchema, MigrationsMatchTheEnsure) {
    testing::SqliteTestDatabase db;
    explicit_schema_migration([] {
        init_db();
        ensure_merchant_auth_tables();
    });
    // Names the same five tables as the gate test above. A table added to the ensure is compared
    // here only once it is listed.
    testing::expect_schema_parity(db.file(),
                                  {"merchants", "store_memberships", "merchant_auth_sessions",
                                   "merchant_registrations", "merchant_account_codes"});
}

}  // namespace
}  // namespace quilvane::database::merchant_account_repository
