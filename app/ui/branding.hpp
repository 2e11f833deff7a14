#pragma once
// The brand widgets: the logo as toolkit images cached per top-level window and size,
// the logo label, the window icon and the header row of the account screens.
// Interface thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/error.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

// The logo file could not be read or decoded.
QUILVANE_ERROR_KIND(BrandImageError, Error);

// The brand logo (ROOT_DIR/app/assets/branding/quilvane-logo.png).
std::filesystem::path brand_logo_file();
// Test hook: another logo file for images made from now on (nullopt restores the
// brand's); the next image reads the file anew.
void set_brand_logo_file(std::optional<std::filesystem::path> path);

// The logo as a `size` by `size` image (at least 16) for the top-level window of
// `master`: the file is read and decoded once, Lanczos-resized once per window and
// size, then the same image.
// The image belongs to that window. Throws BrandImageError when the file is unusable.
std::shared_ptr<tk::Photo> brand_photo(const tk::Widget& master, int size);

// A borderless label showing the logo on `background` or else the parent's background;
// without a usable logo file it shows no image.
tk::Widget logo_label(const tk::Widget& parent, int size = 42,
                      std::optional<std::string> background = std::nullopt);

// Makes the logo the icon of `window` and the default of later top-level windows;
// false, leaving the icon as it was, when the file or the image is refused.
bool apply_window_brand(tk::Widget window);

// The brand and language row at the top of an account screen, packed across `parent`:
// logo and name on the reading side, the button for the other language opposite.
// `on_language` receives "en" or "ar".
tk::Widget auth_brand_header(const tk::Widget& parent,
                             std::function<void(const std::string&)> on_language);

}  // namespace quilvane::ui
