#pragma once
// The functions of the image module (libquilvane_image.so, built beside the program).
// libvips and the few dozen libraries it links live only in that module, so a process
// maps them only once a picture has to be decoded or resampled; the sign-in screen and
// the shell show the logo and badges made at build time without it. The module and the
// desktop come from one build: a module of another build is refused by its version.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quilvane::ui::tk::image_module {

inline constexpr int kVersion = 1;
inline constexpr const char* kFileName = "libquilvane_image.so";
inline constexpr const char* kEntryPoint = "quilvane_image_functions";

// What each function returns.
enum Status : int { kOk = 0, kFailed = 1, kTooLarge = 2 };

// 8-bit pixels, `bands` per pixel, row by row.
struct Pixels {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<std::uint8_t> data;
};

struct Functions {
    int version;
    // Starts libvips once per process (see start_image_library in image.hpp).
    int (*start)();
    // Upright 8-bit sRGB with alpha; kTooLarge past `max_pixels`.
    int (*decode_file)(const char* file, std::int64_t max_pixels, Pixels* out);
    int (*decode_bytes)(const void* bytes, std::size_t size, std::int64_t max_pixels, Pixels* out);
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
};

}  // namespace quilvane::ui::tk::image_module

extern "C" {
// The module's one exported symbol; nullptr when `version` is not the module's.
using QuilvaneImageEntry = const quilvane::ui::tk::image_module::Functions* (*)(int version);
}
