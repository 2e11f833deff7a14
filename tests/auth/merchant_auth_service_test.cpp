/*
 * Exercises merchant registration, email verification, sign-in, password reset, sessions and store
 * access against a real database. The fixture gives each test a service wired to a clock the test
 * sets by hand and to a sender that keeps its mails in memory. A typical test registers an
 * address, reads the code back from the last mail, hands it to the service and then checks the
 * answer, the exact error text or the rows left in the tables. Tests that need other options build
 * a second service over the same tables, clock and mailbox. Order matters throughout, because a
 * code exists only after a request and the helpers read the newest mail or row.
 */
#include "app/auth/merchant_auth_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>

#include "app/auth/password_hash.hpp"
#include "app/common/digest.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::auth {
namespace {
namespace repo = database::merchant_account_repository;

// Start value of the test clock. Expiry checks are written as offsets from it, such as kStart +
// 900, so no result depends on the real time.
constexpr std::int64_t kStart = 1'800'000'000;
// Meets the registration rule with 15 characters, letters and a digit, so a refusal in a test
// comes from the thing that test changed.
constexpr const char* kPassword = "Sup3rSecretPass";

// Builds a form that passes every check. Tests then spoil one field at a time, so the error they
// see belongs to that field.
RegistrationForm form_for(std::string email, std::string store = "Layla Boutique") {
    return {.full_name = "Layla Haddad",
            .email = std::move(email),
            .phone = "+201001234567",
            .store_name = std::move(store),
            .country_code = "EG",
            .password = kPassword,
            .accepted_terms = true};
}

// Reads the tables directly instead of through the service, so a test can check what was stored
// and not just what was answered.
std::vector<database::Row> query(std::string_view sql, const database::Params& params = {}) {
    auto connection = database::get_connection();
    return connection->execute(sql, params).fetchall();
}

// Commits explicitly, because the service does its own database work and must find the change when
// the test calls it next.
void execute(std::string_view sql, const database::Params& params = {}) {
    auto connection = database::get_connection();
    connection->execute(sql, params);
    connection->commit();
}

// The table name is joined into the SQL because a bound parameter cannot stand for an identifier.
// Pass fixed names only, as the callers here do.
std::int64_t count(std::string_view table) {
    return query("SELECT COUNT(*) FROM " + std::string(table))[0][0].as_int();
}

// Runs the callable and returns the message of the E it throws. A subclass of E is accepted too,
// while an unrelated exception passes through and fails the test. When nothing is thrown the
// marker text comes back, which differs from every expected message, so the comparison fails with
// a readable difference.
template <class E, class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

// Member order matters here: the service is built by a member initializer that already uses the
// sender and the clock value. That also happens before SetUp, so building a service must not need
// the tables.
class MerchantAuth : public testing::BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function. Without this
        // check the code below would go on to use a backend that is not available.
        if (IsSkipped() || HasFatalFailure()) return;
        database::init_db();
        repo::ensure_merchant_auth_tables();
    }

    // Fills in the sender and clock only where the caller left them empty, so a test can replace
    // one option and keep the rest. The clock captures this fixture, so the service must not
    // outlive it.
    MerchantAuthService make_service(MerchantAuthOptions options = {}) {
        if (!options.account_email_sender) options.account_email_sender = sender_;
        if (!options.clock) options.clock = [this] { return now_.load(); };
        return MerchantAuthService(std::move(options));
    }

    // Registers an address and answers the verification code that was "sent".
    std::string register_account(const std::string& email, std::string store = "Layla Boutique") {
        // The returned record is dropped, since callers want only the code, which travels by mail
        // and is read from there.
        service_.register_merchant(form_for(email, std::move(store)));
        return last_code();
    }
    // Takes the newest mail whatever its kind or recipient, so call it straight after the request
    // in question. At least one mail must have been delivered, because back() on an empty list is
    // undefined.
    std::string last_code() const { return sender_->deliveries.back()["code"].get<std::string>(); }

    // Verifying opens a session, so an account made this way already has one live token before the
    // test signs in.
    AuthenticatedSession register_verified(const std::string& email,
                                           std::string store = "Layla Boutique") {
        const std::string code = register_account(email, std::move(store));
        return service_.verify_email(email, code);
    }

    std::int64_t code_attempts(std::int64_t merchant_id) {
        // The newest row is the one that counts: after a reset request the older verification code
        // still has its own row and counter. At least one row must exist for the [0][0] access.
        return query(
                   "SELECT attempt_count FROM merchant_account_codes WHERE merchant_id = ? "
                   "ORDER BY id DESC LIMIT 1",
                   {merchant_id})[0][0]
            .as_int();
    }

    // Assigning to this moves time for every service made by make_service. It is atomic because
    // some tests call the service from another thread.
    std::atomic<std::int64_t> now_{kStart};
    std::shared_ptr<MemoryAccountEmailSender> sender_ =
        std::make_shared<MemoryAccountEmailSender>();
    // Must stay below the clock value and the sender, as members are initialized in declaration
    // order and make_service copies the sender pointer.
    MerchantAuthService service_ = make_service();
};

