#pragma once
// The functions of the image module (libquilvane_image.so, built beside the program).
// libvips and the few dozen libraries it links live only in that module, so a process
// maps them only once a picture has to be decoded or resampled; the sign-in screen and
// the shell show the logo and badges made at build time without it. The module and the
// desktop come from one build: a module of another build is refused by its version.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quilvane::image_module {

inline constexpr int kVersion = 2;
inline constexpr const char* kFileName = "libquilvane_image.so";
inline constexpr const char* kEntryPoint = "quilvane_image_functions";

// What each function returns. kNotAccepted: the bytes are not a JPEG or PNG picture
// (by their signature), so no loader ever sees them.
enum Status : int { kOk = 0, kFailed = 1, kTooLarge = 2, kNotAccepted = 3 };

// The picture formats the program accepts (product photos and store logos alike).
enum Format : int { kUnknownFormat = 0, kJpeg = 1, kPng = 2 };

// The format that the leading bytes announce: JPEG starts FF D8 FF, PNG with its
// eight-byte signature. Anything else is kUnknownFormat, whatever it is named.
inline Format format_of(const void* bytes, std::size_t size) {
    static constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};
    static constexpr unsigned char kPngSignature[] = {0x89, 0x50, 0x4E, 0x47,
                                                      0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= sizeof kJpegSignature &&
        std::memcmp(bytes, kJpegSignature, sizeof kJpegSignature) == 0) {
        return kJpeg;
    }
    if (size >= sizeof kPngSignature &&
        std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0) {
        return kPng;
    }
    return kUnknownFormat;
}

// Pixels that decodes may hold at once unless set_pixel_budget says otherwise (32 MB as
// RGBA): two thumbnails of pictures 6,300 pixels wide stream at once, more of narrower
// ones; a full decode of more runs alone.
inline constexpr std::int64_t kDefaultPixelBudget = 8'000'000;

// 8-bit pixels, `bands` per pixel, row by row.
struct Pixels {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<std::uint8_t> data;
};

// A picture's format and stored size, read from its header alone.
struct Header {
    int format = kUnknownFormat;
    int width = 0;
    int height = 0;
};

// The decode budget in pixels: its limit, what running decodes have reserved, and the
// most they reserved at once since the last reset.
struct Budget {
    std::int64_t limit = 0;
    std::int64_t in_flight = 0;
    std::int64_t peak = 0;
};

struct Functions {
    int version;
    // Starts libvips once per process (see start_image_library in image.hpp).
    int (*start)();
    // Upright 8-bit sRGB with alpha; kTooLarge past `max_pixels`.
    int (*decode_file)(const char* file, std::int64_t max_pixels, Pixels* out);
    int (*decode_bytes)(const void* bytes, std::size_t size, std::int64_t max_pixels, Pixels* out);
    // Upright 8-bit sRGB with alpha shrunk to fit `side` by `side` (never enlarged),
    // decoded at about that size: a JPEG is shrunk as it loads, a PNG streams through
    // the resampler a few rows at a time, so the full picture is never held. kTooLarge
    // past `max_pixels` (the stored size).
    int (*decode_thumbnail)(const void* bytes, std::size_t size, int side, std::int64_t max_pixels,
                            Pixels* out);
    // Format and size from the header, without decoding the pixels.
    int (*read_header)(const void* bytes, std::size_t size, Header* out);
    // RGBA resampled to exactly width x height (premultiplied Lanczos3).
    int (*fit)(const Pixels* in, int width, int height, Pixels* out);
    // The brand logo's file as sRGB with alpha, as loaded (no orientation); kTooLarge past
    // `max_pixels`.
    int (*decode_logo)(const void* bytes, std::size_t size, std::int64_t max_pixels, Pixels* out);
    // The decoded logo resampled to size x size (Lanczos3).
    int (*resize_logo)(const Pixels* logo, int size, Pixels* out);
    // The red notification badge of `side` pixels holding `text` (may be empty) in DejaVu
    // Sans Bold of `font_pixels`, drawn four times larger and reduced.
    int (*badge)(const char* text, int font_pixels, int side, Pixels* out);
    // Every decode reserves the pixels it will hold before it starts and waits while the
    // budget lacks them; one that needs more than the whole budget runs alone. Sets the
    // limit (at least 1) and resets the peak; safe on any thread.
    void (*set_pixel_budget)(std::int64_t limit);
    void (*pixel_budget)(Budget* out);
};

}  // namespace quilvane::image_module

extern "C" {
// The module's one exported symbol; nullptr when `version` is not the module's.
using QuilvaneImageEntry = const quilvane::image_module::Functions* (*)(int version);
}
