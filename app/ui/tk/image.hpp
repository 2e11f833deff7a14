#pragma once
// Decoding pictures for the desktop through libvips, which lives in the image module
// (image_module.hpp) loaded on the first call here; when it cannot be loaded, each call
// throws ImageError naming the places tried. Safe on any thread (no toolkit call), so
// photos are decoded on workers and only `Photo::from_rgba` runs on the UI thread. Every
// decode is capped in pixels, so a small file cannot claim gigabytes.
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
// Bytes that are not a JPEG or PNG picture by their signature (SVG, TIFF, WebP, ...);
// refused before any loader sees them, whatever the file is named.
QUILVANE_ERROR_KIND(ImageNotAccepted, ImageError);

// Loads the image module and starts libvips once per process, one thread per operation (callers
// bring their own workers), with its built-in loaders (of which only JPEG and PNG are used) but
// without its optional loader modules (PDF, HEIF, JPEG XL, slides, ImageMagick), whose libraries
// cost tens of milliseconds and megabytes at start-up; a VIPSHOME the environment sets is kept. Its
// operation cache is off (see the module). Throws ImageError when the library cannot start. Safe on
// any thread.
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

// The picture upright, shrunk to fit within `side` by `side` (proportions kept, each side at
// least 1, never enlarged) and decoded at about that size, so a photo of 40 megapixels costs
// the memory of its thumbnail, not of itself. Throws as decode_image; `side` must be positive.
RgbaImage decode_thumbnail(std::string_view bytes, int side,
                           std::int64_t max_pixels = kMaxDecodedPixels);

enum class ImageFormat { Jpeg, Png };

// A picture's format (by its signature) and stored size, read from its header without
// decoding the pixels. Throws ImageNotAccepted for another format, ImageError when the
// header cannot be read.
struct ImageHeader {
    ImageFormat format = ImageFormat::Png;
    int width = 0;
    int height = 0;
};
ImageHeader read_image_header(std::string_view bytes);

// Every decode reserves the pixels it holds from one process-wide budget before it runs
// and waits while others hold it, so decodes on many workers keep at most about this many
// pixels at once (one picture larger than the budget runs alone). Setting it resets the
// peak. Safe on any thread.
struct PixelBudget {
    std::int64_t limit = 0;
    std::int64_t in_flight = 0;
    // The most reserved at once since the limit was last set.
    std::int64_t peak = 0;
};
void set_decode_pixel_budget(std::int64_t limit);
PixelBudget decode_pixel_budget();

// A copy shrunk to fit within `side` by `side` pixels, proportions kept (each side at
// least 1), with Lanczos resampling; never enlarged. `side` must be positive.
RgbaImage fit_within(const RgbaImage& image, int side);

// The brand logo's file as sRGB with alpha, as stored (no orientation applied); throws
// ImageTooLarge past `max_pixels`, ImageError when it cannot be read.
RgbaImage decode_brand_logo(std::string_view bytes, std::int64_t max_pixels);
// The decoded logo at exactly `size` by `size` (Lanczos3).
RgbaImage resize_brand_logo(const RgbaImage& logo, int size);
// A red notification badge of `side` pixels holding `text` (may be empty) in DejaVu Sans
// Bold of `font_pixels`, drawn four times larger and reduced with Lanczos resampling.
RgbaImage render_badge(const std::string& text, int font_pixels, int side);

}  // namespace quilvane::ui::tk