TEST_P(MerchantAuth, RegistrationStoresTheAccountAndSendsACodeButOpensNoSession) {
    // The spaces and capitals are deliberate: the answer and the mail below must both carry the
    // trimmed, lower-case address.
    const Record result = service_.register_merchant(form_for(" Layla@Example.com "));
    EXPECT_EQ(result["merchant"]["email"], "layla@example.com");
    EXPECT_EQ(result["store"]["name"], "Layla Boutique");
    // The form holds no currency, so this value has to come from the country code EG.
    EXPECT_EQ(result["store"]["currency"], "EGP");
    EXPECT_EQ(result["store"]["role"], "OWNER");
    EXPECT_EQ(result["verification_required"], true);
    EXPECT_EQ(result["delivery_accepted"], true);
    EXPECT_EQ(count("merchant_auth_sessions"), 0);
    ASSERT_EQ(sender_->deliveries.size(), 1u);
    const Record& mail = sender_->deliveries[0];
    EXPECT_EQ(mail["kind"], "VERIFY_EMAIL");
    EXPECT_EQ(mail["email"], "layla@example.com");
    EXPECT_EQ(mail["expires_minutes"], 15);
    const auto codes = query("SELECT purpose, code_hash, expires_at FROM merchant_account_codes");
    ASSERT_EQ(codes.size(), 1u);
    // 900 seconds is the 15 minutes announced in the mail, counted from the test clock.
    EXPECT_EQ(codes[0]["expires_at"].as_int(), kStart + 900);
    // Recomputing the digest from the merchant id, the purpose and the mailed code proves that the
    // stored row belongs to this very mail, and that the row holds the digest and not the code.
    EXPECT_EQ(codes[0]["code_hash"].as_text(),
              service_.code_digest(result["merchant"]["id"].get<std::int64_t>(), "VERIFY_EMAIL",
                                   mail["code"].get<std::string>()));
}

TEST_P(MerchantAuth, DefaultSenderDeliversNothingButTheCodeIsStored) {
    // Built directly, because make_service would put the in-memory sender in the empty slot and
    // the default one would never be tried.
    MerchantAuthService quiet(MerchantAuthOptions{.clock = [this] { return now_.load(); }});
    EXPECT_EQ(quiet.register_merchant(form_for("mona@example.com"))["delivery_accepted"], false);
    EXPECT_EQ(count("merchant_account_codes"), 1);
    // An undelivered code does not block the next request: a second row is stored beside the
    // first.
    EXPECT_EQ(quiet.request_email_verification("mona@example.com")["delivery_accepted"], false);
    EXPECT_EQ(count("merchant_account_codes"), 2);
}

TEST_P(MerchantAuth, FailingSenderNeverFailsTheOperation) {
    // Throws from both send methods to stand for a mail server that refuses. Registration must
    // turn the exception into delivery_accepted being false and keep the account and its code.
    class Failing final : public AccountEmailSender {
      public:
        bool send_verification_code(std::string_view, std::string_view, int) override {
            throw AccountEmailDeliveryError("SMTP refused.");
        }
        bool send_password_reset_code(std::string_view, std::string_view, int) override {
            throw AccountEmailDeliveryError("SMTP refused.");
        }
        bool production_ready() const noexcept override { return false; }
    };
    MerchantAuthService service =
        make_service({.account_email_sender = std::make_shared<Failing>()});
    EXPECT_EQ(service.register_merchant(form_for("mona@example.com"))["delivery_accepted"], false);
    EXPECT_EQ(count("merchant_account_codes"), 1);
}

TEST_P(MerchantAuth, SignInBeforeVerificationTellsOnlyTheRightPasswordToVerify) {
    register_account("layla@example.com");
    EXPECT_EQ(error_of<EmailVerificationRequired>(
                  [&] { service_.authenticate("layla@example.com", kPassword); }),
              "Verify your email before signing in.");
    // Checked by hand because error_of would also accept EmailVerificationRequired, which derives
    // from AuthenticationError. Comparing kind_name proves that a wrong password gets the plain
    // error and learns nothing about the pending verification.
    try {
        service_.authenticate("layla@example.com", "Wr0ngPassword!!");
        ADD_FAILURE();
    } catch (const AuthenticationError& e) {
        EXPECT_STREQ(e.kind_name(), "AuthenticationError");
        EXPECT_STREQ(e.what(), "Email or password is incorrect.");
    }
}

TEST_P(MerchantAuth, VerificationOpensASessionWithTheOwnedStore) {
    const std::string code = register_account("layla@example.com");
    // Capitals and outer spaces in the address, and spaces around the code, must not matter, since
    // people paste both.
    const AuthenticatedSession session =
        service_.verify_email("LAYLA@example.com ", "  " + code + " ");
    EXPECT_EQ(session.token.size(), 64u);
    EXPECT_EQ(session.merchant["email"], "layla@example.com");
    ASSERT_EQ(session.stores.size(), 1u);
    EXPECT_EQ(session.stores[0]["name"], "Layla Boutique");
    EXPECT_EQ(session.stores[0]["country_code"], "EG");
    EXPECT_EQ(service_.validate_session(session.token), session.merchant);
    // A second sign-in adds a session with its own token and does not hand out the first one
    // again. The store list is the same for both.
    const AuthenticatedSession again = service_.authenticate("layla@example.com", kPassword);
    EXPECT_NE(again.token, session.token);
    EXPECT_EQ(again.stores, session.stores);
}

