// The account flows against a real in-process client: one operation at a time, busy
// labels, boxes, where each flow leads and what the remembered sign-in keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/auth/account_records.hpp"
#include "app/ui/i18n.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/account_screens/account_fixture.hpp"

namespace quilvane::test {
namespace {

using ui::tr;

// Reused by most tests here; each test has its own database, so the account never carries over.
constexpr const char* kEmail = "layla@example.com";

// Return in the field, as the merchant presses it.
void press_return(const ui::AuthInput& input) {
    // Tk sends key events to the widget with the focus, so the focus is forced first and update()
    // lets it take effect before Return is generated.
    ui::tk::Widget field = input.widget;
    quilvane::testing::force_focus(field.path());
    ui::tk::interp().update();
    field.event_generate("<Return>");
}

// Submits twice before any outcome is collected, once by the button and once by the keyboard,
// since both routes must respect the single running operation.
TEST_F(AccountScreensTest, SecondSubmitWhileSigningInStartsNothingAndTheButtonSpins) {
    seed_account(kEmail);
    for (const bool by_button : {true, false}) {
        SCOPED_TRACE(by_button ? "double click" : "Return twice");
        // Makes the count below cover this round alone. first_pages is not cleared, which is why
        // back() is read there.
        host_->contexts.clear();
        screens_->show_login();
        auto* login = view<ui::LoginView>();
        ASSERT_NE(login, nullptr);
        // The spaces check that the address is trimmed: the signed-in merchant must have the plain
        // one.
        login->email_var.set(std::string("  ") + kEmail + " ");
        ui::components::LoadingButton submit = *login->action_button("submit");
        for (int i = 0; i < 2; ++i) {
            // Filled again for the second press, because the first one emptied it. Otherwise the
            // second could be turned down for a missing password and prove nothing about the
            // running operation.
            login->password_var.set(kPassword);
            if (by_button) {
                submit.call({"invoke"});
            } else {
                press_return(login->password_entry);
            }
            if (i == 0) {
                EXPECT_EQ(login->password_var.get(), "");
            }
        }
        EXPECT_TRUE(running());
        EXPECT_TRUE(submit.is_loading());
        // A search rather than equality, since the busy text may hold more than the label. The
        // idle text after settling is compared whole.
        EXPECT_NE(submit.cget("text").find("Signing in..."), std::string::npos);
        // Every worker, a second one too had it started, has ended and its answer is in.
        settle();
        // Exactly one context shows that the second press started no sign-in of its own.
        ASSERT_EQ(host_->contexts.size(), 1u);
        EXPECT_EQ(host_->first_pages.back(), "Inbox");
        EXPECT_EQ(host_->contexts[0]->merchant()["email"], kEmail);
        // The button can still be read after success because the test host does not clear the
        // screen when a workspace would open.
        EXPECT_FALSE(submit.is_loading());
        EXPECT_EQ(submit.cget("text"), "Sign in");
        EXPECT_TRUE(boxes().empty());
    }
}

// A wrong password must cost the merchant only the password: the address stays for another try.
TEST_F(AccountScreensTest, FailedSignInEmptiesThePasswordKeepsTheEmailAndNamesTheFlow) {
    seed_account(kEmail);
    screens_->show_login();
    auto* login = view<ui::LoginView>();
    login->email_var.set(kEmail);
    login->password_var.set("Wrong-password-123");
    login->submit();
    settle();
    // ASSERT, because the lines below index the first box and would read past the end of an empty
    // list.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, "error");
    EXPECT_EQ(boxes()[0].title, "Sign in failed");
    EXPECT_EQ(boxes()[0].message, auth::SIGN_IN_FAILED_MESSAGE);
    // The same object, not just the same type: the screen was kept, so the address below was never
    // lost and refilled.
    EXPECT_EQ(view<ui::LoginView>(), login);
    EXPECT_EQ(login->email_var.get(), kEmail);
    EXPECT_EQ(login->password_var.get(), "");
    EXPECT_FALSE(login->action_button("submit")->is_loading());
    EXPECT_TRUE(host_->contexts.empty());
}

// Right password, unverified account: the merchant is taken on to activation with the address and
// the remember choice carried over.
TEST_F(AccountScreensTest, UnverifiedSignInOpensActivationWithoutABoxOrANewCode) {
    seed_account(kEmail, /*verified=*/false);
    // Taken after seeding, which already sent one code. An equal count at the end means signing in
    // sent no other.
    const auto sent = mail_->deliveries.size();
    screens_->show_login();
    auto* login = view<ui::LoginView>();
    login->email_var.set(kEmail);
    login->password_var.set(kPassword);
    login->remember_var.set("1");
    login->submit();
    settle();
    EXPECT_TRUE(boxes().empty());
    auto* activation = view<ui::EmailVerificationView>();
    ASSERT_NE(activation, nullptr);
    EXPECT_EQ(activation->email, kEmail);
    EXPECT_EQ(activation->remember_var.get(), "1");
    EXPECT_EQ(mail_->deliveries.size(), sent);
}

// Covers what happens to an older remembered sign-in: replaced when remembering, removed when not,
// and a warning when saving is refused. The merchant is signed in each time.
TEST_F(AccountScreensTest, RememberedSignInIsSavedClearedOrWarnedAbout) {
    struct Case {
        const char* name;
        bool remember;
        bool saving_fails;
        bool file_after;
        bool warned;
    };
    int round = 0;
    for (const Case& c :
         {Case{"remember", true, false, true, false}, Case{"forget", false, false, false, false},
          Case{"cannot save", true, true, false, true}}) {
        SCOPED_TRACE(c.name);
        make_world(true, c.saving_fails);
        boxes().clear();
        // The accounts of earlier rounds stay in the database, so the rounds use case1, case2 and
        // case3.
        const std::string email = "case" + std::to_string(++round) + "@example.com";
        seed_account(email);
        // An older entry is planted so that "forget" has something to remove and "remember"
        // something to overwrite. A host that refuses to save cannot plant one; that case starts
        // without a file because "forget" ran just before it, so the order of the cases matters.
        if (!c.saving_fails) host_->remembered_sessions().save("old@example.com", "old-token");
        screens_->show_login();
        auto* login = view<ui::LoginView>();
        login->email_var.set(email);
        login->password_var.set(kPassword);
        login->remember_var.set(c.remember ? "1" : "0");
        login->submit();
        settle();
        // Holds for "cannot save" too: a failed save does not undo the sign-in.
        ASSERT_EQ(host_->contexts.size(), 1u);
        const auto remembered = host_->remembered_sessions().load();
        EXPECT_EQ(remembered.has_value(), c.file_after);
        if (remembered) {
            EXPECT_EQ(remembered->email, email);
            // The saved token must be the one of the session just opened, not the planted
            // "old-token".
            EXPECT_EQ(remembered->session_token, host_->contexts[0]->session_token().value());
        }
        ASSERT_EQ(boxes().size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(boxes()[0].kind, "warning");
            EXPECT_EQ(boxes()[0].title, "Cannot save sign in");
            EXPECT_EQ(boxes()[0].message,
                      "You are signed in, but the session could not be saved securely on this "
                      "device.");
        }
    }
}

// The mismatch is found before any worker starts, so the box is there at once and the test needs
// no settle().
TEST_F(AccountScreensTest, RegistrationWithDifferingPasswordsSendsNothingAndEmptiesBoth) {
    screens_->show_registration();
    auto* registration = view<ui::RegistrationView>();
    ASSERT_NE(registration, nullptr);
    registration->full_name_var.set("Layla Hassan");
    registration->email_var.set(kEmail);
    registration->phone_var.set("+201001234567");
    registration->store_name_var.set("Layla Boutique");
    registration->terms_var.set("1");
    registration->password_var.set(kPassword);
    // One extra character at the end, so only a comparison of the full texts can tell them apart.
    registration->confirm_password_var.set(std::string(kPassword) + "x");
    press_return(registration->confirm_password_entry);
    EXPECT_FALSE(running());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Cannot create account");
    EXPECT_EQ(boxes()[0].message, "The two passwords do not match.");
    EXPECT_TRUE(mail_->deliveries.empty());
    // Both fields are emptied here, while the password reset screen keeps its first field after
    // the same mistake.
    EXPECT_EQ(registration->password_var.get(), "");
    EXPECT_EQ(registration->confirm_password_var.get(), "");
    EXPECT_EQ(registration->email_var.get(), kEmail);
}

// Runs registration with and without e-mail delivery. Both reach the activation screen, but its
// message differs, and only the delivered case has a code to go on with.
TEST_F(AccountScreensTest, RegistrationLeadsToActivationThatOpensStoreSettings) {
    struct Case {
        bool delivering;
        std::string email;
        std::string line;
    };
    // The second case needs another address because the first account is still in the database
    // after make_world().
    for (const Case& c : {Case{true, kEmail, "Enter the 6-digit code sent to layla@example.com."},
                          Case{false, "mona@example.com",
                               std::string("Your account was created, but email delivery is not "
                                           "configured. Contact ") +
                                   std::string(ui::ACCOUNT_SUPPORT_EMAIL) + "."}}) {
        SCOPED_TRACE(c.delivering ? "delivered" : "not delivered");
        make_world(c.delivering, false);
        boxes().clear();
        // Planted to show that registering drops the sign-in remembered for somebody else.
        host_->remembered_sessions().save("old@example.com", "old-token");
        screens_->show_registration();
        auto* registration = view<ui::RegistrationView>();
        registration->full_name_var.set("Layla Hassan");
        registration->email_var.set(c.email);
        registration->phone_var.set("+201001234567");
        registration->store_name_var.set("Layla Boutique");
        registration->terms_var.set("1");
        registration->password_var.set(kPassword);
        registration->confirm_password_var.set(kPassword);
        registration->submit();
        // Read before settle(): the password leaves the screen on submit, not when the answer
        // arrives.
        EXPECT_EQ(registration->password_var.get(), "");
        EXPECT_NE(registration->action_button("submit")->cget("text").find("Creating account..."),
                  std::string::npos);
        settle();
        // The streamed text is evaluated only when the check fails, so boxes()[0] is read only if
        // a box exists.
        ASSERT_TRUE(boxes().empty()) << boxes()[0].message;
        EXPECT_FALSE(host_->remembered_sessions().load().has_value());
        auto* activation = view<ui::EmailVerificationView>();
        ASSERT_NE(activation, nullptr);
        EXPECT_EQ(activation->message_label.cget("text"), c.line);
        EXPECT_EQ(activation->remember_var.get(), "1");
        // Nothing was delivered, so last_code() has no entry to read and the flow ends here.
        if (!c.delivering) continue;

        activation->code_var.set(last_code());
        press_return(activation->code_entry);
        EXPECT_NE(activation->action_button("submit")->cget("text").find("Activating account..."),
                  std::string::npos);
        settle();
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].kind, "info");
        EXPECT_EQ(boxes()[0].title, "Your Store is ready");
        EXPECT_EQ(boxes()[0].message,
                  "Your email address is verified and your workspace is ready.");
        // The host is new in this round, so the whole list can be compared: one page opened, and
        // no other before it.
        ASSERT_EQ(host_->first_pages, std::vector<std::string>{"Store Settings"});
        // Activation kept the remember choice, which was on, so the new address is saved where the
        // old one had been dropped.
        EXPECT_EQ(host_->remembered_sessions().load()->email, c.email);
    }
}

