/*
 * Decodes, shrinks and draws pictures by calling through a table of functions taken from a shared
 * library that is opened at run time. `module()` finds and opens that library once and keeps the
 * table; the public functions reach it through `start_image_library`, which has to succeed before
 * other work is asked of the module. Results come back as a status and a `Pixels` buffer.
 * `decoded` turns a decoder's status into the matching exception, and `from_pixels` checks the
 * buffer's shape before it becomes an `RgbaImage`.
 */
#include "app/ui/tk/image.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "app/image_module/image_module.hpp"

namespace quilvane::ui::tk {
namespace {

namespace fs = std::filesystem;

// Beside the program first (an installed desktop and every program of a build); then the
// build folder, for programs built elsewhere in it.
std::vector<fs::path> module_candidates() {
    std::vector<fs::path> places;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link only drops this candidate; the build folder, when compiled in, is still
    // tried.
    if (!ec) places.push_back(program.parent_path() / image_module::kFileName);
#ifdef QUILVANE_IMAGE_MODULE_DIR
    places.push_back(fs::path(QUILVANE_IMAGE_MODULE_DIR) / image_module::kFileName);
#endif
    return places;
}

// The outcome of the first call is kept for the life of the process, failure included: a library
// put in place later is not picked up until a restart, and later calls throw the same text. The
// library is never closed, so the returned reference stays valid.
const image_module::Functions& module() {
    static std::once_flag once;
    static const image_module::Functions* functions = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        std::string tried;
        for (const fs::path& place : module_candidates()) {
            std::error_code ec;
            if (!fs::exists(place, ec)) {
                tried += "\n  " + place.string() + ": not found";
                continue;
            }
            // RTLD_NOW resolves the library's symbols here, so a missing dependency moves on to
            // the next place instead of failing in the middle of a decode. RTLD_LOCAL keeps its
            // symbols from being used to resolve those of libraries loaded later.
            void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                // Read straight after the failure, as a later dl call may replace or clear the
                // message.
                const char* why = ::dlerror();
                tried += "\n  " + place.string() + ": " + (why ? why : "cannot be loaded");
                continue;
            }
            auto entry =
                reinterpret_cast<QuilvaneImageEntry>(::dlsym(handle, image_module::kEntryPoint));
            // A null table, from a missing entry point or a refused version, lets the search go on
            // to the next place.
            functions = entry ? entry(image_module::kVersion) : nullptr;
            if (functions != nullptr) return;
            tried += "\n  " + place.string() + ": not the image module of this build";
        }
        failure = "The image library could not be loaded:" + tried;
    });
    if (functions == nullptr) throw ImageError(failure);
    return *functions;
}

RgbaImage from_pixels(image_module::Pixels&& pixels) {
    RgbaImage out;
    out.width = pixels.width;
    out.height = pixels.height;
    out.rgba = std::move(pixels.data);
    // Widening to size_t before multiplying matters: 40000 x 30000 x 4 is 4.8 billion, more than
    // an int holds. A 100 x 50 picture must bring exactly 20000 bytes.
    if (pixels.bands != 4 || out.rgba.size() != static_cast<size_t>(out.width) * out.height * 4) {
        throw ImageError("The image could not be read.");
    }
    return out;
}

// Copies the whole pixel buffer, so the caller's image is left untouched and memory briefly holds
// both.
image_module::Pixels to_pixels(const RgbaImage& image) {
    return {image.width, image.height, 4, image.rgba};
}

// The pixels are looked at only when the status is kOk. Both specific exceptions derive from
// ImageError, so a caller that tells them apart must catch them first.
RgbaImage decoded(int status, image_module::Pixels&& pixels) {
    if (status == image_module::kTooLarge) throw ImageTooLarge("The image is too large to show.");
    if (status == image_module::kNotAccepted) {
        throw ImageNotAccepted("The image is not a JPEG or PNG picture.");
    }
    if (status != image_module::kOk) throw ImageError("The image could not be read.");
    return from_pixels(std::move(pixels));
}

}  // namespace

void start_image_library() {
    if (module().start() != image_module::kOk) {
        throw ImageError("The image library could not start.");
    }
}

RgbaImage decode_image_file(const std::string& file, std::int64_t max_pixels) {
    start_image_library();
    image_module::Pixels pixels;
    const int status = module().decode_file(file.c_str(), max_pixels, &pixels);
    return decoded(status, std::move(pixels));
}

