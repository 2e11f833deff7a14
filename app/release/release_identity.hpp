#pragma once
// The identity of this release: version, version code and the addresses the
// program is built to reach. Constants only; nothing here is read from outside.
#include <cstdint>
#include <string_view>

namespace quilvane::release {

inline constexpr std::string_view VERSION = "1.0.0-beta.7";
// The installed version code that an update manifest must exceed.
inline constexpr std::int64_t VERSION_CODE = 1000007;
inline constexpr std::string_view WINDOWS_VERSION = "1.0.0.7";
inline constexpr std::string_view RELEASE_CHANNEL = "beta";
inline constexpr std::string_view PRODUCT_NAME = "Quilvane";
inline constexpr std::string_view PUBLISHER = "Quilvane";
inline constexpr std::string_view PRODUCT_NAME_AR = "كويلفان";

inline constexpr std::string_view PRODUCTION_API_BASE_URL = "https://api.quilvane.example";
// The host that serves the release manifest and installers; the update service
// trusts it alone by default.
inline constexpr std::string_view RELEASE_HOST = "downloads.quilvane.example";
inline constexpr std::string_view UPDATE_MANIFEST_URL =
    "https://downloads.quilvane.example/downloads/latest.json";
inline constexpr std::string_view DOWNLOAD_URL = "https://quilvane.example/download";
inline constexpr std::string_view SUPPORT_URL = "https://quilvane.example/support";

}  // namespace quilvane::release
