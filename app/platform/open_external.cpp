/*
 * Checks a link or a path and hands it to the system's opener. open_link runs check_link and
 * open_file looks at the file system, and both end in start_opener, which has one form per
 * platform. On Linux the opener runs as a child process, with its program name kept in a static
 * string that set_opener_program can change under a mutex. Bad input is refused before anything is
 * started.
 */
#include "app/platform/open_external.hpp"

#include <fmt/format.h>

#include <cctype>
#include <mutex>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// POSIX leaves it to the program to declare environ; posix_spawnp is given it so that the opener
// sees this process's environment.
extern char** environ;
#endif

namespace quilvane::platform {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: tolower on a negative char, as in UTF-8 text, is
    // undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A letter first, then letters, digits, "+", "-" or "."; "1http" and an empty scheme fail. Since
// an accepted link thus starts with a letter, the opener cannot take it for an option.
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    for (const char c : scheme) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The host of "//[user@]host[:port]..." (an IPv6 host keeps its brackets).
std::string_view host_of(std::string_view rest) {
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" counts, so everything before it is user information and is never returned as
    // the host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // An unclosed bracket or an empty "[]" counts as no host; "[::1]:80" gives "[::1]", which
        // cutting at the first ":" would have spoilt.
        return close == std::string_view::npos || close == 1 ? std::string_view{}
                                                             : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

void check_link(std::string_view url) {
    if (url.empty()) throw InvalidValue("The link is empty.");
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes above 0x7f pass, so non-ASCII text in a link is let through here.
        if (byte <= 0x20 || byte == 0x7f) {
            throw InvalidValue("The link may not hold blanks or control characters.");
        }
    }
    const auto colon = url.find(':');
    const std::string_view scheme =
        colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
    // A missing or malformed scheme becomes an empty name, which matches neither branch below and
    // ends in the final refusal. "HTTPS" is compared as "https".
    const std::string name = valid_scheme(scheme) ? lower_ascii(scheme) : "";
    const std::string_view rest = url.substr(colon == std::string_view::npos ? 0 : colon + 1);
    if (name == "http" || name == "https") {
        if (host_of(rest).empty()) throw InvalidValue("The link has no host.");
        return;
    }
    if (name == "mailto") {
        if (rest.empty()) throw InvalidValue("The mail link has no address.");
        return;
    }
    throw InvalidValue("Only web and mail links can be opened.");
}

#ifdef _WIN32

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills the buffer. The flag makes malformed UTF-8
    // fail instead of being replaced, and because the length is given, the size counts no
    // terminator.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) throw InvalidValue("The link is not valid UTF-8.");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), size);
    return wide;
}

void start_opener(const std::wstring& target) {
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values of 32 and below are the documented failure codes.
    const auto code = reinterpret_cast<INT_PTR>(result);
    if (code <= 32) {
        throw OpenExternalError(
            fmt::format("ShellExecuteW failed with code {}.", static_cast<long long>(code)));
    }
}

#else

constexpr const char* DEFAULT_OPENER = "xdg-open";

std::mutex& opener_mutex() {
    static std::mutex m;
    return m;
}

// Hands out a reference to shared state, so callers hold opener_mutex while they read or change
// it.
std::string& opener_program() {
    static std::string program = DEFAULT_OPENER;
    return program;
}

// Scoped spawn attributes, released whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would make two destructors release the same spawn attributes.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void start_opener(const std::string& argument) {
    std::string program;
    {
        // The name is copied under the lock, so the spawn itself runs without it and a concurrent
        // set_opener_program cannot change the string in use.
        std::lock_guard lock(opener_mutex());
        program = opener_program();
    }
    SpawnSetup setup;
    // The opener reads nothing from us; signals we block or ignore are not its business.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    // A signal ignored here would stay ignored across exec, so these go back to their default
    // action in the child.
    for (const int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        sigaddset(&reset, sig);
    }
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &reset);
    // Without these flags the mask and the default set above would have no effect.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv needs writable char pointers, hence the local copies, which outlive the spawn call.
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ);
    // posix_spawnp returns the error number itself, so rc, not errno, gives the cause.
    if (rc != 0) {
        throw OpenExternalError(
            fmt::format("The program {} could not be started: {}.", program, std::strerror(rc)));
    }
    // Reaped in the background so that no finished opener lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        // Waits again only when a signal interrupted the call. The pid is captured by value
        // because this thread outlives the function.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

#endif

}  // namespace

void open_link(std::string_view url) {
    check_link(url);
#ifdef _WIN32
    start_opener(widen(url));
#else
    start_opener(std::string(url));
#endif
}

void open_file(const std::filesystem::path& path) {
    std::error_code ec;
    // An absolute path starts with a slash on Linux, so a file named "-x" is not read as an option
    // by the opener.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // status follows symbolic links, so a link to a file or folder is accepted; a socket, pipe or
    // device is refused below.
    const auto status = std::filesystem::status(ec ? path : absolute, ec);
    if (path.empty() || ec ||
        !(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status))) {
        throw InvalidValue(fmt::format("The file to open does not exist: {}.", path.string()));
    }
#ifdef _WIN32
    start_opener(absolute.wstring());
#else
    start_opener(absolute.string());
#endif
}

std::string set_opener_program(std::string program) {
#ifdef _WIN32
    (void)program;
    return {};
#else
    std::lock_guard lock(opener_mutex());
    if (program.empty()) program = DEFAULT_OPENER;
    // The new name goes in and the old one comes out in one step under the lock, so a caller can
    // later put back exactly what it replaced.
    return std::exchange(opener_program(), std::move(program));
#endif
}

}  // namespace quilvane::platform