TEST_P(MerchantAuth, MalformedCodesAreRefusedWithoutCountingAnAttempt) {
    register_account("layla@example.com");
    const std::int64_t id = repo::get_merchant_credentials("layla@example.com")->at("id");
    // Too short, too long, a letter inside, and empty. These fail on their shape alone, so they
    // must not use up one of the limited attempts.
    for (const char* code : {"12345", "1234567", "12a456", ""}) {
        EXPECT_EQ(
            error_of<InvalidAccountCode>([&] { service_.verify_email("layla@example.com", code); }),
            "The verification code is invalid or expired.");
    }
    EXPECT_EQ(code_attempts(id), 0);
    // These are the digits 1 to 6 in Arabic-Indic script. They are not treated as malformed, so
    // they go on to the comparison, fail there and cost one attempt, which is why the counter
    // below reads 1.
    EXPECT_EQ(error_of<InvalidAccountCode>([&] {
                  service_.verify_email("layla@example.com",
                                        "\u0661\u0662\u0663\u0664\u0665\u0666");
              }),
              "The verification code is invalid or expired.");
    EXPECT_EQ(code_attempts(id), 1);
    EXPECT_EQ(error_of<InvalidValue>([&] { service_.verify_email("not-an-address", "123456"); }),
              "Enter a valid email address.");
    // An unknown address gets the same text as a wrong code, so the answer does not tell whether
    // an account exists. Only an address with a broken form, as above, is reported as such.
    EXPECT_EQ(error_of<InvalidAccountCode>(
                  [&] { service_.verify_email("nobody@example.com", "123456"); }),
              "The verification code is invalid or expired.");
}

TEST_P(MerchantAuth, FiveWrongCodesLockTheCodeForGood) {
    const std::string code = register_account("layla@example.com");
    // Codes are random, so the wrong one is chosen to differ: it is 000000 unless that is the real
    // code, and then 000001.
    const std::string wrong = code == "000000" ? "000001" : "000000";
    for (int i = 0; i < 5; ++i) {
        EXPECT_THROW(service_.verify_email("layla@example.com", wrong), InvalidAccountCode);
    }
    // The right code comes as the sixth try, and after five failures even that one is refused with
    // the usual text.
    EXPECT_EQ(
        error_of<InvalidAccountCode>([&] { service_.verify_email("layla@example.com", code); }),
        "The verification code is invalid or expired.");
    // The lock belongs to the code and not to the account, so a newly requested code starts with a
    // fresh count.
    service_.request_email_verification("layla@example.com");
    EXPECT_NO_THROW(service_.verify_email("layla@example.com", last_code()));
}

TEST_P(MerchantAuth, CodeExpiresAtExactlyItsExpirySecond) {
    const std::string first = register_account("layla@example.com");
    // The last valid second. A code issued at kStart works up to offset 899 and is refused from
    // offset 900 on.
    now_ = kStart + 899;
    EXPECT_NO_THROW(service_.verify_email("layla@example.com", first));

    // Put back so that the second code is issued at kStart too and its expiry falls on the same
    // offset.
    now_ = kStart;
    const std::string second = register_account("mona@example.com", "Mona Store");
    now_ = kStart + 900;
    EXPECT_THROW(service_.verify_email("mona@example.com", second), InvalidAccountCode);
    // By time alone the code would be valid again at offset 10. The refusal shows that the failed
    // try at 900 retired it in the database, so a clock that steps back cannot revive it.
    now_ = kStart + 10;  // an expired code never comes back
    EXPECT_THROW(service_.verify_email("mona@example.com", second), InvalidAccountCode);
}

// Asking for a new code retires the one before it, and trying the old one must not spoil the new
// one.
TEST_P(MerchantAuth, OnlyTheNewestCodeWorks) {
    const std::string first = register_account("layla@example.com");
    EXPECT_EQ(service_.request_email_verification("layla@example.com")["delivery_accepted"], true);
    const std::string second = last_code();
    if (first != second) {
        EXPECT_THROW(service_.verify_email("layla@example.com", first), InvalidAccountCode);
    }
    EXPECT_NO_THROW(service_.verify_email("layla@example.com", second));
}

TEST_P(MerchantAuth, CodeRequestsForAccountsThatNeedNoCodeStoreNothing) {
    register_verified("verified@example.com");
    register_account("inactive@example.com", "Inactive Store");
    register_account("unverified@example.com", "Third Store");
    repo::set_merchant_active(repo::get_merchant_credentials("inactive@example.com")->at("id"),
                              false);
    // Taken after the setup, because the three registrations have already stored codes and sent
    // mails. Only growth from here on would be wrong.
    const std::int64_t codes = count("merchant_account_codes");
    const std::size_t mails = sender_->deliveries.size();
    // One answer serves unknown, malformed, already verified and inactive addresses alike, so none
    // of these cases can be told from another.
    const Record expected = {{"accepted", true}, {"delivery_accepted", false}};
    EXPECT_EQ(service_.request_email_verification("nobody@example.com"), expected);
    EXPECT_EQ(service_.request_email_verification("not an address"), expected);
    EXPECT_EQ(service_.request_email_verification("verified@example.com"), expected);
    EXPECT_EQ(service_.request_email_verification("inactive@example.com"), expected);
    // A reset needs a verified address; an account still waiting for verification has to finish
    // that first.
    EXPECT_EQ(service_.request_password_reset("unverified@example.com"), expected);
    EXPECT_EQ(service_.request_password_reset("inactive@example.com"), expected);
    EXPECT_EQ(service_.request_password_reset("nobody@example.com"), expected);
    EXPECT_EQ(count("merchant_account_codes"), codes);
    EXPECT_EQ(sender_->deliveries.size(), mails);
}

