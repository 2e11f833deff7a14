/*
 * Lets one holder at a time own a named lock, through a named mutex on Windows and an flock on
 * Linux. On Linux, acquire turns the name into a file name, picks the folder, checks it on an open
 * handle, opens the lock file relative to that handle and only then tries the lock. The
 * SingleInstanceLock it returns owns the handle or descriptor, and closing that is what frees the
 * lock.
 */
#include "app/platform/single_instance.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/unique_fd.hpp"
#endif

namespace quilvane::platform {

#ifdef _WIN32

namespace {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    // With an explicit length and a flag that rejects malformed bytes, zero means failure; the
    // empty name was already handled above.
    if (size <= 0) throw InvalidValue("The single-instance name is not valid UTF-8.");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), size);
    return wide;
}

}  // namespace

std::optional<SingleInstanceLock> SingleInstanceLock::acquire(
    const SingleInstanceOptions& options) {
    const std::wstring name = widen(options.name);
    // FALSE means the mutex is never owned by a thread: its mere existence is the lock, so any
    // thread may release it by closing the handle.
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, name.c_str());
    // Read at once: any later call may overwrite it.
    const DWORD error = ::GetLastError();
    if (handle == nullptr) {
        throw SingleInstanceError(fmt::format("CreateMutexW failed with Windows error {}.",
                                              static_cast<unsigned long>(error)));
    }
    // When the name exists, CreateMutexW still returns a valid handle to it. Keeping that handle
    // would hold the name alive after the first holder has gone, so it is closed.
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(handle);
        return std::nullopt;
    }
    SingleInstanceLock lock;
    lock.handle_ = handle;
    return lock;
}

// May be called repeatedly: the handle is cleared, so the destructor then has nothing to close.
void SingleInstanceLock::release() noexcept {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool SingleInstanceLock::held() const noexcept { return handle_ != nullptr; }

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

// Frees the lock held so far before taking over the other one; the source is left empty, so the
// handle is closed just once.
SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

#else

namespace {

std::string cause() { return std::strerror(errno); }

// Opens `folder` without following a final symbolic link and checks on the open
// handle that it is a folder of this user closed to everyone else, so nothing can
// be swapped in between the check and the use.
UniqueFd open_private_folder(const std::filesystem::path& folder) {
    // With these flags a symbolic link as the last component fails with ELOOP or ENOTDIR, which
    // the branch below reports apart from other causes.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            throw SingleInstanceError(fmt::format(
                "The runtime folder {} is a symbolic link or not a folder.", folder.string()));
        }
        throw SingleInstanceError(
            fmt::format("The runtime folder {} cannot be opened: {}.", folder.string(), cause()));
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) {
        throw SingleInstanceError(
            fmt::format("The runtime folder {} cannot be read: {}.", folder.string(), cause()));
    }
    // The mask 077 covers the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and
    // is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        throw SingleInstanceError(
            fmt::format("The runtime folder {} is not private to this user; it was left untouched.",
                        folder.string()));
    }
    return dir;
}

// Answers false instead of raising, so that an unsuitable XDG_RUNTIME_DIR leads to the fallback
// folder. lstat does not follow a final link, so a link to a folder is turned down. The check is
// by path only; acquire checks again on the open folder.
bool usable_xdg_runtime_dir(const std::filesystem::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::filesystem::path temporary_base() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') {
        std::filesystem::path base(tmpdir);
        // A relative TMPDIR is passed over: it would name a different folder for each working
        // directory, and two starts could then both get a lock.
        if (base.is_absolute()) return base;
    }
    return "/tmp";
}

}  // namespace

std::filesystem::path runtime_folder() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr) {
        std::filesystem::path folder(xdg);
        if (usable_xdg_runtime_dir(folder)) return folder;
    }
    const auto folder =
        temporary_base() / ("quilvane-" + std::to_string(static_cast<unsigned long>(::geteuid())));
    // EEXIST is normal on later starts, or when two starts race. It says nothing of what exists
    // there, so the check below decides.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw SingleInstanceError(
            fmt::format("The runtime folder {} could not be made: {}.", folder.string(), cause()));
    }
    // Called only for its checks; the returned descriptor closes at once.
    open_private_folder(folder);
    return folder;
}

std::string lock_file_name(std::string_view mutex_name) {
    for (std::string_view prefix : {"Local\\", "Global\\"}) {
        if (mutex_name.substr(0, prefix.size()) == prefix) {
            mutex_name.remove_prefix(prefix.size());
            // One prefix at most is removed: "Local\Global\x" leaves "Global\x", which the
            // backslash test refuses.
            break;
        }
    }
    // Stays true for an empty name too, so "Local\" alone is refused just like "..".
    bool only_dots = true;
    for (const char c : mutex_name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
            throw InvalidValue(
                "The single-instance name may not hold slashes or control characters.");
        }
        if (c != '.') only_dots = false;
    }
    if (only_dots) throw InvalidValue("The single-instance name must name a file.");
    return std::string(mutex_name) + ".lock";
}

std::optional<SingleInstanceLock> SingleInstanceLock::acquire(
    const SingleInstanceOptions& options) {
    const std::string name = lock_file_name(options.name);
    const std::filesystem::path folder = options.folder ? *options.folder : runtime_folder();
    // Checked here as well because options.folder may come straight from the caller. Opening the
    // file relative to this handle ties it to the folder that was checked, even if the path is
    // renamed meanwhile.
    UniqueFd dir = open_private_folder(folder);
    // Close-on-exec: a program started from here must not keep the lock alive.
    UniqueFd file(
        ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        throw SingleInstanceError(
            fmt::format("The single-instance lock file {} could not be opened: {}.",
                        (folder / name).string(), cause()));
    }
    struct stat st {};
    // O_CREAT also opens a file that already exists, so its type and owner are verified before it
    // is locked.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        throw SingleInstanceError(
            fmt::format("The single-instance lock file {} is not a file of this user.",
                        (folder / name).string()));
    }
    for (;;) {
        // An flock belongs to the open file, not the process, so a second acquire in this process,
        // with its own open, is refused as well.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw SingleInstanceError(fmt::format("The single-instance lock on {} failed: {}.",
                                              (folder / name).string(), cause()));
    }
    SingleInstanceLock lock;
    // take leaves -1 in the UniqueFd; otherwise its destructor would close the descriptor on
    // return and drop the lock.
    lock.fd_ = file.take();
    return lock;
}

// The file is not deleted: a later start could then lock a new file of the same name while another
// process still held the old one.
void SingleInstanceLock::release() noexcept {
    // Closing the only descriptor of the open file drops the flock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SingleInstanceLock::held() const noexcept { return fd_ >= 0; }

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

#endif

// Shared by both platforms; a moved-from or already released lock holds nothing, so this does
// nothing for it.
SingleInstanceLock::~SingleInstanceLock() { release(); }

}  // namespace quilvane::platform
