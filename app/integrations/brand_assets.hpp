#pragma once
// The brand names and the brand asset files (logo PNG, Windows icon), found in
// app/assets/branding under the program's own root folder (the folder holding
// `app` at or above the executable's folder), never from the working folder.
#include <filesystem>
#include <string>
#include <string_view>

namespace quilvane::integrations {

inline constexpr std::string_view BRAND_NAME = "Quilvane";
inline constexpr std::string_view BRAND_NAME_AR = "كويلفان";

// ROOT_DIR/app/assets/branding.
std::filesystem::path brand_asset_dir();
// The logo, a PNG image: brand_asset_dir()/quilvane-logo.png.
std::filesystem::path brand_logo_path();
// The Windows icon made from the logo: brand_asset_dir()/quilvane.ico.
std::filesystem::path brand_icon_path();

// The bytes of the logo file, read anew at each call; empty when it cannot be
// read. Never throws, so a missing logo only turns the e-mail's image into text.
std::string brand_logo_bytes();
// The same for any file; used where the logo lies elsewhere (tests, tools).
std::string brand_logo_bytes(const std::filesystem::path& path);

}  // namespace quilvane::integrations
