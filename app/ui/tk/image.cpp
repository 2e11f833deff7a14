#include "app/ui/tk/image.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace quilvane::ui::tk {
namespace {

// libvips loads its modules from VIPSHOME/lib/vips-modules-<version>; a prefix that
// holds none leaves only the built-in loaders.
constexpr const char* kPrefixWithoutModules = "/nonexistent/quilvane-image-library";

void ensure_vips() { start_image_library(); }

void check_size(const vips::VImage& header, std::int64_t max_pixels) {
    const auto pixels =
        static_cast<std::int64_t>(header.width()) * static_cast<std::int64_t>(header.height());
    if (pixels > max_pixels) throw ImageTooLarge("The image is too large to show.");
}

// Upright, 8-bit sRGB with alpha, copied out of libvips.
RgbaImage to_rgba(vips::VImage image) {
    image = image.autorot();
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (!image.has_alpha()) image = image.bandjoin_const({255});
    if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    size_t size = 0;
    void* data = image.write_to_memory(&size);
    RgbaImage out;
    out.width = image.width();
    out.height = image.height();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.rgba.assign(bytes, bytes + size);
    g_free(data);
    if (out.rgba.size() != static_cast<size_t>(out.width) * out.height * 4) {
        throw ImageError("The image could not be read.");
    }
    return out;
}

vips::VOption* load_options() {
    // A truncated file is an error, not a picture with a grey tail.
    return vips::VImage::option()
        ->set("access", VIPS_ACCESS_SEQUENTIAL)
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

}  // namespace

void start_image_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("VIPSHOME", kPrefixWithoutModules, 0);
        if (VIPS_INIT("quilvane") != 0) throw ImageError("The image library could not start.");
        // Loads from memory are cached by the buffer's address: a later picture at the
        // same address could come back as the earlier one. Decoding is never repeated on
        // purpose here, so the cache buys nothing.
        vips_cache_set_max(0);
        // Pictures are decoded one per worker thread (the product photos run four at
        // once); libvips's own pool would add a thread per core to each decode, each
        // keeping buffers of its own, which more than doubled the memory of 200 photos.
        vips_concurrency_set(1);
    });
}

RgbaImage decode_image_file(const std::string& file, std::int64_t max_pixels) {
    ensure_vips();
    try {
        const vips::VImage header = vips::VImage::new_from_file(file.c_str(), load_options());
        check_size(header, max_pixels);
        return to_rgba(header);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ImageError("The image could not be read.");
    }
}

RgbaImage decode_image(std::string_view bytes, std::int64_t max_pixels) {
    ensure_vips();
    if (bytes.empty()) throw ImageError("The image could not be read.");
    try {
        const vips::VImage header =
            vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", load_options());
        check_size(header, max_pixels);
        return to_rgba(header);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ImageError("The image could not be read.");
    }
}

RgbaImage fit_within(const RgbaImage& image, int side) {
    if (side <= 0) throw ImageError("The size to fit must be positive.");
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        throw ImageError("The image could not be read.");
    }
    const int longest = std::max(image.width, image.height);
    if (longest <= side) return image;
    ensure_vips();
    const double scale = static_cast<double>(side) / longest;
    const int width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
    try {
        vips::VImage in = vips::VImage::new_from_memory(
            const_cast<std::uint8_t*>(image.rgba.data()), image.rgba.size(), image.width,
            image.height, 4, VIPS_FORMAT_UCHAR);
        in = in.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        // Premultiplied, so transparent pixels lend no colour to the edges they blur into.
        vips::VImage out =
            in.premultiply()
                .resize(static_cast<double>(width) / image.width,
                        vips::VImage::option()
                            ->set("vscale", static_cast<double>(height) / image.height)
                            ->set("kernel", VIPS_KERNEL_LANCZOS3))
                .unpremultiply()
                .cast(VIPS_FORMAT_UCHAR);
        // Rounding inside resize can leave a pixel more or less: cut or pad to the size.
        if (out.width() != width || out.height() != height) {
            out = out.embed(0, 0, width, height,
                            vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        return to_rgba(out);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ImageError("The image could not be resized.");
    }
}

}  // namespace quilvane::ui::tk
