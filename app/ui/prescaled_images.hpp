#pragma once
// Images the build makes through the image module and compiles into the program, so the
// sign-in screen and the shell show the shipped logo and the notification badges without
// loading libvips (see tk/image_module.hpp). Pixels are RGBA rows, exactly what the module
// makes from the same input at run time.
#include <cstdint>
#include <span>
#include <string_view>

namespace quilvane::ui::prescaled {

struct Image {
    int width;
    int height;
    const std::uint8_t* rgba;
};

struct SizedLogo {
    int size;
    Image image;
};

struct Badge {
    std::string_view text;
    int font_pixels;
    Image image;
};

// The logo file the sizes were made from, byte for byte.
std::string_view logo_source();
std::span<const SizedLogo> logo_sizes();
// Each badge text with the font size and side the shell draws it at.
std::span<const Badge> badges();

}  // namespace quilvane::ui::prescaled