// Activation and resending share the one running flag, so a resend during activation has to be
// dropped, not queued.
TEST_F(AccountScreensTest, ResendWhileActivationRunsDoesNothing) {
    seed_account(kEmail, /*verified=*/false);
    const auto sent = mail_->deliveries.size();
    screens_->show_email_verification(kEmail, false);
    auto* activation = view<ui::EmailVerificationView>();
    activation->code_var.set(last_code());
    activation->submit();
    // Called before settle(), while the activation has not yet handed back its outcome. The idle
    // button shows that the call was turned away.
    activation->resend();
    EXPECT_FALSE(activation->action_button("resend")->is_loading());
    settle();
    // Checked after settling, when a worker started by mistake would have sent its mail.
    EXPECT_EQ(mail_->deliveries.size(), sent);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Your Store is ready");
    EXPECT_EQ(host_->first_pages, std::vector<std::string>{"Store Settings"});
    // "remember" off leaves the remembered sign-in alone.
    EXPECT_FALSE(host_->remembered_sessions().load().has_value());
}

// The answer must not reveal whether an address has an account, so a waiting account and an
// unknown address get the same box.
TEST_F(AccountScreensTest, ResendSpinsItsOwnButtonAndSaysTheSameWhateverTheAccount) {
    seed_account(kEmail, /*verified=*/false);
    for (const char* email : {kEmail, "nobody@example.com"}) {
        boxes().clear();
        screens_->show_email_verification(email);
        auto* activation = view<ui::EmailVerificationView>();
        activation->resend();
        EXPECT_NE(activation->action_button("resend")->cget("text").find("Sending code..."),
                  std::string::npos);
        // Only the button that was pressed turns busy, although both belong to the same screen.
        EXPECT_FALSE(activation->action_button("submit")->is_loading());
        settle();
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Check your email");
        EXPECT_EQ(boxes()[0].message,
                  "If the account is waiting for activation, a new code has been sent.");
        // The same view object is still on show, so a code already typed would not be lost to a
        // rebuilt screen.
        EXPECT_EQ(view<ui::EmailVerificationView>(), activation);
    }
}

// Each half submits, changes the screen before the outcome is collected, then settles. The outcome
// must be applied without touching the view that is gone.
TEST_F(AccountScreensTest, LeavingTheScreenStillAppliesTheOutcome) {
    seed_account(kEmail, /*verified=*/false);
    // Success: the workspace opens although the sign-in screen is now on show.
    screens_->show_email_verification(kEmail, false);
    auto* activation = view<ui::EmailVerificationView>();
    activation->code_var.set(last_code());
    activation->submit();
    // Replaces the activation screen, so the activation pointer must not be used from here on.
    screens_->show_login();
    ASSERT_NE(view<ui::LoginView>(), nullptr);
    settle();
    EXPECT_EQ(host_->first_pages, std::vector<std::string>{"Store Settings"});
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Your Store is ready");

    // Failure: the box shows over the screen now on show, which stays usable.
    boxes().clear();
    screens_->show_email_verification(kEmail, false);
    // Generated codes start at 200001, so this one is wrong without looking up the real one.
    view<ui::EmailVerificationView>()->code_var.set("000000");
    view<ui::EmailVerificationView>()->submit();
    screens_->show_registration();
    auto* registration = view<ui::RegistrationView>();
    settle();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Account activation failed");
    EXPECT_EQ(boxes()[0].message, auth::VERIFICATION_CODE_INVALID_MESSAGE);
    // The failure neither replaced the new screen nor, as the next check shows, left its submit
    // button busy.
    EXPECT_EQ(view<ui::RegistrationView>(), registration);
    EXPECT_FALSE(registration->action_button("submit")->is_loading());
}