TEST_P(MerchantAuth, PasswordResetRevokesEverySessionAndReplacesThePassword) {
    const AuthenticatedSession first = register_verified("layla@example.com");
    const AuthenticatedSession second = service_.authenticate("layla@example.com", kPassword);
    EXPECT_EQ(service_.request_password_reset("layla@example.com")["delivery_accepted"], true);
    EXPECT_EQ(sender_->deliveries.back()["kind"], "RESET_PASSWORD");
    const std::string code = last_code();
    EXPECT_TRUE(service_.reset_password("layla@example.com", " " + code, "N3wPasswordHere"));
    // Both tokens are checked: the one from verification and the one from the later sign-in. A
    // reset has to end sessions it was not asked about.
    for (const auto& token : {first.token, second.token}) {
        EXPECT_EQ(error_of<AuthenticationError>([&] { service_.validate_session(token); }),
                  "Authentication session is invalid or expired.");
    }
    EXPECT_THROW(service_.authenticate("layla@example.com", kPassword), AuthenticationError);
    EXPECT_NO_THROW(service_.authenticate("layla@example.com", "N3wPasswordHere"));
    // The new password offered here is acceptable, so the refusal can only come from the code,
    // which works once.
    EXPECT_EQ(error_of<InvalidAccountCode>(
                  [&] { service_.reset_password("layla@example.com", code, "An0therPassword"); }),
              "The reset code is invalid or expired.");
}

TEST_P(MerchantAuth, WeakNewPasswordIsRefusedBeforeTheCodeIsLookedAt) {
    register_verified("layla@example.com");
    service_.request_password_reset("layla@example.com");
    const std::string code = last_code();
    const std::string wrong = code == "000000" ? "000001" : "000000";
    // Both the code and the password are bad. Getting the password error proves that the password
    // is checked first, so a typing mistake there costs no attempt, as the zero counter and the
    // successful reset below confirm.
    EXPECT_EQ(error_of<InvalidValue>(
                  [&] { service_.reset_password("layla@example.com", wrong, "weak"); }),
              "Password must be at least 12 characters and include a letter and a number.");
    EXPECT_EQ(code_attempts(repo::get_merchant_credentials("layla@example.com")->at("id")), 0);
    EXPECT_TRUE(service_.reset_password("layla@example.com", code, "N3wPasswordHere"));
}

TEST_P(MerchantAuth, SignInFailuresLookAlike) {
    register_verified("layla@example.com");
    // An administrative account needs no verification, so once it is deactivated the inactive
    // state is the only reason left for its sign-in to fail.
    service_.create_merchant("idle@example.com", "long enough password");
    repo::set_merchant_active(repo::get_merchant_credentials("idle@example.com")->at("id"), false);
    const auto failure = [&](const char* email, const char* password) {
        return error_of<AuthenticationError>([&] { service_.authenticate(email, password); });
    };
    // Unknown address, wrong password and inactive account share one message. Only an empty or
    // badly formed address, further down, gets an error about the input itself.
    EXPECT_EQ(failure("nobody@example.com", kPassword), "Email or password is incorrect.");
    EXPECT_EQ(failure("layla@example.com", "Wr0ngPassword!!"), "Email or password is incorrect.");
    EXPECT_EQ(failure("idle@example.com", "long enough password"),
              "Email or password is incorrect.");
    EXPECT_EQ(error_of<InvalidValue>([&] { service_.authenticate("", kPassword); }),
              "email is required.");
    EXPECT_EQ(error_of<InvalidValue>([&] { service_.authenticate("layla@", kPassword); }),
              "A valid email is required.");
}

// A sign-in's cost is its scrypt work, counted on this thread rather than timed, so a
// loaded machine cannot make two equal checks look different.
TEST_P(MerchantAuth, UnknownAddressCostsAsMuchAsAWrongPassword) {
    register_verified("layla@example.com");
    // Returns the scrypt work added by one failed sign-in, as the difference of a per-thread
    // counter. This holds only while the service hashes on the calling thread.
    const auto work_of = [&](const char* email, const std::string& password = "Wr0ngPassword!!") {
        const std::uint64_t before = scrypt_work_on_this_thread();
        EXPECT_THROW(service_.authenticate(email, password), AuthenticationError);
        return scrypt_work_on_this_thread() - before;
    };
    // The unknown address first: its dummy hash must be ready before any sign-in.
    const std::uint64_t unknown = work_of("nobody@example.com");
    const std::uint64_t known = work_of("layla@example.com");
    const ScryptParameters& full = PASSWORD_HASH_PARAMETERS;
    // Work equal to n * r * p means exactly one full hash. A skipped hash would read zero and a
    // second one would double the figure.
    EXPECT_EQ(known, full.n * full.r * full.p);
    EXPECT_EQ(unknown, known);
    // A password holding a NUL is checked all the same, not refused early.
    EXPECT_EQ(work_of("layla@example.com", std::string(kPassword) + '\0'), known);
}

