#pragma once
// MerchantApp: the root window. It owns the authentication service, the merchant
// client, the remembered sign-in, the update hooks and, once a merchant is signed in,
// the session context, and decides which one screen fills the window: an account
// screen, the loading screen of a remembered sign-in, the store choice, the no-access
// screen or the workspace shell.
//
// Threads: UI thread only, except handle_session_expired, which the remote client calls
// on the thread that made the request. Workers (the resume, the authorization refresh)
// hold copies of what they need and hand their outcome back through ui::post; an outcome
// that arrives after the window is gone is dropped.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/api/local_mode.hpp"
#include "app/platform/single_instance.hpp"
#include "app/signin/remembered_sign_in.hpp"
#include "app/ui/account_screens.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/tk/tk.hpp"
#include "app/ui/update_hooks.hpp"
#include "app/ui/workspace_shell.hpp"

namespace quilvane::auth {
class MerchantAuthService;
}  // namespace quilvane::auth

namespace quilvane::ui {

class TextEditingSupport;

// Shown on the loading screen in both interface languages, untranslated.
inline constexpr std::string_view SAVED_SESSION_LOADING_TEXT = "جارٍ فتح حسابك المحفوظ...";
inline constexpr int RETRANSLATE_FIRST_MS = 500;
inline constexpr int RETRANSLATE_EVERY_MS = 2500;

// The shell the window builds when none is given: the workspace shell, whose language
// button switches the window's language. `on_poll_done` (optional) is told after each
// activity poll, as ShellOptions says.
ShellFactory default_shell_factory(std::function<void(bool taken)> on_poll_done = {});

// Local mode's mail catcher (the client layer composes it; named here for the window's
// callers).
using api::local_mail_catcher_sender;
using api::LOCAL_MAIL_CATCHER_SETTING;

struct MerchantAppOptions {
    std::shared_ptr<const auth::MerchantAuthService> auth_service{};
    std::shared_ptr<signin::MerchantAppContext> app_context{};
    std::shared_ptr<api::MerchantClient> api_client{};
    std::shared_ptr<const signin::RememberedSessionStore> remembered_session_store{};
    // Null builds the release's service (an untrusted manifest address stops the start).
    std::shared_ptr<const desktop_updater::DesktopUpdateService> update_service{};
    // Absent reads QUILVANE_DESKTOP_UPDATES.
    std::optional<bool> updates_enabled{};
    InstallerLauncher launch_installer{};
    // Default: default_shell_factory().
    ShellFactory shell_factory{};
    // What an update hand-over does to end the program; default destroys the root.
    std::function<void()> close_window{};
    // Settings read in place of the process environment (client mode, mail catcher).
    std::optional<std::map<std::string, std::string>> environment{};
};

class MerchantApp final : public ShellHost, public AccountHost {
  public:
    // The start-up: services, local tables (local mode), the window, the update hooks,
    // the first screen and the re-translation timer. Raises what the client factory or
    // the local database set-up raises, before any window is touched.
    explicit MerchantApp(MerchantAppOptions options = {});
    // Cancels the timers and clears the screen; later worker outcomes are dropped.
    ~MerchantApp() override;
    MerchantApp(const MerchantApp&) = delete;
    MerchantApp& operator=(const MerchantApp&) = delete;

    // Runs the event loop until the root window is destroyed.
    void mainloop();

    // ---- ShellHost and AccountHost ----
    tk::Widget root() const override;
    std::shared_ptr<signin::MerchantAppContext> context() const override;
    void clear_screen() override { clear(); }
    void logout() override;
    void show_store_selector() override;
    void refresh_authorization_async() override;
    void drop_context() override;
    void show_auth_view(const tk::Widget& view) override;
    void continue_authenticated(std::shared_ptr<signin::MerchantAppContext> context,
                                const std::string& first_page = "Inbox") override;
    void set_language(const std::string& locale) override;
    std::shared_ptr<api::MerchantClient> api_client() const override { return api_client_; }
    const signin::RememberedSessionStore& remembered_sessions() const override {
        return *remembered_sessions_;
    }
    bool& auth_operation_running() override { return auth_operation_running_; }

    // ---- account screens ----
    void show_login(const std::string& initial_email = "", bool remember = false);
    void show_registration();
    void show_email_verification(const std::string& email, bool remember = true,
                                 bool delivery_accepted = true);
    void show_forgot_password(const std::string& initial_email = "");
    void show_reset_password(const std::string& email);

    // ---- screens and moves ----
    // Every screen runs this before it builds itself: the shell's reset, every child of
    // the root destroyed, no auth view. Leaves the context and the account flag alone.
    void clear();
    void show_saved_session_loading();
    void resume_saved_session(const signin::RememberedSignIn& saved);
    void show_no_access();
    void select_store(std::int64_t store_id);
    void build_shell();
    void show_page(const std::string& key);
    // Any thread: forgets the remembered sign-in, expires the context and asks for the
    // sign-in screen when the event loop is idle.
    void handle_session_expired();
    void keep_visible_text_localized();

    // ---- what tests read ----
    const std::shared_ptr<const auth::MerchantAuthService>& auth_service() const {
        return auth_service_;
    }
    std::optional<tk::Widget> auth_view() const { return auth_view_; }
    // "login", "loading", "store_selector", "no_access", "shell" or "" while cleared.
    const std::string& screen() const { return screen_; }
    WorkspaceShell& shell() { return *shell_; }
    UpdateHooks& update_hooks() { return *update_hooks_; }
    bool authorization_refresh_running() const { return authorization_refresh_running_; }
    int activity_generation() const { return activity_generation_; }

  private:
    void set_context(std::shared_ptr<signin::MerchantAppContext> context);
    void set_screen(std::string name) { screen_ = std::move(name); }
    void forget_remembered_sign_in() const;
    void apply_direction() const;
    void schedule_retranslation(int delay_ms);
    // Runs `callback` on the UI thread while this window lives.
    void post_back(std::function<void(MerchantApp&)> callback) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_service_;
    std::shared_ptr<api::MerchantClient> api_client_;
    std::shared_ptr<const signin::RememberedSessionStore> remembered_sessions_;

    // Read by the expiry handler off the UI thread; written on the UI thread only.
    mutable std::mutex context_mutex_;
    std::shared_ptr<signin::MerchantAppContext> app_context_;

    std::optional<tk::Widget> auth_view_;
    bool auth_operation_running_ = false;
    bool authorization_refresh_running_ = false;
    int activity_generation_ = 0;
    std::string screen_;

    std::unique_ptr<WorkspaceShell> shell_;
    std::unique_ptr<AccountScreens> account_screens_;
    std::unique_ptr<UpdateHooks> update_hooks_;
    std::shared_ptr<TextEditingSupport> text_editing_;
    tk::Timer retranslate_timer_;
    tk::Timer expiry_login_timer_;
    // Hand-backs reach the window through its handles; revoked first when it goes.
    components::WeakFactory<MerchantApp> weak_{this};
};

// The launcher's single-instance lock: the held lock, or nothing after the fixed Arabic
// notice through `boxes` when another instance runs. SingleInstanceError (the lock
// cannot be set up) passes on: the start aborts with it.
std::optional<platform::SingleInstanceLock> acquire_single_instance(
    tk::MessageBoxes& boxes, const platform::SingleInstanceOptions& options = {});

// Ends the program with `code` without running static destructors, so detached workers
// still inside the client or the database cannot meet torn-down globals. Call after the
// window and the event loop are done.
[[noreturn]] void exit_process(int code);

}  // namespace quilvane::ui
