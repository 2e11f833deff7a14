#pragma once
// Per-user data protection on Linux, in place of the Windows per-user service:
// AES-256-GCM under a random 32-byte key kept in a key file only this user can
// read. Protected bytes are "QVDP", a format byte (1), a fresh 12-byte nonce,
// the ciphertext and the 16-byte tag; the header and the caller's entropy are
// authenticated as associated data, so a different entropy, a changed byte or
// another user's key refuses the data. There is no clear-text fallback.
//
// Key store: <folder>/user.key, made on the first protect (0600) in <folder>
// (0700, made when missing). A folder or key file that is wider than that, not
// owned by this user, a symbolic link or of the wrong size is refused, never
// repaired. Two processes that create the key at once agree on one (the key is
// published by an atomic link). Every call reads the key afresh and wipes it
// after use; an instance holds only its folder and is safe across threads.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/common/error.hpp"

namespace quilvane::platform {

// The key store is missing or unsafe, or protected bytes were refused
// (not ours, tampered with, another entropy or key). what() never holds data.
QUILVANE_ERROR_KIND(DataProtectionError, Error);

class DataProtector {
  public:
    // The key folder; by default <app data>/Quilvane/protection.
    DataProtector();
    explicit DataProtector(std::filesystem::path key_folder);

    // Seals `plain` with a fresh nonce; creates the key store when missing.
    // Raises DataProtectionError for an unsafe key store or a crypto failure.
    std::string protect(std::string_view plain, std::string_view entropy) const;

    // Opens bytes made by protect with the same entropy. Never creates a key:
    // without one (or with an unsafe one) it raises DataProtectionError.
    std::string unprotect(std::string_view sealed, std::string_view entropy) const;

    const std::filesystem::path& key_folder() const noexcept { return folder_; }

  private:
    std::filesystem::path folder_;
};

// The default key folder: <app data>/Quilvane/protection.
std::filesystem::path default_key_folder();

}  // namespace quilvane::platform
