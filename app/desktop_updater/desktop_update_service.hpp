#pragma once
// The desktop self-update: reads the release manifest, downloads the Windows
// installer with resume and retries into the update folder, accepts it only
// when its size and SHA-256 match, and hands over to the installer (Windows).
// Immutable after construction; check() and download() run on the callers'
// worker threads, one download at a time per update folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/desktop_updater/handover_script.hpp"
#include "app/desktop_updater/update_info.hpp"
#include "app/desktop_updater/update_opener.hpp"

namespace quilvane::desktop_updater {

using ProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;
using CancelCheck = std::function<bool()>;
using Sleeper = std::function<void(double seconds)>;

struct UpdateServiceOptions {
    std::optional<std::set<std::string>> allowed_hosts{};  // default: the release host
    std::optional<std::filesystem::path>
        updates_dir{};                             // default: <local app data>/Quilvane/updates
    std::shared_ptr<const UpdateOpener> opener{};  // default: CurlUpdateOpener
    // Any silence this long ends a request; it also bounds the manifest's whole request.
    int timeout_seconds = DEFAULT_TIMEOUT_SECONDS;
    int download_attempts = DEFAULT_DOWNLOAD_ATTEMPTS;  // at least 1
    std::vector<double> retry_delays{1.0, 2.0, 4.0};    // seconds, each at least 0
    Sleeper sleeper{};                                  // default: a real wait
};

class DesktopUpdateService {
  public:
    // Raises UpdateError "The update address is not trusted." for a manifest
    // address outside the trusted-address rule.
    DesktopUpdateService(std::string_view manifest_url, std::int64_t current_version_code,
                         UpdateServiceOptions options = {});

    // The newer release, or nothing when the manifest's version code does not
    // exceed the running one. Raises UpdateError.
    std::optional<UpdateInfo> check() const;

    // The path of the verified installer. Progress and the cancel check are
    // called on the calling thread. Raises DownloadCancelled or UpdateError.
    std::filesystem::path download(const UpdateInfo& info, const ProgressCallback& on_progress = {},
                                   const CancelCheck& is_cancelled = {}) const;

    // Starts the hidden hand-over script and returns at once (Windows only;
    // elsewhere UpdateError "Automatic installation is available on Windows only.").
    // Defaults: this program's file, this process, the platform's process start.
    void launch_installer_and_restart(const std::filesystem::path& installer_path,
                                      std::optional<std::filesystem::path> executable_path = {},
                                      std::optional<std::int64_t> parent_pid = {},
                                      const ProcessStarter& popen = {}) const;

    // True once after a failed hand-over: the marker is deleted (a failure to
    // delete it is ignored).
    bool consume_install_failure() const;

    const std::string& manifest_url() const noexcept { return manifest_url_; }
    const std::filesystem::path& updates_dir() const noexcept { return updates_dir_; }
    const std::set<std::string>& allowed_hosts() const noexcept { return allowed_hosts_; }
    std::int64_t current_version_code() const noexcept { return current_version_code_; }

    // The files of a release in the update folder.
    std::filesystem::path installer_path(const UpdateInfo& info) const;
    std::filesystem::path partial_path(const UpdateInfo& info) const;
    std::filesystem::path record_path(const UpdateInfo& info) const;

  private:
    std::filesystem::path attempt(const UpdateInfo& info, const ProgressCallback& on_progress,
                                  const CancelCheck& is_cancelled) const;

    std::set<std::string> allowed_hosts_;
    std::string manifest_url_;
    std::int64_t current_version_code_;
    std::filesystem::path updates_dir_;
    std::shared_ptr<const UpdateOpener> opener_;
    int timeout_seconds_;
    int download_attempts_;
    std::vector<double> retry_delays_;
    Sleeper sleeper_;
};

}  // namespace quilvane::desktop_updater
