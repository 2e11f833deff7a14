// The account flows: each runs its client call (and the session context it opens) on a
// worker thread, one at a time, and applies the outcome back on the interface thread.
#include "app/ui/account_screens.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/api/client_errors.hpp"
#include "app/api/merchant_client.hpp"
#include "app/common/loose_values.hpp"
#include "app/signin/remembered_sign_in.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view.hpp"
#include "app/ui/tk/post.hpp"

namespace quilvane::ui {

namespace {

using loose::truthy;

// Both password checks pass this to error(), which runs it through tr, so the English text doubles
// as the translation key. Changing the wording here also means changing the matching translation
// entries.
constexpr const char* kMismatch = "The two passwords do not match.";

// A session opened by sign-in or activation, with the token it was opened by.
struct SignedIn {
    // Handed to the host by continue_authenticated once the outcome is back on the interface
    // thread.
    std::shared_ptr<signin::MerchantAppContext> context;
    // Kept beside the context so that the success handlers can store it for a remembered sign-in
    // without asking the context for it.
    std::string token;
};

// Called inside the operations of sign_in and verify_email, so the context is built on the worker
// too. If building it throws, the whole flow fails and goes to the error handler, even though the
// client call itself succeeded.
SignedIn open_context(const std::shared_ptr<api::MerchantClient>& client,
                      const auth::AuthenticatedSession& session) {
    return SignedIn{std::make_shared<signin::MerchantAppContext>(client, session.token),
                    session.token};
}

// Rethrowing is the way to look at the type behind an exception_ptr. Two forms count as a request
// for verification: the dedicated exception, and a general API error whose code says so. An API
// error with another code, or an exception of another type, gives false. The pointer must not be
// null; run_auth_task meets this by calling its error handler only when a failure was caught.
bool needs_verification(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const auth::EmailVerificationRequired&) {
        return true;
    } catch (const api::MerchantApiError& e) {
        return e.code() == "email_verification_required";
    } catch (...) {
        return false;
    }
}

}  // namespace

// The working half of AccountScreens, held through a shared_ptr so that callbacks can take weak
// references to it. View callbacks and task handlers lock that reference first and do nothing once
// the State is gone, so a late click or reply cannot reach a destroyed object.
struct AccountScreens::State : std::enable_shared_from_this<State> {
    explicit State(AccountHost& h) : host(h) {}

    // Not owned: the host must outlive this State.
    AccountHost& host;
    // The screen shown last, used by run_auth_task to find what to mark busy. Being weak, it does
    // not keep a screen alive after the host has let it go.
    std::weak_ptr<BusyAuthView> view;

    tk::Widget parent() const { return host.root(); }
    // Translates both texts itself, so callers pass plain English and must not call tr first. The
    // same holds for error().
    void info(std::string_view title, std::string_view message) const {
        tk::message_boxes().show_info(tr(title), tr(message), parent());
    }
    void error(std::string_view title, const std::string& message) const {
        tk::message_boxes().show_error(tr(title), tr(message), parent());
    }
    // Only the clear error is swallowed; an exception of another type still reaches the caller.
    void clear_remembered() const {
        try {
            host.remembered_sessions().clear();
        } catch (const signin::RememberedSessionClearError&) {
            // A file that cannot be deleted must not stop the account flow; a later
            // load deletes or replaces it.
        }
    }
    // The flow of `title` failed: its box with the error's message through tr.
    std::function<void(std::exception_ptr)> fail_with(std::string title) {
        // A weak reference is taken because the returned handler travels through the worker thread
        // and may outlast the State. weak_from_this yields a usable reference only when the object
        // is owned by a shared_ptr; otherwise lock() would fail and the error box would never
        // appear.
        std::weak_ptr<State> weak = weak_from_this();
        return [weak, title = std::move(title)](const std::exception_ptr& e) {
            if (auto st = weak.lock()) st->error(title, components::error_message(e));
        };
    }

    // The view is recorded only after the host has accepted the widget, so if that call throws,
    // the member still refers to the earlier screen.
    void show(const std::shared_ptr<BusyAuthView>& next) {
        host.show_auth_view(next->widget());
        view = next;
    }
    // The first step of each show_ method: moving to an account screen removes the current one and
    // makes the host give up its session context. The remembered sign-in on disk is a separate
    // matter, handled by clear_remembered.
    void leave() {
        host.clear_screen();
        host.drop_context();
    }

