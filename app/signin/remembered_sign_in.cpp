/*
 * Stores one profile's e-mail address and session token as a sealed file and reads them back. save
 * turns the values into canonical JSON, runs it through protector_ with entropy_, writes the
 * result to a temporary file and renames that over path_. load goes the other way through
 * unprotector_ and then checks version, profile and both texts; whatever fails on that path ends
 * in clear, which deletes the file and its temporary twin. The constructor fixes the profile,
 * path, entropy and both transforms, and the three operations only read them afterwards.
 */
#include "app/signin/remembered_sign_in.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>
#include <system_error>

#include "app/common/canonical_json.hpp"
#include "app/common/digest.hpp"
#include "app/common/peer_json.hpp"
#include "app/common/record.hpp"
#include "app/common/text.hpp"
#include "app/platform/app_data.hpp"
#include "app/platform/data_protection.hpp"

namespace quilvane::signin {
namespace {

constexpr const char* PROFILE_INVALID = "A valid remembered-session profile is required.";
constexpr const char* VALUES_REQUIRED = "Email and session token are required.";
// A remembered sign-in is a few hundred bytes; anything far larger is not ours.
constexpr off_t MAX_FILE_SIZE = 64 * 1024;

// Holds secret text and overwrites it on scope exit, also when an exception unwinds.
// OPENSSL_cleanse is used because a plain memset before destruction may be optimised away. Fill
// text once at initialisation: a buffer given up by later growth is not wiped.
struct Wiped {
    std::string text;
    ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The profile becomes part of a file name, so the alphabet leaves out "/" and ".": "../x" is
// refused and cannot lead out of the sessions folder. Upper case is refused too, which is why the
// constructor lower-cases first.
bool valid_profile(std::string_view profile) {
    if (profile.empty()) return false;
    for (const char c : profile) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Appends to the whole name, so "main.session" gives "main.session.tmp" in the same folder, which
// keeps the rename within one file system. save and clear both derive the name here and must agree
// on it.
std::filesystem::path temporary_path(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

// Reads errno, so call it before anything else can change that value.
Error save_failure(const char* step) {
    return Error(std::string("The remembered sign-in could not be saved (") + step + ": " +
                 std::strerror(errno) + ").");
}

void write_file(const std::filesystem::path& path, std::string_view data) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, instead of
    // writing through it.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw save_failure("open");
    // The mode given to open applies only to a newly created file; a leftover temporary file keeps
    // its old mode until this call narrows it.
    bool ok = ::fchmod(fd, 0600) == 0;
    // write may take only part of the data: of 300 bytes with 200 accepted, the next turn starts
    // at 200 with 100 left. A signal interruption is retried, and a result of 0 counts as failure
    // so the loop cannot spin.
    for (std::size_t done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Flushed before save renames the file, so that the final name is not given to content still
    // waiting to be written.
    ok = ok && ::fsync(fd) == 0;
    // close may overwrite errno, so the value of the failing step is put back before save_failure
    // reads it.
    const int saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        errno = saved;
        throw save_failure("write");
    }
}

// The whole file, or nothing when it cannot be read as a small regular file.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the regular-file
    // test below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_FILE_SIZE) {
        // The spare byte lets a file of the stated size end with a read of 0. It also lets a
        // 65536-byte file that grew after fstat reach 65537 and be refused.
        std::string buffer(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t got = 0;
        bool ok = true;
        while (ok && got < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) break;
            ok = n > 0;
            if (ok) got += static_cast<std::size_t>(n);
        }
        if (ok && got <= static_cast<std::size_t>(MAX_FILE_SIZE)) {
            buffer.resize(got);
            data = std::move(buffer);
        }
    }
    ::close(fd);
    return data;
}

// The version converts to the whole number 1: an integer, an integral float or
// decimal text. A boolean is not a version.
bool is_version_one(const Json& version) {
    if (version.is_number_integer()) return version.get<std::int64_t>() == 1;
    if (version.is_number_unsigned()) return version.get<std::uint64_t>() == 1;
    if (version.is_number_float()) return version.get<double>() == 1.0;
    if (!version.is_string()) return false;
    std::string text = text::trim(version.get<std::string>());
    std::string_view digits = text;
    // from_chars accepts no leading plus sign, so it is removed here: " +1 " becomes "1" and
    // passes. "1.0" stops at the dot, before the end, and fails.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
           value == 1;
}

std::optional<std::string> trimmed_text(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    std::string value = text::trim(it->get<std::string>());
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string to_string(const RememberedSignIn& remembered) {
    return "RememberedSignIn(email=" + remembered.email + ")";
}

std::ostream& operator<<(std::ostream& out, const RememberedSignIn& remembered) {
    return out << to_string(remembered);
}

std::filesystem::path default_remembered_session_path(std::string_view profile) {
    return platform::quilvane_app_data_folder() / "sessions" / (std::string(profile) + ".session");
}

RememberedSessionStore::RememberedSessionStore(std::string_view profile,
                                               RememberedSessionOptions options)
    : profile_(text::lower(text::trim(profile))) {
    // Must come before the default path is built, since that function puts the profile into the
    // file name unchecked.
    if (!valid_profile(profile_)) throw InvalidValue(PROFILE_INVALID);
    path_ = options.path ? *options.path : default_remembered_session_path(profile_);
    // Both transforms receive this value, so changing the text or VERSION means that files sealed
    // earlier are opened with a different entropy than they were sealed with.
    entropy_ = sha256("Quilvane remembered sign-in\nprofile=" + profile_ +
                      "\nversion=" + std::to_string(VERSION));
    if (!options.protector || !options.unprotector) {
        // Built only when a transform is missing. The lambdas share ownership, which keeps the
        // protector alive after the constructor returns.
        auto protector = std::make_shared<const platform::DataProtector>();
        if (!options.protector) {
            options.protector = [protector](std::string_view data, std::string_view entropy) {
                return protector->protect(data, entropy);
            };
        }
        if (!options.unprotector) {
            options.unprotector = [protector](std::string_view data, std::string_view entropy) {
                return protector->unprotect(data, entropy);
            };
        }
    }
    protector_ = std::move(options.protector);
    unprotector_ = std::move(options.unprotector);
}

void RememberedSessionStore::save(std::string_view email, std::string_view session_token) const {
    const std::string clean_email = text::trim(email);
    Wiped clean_token{text::trim(session_token)};
    if (clean_email.empty() || clean_token.text.empty()) throw InvalidValue(VALUES_REQUIRED);

    Json payload = Json::object();
    payload["email"] = clean_email;
    payload["profile"] = profile_;
    payload["session_token"] = clean_token.text;
    payload["version"] = VERSION;
    Wiped plain{canonical_json(payload, JsonEscape::Unicode)};
    // The JSON object holds its own copy of the token, outside any Wiped. It can be overwritten
    // only after canonical_json has read it.
    std::string& token_in_payload = payload["session_token"].get_ref<std::string&>();
    OPENSSL_cleanse(token_in_payload.data(), token_in_payload.size());
    // Sealing comes before the folder and file work, so a refusal by the protector leaves the disk
    // as it was.
    const std::string sealed = protector_(plain.text, entropy_);

    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
        throw Error("The remembered sign-in could not be saved (folder: " + ec.message() + ").");
    }
    const std::filesystem::path temporary = temporary_path(path_);
    // A failed write or rename removes the temporary file and rethrows the first error; path_ has
    // not been replaced at that point.
    try {
        write_file(temporary, sealed);
        if (::rename(temporary.c_str(), path_.c_str()) != 0) throw save_failure("rename");
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

std::optional<RememberedSignIn> RememberedSessionStore::load() const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is cleared.
    // The type is tested before ec, because a missing file may set ec as well.
    const auto status = std::filesystem::symlink_status(path_, ec);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;

    std::optional<RememberedSignIn> remembered;
    if (!ec) {
        if (std::optional<std::string> sealed = read_file(path_)) {
            try {
                Wiped plain{unprotector_(*sealed, entropy_)};
                if (text::is_valid_utf8(plain.text)) {
                    // Unparsable text becomes a null value, which fails the is_object test and so
                    // takes the same route as any other unusable content.
                    const Json payload = parse_peer_json(plain.text).value_or(Json());
                    if (payload.is_object() && is_version_one(payload.value("version", Json())) &&
                        payload.value("profile", Json()) == Json(profile_)) {
                        auto email = trimmed_text(payload, "email");
                        auto token = trimmed_text(payload, "session_token");
                        if (email && token) remembered = RememberedSignIn{*email, *token};
                    }
                }
            } catch (const std::exception&) {
                // Refused by the protection (not ours, tampered with, another key)
                // or by a caller's own unprotector: either way not readable.
            }
        }
    }
    if (!remembered) clear();
    return remembered;
}

void RememberedSessionStore::clear() const {
    // A failure on the main file throws before the temporary twin is tried.
    for (const std::filesystem::path& file : {path_, temporary_path(path_)}) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            throw RememberedSessionClearError("The remembered sign-in could not be deleted (" +
                                              ec.message() + ").");
        }
    }
}

}  // namespace quilvane::signin