RgbaImage decode_image(std::string_view bytes, std::int64_t max_pixels) {
    start_image_library();
    if (bytes.empty()) throw ImageError("The image could not be read.");
    image_module::Pixels pixels;
    const int status = module().decode_bytes(bytes.data(), bytes.size(), max_pixels, &pixels);
    return decoded(status, std::move(pixels));
}

RgbaImage decode_thumbnail(std::string_view bytes, int side, std::int64_t max_pixels) {
    if (side <= 0) throw ImageError("The size to fit must be positive.");
    start_image_library();
    if (bytes.empty()) throw ImageError("The image could not be read.");
    image_module::Pixels pixels;
    const int status =
        module().decode_thumbnail(bytes.data(), bytes.size(), side, max_pixels, &pixels);
    return decoded(status, std::move(pixels));
}

ImageHeader read_image_header(std::string_view bytes) {
    // Checked before the library is started, so bytes of another format are refused without
    // loading it.
    if (image_module::format_of(bytes.data(), bytes.size()) == image_module::kUnknownFormat) {
        throw ImageNotAccepted("The image is not a JPEG or PNG picture.");
    }
    start_image_library();
    image_module::Header header;
    const int status = module().read_header(bytes.data(), bytes.size(), &header);
    if (status == image_module::kNotAccepted) {
        throw ImageNotAccepted("The image is not a JPEG or PNG picture.");
    }
    // A header that was read but gives a zero or negative side counts as unreadable, so callers
    // can divide by the sizes.
    if (status != image_module::kOk || header.width <= 0 || header.height <= 0) {
        throw ImageError("The image could not be read.");
    }
    return {header.format == image_module::kJpeg ? ImageFormat::Jpeg : ImageFormat::Png,
            header.width, header.height};
}

void set_decode_pixel_budget(std::int64_t limit) {
    start_image_library();
    module().set_pixel_budget(limit);
}

PixelBudget decode_pixel_budget() {
    start_image_library();
    image_module::Budget budget;
    module().pixel_budget(&budget);
    return {budget.limit, budget.in_flight, budget.peak};
}

RgbaImage fit_within(const RgbaImage& image, int side) {
    if (side <= 0) throw ImageError("The size to fit must be positive.");
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        throw ImageError("The image could not be read.");
    }
    const int longest = std::max(image.width, image.height);
    // A picture that already fits is returned as a copy, without needing the library.
    if (longest <= side) return image;
    start_image_library();
    const double scale = static_cast<double>(side) / longest;
    // For 4000 x 3000 and side 256 the scale is 0.064, giving 256 x 192. For 5000 x 3 and side 100
    // the height rounds to 0, and the max keeps it at 1.
    const int width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
    const image_module::Pixels in = to_pixels(image);
    image_module::Pixels out;
    if (module().fit(&in, width, height, &out) != image_module::kOk) {
        throw ImageError("The image could not be resized.");
    }
    return from_pixels(std::move(out));
}

RgbaImage decode_brand_logo(std::string_view bytes, std::int64_t max_pixels) {
    start_image_library();
    if (bytes.empty()) throw ImageError("The image could not be read.");
    image_module::Pixels pixels;
    const int status = module().decode_logo(bytes.data(), bytes.size(), max_pixels, &pixels);
    return decoded(status, std::move(pixels));
}

RgbaImage resize_brand_logo(const RgbaImage& logo, int size) {
    if (size <= 0) throw ImageError("The size to fit must be positive.");
    start_image_library();
    const image_module::Pixels in = to_pixels(logo);
    image_module::Pixels out;
    if (module().resize_logo(&in, size, &out) != image_module::kOk) {
        throw ImageError("The image could not be resized.");
    }
    return from_pixels(std::move(out));
}

RgbaImage render_badge(const std::string& text, int font_pixels, int side) {
    start_image_library();
    image_module::Pixels out;
    // Passed as a C string, so text after an embedded null character is not drawn.
    if (module().badge(text.c_str(), font_pixels, side, &out) != image_module::kOk) {
        throw ImageError("The badge could not be drawn.");
    }
    return from_pixels(std::move(out));
}

}  // namespace quilvane::ui::tk
