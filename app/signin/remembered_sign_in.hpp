#pragma once
// RememberedSessionStore: the remembered sign-in of one profile, one small file
// holding the e-mail address and the session token, sealed by the per-user data
// protection (app/platform/data_protection.hpp) so that only this user on this
// machine can open it. The token is never written in clear and never printed.
//
// File: <app data>/Quilvane/sessions/<profile>.session by default (app data is
// LOCALAPPDATA, else the home folder); saves go through "<file>.tmp" and one
// atomic rename, so a reader finds the old file or the new one, whole.
//
// Failures:
//  - save: InvalidValue for a blank e-mail or token (nothing touched);
//    platform::DataProtectionError or Error when protection or the write fails
//    (the previous file stays).
//  - load: a missing file answers none; a file that cannot be read back whole
//    and valid is deleted and answers none. Only when that deletion itself
//    fails does load raise, with RememberedSessionClearError (as clear does).
//    A caller resuming a sign-in at start-up must catch that kind and go on as
//    if nothing was remembered: a stuck file must never stop the program.
//
// Holds no mutable state after construction: safe across threads.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/error.hpp"

namespace quilvane::signin {

// The file or its temporary twin exists but could not be deleted.
QUILVANE_ERROR_KIND(RememberedSessionClearError, Error);

// What load answers. The printed form names the address only.
struct RememberedSignIn {
    std::string email;
    std::string session_token;

    bool operator==(const RememberedSignIn&) const = default;
};
std::string to_string(const RememberedSignIn& remembered);
std::ostream& operator<<(std::ostream& out, const RememberedSignIn& remembered);

// One direction of protection: (bytes, entropy) -> bytes; raises on refusal.
using ProtectionTransform = std::function<std::string(std::string_view, std::string_view)>;

struct RememberedSessionOptions {
    std::optional<std::filesystem::path> path;  // absent: the default place
    ProtectionTransform protector;              // empty: the per-user protection
    ProtectionTransform unprotector;            // empty: the per-user protection
};

class RememberedSessionStore {
  public:
    static constexpr int VERSION = 1;

    // The profile is trimmed and lower-cased; empty, or with a character other
    // than a-z, 0-9, "-" and "_", it raises InvalidValue
    // "A valid remembered-session profile is required.".
    explicit RememberedSessionStore(std::string_view profile,
                                    RememberedSessionOptions options = {});

    // True: this build always has a per-user protection layer.
    bool available() const noexcept { return true; }

    void save(std::string_view email, std::string_view session_token) const;
    std::optional<RememberedSignIn> load() const;
    // Deletes the file, then its temporary twin; a missing file is no failure.
    void clear() const;

    const std::string& profile() const noexcept { return profile_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // 32 bytes: SHA-256 of a fixed text naming the profile and the format version.
    const std::string& entropy() const noexcept { return entropy_; }

  private:
    std::string profile_;
    std::filesystem::path path_;
    std::string entropy_;
    ProtectionTransform protector_;
    ProtectionTransform unprotector_;
};

// <app data>/Quilvane/sessions/<profile>.session for an already valid profile.
std::filesystem::path default_remembered_session_path(std::string_view profile);

}  // namespace quilvane::signin
