#pragma once
// The main window's update hooks: the update switch, the notice of an install
// that failed in an earlier run (1200 ms after start), the one update check of
// each run (3500 ms after start, on a worker), the update dialog it opens and the
// install hook that starts the hand-over and closes the main window 250 ms later.
// The main window owns one; its timers and late worker results die with it.
// Interface thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/desktop_updater/desktop_update_service.hpp"
#include "app/ui/tk/tk.hpp"
#include "app/ui/update_dialog.hpp"

namespace quilvane::ui {

// The update switch of the environment: QUILVANE_DESKTOP_UPDATES exactly "1".
bool updates_enabled_from_environment();

// The service of this release: its manifest address and version code.
std::shared_ptr<const desktop_updater::DesktopUpdateService> default_update_service();

// Starts the hand-over for a verified installer; raises on failure.
using InstallerLauncher = std::function<void(const std::filesystem::path& installer_path)>;

struct UpdateHooksOptions {
    // The switch; absent reads the environment.
    std::optional<bool> updates_enabled{};
    // Default: the service's launch_installer_and_restart for this program and process.
    InstallerLauncher launch{};
};

class UpdateHooks {
  public:
    static constexpr int FAILURE_NOTICE_DELAY_MS = 1200;
    static constexpr int CHECK_DELAY_MS = 3500;
    static constexpr int CLOSE_DELAY_MS = 250;

    // The main window's step 7. A null `service` builds default_update_service(),
    // whose UpdateError for an untrusted manifest address stops the start; it is
    // built whether updates are on or off. `close_main_window` ends the program.
    UpdateHooks(tk::Widget root,
                std::shared_ptr<const desktop_updater::DesktopUpdateService> service,
                std::function<void()> close_main_window, UpdateHooksOptions options = {});
    ~UpdateHooks();
    UpdateHooks(const UpdateHooks&) = delete;
    UpdateHooks& operator=(const UpdateHooks&) = delete;

    // The main window's step 9: when updates are on, the failure notice and the
    // update check timers.
    void start();

    // Shows "Update could not be installed" when the last hand-over failed (an
    // error of the service counts as no failure).
    void show_previous_update_failure();
    // Runs check() on a worker unless a check runs or a dialog is open; a newer
    // release opens the update dialog when still none is open. Errors show nothing.
    void check_for_update_async();
    // The dialog's install callback: the hand-over, then the main window closes
    // 250 ms later; on error a box with the translated message and the dialog closes.
    void install_desktop_update(const desktop_updater::UpdateInfo& info,
                                const std::filesystem::path& installer_path);

    bool updates_enabled() const;
    bool check_running() const;
    const std::shared_ptr<const desktop_updater::DesktopUpdateService>& service() const;
    // The open update dialog, if any.
    std::optional<DesktopUpdateDialog> dialog() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui
