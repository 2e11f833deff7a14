#pragma once
// The installer hand-over: the hidden Windows PowerShell script that waits for
// the program to exit, runs the installer silently, checks that the program's
// file changed and starts it again (or leaves the failure marker), and the
// argument list that starts it. Building them is pure and portable; only the
// process start is Windows code.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quilvane::desktop_updater {

// Starts a program from an argument list (UTF-8; argv[0] the program), never
// through a shell, detached and without a window; raises on failure.
using ProcessStarter = std::function<void(const std::vector<std::string>& argv)>;

inline constexpr std::string_view INSTALL_LOG_NAME = "last-install.log";
inline constexpr std::string_view INSTALL_FAILED_MARKER_NAME = "last-install-failed";

struct HandoverPaths {
    std::filesystem::path installer;
    std::filesystem::path executable;
    std::filesystem::path install_dir;
    std::filesystem::path log;
    std::filesystem::path marker;
    std::int64_t parent_pid = 0;
};

// A PowerShell single-quoted literal: each character that PowerShell reads as
// a single quote (the ASCII one and the typographic ones) doubled.
std::string ps_quote(std::string_view value);

// The script, with every path as a single-quoted literal and the id as a number.
std::string build_handover_script(const HandoverPaths& paths);

// The script as UTF-16LE, then Base64, as -EncodedCommand takes it.
std::string encode_powershell_command(std::string_view script);

// "powershell.exe" and its arguments for the encoded script.
std::vector<std::string> powershell_arguments(std::string_view script);

// Steps of the hand-over after the platform check: the installer (made
// absolute) must be a file ("The downloaded installer could not be found."),
// then the script for these paths, with the log and marker in `updates_dir`,
// is started through `popen` ("The update installer could not be started."
// when it raises). Raises UpdateError.
void start_handover(const std::filesystem::path& installer, const std::filesystem::path& executable,
                    std::int64_t parent_pid, const std::filesystem::path& updates_dir,
                    const ProcessStarter& popen);

// The platform's process start: on Windows CreateProcessW with
// CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP and no
// inherited handles; elsewhere it raises.
void start_detached_process(const std::vector<std::string>& argv);

}  // namespace quilvane::desktop_updater