    // The operation runs off the interface thread, so it must work on captured copies and leave
    // widgets and State alone; the two handlers run on the interface thread and may use both. The
    // action names the control to mark busy, "submit" unless the caller says otherwise.
    template <class Result>
    void run_auth_task(std::function<Result()> operation, std::function<void(Result&)> on_success,
                       std::function<void(std::exception_ptr)> on_error,
                       const std::string& busy_text, const std::string& action = "submit");

    void sign_in(const std::string& email, const std::string& password, bool remember_me);
    void register_merchant(const RegistrationFields& fields);
    void verify_email(const std::string& email, const std::string& code, bool remember_me);
    void resend_verification(const std::string& email);
    void request_password_reset(const std::string& email);
    void reset_password(const std::string& email, const std::string& code,
                        const std::string& password, const std::string& confirm);

    void show_login(const std::string& initial_email, bool remember);
    void show_registration();
    void show_email_verification(const std::string& email, bool remember, bool delivered);
    void show_forgot_password(const std::string& initial_email);
    void show_reset_password(const std::string& email);

    // Passed to each of the five account views, so a language change takes the same path to the
    // host from any of them.
    LanguageCallback language() {
        std::weak_ptr<State> weak = weak_from_this();
        return [weak](const std::string& locale) {
            if (auto st = weak.lock()) st->host.set_language(locale);
        };
    }
    // Opens the login screen with an empty email and the remember option off. The reset flow does
    // not use this after success, because it wants to carry the email over.
    std::function<void()> back_to_login() {
        std::weak_ptr<State> weak = weak_from_this();
        return [weak] {
            if (auto st = weak.lock()) st->show_login("", false);
        };
    }
};

// Control passes from the interface thread to a worker and back through ui::post. The checks and
// the busy state come first, then the operation runs, and the posted step undoes the busy state
// before it calls exactly one of the two handlers, if that handler is set.
template <class Result>
void AccountScreens::State::run_auth_task(std::function<Result()> operation,
                                          std::function<void(Result&)> on_success,
                                          std::function<void(std::exception_ptr)> on_error,
                                          const std::string& busy_text, const std::string& action) {
    // A reference to the flag inside the host, so the limit of one task holds across screens. A
    // request made while it is true is dropped without a message and is not queued.
    bool& running = host.auth_operation_running();
    if (running) return;
    std::shared_ptr<BusyAuthView> screen = view.lock();
    // A screen whose widget no longer exists is treated as no screen: the task still runs, only
    // without a busy display.
    if (screen && !screen->widget().exists()) screen.reset();
    // A screen that refuses the busy state stops the task here, before the flag is set, so there
    // is nothing to undo.
    if (screen && !screen->set_busy(true, busy_text, action)) return;
    // Set only after both early returns. A return placed between this line and the launch would
    // leave the flag true and block later account flows.
    running = true;

    std::weak_ptr<State> weak = weak_from_this();
    // The worker gets only a weak reference, so a screen that is left during the call can be
    // destroyed without waiting for the reply. With no screen this is empty and the later lock
    // simply yields null.
    std::weak_ptr<BusyAuthView> weak_screen = screen;
    screen.reset();
    // The lambda is mutable so that the handlers can be moved on into the posted step; in a const
    // lambda the moves would turn into copies.
    components::launch_worker([operation = std::move(operation), on_success = std::move(on_success),
                               on_error = std::move(on_error), weak, weak_screen,
                               action]() mutable {
        // The shared_ptr lets the posted closure carry the result without copying it, and still
        // pass it to on_success as a non-const reference. The optional means Result needs no
        // default constructor.
        auto result = std::make_shared<std::optional<Result>>();
        std::exception_ptr failure;
        try {
            // If the operation throws, the optional stays empty and failure is set; if it returns,
            // failure stays null. The posted step relies on this either-or.
            result->emplace(operation());
        } catch (...) {
            failure = std::current_exception();
        }
        ui::post([on_success = std::move(on_success), on_error = std::move(on_error), weak,
                  weak_screen, action, result, failure] {
            // The locked pointer also keeps the State alive while the handlers run, even if one of
            // them leads to AccountScreens being destroyed.
            auto st = weak.lock();
            if (!st) return;
            // Cleared before the handlers run, so a screen they open can start its own task, and a
            // handler that throws does not leave the flag set.
            st->host.auth_operation_running() = false;
            // This is the screen that started the task, not the view member, which may already
            // refer to another screen. The action must match the one given to set_busy(true) so
            // that the same control is released.
            if (auto left = weak_screen.lock(); left && left->widget().exists()) {
                try {
                    left->set_busy(false, "", action);
                } catch (const tk::TclError&) {
                    // The button went with a screen being torn down.
                }
            }
            if (failure) {
                if (on_error) on_error(failure);
            } else if (on_success) {
                // The first dereference goes through the shared_ptr and the second through the
                // optional, which is filled whenever failure is null.
                on_success(**result);
            }
        });
    });
}

