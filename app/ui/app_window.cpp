// The main window: start-up, the screens it owns and the moves between them.
#include "app/ui/app_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

#include "app/api/client_errors.hpp"
#include "app/api/client_factory.hpp"
#include "app/api/local_mode.hpp"
#include "app/api/remote_client.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/branding.hpp"
#include "app/ui/clipboard_shortcuts.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/message_dialogs.hpp"
#include "app/ui/tk/file_dialog.hpp"
#include "app/ui/tk/post.hpp"

namespace quilvane::ui {

namespace {

// Passed through tr() both at start-up and in set_language(), so the title follows the language.
constexpr const char* kWindowTitle = "Velmora";
// Names the remembered sign-in store built by default; it plays no part when the options supply a
// store.
constexpr const char* kProfile = "merchant";

}  // namespace

// The numbered steps build on each other. The client needs the auth service, and the local tables
// need the client. The shell and the account screens must exist before step 8, because the first
// screen is opened through one of them. An exception in steps 1 to 4 leaves no window behind.
MerchantApp::MerchantApp(MerchantAppOptions options) {
    // 1-3: the collaborators, given or built.
    auth_service_ = options.auth_service;
    if (!auth_service_) auth_service_ = api::build_desktop_auth_service(options.environment);
    api_client_ = options.api_client;
    if (!api_client_) {
        // Receives the auth service settled above, so the client and show_login() work with the
        // same instance.
        api_client_ = api::build_merchant_api_client(
            {.environment = options.environment, .auth_service = auth_service_});
    }
    remembered_sessions_ = options.remembered_session_store;
    if (!remembered_sessions_) {
        remembered_sessions_ = std::make_shared<const signin::RememberedSessionStore>(kProfile);
    }
    // 4: local tables, before any window exists.
    api::prepare_local_store(*api_client_);
    // 5: the window.
    tk::Widget window = tk::Widget::root();
    apply_window_brand(window);
    // Comes before any screen is built, because widgets choose their sides from the language
    // direction when they are created. set_language() keeps the same order.
    apply_direction();
    window.title(tr(kWindowTitle));
    window.geometry("1480x900");
    window.minsize(1180, 720);
    window.configure("background", color::app_bg);
    configure_ttk(window);
    text_editing_ = install_text_editing_support(window);
    // 6: state.
    ShellFactory factory = options.shell_factory ? options.shell_factory : default_shell_factory();
    // The factory gets a window that is still being built: the account screens and update hooks
    // are not set yet. It may keep the reference, but must not open a screen from here.
    shell_ = factory(*this);
    account_screens_ = std::make_unique<AccountScreens>(*this);
    // 7: updates.
    std::function<void()> close = options.close_window;
    // Destroying the root also ends the Tk main loop, so the default close lets mainloop() return.
    if (!close) close = [] { tk::Widget::root().destroy(); };
    update_hooks_ = std::make_unique<UpdateHooks>(
        window, options.update_service, std::move(close),
        UpdateHooksOptions{.updates_enabled = options.updates_enabled,
                           .launch = std::move(options.launch_installer)});
    // 8: the first screen.
    if (options.app_context) {
        // A context given by the caller wins over a remembered sign-in, which is then not even
        // read.
        continue_authenticated(options.app_context);
    } else {
        std::optional<signin::RememberedSignIn> saved;
        try {
            saved = remembered_sessions_->load();
        } catch (const signin::RememberedSessionClearError& e) {
            // A remembered sign-in that cannot be read is absent.
            std::cerr << "The remembered sign-in could not be cleared: " << e.what() << "\n";
        }
        if (saved) {
            // Shown first because the saved session is checked on a worker; its outcome arrives
            // later through ui::post and replaces this screen.
            show_saved_session_loading();
            resume_saved_session(*saved);
        } else {
            show_login();
        }
    }
    // 9: timers.
    schedule_retranslation(RETRANSLATE_FIRST_MS);
    update_hooks_->start();
}

// Order matters: revoking the weak handle first turns callbacks still queued by workers and
// widgets into no-ops. The screen is then cleared while the shell still exists, because clear()
// resets it, and only afterwards are the account screens and the shell released.
MerchantApp::~MerchantApp() {
    weak_.revoke();
    retranslate_timer_.cancel();
    expiry_login_timer_.cancel();
    update_hooks_.reset();
    // The default close action has already destroyed the root, and then there is nothing left to
    // clear. Tcl errors are swallowed because an exception leaving a destructor would end the
    // process.
    if (tk::Interp::alive() && tk::Widget::root().exists()) {
        try {
            clear();
        } catch (const tk::TclError&) {
        }
    }
    account_screens_.reset();
    shell_.reset();
}

void MerchantApp::mainloop() { tk::interp().mainloop(); }

tk::Widget MerchantApp::root() const { return tk::Widget::root(); }

// Returns a copy of the pointer made under the lock, so the caller's context stays alive even if
// another one replaces it meanwhile. The lock is needed because handle_session_expired() may read
// it away from the UI thread.
std::shared_ptr<signin::MerchantAppContext> MerchantApp::context() const {
    std::lock_guard lock(context_mutex_);
    return app_context_;
}

void MerchantApp::set_context(std::shared_ptr<signin::MerchantAppContext> context) {
    std::lock_guard lock(context_mutex_);
    app_context_ = std::move(context);
}

void MerchantApp::drop_context() { set_context(nullptr); }

void MerchantApp::post_back(std::function<void(MerchantApp&)> callback) const {
    // The handle is locked only when the callback runs on the UI thread, so a window destroyed
    // between posting and running is noticed and the callback is dropped.
    components::WeakHandle<MerchantApp> weak = weak_.handle();
    ui::post([weak, callback = std::move(callback)] {
        if (auto alive = weak.lock()) callback(*alive);
    });
}

// Failure to clear is logged and not thrown, so that signing out and session expiry still go on to
// the sign-in screen.
void MerchantApp::forget_remembered_sign_in() const {
    try {
        remembered_sessions_->clear();
    } catch (const signin::RememberedSessionClearError& e) {
        std::cerr << "The remembered sign-in could not be cleared: " << e.what() << "\n";
    }
}

void MerchantApp::apply_direction() const {
    tk::set_display_direction(is_rtl() ? tk::BaseDirection::Rtl : tk::BaseDirection::Ltr);
    // The toolkit's file chooser keeps its own captions; they follow the language too.
    try {
        tk::set_file_dialog_translations([](const std::string& text) { return tr(text); });
    } catch (const tk::TclError& e) {
        std::cerr << "The file chooser keeps its English captions: " << e.what() << "\n";
    }
}

// Empties the window before another screen is built. The generation number changes with each call,
// so work that noted an earlier value can tell that its screen has been replaced.
void MerchantApp::clear() {
    ++activity_generation_;
    // The shell lets go of its state while its widgets still exist; the loop below then destroys
    // them.
    if (shell_) shell_->reset();
    for (tk::Widget child : root().children()) {
        // The list of children was taken beforehand, and destroying one widget may take another
        // with it, hence the check.
        if (child.exists()) child.destroy();
    }
    auth_view_.reset();
    // Blank only until the next screen sets its own name once built, as show_no_access() does at
    // its end.
    set_screen("");
}

// Does not remove what is already shown: the window must have been cleared first, or the old and
// new views would share the space. The screen name is the same whichever auth view is passed.
void MerchantApp::show_auth_view(const tk::Widget& view) {
    tk::Widget shown = view;
    auth_view_ = shown;
    shown.pack({{"fill", "both"}, {"expand", 1}});
    set_screen("login");
}

void MerchantApp::show_login(const std::string& initial_email, bool remember) {
    // The check an unknown address is held to is worked out while the merchant types.
    auth_service_->prepare_sign_in();
    account_screens_->show_login(initial_email, remember);
}
void MerchantApp::show_registration() { account_screens_->show_registration(); }
void MerchantApp::show_email_verification(const std::string& email, bool remember,
                                          bool delivery_accepted) {
    account_screens_->show_email_verification(email, remember, delivery_accepted);
}
void MerchantApp::show_forgot_password(const std::string& initial_email) {
    account_screens_->show_forgot_password(initial_email);
}
void MerchantApp::show_reset_password(const std::string& email) {
    account_screens_->show_reset_password(email);
}

void MerchantApp::show_saved_session_loading() {
    clear();
    tk::Widget frame = tk::Widget::create(root(), "frame", {{"background", color::app_bg}});
    frame.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget logo = logo_label(frame, 72, color::app_bg);
    // The positions are fractions of the frame, so the logo and text stay centred when the window
    // is resized. At a height of 900 their centres lie at 387 (0.43 x 900) and 495 (0.55 x 900).
    logo.place({{"relx", 0.5}, {"rely", 0.43}, {"anchor", "center"}});
    tk::Widget label = tk::Widget::create(frame, "label",
                                          {{"text", std::string(SAVED_SESSION_LOADING_TEXT)},
                                           {"background", color::app_bg},
                                           {"foreground", color::muted},
                                           {"font", font::section}});
    label.place({{"relx", 0.5}, {"rely", 0.55}, {"anchor", "center"}});
    set_screen("loading");
}

// Rebuilds the context from the saved token on a worker, so the window stays responsive. The
// worker holds its own shared client and store and a copy of the saved data, since both the window
// and the caller's variable may be gone before it finishes.
void MerchantApp::resume_saved_session(const signin::RememberedSignIn& saved) {
    auto client = api_client_;
    auto store = remembered_sessions_;
    components::WeakHandle<MerchantApp> weak = weak_.handle();
    components::launch_worker([weak, client, store, saved] {
        std::shared_ptr<signin::MerchantAppContext> context;
        try {
            // An authentication error means that the session was refused, so the saved file is
            // cleared. Other failures say nothing about the session and leave the file alone. Both
            // leave the context null.
            context = std::make_shared<signin::MerchantAppContext>(client, saved.session_token);
        } catch (const auth::AuthenticationError&) {
            try {
                store->clear();
            } catch (const signin::RememberedSessionClearError&) {
            }
        } catch (const std::exception&) {
            // Unreachable or failing service: the file stays for the next start.
        }
        // Only the address travels on for the sign-in form, not the token. A null context covers
        // both kinds of failure: the merchant gets the form with the address filled in and the
        // remember choice on.
        ui::post([weak, context, email = saved.email] {
            auto alive = weak.lock();
            if (!alive) return;
            MerchantApp& app = *alive;
            if (context) {
                app.continue_authenticated(context);
            } else {
                app.show_login(email, true);
            }
        });
    });
}

// Chooses the screen after a sign-in, a resumed session or a start with a given context. The
// requested first page counts only if a store is already selected; otherwise the merchant passes
// through the selector, and select_store() opens the Inbox.
void MerchantApp::continue_authenticated(std::shared_ptr<signin::MerchantAppContext> context,
                                         const std::string& first_page) {
    // Stored before any screen is opened, because show_store_selector() reads the context back
    // from the window.
    set_context(context);
    // Only the remote client takes an expiry handler; for another kind of client the cast gives
    // null and the step is skipped.
    if (auto* remote = dynamic_cast<api::RemoteMerchantApiClient*>(api_client_.get())) {
        components::WeakHandle<MerchantApp> weak = weak_.handle();
        // The window outlives its client's requests only through its weak handle; a late 401
        // after the window is gone finds nothing to expire.
        remote->set_session_expired_handler([weak] {
            if (auto alive = weak.lock()) alive->handle_session_expired();
        });
    }
    // Checked before the store id, since a selector without stores would offer nothing to pick.
    if (context->authorized_stores().empty()) {
        show_no_access();
    } else if (!context->store_id()) {
        show_store_selector();
    } else {
        build_shell();
        show_page(first_page);
    }
}

void MerchantApp::show_store_selector() {
    auto context = this->context();
    // Tested before clear(), so a call without a context leaves the current screen standing
    // instead of an empty window.
    if (!context) return;
    clear();
    components::WeakHandle<MerchantApp> weak = weak_.handle();
    build_store_selector_view(
        root(), context->merchant(), context->authorized_stores(),
        [weak](std::int64_t id) {
            if (auto alive = weak.lock()) alive->select_store(id);
        },
        [weak] {
            if (auto alive = weak.lock()) alive->logout();
        },
        [weak](const std::string& locale) {
            if (auto alive = weak.lock()) alive->set_language(locale);
        });
    set_screen("store_selector");
}

void MerchantApp::show_no_access() {
    clear();
    const std::string bg = color::app_bg;
    const std::string surface = color::surface;
    tk::Widget frame = tk::Widget::create(root(), "frame", {{"background", bg}});
    frame.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget card = tk::Widget::create(frame, "frame",
                                         {{"background", surface},
                                          {"highlightthickness", 1},
                                          {"highlightbackground", color::border},
                                          {"highlightcolor", color::border}});
    card.place({{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}});
    // A pair gives the space above and then below: 36 over the logo and 8 under it.
    logo_label(card, 54, surface)
        .pack({{"padx", 42}, {"pady", tk::Value(std::vector<std::string>{"36", "8"})}});
    tk::Widget::create(card, "label",
                       {{"text", tr("No Store access")},
                        {"background", surface},
                        {"foreground", color::text},
                        {"font", font::page_title}})
        .pack({{"padx", 42}});
    tk::Widget::create(card, "label",
                       {{"text", tr("Ask an owner to add you to a Store before continuing.")},
                        {"background", surface},
                        {"foreground", color::muted},
                        {"font", font::body}})
        .pack({{"padx", 42}, {"pady", tk::Value(std::vector<std::string>{"8", "16"})}});
    components::WeakHandle<MerchantApp> weak = weak_.handle();
    // The one control on this card; logout() leads back to the sign-in screen, from where another
    // account can be used.
    tk::Widget::create(card, "button",
                       {{"text", tr("Sign out")},
                        {"relief", "flat"},
                        {"borderwidth", 0},
                        {"background", color::surface_alt},
                        {"foreground", color::text},
                        {"activebackground", color::surface_alt},
                        {"font", font::body},
                        {"padx", 15},
                        {"pady", 8},
                        {"cursor", "hand2"},
                        {"command",
                         [weak] {
                             if (auto alive = weak.lock()) alive->logout();
                         }}})
        .pack({{"padx", 42}, {"pady", tk::Value(std::vector<std::string>{"0", "36"})}});
    set_screen("no_access");
}

void MerchantApp::select_store(std::int64_t store_id) {
    auto context = this->context();
    if (!context) return;
    try {
        // The context must accept the store before the shell is built. If it refuses, the selector
        // is still on screen and another store can be picked.
        context->select_store(Record(store_id));
    } catch (const Error& e) {
        // Shown as received: the context's messages are English in both languages.
        tk::message_boxes().show_error(tr("Cannot open Store"), e.what(), root());
        return;
    }
    // The box ran a nested loop; only a context still in place opens its shell.
    if (this->context() != context) return;
    build_shell();
    show_page("Inbox");
}

void MerchantApp::build_shell() {
    shell_->build_shell();
    set_screen("shell");
}

void MerchantApp::show_page(const std::string& key) { shell_->show_page(key); }

// May be called from the thread of a failing request. The saved sign-in and the context are dealt
// with at once on that thread, while the change of screen is left to the UI thread.
void MerchantApp::handle_session_expired() {
    forget_remembered_sign_in();
    if (auto context = this->context()) context->expire_session();
    auto schedule = [](MerchantApp& app) {
        components::WeakHandle<MerchantApp> weak = app.weak_.handle();
        // Waiting for idle lets the UI code that met the expired session finish before its widgets
        // are destroyed. The timer is kept so that the destructor can cancel it.
        app.expiry_login_timer_ = tk::after_idle([weak] {
            if (auto alive = weak.lock()) alive->show_login();
        });
    };
    if (tk::Interp::on_ui_thread()) {
        schedule(*this);
    } else {
        post_back(schedule);
    }
}

void MerchantApp::logout() {
    // Done before the service is contacted, so the next start does not resume this session even
    // when the request below fails.
    forget_remembered_sign_in();
    if (auto context = this->context()) {
        try {
            context->logout();
        } catch (const api::MerchantApiError& e) {
            // Unreachable service: the device forgets the session all the same.
            std::cerr << "Sign-out did not reach the service: " << e.what() << "\n";
        } catch (const auth::AuthenticationError&) {
            // The service no longer knew the session; nothing is left to end.
        }
    }
    show_login();
}

void MerchantApp::set_language(const std::string& locale) {
    // Choosing the current language again must not rebuild the screen, which would discard what is
    // on it.
    if (locale == get_locale()) return;
    try {
        set_locale(locale);
    } catch (const SettingsFileError& e) {
        // The language took effect; only remembering it failed.
        std::cerr << e.what() << "\n";
    }
    apply_direction();
    root().title(tr(kWindowTitle));
    // Screens take their text and sides when they are built, so a change of language means
    // building the current one again. The branches follow the same cases as
    // continue_authenticated(), plus sign-in when there is no context.
    auto context = this->context();
    if (!context) {
        show_login();
        return;
    }
    if (!context->store_id()) {
        if (!context->authorized_stores().empty()) {
            show_store_selector();
        } else {
            show_no_access();
        }
        return;
    }
    // Read before the shell is rebuilt so that the merchant returns to the same page; without an
    // active page the Inbox opens.
    const std::string key = shell_->active_page().value_or("Inbox");
    build_shell();
    show_page(key);
}

void MerchantApp::refresh_authorization_async() {
    auto context = this->context();
    // The running flag allows one refresh at a time, and the context itself says whether one is
    // due, so frequent calls cost little.
    if (!context || authorization_refresh_running_ || !context->authorization_refresh_due()) {
        return;
    }
    authorization_refresh_running_ = true;
    components::WeakHandle<MerchantApp> weak = weak_.handle();
    components::launch_worker([weak, context] {
        // Starting from the current store makes a failure look like no change: if the service
        // cannot be reached, the value stays set and the screen is left alone. Only a refresh that
        // returns no store moves the merchant away.
        std::optional<Record> active = context->active_store();
        try {
            active = context->refresh_authorization({.force = true});
        } catch (const std::exception&) {
            // The store stays; the refresh stays due and the next page change retries.
        }
        ui::post([weak, context, active] {
            auto alive = weak.lock();
            if (!alive) return;
            MerchantApp& app = *alive;
            // Lowered before the early returns below; otherwise one outdated result would block
            // all later refreshes.
            app.authorization_refresh_running_ = false;
            // The merchant may have signed out, switched account or lost the session while the
            // worker ran. Such a result is dropped, so it cannot put a store screen over the
            // sign-in form.
            if (app.context() != context || !context->session_token()) return;
            if (active) return;
            if (!context->authorized_stores().empty()) {
                app.show_store_selector();
            } else {
                app.show_no_access();
            }
        });
    });
}

void MerchantApp::schedule_retranslation(int delay_ms) {
    components::WeakHandle<MerchantApp> weak = weak_.handle();
    // Fires once; keep_visible_text_localized() arms the next one, so a slow pass delays the
    // following one instead of piling up.
    retranslate_timer_ = tk::after(delay_ms, [weak] {
        if (auto alive = weak.lock()) alive->keep_visible_text_localized();
    });
}

void MerchantApp::keep_visible_text_localized() {
    try {
        if (shell_) {
            // Only the page on show is translated. Without one, as on the sign-in screen, the pass
            // does nothing but set the next timer.
            if (auto page = shell_->active_page_widget(); page && page->exists()) {
                translate_widget_tree(*page);
            }
        }
        // The chain of timers ends here when the root is gone, and in the handler below when Tk
        // reports an error.
        if (!root().exists()) return;
    } catch (const tk::TclError&) {
        return;  // the window is gone
    }
    schedule_retranslation(RETRANSLATE_EVERY_MS);
}

// Gives an empty result after showing the notice if the lock was not obtained; ending the process
// is left to the caller, who also takes over the lock on success.
std::optional<platform::SingleInstanceLock> acquire_single_instance(
    tk::MessageBoxes& boxes, const platform::SingleInstanceOptions& options) {
    auto lock = platform::SingleInstanceLock::acquire(options);
    if (!lock) show_already_running_notice(boxes);
    return lock;
}

// Ends the process at once, without running destructors or exit handlers or waiting for worker
// threads. Buffered output would be lost that way, so the C++ streams and then all C streams are
// flushed first.
void exit_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace quilvane::ui
