#pragma once
// The modal window that offers a newer release: version, size and notes in the
// interface language, the download on a worker thread with a progress bar, and,
// 900 ms after a verified download, the main window's install hook. The window
// owns the dialog's state; a handle is a cheap copy that reads as closed once the
// window is gone. Interface thread only (the worker touches no widget).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop_updater/desktop_update_service.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

// The byte count in mebibytes with two decimals and " MB" (1,048,576 -> "1.00 MB").
std::string format_megabytes(std::int64_t bytes);

using InstallCallback = std::function<void(const desktop_updater::UpdateInfo& info,
                                           const std::filesystem::path& installer_path)>;

class DesktopUpdateDialog {
  public:
    // The parts of the window, for the hooks and for tests.
    struct View {
        tk::Widget window, logo, title, version, notes, status, progress, notice;
        tk::Widget primary_button, secondary_button;
    };

    // Builds and shows the dialog at once over `parent`, transient and with the
    // input grab. A download worker holds its own share of `service`.
    DesktopUpdateDialog(const tk::Widget& parent, desktop_updater::UpdateInfo info,
                        std::shared_ptr<const desktop_updater::DesktopUpdateService> service,
                        InstallCallback on_install);

    // The command of the first button ("Download and update", later "Try again"):
    // ignored while a download runs.
    void start_download();
    // The close box, "Later" and "Cancel": cancels a running download (its partial
    // file stays for the next time), releases the grab and destroys the window.
    void close();

    bool is_open() const;
    bool downloading() const;
    double progress() const;
    std::string status_text() const;
    // Empty parts once the window is gone.
    View view() const;

    // Download workers still running in this process (tests wait for them).
    static int running_workers();

    struct State;

  private:
    std::weak_ptr<State> state_;
};

}  // namespace quilvane::ui