// The remember_me choice is used twice: it goes to the server with the login, and on success it
// decides whether the token is stored on this device or an earlier stored sign-in is removed.
void AccountScreens::State::sign_in(const std::string& email, const std::string& password,
                                    bool remember_me) {
    auto client = host.api_client();
    std::weak_ptr<State> weak = weak_from_this();
    run_auth_task<SignedIn>(
        [client, email, password, remember_me] {
            return open_context(client, client->login(email, password, remember_me));
        },
        [weak, email, remember_me](SignedIn& done) {
            auto st = weak.lock();
            if (!st) return;
            if (remember_me) {
                try {
                    // A failed save is reported only as a warning, and the flow carries on to
                    // continue_authenticated, since the session itself is open.
                    st->host.remembered_sessions().save(email, done.token);
                } catch (const std::exception&) {
                    // This goes straight to the message boxes, bypassing info() and error(), so it
                    // has to call tr itself.
                    tk::message_boxes().show_warning(
                        tr("Cannot save sign in"),
                        tr("You are signed in, but the session could not be saved securely on "
                           "this device."),
                        st->parent());
                }
            } else {
                st->clear_remembered();
            }
            st->host.continue_authenticated(done.context, "Inbox");
        },
        [weak, email, remember_me](const std::exception_ptr& e) {
            auto st = weak.lock();
            if (!st) return;
            // An unverified account is a change of screen, not an error box. For example, an API
            // error with the code "email_verification_required" opens the verification screen with
            // the typed email and the same remember choice, while another code ends in "Sign in
            // failed". Delivery is passed as a fixed true here; registration reads it from the
            // server's answer.
            if (needs_verification(e)) {
                st->show_email_verification(email, remember_me, true);
                return;
            }
            st->error("Sign in failed", components::error_message(e));
        },
        "Signing in...");
}

void AccountScreens::State::register_merchant(const RegistrationFields& fields) {
    // Checked before run_auth_task, so a mismatch sends no request and leaves the screen as it
    // was, with the typed fields still in place.
    if (fields.password != fields.confirm_password) {
        error("Cannot create account", kMismatch);
        return;
    }
    auto client = host.api_client();
    // The fields are copied into a record that the worker owns, so it never reads the view's data.
    // confirm_password is left out, having served its purpose in the check above.
    const Record form{{"full_name", fields.full_name},
                      {"email", fields.email},
                      {"phone", fields.phone},
                      {"store_name", fields.store_name},
                      {"country_code", fields.country_code},
                      {"password", fields.password},
                      {"accepted_terms", fields.accepted_terms},
                      {"remember_me", fields.remember_me}};
    std::weak_ptr<State> weak = weak_from_this();
    run_auth_task<Record>(
        [client, form] { return client->register_merchant(form); },
        [weak, typed = fields.email, remember = fields.remember_me](Record& answer) {
            auto st = weak.lock();
            if (!st) return;
            // Registration opens no session, so a sign-in remembered from an earlier account is
            // dropped before the new one is verified.
            st->clear_remembered();
            std::string email = typed;
            // The server's form of the address wins over the typed one, but only when it is a
            // string. An empty object as the answer therefore keeps the typed email and, by the
            // next check, counts as not delivered.
            if (answer.is_object() && answer.contains("email") && answer["email"].is_string()) {
                email = answer["email"].get<std::string>();
            }
            const bool delivered = answer.is_object() && answer.contains("delivery_accepted") &&
                                   truthy(answer["delivery_accepted"]);
            st->show_email_verification(email, remember, delivered);
        },
        fail_with("Cannot create account"), "Creating account...");
}