// Each case holds the dummy hash back behind a gate, checks that the sign-in waits, then opens the
// gate and checks the answer.
TEST_P(MerchantAuth, ASignInWhileTheDummyHashIsStillComputedWaitsAndThenAnswersRightly) {
    register_verified("layla@example.com");
    struct Case {
        const char* email;
        const char* password;
        bool signs_in;
    };
    for (const Case& c : {Case{"layla@example.com", kPassword, true},
                          Case{"layla@example.com", "Wr0ngPassword!!", false},
                          Case{"nobody@example.com", kPassword, false}}) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        std::promise<void> gate;
        // Shared because the callable below keeps its own copy of the future, and a plain future
        // can only be moved.
        std::shared_future<void> opened = gate.get_future().share();
        auto dummy = std::make_shared<const PendingPasswordHash>([opened] {
            opened.wait();
            return hash_password("quilvane-no-account-has-this-password-1");
        });
        // Building the service does not wait for its hash.
        auto built = std::async(std::launch::async,
                                [&] { return make_service({.dummy_password_hash = dummy}); });
        if (built.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // The gate has to open before leaving. The destructor of a future from std::async
            // waits for its task, and that task would be waiting for this gate forever.
            gate.set_value();
            FAIL() << "building the service waited for the dummy hash";
        }
        MerchantAuthService service = built.get();
        auto signing_in = std::async(std::launch::async, [&]() -> std::optional<std::string> {
            try {
                return service.authenticate(c.email, c.password).token;
            } catch (const AuthenticationError&) {
                // A refusal becomes an empty result here, since an exception leaving the task
                // would be thrown again by get() below.
                return std::nullopt;
            }
        });
        // Even the right password for a known account has to wait, so a quick answer cannot reveal
        // that the account exists. This stays an EXPECT: an ASSERT would return with the gate shut
        // and then hang in the future's destructor.
        EXPECT_EQ(signing_in.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        gate.set_value();
        const auto token = signing_in.get();
        EXPECT_EQ(token.has_value(), c.signs_in);
        if (token) {
            EXPECT_EQ(service.validate_session(*token)["email"], c.email);
        }
    }
}

// HMAC pads a short password with zero bytes, so "P" and "P\0\0" hash alike.
TEST_P(MerchantAuth, PasswordsHoldingNulAreRefusedOrNeverMatch) {
    // The hash alone could not tell this from the real password, so the refusals below depend on
    // an explicit check for NUL. Length, letters and digit are all fine, which leaves the NUL as
    // the only fault.
    const std::string padded = std::string(kPassword) + std::string(2, '\0');
    const char* rule = "Password must be at least 12 characters and include a letter and a number.";
    RegistrationForm form = form_for("mona@example.com");
    form.password = padded;
    EXPECT_EQ(error_of<InvalidValue>([&] { service_.register_merchant(form); }), rule);
    EXPECT_EQ(count("merchants"), 0);

    register_verified("layla@example.com");
    EXPECT_EQ(
        error_of<AuthenticationError>([&] { service_.authenticate("layla@example.com", padded); }),
        "Email or password is incorrect.");
    service_.request_password_reset("layla@example.com");
    const std::string code = last_code();
    EXPECT_EQ(
        error_of<InvalidValue>([&] { service_.reset_password("layla@example.com", code, padded); }),
        rule);
    EXPECT_EQ(code_attempts(repo::get_merchant_credentials("layla@example.com")->at("id")), 0);
    EXPECT_TRUE(service_.reset_password("layla@example.com", code, "N3wPasswordHere"));
    // The length is passed because a string built from a plain literal stops at the first NUL: 12
    // visible characters plus the NUL make 13.
    EXPECT_EQ(error_of<InvalidValue>([&] {
                  service_.create_merchant("admin@example.com", std::string("twelve chars\0", 13));
              }),
              "Text must not contain NUL characters.");
    EXPECT_EQ(error_of<InvalidValue>([&] {
                  service_.create_merchant(std::string("admin\0@example.com", 18), "twelve chars");
              }),
              "A valid email is required.");
    // Only the verified account exists, so none of the refused calls left a merchant behind.
    EXPECT_EQ(count("merchants"), 1);
}

TEST_P(MerchantAuth, NulInAFormFieldIsRefusedBeforeAnythingIsStored) {
    // Pairs a form field, named by a pointer to member, with the error expected when that field
    // holds a NUL.
    struct Case {
        std::string RegistrationForm::*field;
        const char* message;
    };
    for (const Case& c : {
             Case{&RegistrationForm::full_name, "Text must not contain NUL characters."},
             Case{&RegistrationForm::store_name, "Text must not contain NUL characters."},
             Case{&RegistrationForm::email, "Enter a valid email address."},
             Case{&RegistrationForm::phone,
                  "Enter a valid phone number including the country code."},
             Case{&RegistrationForm::country_code, "Choose a supported country."},
         }) {
        // A fresh form for each case keeps the faults apart. The NUL goes in at index 2, which is
        // inside the longer fields but at the very end of the two-letter country code, so "EG"
        // becomes three characters.
        RegistrationForm form = form_for("layla@example.com");
        (form.*c.field).insert(2, 1, '\0');
        EXPECT_EQ(error_of<InvalidValue>([&] { service_.register_merchant(form); }), c.message);
    }
    for (const char* table : {"merchants", "stores", "merchant_account_codes"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    EXPECT_TRUE(sender_->deliveries.empty());
}

// A looked-up value that no stored one can equal (a NUL, text that is not UTF-8)
// answers as an unknown value does, never with an error about the text itself.
TEST_P(MerchantAuth, LookupsWithNulOrBrokenTextMatchNothing) {
    const AuthenticatedSession session = register_verified("layla@example.com");
    const std::int64_t store = session.stores[0]["id"];
    const std::size_t mails = sender_->deliveries.size();
    const Record nothing_sent = {{"accepted", true}, {"delivery_accepted", false}};
    // One address has the NUL in the middle and one at the end. If the text were cut at the NUL,
    // the second would turn into the real address and sign in.
    for (const std::string& email :
         {std::string("layla\0@example.com", 18), std::string("layla@example.com\0", 18)}) {
        EXPECT_EQ(error_of<AuthenticationError>([&] { service_.authenticate(email, kPassword); }),
                  "Email or password is incorrect.");
        EXPECT_EQ(service_.request_password_reset(email), nothing_sent);
        EXPECT_EQ(service_.request_email_verification(email), nothing_sent);
    }
    EXPECT_EQ(sender_->deliveries.size(), mails);
    EXPECT_EQ(error_of<InvalidAccountCode>([&] {
                  service_.reset_password("layla@example.com", std::string("123456\0", 7),
                                          "N3wPasswordHere");
              }),
              "The reset code is invalid or expired.");

    // In order: the live token with a NUL added, bytes that never occur in UTF-8, a lead byte
    // without its continuation, and a lone NUL, which is not treated as blank.
    for (const std::string& token : {session.token + '\0', std::string("\xff\xfe"),
                                     std::string(" \xc3 "), std::string(1, '\0')}) {
        // Logging out with an unknown token answers false, while the calls below throw for the
        // same token.
        EXPECT_FALSE(service_.logout(token));
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { service_.validate_session(token); },
                 [&] { service_.list_authorized_stores(token); },
                 [&] { service_.authorize_store(token, store); },
             }) {
            EXPECT_EQ(error_of<AuthenticationError>(call),
                      "Authentication session is invalid or expired.");
        }
    }
    // The real session has survived. Had logout cut the first token at its NUL, it would have
    // revoked this one.
    EXPECT_EQ(service_.validate_session(session.token), session.merchant);
}

TEST_P(MerchantAuth, MalformedStoredHashCountsAsAWrongPassword) {
    register_verified("layla@example.com");
    // Spoils the hash after a normal registration, so the right password meets a value that cannot
    // be used. The sign-in must answer as for a wrong password and not let a parsing error out.
    execute("UPDATE merchants SET password_hash = ?", {"scrypt$16384$8$1$@@@$@@@"});
    EXPECT_EQ(error_of<AuthenticationError>(
                  [&] { service_.authenticate("layla@example.com", kPassword); }),
              "Email or password is incorrect.");
}

TEST_P(MerchantAuth, SessionLifetimesRunFromIssueAndNeverMove) {
    register_verified("layla@example.com");
    const auto remembered = service_.authenticate(
        "layla@example.com", kPassword, MerchantAuthService::REMEMBERED_SESSION_TTL_SECONDS);
    const auto standard = service_.authenticate("layla@example.com", kPassword);
    // The standard lifetime is 28800 seconds, or 8 hours. Validating in the last second must not
    // extend it, so the same token fails one second later.
    now_ = kStart + 28799;
    EXPECT_NO_THROW(service_.validate_session(standard.token));
    now_ = kStart + 28800;
    EXPECT_THROW(service_.validate_session(standard.token), AuthenticationError);
    // The remembered lifetime is 2592000 seconds, or 30 days, with the same rule: valid up to the
    // last second and refused at the limit.
    now_ = kStart + 2592000 - 1;
    EXPECT_NO_THROW(service_.validate_session(remembered.token));
    now_ = kStart + 2592000;
    EXPECT_THROW(service_.validate_session(remembered.token), AuthenticationError);
    // A lifetime of 59 seconds is refused as bad input and is not rounded up.
    EXPECT_THROW(service_.authenticate("layla@example.com", kPassword, 59), InvalidValue);
}

TEST_P(MerchantAuth, LogoutRevokesOnceAndEmptyTokensAreRefused) {
    const AuthenticatedSession session = register_verified("layla@example.com");
    // The result tells whether this call ended a session: true the first time, false for one
    // already ended or a token never issued.
    EXPECT_TRUE(service_.logout(session.token));
    EXPECT_FALSE(service_.logout(session.token));
    EXPECT_FALSE(service_.logout("no-such-token"));
    EXPECT_THROW(service_.validate_session(session.token), AuthenticationError);
    EXPECT_EQ(error_of<InvalidValue>([&] { service_.validate_session("  "); }),
              "session token is required.");
}

TEST_P(MerchantAuth, StoreAuthorizationFollowsTheMerchantsActiveMemberships) {
    const AuthenticatedSession layla = register_verified("layla@example.com");
    const AuthenticatedSession mona = register_verified("mona@example.com", "Mona Store");
    const std::int64_t own = layla.stores[0]["id"];
    const std::int64_t other = mona.stores[0]["id"];
    const Record by_number = service_.authorize_store(layla.token, own);
    EXPECT_EQ(by_number["merchant"], layla.merchant);
    EXPECT_EQ(by_number["store"], layla.stores[0]);
    // A store id may arrive as text with spaces or as a whole floating-point number; both must
    // give the same record as the integer. A fraction, a word, null or a boolean is bad input,
    // which differs from a store the merchant may not use.
    EXPECT_EQ(service_.authorize_store(layla.token, Json(" " + std::to_string(own) + " ")),
              by_number);
    EXPECT_EQ(service_.authorize_store(layla.token, Json(static_cast<double>(own))), by_number);
    EXPECT_EQ(error_of<AuthorizationError>([&] { service_.authorize_store(layla.token, other); }),
              "Merchant is not authorized for this Store.");
    for (const Json& bad : {Json("seven"), Json(1.5), Json(nullptr), Json(true)}) {
        EXPECT_THROW(service_.authorize_store(layla.token, bad), InvalidValue) << bad;
    }

    // The role is given in lower case and comes back as STAFF.
    service_.grant_store_access(layla.merchant["id"], other, "staff");
    EXPECT_EQ(service_.authorize_store(layla.token, other)["store"]["role"], "STAFF");
    repo::set_store_membership(layla.merchant["id"], other, "STAFF", false);
    EXPECT_THROW(service_.authorize_store(layla.token, other), AuthorizationError);
    // Here the membership stays as it was and the store itself is switched off. Either one being
    // inactive ends the access, so the list below is empty.
    execute("UPDATE stores SET active = 0 WHERE id = ?", {own});
    EXPECT_THROW(service_.authorize_store(layla.token, own), AuthorizationError);
    EXPECT_EQ(service_.list_authorized_stores(layla.token), Record::array());
}

TEST_P(MerchantAuth, AdministrativeAccountsSignInWithoutVerification) {
    // 11 characters, one below the limit. The accepted password below has exactly 12 and no digit,
    // so this path asks for length alone, unlike registration.
    EXPECT_EQ(error_of<InvalidValue>(
                  [&] { service_.create_merchant("admin@example.com", "elevenchars"); }),
              "Password must contain at least 12 characters.");
    const Record account = service_.create_merchant("Admin@Example.com", "twelve chars");
    EXPECT_EQ(account["email"], "admin@example.com");
    const AuthenticatedSession session = service_.authenticate("admin@example.com", "twelve chars");
    EXPECT_EQ(session.stores, Record::array());
    // No store exists in this test, so granting access to one has to fail.
    EXPECT_THROW(service_.grant_store_access(account["id"], 999, "OWNER"), Error);
}

TEST_P(MerchantAuth, DeactivationAfterTheCodeWasIssuedFailsWhenTheSessionOpens) {
    const std::string code = register_account("layla@example.com");
    const std::int64_t id = repo::get_merchant_credentials("layla@example.com")->at("id");
    repo::set_merchant_active(id, false);
    EXPECT_EQ(error_of<Error>([&] { service_.verify_email("layla@example.com", code); }),
              "Active merchant not found.");
    // Verification is saved even though opening the session failed: the address was proven, and
    // only the inactive state stood in the way.
    EXPECT_EQ(repo::get_merchant_registration(id)->at("email_verified"), 1);
}

TEST_P(MerchantAuth, ConfiguredKeyKeepsCodesValidAcrossInstances) {
    // 32 bytes is the shortest key accepted; the last check in this test uses 31.
    const std::string key(32, 'k');
    MerchantAuthService before = make_service({.account_code_secret = key});
    before.register_merchant(form_for("layla@example.com"));
    const std::string code = last_code();
    // Without a configured key this service does not share the first one's digests, so the correct
    // code looks wrong to it. That failed try uses one attempt and still leaves the code good for
    // the last service.
    MerchantAuthService random_key = make_service();
    EXPECT_THROW(random_key.verify_email("layla@example.com", code), InvalidAccountCode);
    MerchantAuthService after = make_service({.account_code_secret = key});
    EXPECT_NO_THROW(after.verify_email("layla@example.com", code));
    EXPECT_EQ(error_of<InvalidValue>(
                  [&] { make_service({.account_code_secret = std::string(31, 'k')}); }),
              "Account-code secret must contain at least 32 bytes.");
}

TEST_P(MerchantAuth, CollidingCodeIsRedrawnInsteadOfFailingTheRequest) {
    // Registration takes the first draw. The new request draws the same code, which collides with
    // the stored one, and so draws again and gets 222222. That makes three draws; a fourth would
    // throw from at().
    std::vector<std::string> draws = {"111111", "111111", "222222"};
    std::size_t next = 0;
    MerchantAuthService service =
        make_service({.code_generator = [&] { return draws.at(next++); }});
    service.register_merchant(form_for("layla@example.com"));
    EXPECT_EQ(service.request_email_verification("layla@example.com")["delivery_accepted"], true);
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(last_code(), "222222");
    EXPECT_THROW(service.verify_email("layla@example.com", "111111"), InvalidAccountCode);
    EXPECT_NO_THROW(service.verify_email("layla@example.com", "222222"));
}

TEST_P(MerchantAuth, InvalidGeneratedCodeIsRefused) {
    // Five digits instead of six. The service checks what the generator returns and stops with an
    // error of its own.
    MerchantAuthService service = make_service({.code_generator = [] { return "12345"; }});
    EXPECT_EQ(error_of<Error>([&] { service.register_merchant(form_for("layla@example.com")); }),
              "Account code generator returned an invalid code.");
}

