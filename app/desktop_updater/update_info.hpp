#pragma once
// The release manifest of the desktop updater: its error kinds, the parsed
// release (UpdateInfo) and the trusted-address rule. Pure functions; safe
// across threads.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane::desktop_updater {

// Every refusal or failure of a check, download or hand-over; what() is one
// of the service's fixed English messages.
QUILVANE_ERROR_KIND(UpdateError, Error);
// The caller cancelled a download; its partial file stays for the next one.
QUILVANE_ERROR_KIND(DownloadCancelled, UpdateError);

inline constexpr std::int64_t MIN_INSTALLER_BYTES = 1'024;
inline constexpr std::int64_t MAX_INSTALLER_BYTES = 524'288'000;
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 262'144;
inline constexpr int DEFAULT_DOWNLOAD_ATTEMPTS = 4;
inline constexpr std::size_t MANIFEST_MAX_BYTES = 262'144;
inline constexpr int DEFAULT_TIMEOUT_SECONDS = 60;
inline constexpr std::size_t MAX_NOTES_PER_LANGUAGE = 12;
inline constexpr std::size_t MAX_NOTE_CHARS = 300;
inline constexpr std::size_t MAX_PUBLISHED_AT_CHARS = 80;

struct UpdateInfo {
    std::string version;
    std::int64_t version_code = 0;
    std::string installer_url;
    std::int64_t size_bytes = 0;
    std::string sha256;  // 64 lower-case hex digits
    bool mandatory = false;
    std::string published_at;
    std::map<std::string, std::vector<std::string>> release_notes;  // "ar", "en"

    // The notes of the locale's language ("ar" for locales beginning with it,
    // else "en"), falling back to English; items trimmed, empty ones dropped.
    std::vector<std::string> notes_for(std::string_view locale) const;

    bool operator==(const UpdateInfo&) const = default;
};

// The manifest text (UTF-8 JSON) as a release, or UpdateError with the first
// broken rule's message.
UpdateInfo parse_update_manifest(std::string_view payload,
                                 const std::set<std::string>& allowed_hosts);

// The trusted form of an address: https (any case), no user information, port
// absent or 443, a host in `allowed_hosts` (lower case) and a path beginning
// with `path_prefix`. Answers the address put together again with the scheme in
// lower case; raises UpdateError "The update address is not trusted.".
std::string validated_https_url(std::string_view url, const std::set<std::string>& allowed_hosts,
                                std::string_view path_prefix);

// True for 1-40 characters: a letter or digit, then letters, digits, dots, hyphens.
bool is_valid_version(std::string_view version) noexcept;

// Raises UpdateError "The update information is invalid." unless `info` keeps
// every rule of a parsed manifest: a hand-built release must not name files
// outside the update folder or an untrusted address.
void require_valid_release(const UpdateInfo& info, const std::set<std::string>& allowed_hosts);

}  // namespace quilvane::desktop_updater