// Verification returns a session of its own, so the user enters the workspace directly without
// passing through sign_in.
void AccountScreens::State::verify_email(const std::string& email, const std::string& code,
                                         bool remember_me) {
    auto client = host.api_client();
    std::weak_ptr<State> weak = weak_from_this();
    run_auth_task<SignedIn>(
        [client, email, code, remember_me] {
            return open_context(client, client->verify_email(email, code, remember_me));
        },
        [weak, email, remember_me](SignedIn& done) {
            auto st = weak.lock();
            if (!st) return;
            if (remember_me) {
                try {
                    st->host.remembered_sessions().save(email, done.token);
                } catch (const std::exception&) {
                    // Activation says nothing of a sign-in it could not remember.
                }
            }
            // Shown before the host moves on. The box is attached to the host's root, so it does
            // not depend on the verification screen still existing.
            st->info("Your Store is ready",
                     "Your email address is verified and your workspace is ready.");
            st->host.continue_authenticated(done.context, "Store Settings");
        },
        fail_with("Account activation failed"), "Activating account...");
}

// The user stays on the verification screen, which is why the busy state uses the "resend" action
// and not the default "submit". The answer's content is ignored, and the conditional wording
// avoids telling whether such an account exists.
void AccountScreens::State::resend_verification(const std::string& email) {
    auto client = host.api_client();
    std::weak_ptr<State> weak = weak_from_this();
    run_auth_task<Record>(
        [client, email] { return client->resend_email_verification(email); },
        [weak](Record&) {
            if (auto st = weak.lock()) {
                st->info("Check your email",
                         "If the account is waiting for activation, a new code has been sent.");
            }
        },
        fail_with("Cannot send code"), "Sending code...", "resend");
}

void AccountScreens::State::request_password_reset(const std::string& email) {
    auto client = host.api_client();
    std::weak_ptr<State> weak = weak_from_this();
    run_auth_task<Record>(
        [client, email] { return client->forgot_password(email); },
        [weak, email](Record&) {
            auto st = weak.lock();
            if (!st) return;
            st->info("Check your email",
                     "If this email belongs to an eligible account, a reset code has been sent.");
            // The next screen opens whatever the answer holds, as long as the call did not throw,
            // so moving on does not show whether the email is known.
            st->show_reset_password(email);
        },
        fail_with("Cannot send code"), "Sending code...");
}

void AccountScreens::State::reset_password(const std::string& email, const std::string& code,
                                           const std::string& password,
                                           const std::string& confirm) {
    // As in registration, a mismatch ends the flow before a request is made; only the one password
    // is sent.
    if (password != confirm) {
        error("Cannot reset password", kMismatch);
        return;
    }
    auto client = host.api_client();
    std::weak_ptr<State> weak = weak_from_this();
    run_auth_task<Record>(
        [client, email, code, password] { return client->reset_password(email, code, password); },
        [weak, email](Record&) {
            auto st = weak.lock();
            if (!st) return;
            // The stored sign-in predates the new password, so it is removed before the login
            // screen appears. No session is opened here: the user signs in again with the email
            // filled in and the remember option off.
            st->clear_remembered();
            st->info("Password updated",
                     "Your password was changed. Sign in with the new password.");
            st->show_login(email, false);
        },
        fail_with("Cannot reset password"), "Saving password...");
}

// The view's callbacks capture weak references, so the view does not keep the State alive, and the
// State holds the view weakly in turn. The email typed here is handed on to the forgotten-password
// screen.
void AccountScreens::State::show_login(const std::string& initial_email, bool remember) {
    leave();
    std::weak_ptr<State> weak = weak_from_this();
    show(LoginView::create(
        host.root(), LoginViewOptions{.on_sign_in =
                                          [weak](const std::string& email,
                                                 const std::string& password, bool remember_me) {
                                              if (auto st = weak.lock())
                                                  st->sign_in(email, password, remember_me);
                                          },
                                      .on_register =
                                          [weak] {
                                              if (auto st = weak.lock()) st->show_registration();
                                          },
                                      .on_forgot_password =
                                          [weak](const std::string& email) {
                                              if (auto st = weak.lock())
                                                  st->show_forgot_password(email);
                                          },
                                      .on_language = language(),
                                      .initial_email = initial_email,
                                      .remember = remember}));
}

