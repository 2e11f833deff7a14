#pragma once
// Pictures of the desktop's windows for a person to look at: with QUILVANE_SHOT_DIR (or
// the older QUILVANE_SHOTS_DIR) naming a folder, the screen or one window is saved there
// as a PNG by ImageMagick's `import`. Header-only: the support library is also linked by
// tests without the toolkit layer, and only the desktop's tests include this.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/ui/tk/tk.hpp"

extern char** environ;

namespace quilvane::testing {

// The folder for pictures, or "" when none is asked for. QUILVANE_SHOT_DIR wins when
// both variables are set.
inline std::string screenshot_dir() {
    for (const char* name : {"QUILVANE_SHOT_DIR", "QUILVANE_SHOTS_DIR"}) {
        const char* dir = std::getenv(name);
        if (dir != nullptr && *dir != '\0') return dir;
    }
    return "";
}

// Saves `window_id` ("root" for the whole screen, else an X window id), optionally cut
// to `crop` ("WxH+X+Y"), as `name` in the folder. False when no folder is asked for or
// the capture failed. `import` is started without a shell, so any folder name is safe.
inline bool save_screenshot(const std::string& name, const std::string& window_id = "root",
                            const std::string& crop = "") {
    const std::string dir = screenshot_dir();
    if (dir.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Draw what is pending first, or the picture shows the previous state: the server's
    // exposures are in after a round trip, and the drawing they ask for is done by the
    // server after another (`import` is another client).
    auto& ip = ui::tk::interp();
    ip.call({"winfo", "pointerxy", "."});
    ip.update();
    ip.call({"winfo", "pointerxy", "."});
    std::string file = (std::filesystem::path(dir) / name).string();
    std::vector<std::string> words{"import", "-window", window_id};
    if (!crop.empty()) words.insert(words.end(), {"-crop", crop});
    words.push_back(file);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quilvane::testing