// Follows the whole path from sign-in through the forgotten password and the reset back to
// sign-in, with the address carried along at each step.
TEST_F(AccountScreensTest, ForgotPasswordThenResetLeadsBackToSignInWithTheEmail) {
    seed_account(kEmail);
    // Gives the reset something to clear: a session remembered under the old password must not
    // survive it.
    host_->remembered_sessions().save(kEmail, "old-token");
    screens_->show_login();
    auto* login = view<ui::LoginView>();
    login->email_var.set(std::string(" ") + kEmail + " ");
    // Goes through the visible button, so its wiring is tested as well; at(0) throws if the button
    // is missing.
    buttons(host_->auth_view, "Forgot password?").at(0).call({"invoke"});
    auto* forgot = view<ui::ForgotPasswordView>();
    ASSERT_NE(forgot, nullptr);
    // The spaces typed on the sign-in screen are gone by the time the address arrives here.
    EXPECT_EQ(forgot->email_var.get(), kEmail);
    press_return(forgot->email_entry);
    settle();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].message,
              "If this email belongs to an eligible account, a reset code has been sent.");
    auto* reset = view<ui::ResetPasswordView>();
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->email, kEmail);

    boxes().clear();
    // The newest delivery is now the reset mail, no longer the code from registration.
    reset->code_var.set(last_code());
    reset->password_var.set("Moonlight2025abc");
    // The two differ only in the last letter, "c" against "d". The box appears without settle()
    // because no worker is started.
    reset->confirm_var.set("Moonlight2025abd");
    reset->submit();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Cannot reset password");
    EXPECT_EQ(boxes()[0].message, "The two passwords do not match.");
    EXPECT_EQ(reset->password_var.get(), "Moonlight2025abc");

    boxes().clear();
    // Only the confirmation is corrected: the first field kept its value, and the submit below
    // relies on that.
    reset->confirm_var.set("Moonlight2025abc");
    press_return(reset->confirm_password_entry);
    EXPECT_NE(reset->action_button("submit")->cget("text").find("Saving password..."),
              std::string::npos);
    settle();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Password updated");
    EXPECT_FALSE(host_->remembered_sessions().load().has_value());
    auto* back = view<ui::LoginView>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->email_var.get(), kEmail);
    // Signing in again starts with remember off, matching the cleared session.
    EXPECT_EQ(back->remember_var.get(), "0");
    // Asks the client directly; it would throw if the new password had not been stored.
    EXPECT_NO_THROW(client_->login(kEmail, "Moonlight2025abc"));
}

TEST_F(AccountScreensTest, RefusedInputIsShownTranslatedInArabic) {
    use_language("ar");
    // Rebuilt after the language change, so that the client, host and screens are all made with
    // Arabic in force.
    make_world(true, false);
    screens_->show_forgot_password();
    view<ui::ForgotPasswordView>()->email_var.set("x");
    view<ui::ForgotPasswordView>()->submit();
    settle();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, tr("Check your email"));
    // Guards the check above: if tr() handed back its argument for lack of a translation, that
    // check would still pass.
    EXPECT_NE(boxes()[0].title, "Check your email");
    screens_->show_login();
    view<ui::LoginView>()->email_var.set("nobody@example.com");
    view<ui::LoginView>()->password_var.set(kPassword);
    view<ui::LoginView>()->submit();
    settle();
    // The list was not cleared after the first box, so the sign-in failure is the second entry, at
    // index 1.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, tr("Sign in failed"));
    // The service's message is an English constant; the box must show its translation, and the
    // last check rules out the English text itself.
    EXPECT_EQ(boxes()[1].message, tr(std::string(auth::SIGN_IN_FAILED_MESSAGE)));
    EXPECT_NE(boxes()[1].message, auth::SIGN_IN_FAILED_MESSAGE);
}

}  // namespace
}  // namespace quilvane::test
