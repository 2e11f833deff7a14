/*
 * Finds the per-user data folder by trying environment variables in turn, then the system's user
 * record; it only computes paths and creates nothing.
 */
#include "app/platform/app_data.hpp"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "app/common/env.hpp"
#include "app/common/error.hpp"

namespace quilvane::platform {
namespace {

// Treats a variable set to an empty string as unset, so the next source is tried instead of
// returning an empty path.
std::optional<std::string> non_empty_env(const char* name) {
    std::optional<std::string> value = env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::filesystem::path home_folder() {
    if (auto home = non_empty_env("HOME")) return *home;
#ifndef _WIN32
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // The system may give no size hint (-1), hence the fallback of 16384 bytes. The entry's
    // strings live in this buffer, so pw_dir must be copied out before returning.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
#else
    if (auto profile = non_empty_env("USERPROFILE")) return *profile;
#endif
    throw Error("The user's home folder could not be found.");
}

}  // namespace

std::filesystem::path local_app_data_folder() {
    if (auto local = non_empty_env("LOCALAPPDATA")) return *local;
    return home_folder();
}

std::filesystem::path quilvane_app_data_folder() { return local_app_data_folder() / "Quilvane"; }

}  // namespace quilvane::platform
