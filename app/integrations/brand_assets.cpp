/*
 * Finds the brand files under the program's root and reads the logo whole, answering every failure
 * with an empty string.
 */
#include "app/integrations/brand_assets.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "app/database/db.hpp"

namespace quilvane::integrations {
namespace {

// A logo larger than this is not ours; reading it whole would only waste memory.
constexpr std::uintmax_t kMaxLogoBytes = 8 * 1024 * 1024;

}  // namespace

std::filesystem::path brand_asset_dir() {
    return database::root_dir() / "app" / "assets" / "branding";
}

std::filesystem::path brand_logo_path() { return brand_asset_dir() / "quilvane-logo.png"; }

std::filesystem::path brand_icon_path() { return brand_asset_dir() / "quilvane.ico"; }

std::string brand_logo_bytes() {
    try {
        // The path is worked out inside this try because finding the root may throw before the
        // other overload's own try is entered.
        return brand_logo_bytes(brand_logo_path());
    } catch (...) {
        return {};
    }
}

std::string brand_logo_bytes(const std::filesystem::path& path) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return {};
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // The size is tested before reading; exactly 8 MiB still passes.
        if (ec || size > kMaxLogoBytes) return {};
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return {};
        return bytes;
    } catch (...) {
        return {};
    }
}

}  // namespace quilvane::integrations