void AccountScreens::State::show_registration() {
    leave();
    std::weak_ptr<State> weak = weak_from_this();
    show(RegistrationView::create(
        host.root(), RegistrationViewOptions{.on_submit =
                                                 [weak](const RegistrationFields& fields) {
                                                     if (auto st = weak.lock()) {
                                                         st->register_merchant(fields);
                                                     }
                                                 },
                                             .on_sign_in = back_to_login(),
                                             .on_language = language()}));
}

// The callbacks use the address the view passes back and not the email given here. The remember
// choice is only the starting value; verify_email receives what the view reports on submit.
void AccountScreens::State::show_email_verification(const std::string& email, bool remember,
                                                    bool delivered) {
    leave();
    std::weak_ptr<State> weak = weak_from_this();
    show(EmailVerificationView::create(
        host.root(),
        EmailVerificationViewOptions{
            .email = email,
            .on_verify =
                [weak](const std::string& address, const std::string& code, bool remember_me) {
                    if (auto st = weak.lock()) st->verify_email(address, code, remember_me);
                },
            .on_resend =
                [weak](const std::string& address) {
                    if (auto st = weak.lock()) st->resend_verification(address);
                },
            .on_sign_in = back_to_login(),
            .on_language = language(),
            .remember = remember,
            .delivery_accepted = delivered}));
}

void AccountScreens::State::show_forgot_password(const std::string& initial_email) {
    leave();
    std::weak_ptr<State> weak = weak_from_this();
    show(ForgotPasswordView::create(
        host.root(), ForgotPasswordViewOptions{.initial_email = initial_email,
                                               .on_submit =
                                                   [weak](const std::string& email) {
                                                       if (auto st = weak.lock()) {
                                                           st->request_password_reset(email);
                                                       }
                                                   },
                                               .on_sign_in = back_to_login(),
                                               .on_language = language()}));
}

// Normally reached from request_password_reset with the email the code was requested for. The view
// hands back both password entries, and the comparison is made in reset_password.
void AccountScreens::State::show_reset_password(const std::string& email) {
    leave();
    std::weak_ptr<State> weak = weak_from_this();
    show(ResetPasswordView::create(
        host.root(), ResetPasswordViewOptions{
                         .email = email,
                         .on_submit =
                             [weak](const std::string& address, const std::string& code,
                                    const std::string& password, const std::string& confirm) {
                                 if (auto st = weak.lock())
                                     st->reset_password(address, code, password, confirm);
                             },
                         .on_sign_in = back_to_login(),
                         .on_language = language()}));
}

// make_shared is required here: without a shared owner, the weak references taken inside State
// would be empty and its callbacks would do nothing.
AccountScreens::AccountScreens(AccountHost& host) : state_(std::make_shared<State>(host)) {}
AccountScreens::~AccountScreens() = default;

// This and the other public show_ methods only forward to State, where the callbacks can reach the
// same code without referring to this object. They do not look at the running flag, so a screen
// can be replaced while a task is under way.
void AccountScreens::show_login(const std::string& initial_email, bool remember) {
    state_->show_login(initial_email, remember);
}
void AccountScreens::show_registration() { state_->show_registration(); }
void AccountScreens::show_email_verification(const std::string& email, bool remember,
                                             bool delivery_accepted) {
    state_->show_email_verification(email, remember, delivery_accepted);
}
void AccountScreens::show_forgot_password(const std::string& initial_email) {
    state_->show_forgot_password(initial_email);
}
void AccountScreens::show_reset_password(const std::string& email) {
    state_->show_reset_password(email);
}

// Stands apart from the account flows: it uses no State, clears nothing and starts no task, so the
// caller must prepare the parent and supply callbacks that stay valid as long as the view.
tk::Widget build_store_selector_view(const tk::Widget& parent, const Record& merchant,
                                     const Record& stores,
                                     std::function<void(std::int64_t)> on_select,
                                     std::function<void()> on_logout,
                                     std::function<void(const std::string&)> on_language) {
    tk::Widget view = store_selector_view(parent, merchant, stores, std::move(on_select),
                                          std::move(on_logout), std::move(on_language));
    // Both options are needed to fill the parent: expand claims the spare space and fill stretches
    // the widget into it. Since pack is used, the parent's other children must not be placed with
    // grid, which Tk refuses to mix with pack in one container.
    view.pack({{"fill", "both"}, {"expand", 1}});
    return view;
}

}  // namespace quilvane::ui
