#pragma once
// Decoding pictures for the desktop through libvips. Safe on any thread (no toolkit
// call), so photos are decoded on workers and only `Photo::from_rgba` runs on the UI
// thread. Every decode is capped in pixels, so a small file cannot claim gigabytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane::ui::tk {

// A picture that could not be read (unknown format, truncated, unreadable file).
QUILVANE_ERROR_KIND(ImageError, Error);
// A picture with more pixels than the cap allows; refused before it is decoded.
QUILVANE_ERROR_KIND(ImageTooLarge, ImageError);

// Starts libvips once per process, one thread per operation (callers bring their own
// workers), with its built-in loaders (JPEG and PNG, all the desktop reads) but without its
// optional loader modules (PDF, HEIF, JPEG XL, slides, ImageMagick), whose libraries cost tens of
// milliseconds and megabytes at start-up; a VIPSHOME the environment sets is kept. Its operation
// cache is off (see image.cpp). Throws ImageError when the library cannot start. Safe on any
// thread.
void start_image_library();

// The default cap on decoded pixels (width times height).
inline constexpr std::int64_t kMaxDecodedPixels = 40'000'000;

// Upright 8-bit sRGB pixels with alpha, row by row (`width * height * 4` bytes).
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a file or bytes, turned upright by its EXIF orientation. Throws ImageTooLarge
// when the picture has more than `max_pixels` pixels, ImageError when it cannot be read.
RgbaImage decode_image_file(const std::string& file, std::int64_t max_pixels = kMaxDecodedPixels);
RgbaImage decode_image(std::string_view bytes, std::int64_t max_pixels = kMaxDecodedPixels);

// A copy shrunk to fit within `side` by `side` pixels, proportions kept (each side at
// least 1), with Lanczos resampling; never enlarged. `side` must be positive.
RgbaImage fit_within(const RgbaImage& image, int side);

}  // namespace quilvane::ui::tk