TEST(AccountCodes, RandomCodesAreSixDigits) {
    // If codes are spread evenly, one in ten starts with a zero, so 200 draws are almost sure to
    // show a lost leading zero as a code shorter than six.
    for (int i = 0; i < 200; ++i) {
        const std::string code = random_account_code();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_TRUE(
            std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }));
    }
}

TEST(AccountErrors, VerificationAndCodeErrorsAreAuthenticationErrors) {
    // Throws the error by its own type and reports which handler takes it. Callers that catch
    // AuthenticationError rely on this relation, while a missing store permission must not be
    // caught there.
    const auto caught_as_authentication = [](auto error) {
        try {
            throw error;
        } catch (const AuthenticationError&) {
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    EXPECT_TRUE(caught_as_authentication(EmailVerificationRequired("x")));
    EXPECT_TRUE(caught_as_authentication(InvalidAccountCode("x")));
    EXPECT_FALSE(caught_as_authentication(AuthorizationError("x")));
    EXPECT_STREQ(InvalidAccountCode("x").kind_name(), "InvalidAccountCode");
}

TEST(AccountRecords, SessionsCompareByValueAndNeverPrintTheirToken) {
    const std::string token(64, 'T');
    AuthenticatedSession a{token, merchant_identity(3, "a@example.com"),
                           Record::array({Record{{"id", 1}, {"name", "S"}}})};
    AuthenticatedSession b = a;
    EXPECT_EQ(a, b);
    // Only the token differs now, so the comparison has to include it even though printing leaves
    // it out.
    b.token[0] = 'U';
    EXPECT_NE(a, b);
    std::ostringstream printed;
    printed << a;
    EXPECT_EQ(printed.str().find(token), std::string::npos);
    EXPECT_EQ(to_string(a).find(token), std::string::npos);
    EXPECT_NE(printed.str().find("a@example.com"), std::string::npos);
    // The test framework prints values when a comparison fails, so its printer has to hide the
    // token as well or it would end up in test logs.
    EXPECT_EQ(::testing::PrintToString(a).find(token), std::string::npos);
}

// Reads raw bytes without newline translation. A file that cannot be opened gives an empty string,
// so the caller has to check for that.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Accepts lower case only: 64 characters from 0-9 and a-f.
bool is_hex_digest(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

TEST_P(MerchantAuth, NoSecretIsStoredPrintedOrLogged) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    std::vector<std::string> secrets = {kPassword, "N3wPasswordHere"};
    std::vector<std::string> codes;
    // From here the test walks through the whole life of an account and collects each password,
    // token and code on the way, to look for them afterwards in the output and the stored data.
    codes.push_back(register_account("layla@example.com"));
    AuthenticatedSession session = service_.verify_email("layla@example.com", codes.back());
    secrets.push_back(session.token);
    secrets.push_back(service_.authenticate("layla@example.com", kPassword).token);
    service_.request_password_reset("layla@example.com");
    codes.push_back(last_code());
    service_.reset_password("layla@example.com", codes.back(), "N3wPasswordHere");
    session = service_.authenticate("layla@example.com", "N3wPasswordHere");
    secrets.push_back(session.token);
    const std::string printed = to_string(session);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The whole SQLite file, free pages included; on PostgreSQL the cells below.
    const std::string stored = on_postgres() ? "" : file_bytes(database::get_database_path());
    // An empty read would let every search below succeed without having looked at anything.
    ASSERT_TRUE(on_postgres() || !stored.empty());
    for (const std::string& secret : secrets) {
        EXPECT_EQ(stored.find(secret), std::string::npos);
        EXPECT_EQ(printed.find(secret), std::string::npos);
        EXPECT_EQ(out.find(secret), std::string::npos);
        EXPECT_EQ(err.find(secret), std::string::npos);
    }
    // Six digits can occur inside a hex digest by chance; any other cell must not hold a code.
    for (const char* table : {"merchants", "store_memberships", "merchant_auth_sessions",
                              "merchant_registrations", "merchant_account_codes"}) {
        for (const auto& row : query("SELECT * FROM " + std::string(table))) {
            for (const auto& value : row.values()) {
                // Numbers can contain a code by accident: the clock value 1800000000 includes
                // 000000. Only text cells are worth searching.
                if (value.type() != database::Value::Type::Text) continue;
                const std::string cell = value.as_text();
                if (is_hex_digest(cell)) continue;
                for (const std::string& code : codes) {
                    EXPECT_EQ(cell.find(code), std::string::npos) << table << ": " << cell;
                }
            }
        }
    }
    for (const auto& row : query("SELECT token_hash FROM merchant_auth_sessions")) {
        EXPECT_TRUE(is_hex_digest(row[0].as_text()));
    }
    for (const auto& row : query("SELECT password_hash FROM merchants")) {
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // cell begins with the prefix.
        EXPECT_EQ(row[0].as_text().rfind("scrypt$", 0), 0u);
    }
}

// Runs each fixture test once for each backend. The plain TEST cases above use no database and run
// once.
QUILVANE_BOTH_BACKENDS(MerchantAuth);

}  // namespace
}  // namespace quilvane::auth
