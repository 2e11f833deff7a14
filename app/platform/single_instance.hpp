#pragma once
// One running desktop program per user session. On Linux the lock is an exclusive
// flock on a file in the per-user runtime folder, so the kernel frees it when the
// holder dies, however it dies; on Windows it is a session-local named mutex.
// A lock belongs to the process that took it: children started later (a browser
// opened through open_external) never inherit it. Safe across threads; the lock
// object itself is not meant to be shared.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/error.hpp"

namespace quilvane::platform {

// The session-local mutex name of the desktop program.
inline constexpr std::string_view SINGLE_INSTANCE_NAME = "Local\\QuilvaneMerchantDesktop";
// What a second start tells the user, in Arabic whatever the interface language.
inline constexpr std::string_view ALREADY_RUNNING_MESSAGE =
    "كويلفان مفتوح بالفعل. استخدم النافذة المفتوحة بدل تشغيل نسخة ثانية.";
inline constexpr std::string_view ALREADY_RUNNING_CAPTION = "كويلفان";

// The lock could not be set up (an unsafe or unusable runtime folder, a failed
// system call); the start should abort with it. what() names the folder or call.
QUILVANE_ERROR_KIND(SingleInstanceError, Error);

struct SingleInstanceOptions {
    // A mutex name; on Linux its part after "Local\" or "Global\" names the lock file.
    std::string name = std::string(SINGLE_INSTANCE_NAME);
    // Linux: the folder of the lock file; by default runtime_folder().
    std::optional<std::filesystem::path> folder;
};

class SingleInstanceLock {
  public:
    // Takes the lock without waiting. Nothing when another process (or another
    // lock object in this one) holds it; raises SingleInstanceError when the lock
    // cannot be set up at all.
    static std::optional<SingleInstanceLock> acquire(const SingleInstanceOptions& options = {});

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    // Releases the lock (closes the handle); the lock file stays for the next start.
    ~SingleInstanceLock();
    void release() noexcept;
    bool held() const noexcept;

  private:
    SingleInstanceLock() = default;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

#ifndef _WIN32
// The per-user runtime folder: XDG_RUNTIME_DIR when it is set, absolute and private
// to this user; else <TMPDIR or /tmp>/quilvane-<uid>, made 0700 when missing. A
// fallback folder that is a symbolic link, not a folder, owned by another user or
// open to group or others is refused with SingleInstanceError, never repaired.
std::filesystem::path runtime_folder();

// The lock file's name for a mutex name: "QuilvaneMerchantDesktop.lock" for
// "Local\QuilvaneMerchantDesktop". Raises InvalidValue for an empty name or one
// holding "/", a control character, or nothing but dots.
std::string lock_file_name(std::string_view mutex_name);
#endif

}  // namespace quilvane::platform
