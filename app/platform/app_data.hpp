#pragma once
// The per-user application-data folders: LOCALAPPDATA when it is set and not
// empty, else the user's home folder (HOME, else the password database).
// Read from the environment at each call; safe across threads.
#include <filesystem>

namespace quilvane::platform {

// The local application-data root; raises Error when no home folder can be found.
std::filesystem::path local_app_data_folder();

// The program's own folder under it: <local app data>/Quilvane.
std::filesystem::path quilvane_app_data_folder();

}  // namespace quilvane::platform
