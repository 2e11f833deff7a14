/*
 * Decides whether and when to look for an update, and carries one from check to dialog to
 * installer. `start` arms two timers: one reports an earlier failed install, the other sends a
 * worker thread to ask the service. The answer returns through `ui::post`, where a found update
 * opens the dialog, whose install hook leads to install_desktop_update. That launches the
 * installer and closes the main window after a delay, or shows the error and drops the dialog.
 * Timers and posted functions test a weak pointer to State before they go on.
 */
#include "app/ui/update_hooks.hpp"

#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "app/release/release_identity.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/post.hpp"

namespace quilvane::ui {

namespace du = desktop_updater;

namespace {
constexpr const char* INSTALL_FAILED_TITLE = "Update could not be installed";
}

// Only the exact value "1" turns updates on; unset, empty or "true" leaves them off.
bool updates_enabled_from_environment() {
    const char* value = std::getenv("QUILVANE_DESKTOP_UPDATES");
    return value != nullptr && std::string_view(value) == "1";
}

std::shared_ptr<const du::DesktopUpdateService> default_update_service() {
    return std::make_shared<const du::DesktopUpdateService>(release::UPDATE_MANIFEST_URL,
                                                            release::VERSION_CODE);
}

struct UpdateHooks::State {
    tk::Widget root;
    std::shared_ptr<const du::DesktopUpdateService> service;
    std::function<void()> close_main_window;
    InstallerLauncher launch;
    bool enabled = false;
    // Set and cleared on the interface thread only, so it needs no lock; the worker never touches
    // it.
    bool check_running = false;
    std::optional<DesktopUpdateDialog> dialog;
    tk::Timer failure_timer, check_timer, close_timer;

    // The handle may outlast its window, so having a dialog stored is not enough.
    bool dialog_open() const { return dialog && dialog->is_open(); }
};

UpdateHooks::UpdateHooks(tk::Widget root, std::shared_ptr<const du::DesktopUpdateService> service,
                         std::function<void()> close_main_window, UpdateHooksOptions options)
    : state_(std::make_shared<State>()) {
    state_->root = std::move(root);
    state_->service = service ? std::move(service) : default_update_service();
    state_->close_main_window = std::move(close_main_window);
    // An explicit option wins over the environment variable, in either direction.
    state_->enabled = options.updates_enabled.value_or(updates_enabled_from_environment());
    state_->launch = options.launch;
    // The fallback captures the service and not the State, which would otherwise own itself
    // through `launch`.
    if (!state_->launch) {
        // The service's defaults are this program's file and this process's id.
        state_->launch = [service = state_->service](const std::filesystem::path& installer) {
            service->launch_installer_and_restart(installer);
        };
    }
}

// Timers cancel themselves; a worker still out finds the state gone.
UpdateHooks::~UpdateHooks() = default;

void UpdateHooks::start() {
    // The only test of `enabled` in this class: calling the check directly runs it even when
    // updates are off.
    if (!state_->enabled) return;
    std::weak_ptr<State> weak = state_;
    state_->failure_timer = tk::after(FAILURE_NOTICE_DELAY_MS, [this, weak] {
        if (weak.lock()) show_previous_update_failure();
    });
    state_->check_timer = tk::after(CHECK_DELAY_MS, [this, weak] {
        if (weak.lock()) check_for_update_async();
    });
}

void UpdateHooks::show_previous_update_failure() {
    bool failed = false;
    try {
        // An exception here counts as no failure, so startup goes on without a message.
        failed = state_->service->consume_install_failure();
    } catch (const std::exception&) {
        failed = false;
    }
    if (!failed) return;
    tk::message_boxes().show_error(
        tr(INSTALL_FAILED_TITLE),
        tr("The previous update could not be installed. Quilvane restored the existing version "
           "safely."),
        state_->root);
}

void UpdateHooks::check_for_update_async() {
    auto& st = *state_;
    // Keeps to one check and one dialog at a time.
    if (st.check_running || st.dialog_open()) return;
    st.check_running = true;
    std::weak_ptr<State> weak = state_;
    components::launch_worker([weak, service = st.service, this] {
        std::optional<du::UpdateInfo> info;
        try {
            // A failed check looks the same as no update: the user is not told.
            info = service->check();
        } catch (const std::exception&) {
            info.reset();
        }
        ui::post([weak, info = std::move(info), this] {
            const auto held = weak.lock();
            if (!held) return;
            // Cleared before the early return below, so that a check which found nothing does not
            // block the next one.
            held->check_running = false;
            // Tested again because a dialog may have opened, or the root window gone, while the
            // worker was out.
            if (!info || held->dialog_open() || !held->root.exists()) return;
            held->dialog.emplace(held->root, *info, held->service,
                                 [this, weak](const du::UpdateInfo& release,
                                              const std::filesystem::path& installer) {
                                     if (weak.lock()) install_desktop_update(release, installer);
                                 });
            // Forget the dialog when its window goes; its inner widgets' destroy
            // events reach this binding too and do not count.
            const tk::Widget window = held->dialog->view().window;
            tk::Widget(window).bind(
                "<Destroy>",
                [weak, path = window.path()](tk::Event& event) {
                    const auto alive = weak.lock();
                    if (!alive || event.widget != path) return;
                    alive->dialog.reset();
                },
                true);
        });
    });
}

void UpdateHooks::install_desktop_update(const du::UpdateInfo& /*info*/,
                                         const std::filesystem::path& installer_path) {
    // Holds the State through the error box, whose nested loop may run code that destroys the
    // hooks.
    const auto held = state_;
    try {
        held->launch(installer_path);
    } catch (const std::exception& error) {
        tk::message_boxes().show_error(tr(INSTALL_FAILED_TITLE), tr(error.what()), held->root);
        // The box ran a nested loop: the dialog may be gone already.
        if (held->dialog_open()) {
            try {
                held->dialog->view().window.destroy();
            } catch (const tk::TclError&) {
            }
        }
        // Does nothing if the destroy binding has already emptied it.
        held->dialog.reset();
        return;
    }
    std::weak_ptr<State> weak = held;
    // The main window closes only after a launch that did not throw; a failed one returned above.
    held->close_timer = tk::after(CLOSE_DELAY_MS, [weak] {
        const auto alive = weak.lock();
        if (alive && alive->close_main_window) alive->close_main_window();
    });
}

bool UpdateHooks::updates_enabled() const { return state_->enabled; }

bool UpdateHooks::check_running() const { return state_->check_running; }

const std::shared_ptr<const du::DesktopUpdateService>& UpdateHooks::service() const {
    return state_->service;
}

// Returns a copy of the handle, which refers to the same window, or nothing once that window is
// closed.
std::optional<DesktopUpdateDialog> UpdateHooks::dialog() const {
    if (!state_->dialog_open()) return std::nullopt;
    return state_->dialog;
}

}  // namespace quilvane::ui
