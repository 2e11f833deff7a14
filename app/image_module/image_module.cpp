// The image module: every use of libvips in the desktop, loaded on first need (see
// app/ui/tk/image_module.hpp). Nothing here throws across the module's edge: each
// function answers with a status.
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/ui/tk/image_module.hpp"

namespace {

namespace m = quilvane::ui::tk::image_module;

// libvips loads its modules from VIPSHOME/lib/vips-modules-<version>; a prefix that
// holds none leaves only the built-in loaders.
constexpr const char* kPrefixWithoutModules = "/nonexistent/quilvane-image-library";

int start() {
    static std::once_flag once;
    static int status = m::kOk;
    std::call_once(once, [] {
        ::setenv("VIPSHOME", kPrefixWithoutModules, 0);
        if (VIPS_INIT("quilvane") != 0) {
            status = m::kFailed;
            return;
        }
        // Loads from memory are cached by the buffer's address: a later picture at the
        // same address could come back as the earlier one. Decoding is never repeated on
        // purpose here, so the cache buys nothing.
        vips_cache_set_max(0);
        // Pictures are decoded one per worker thread (the product photos run four at
        // once); libvips's own pool would add a thread per core to each decode, each
        // keeping buffers of its own, which more than doubled the memory of 200 photos.
        vips_concurrency_set(1);
    });
    return status;
}

void copy_out(const vips::VImage& image, m::Pixels* out) {
    size_t size = 0;
    void* data = image.write_to_memory(&size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->width = image.width();
    out->height = image.height();
    out->bands = image.bands();
    out->data.assign(bytes, bytes + size);
    g_free(data);
}

// Upright, 8-bit sRGB with alpha.
int to_rgba(vips::VImage image, m::Pixels* out) {
    image = image.autorot();
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (!image.has_alpha()) image = image.bandjoin_const({255});
    if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    copy_out(image, out);
    if (out->data.size() != static_cast<size_t>(out->width) * out->height * 4) return m::kFailed;
    return m::kOk;
}

vips::VOption* load_options(VipsAccess access = VIPS_ACCESS_SEQUENTIAL) {
    // A truncated file is an error, not a picture with a grey tail.
    return vips::VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// Whether the picture must be turned or flipped upright. Rows then come out of order,
// which a streamed (sequential) load refuses once the picture outgrows its small buffer.
bool needs_turning(const vips::VImage& header) {
    if (header.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
    return header.get_int(VIPS_META_ORIENTATION) > 1;
}

bool too_large(const vips::VImage& header, std::int64_t max_pixels) {
    return static_cast<std::int64_t>(header.width()) * header.height() > max_pixels;
}

// Runs `body`, turning libvips's errors into kFailed.
template <class Body>
int guarded(Body body) {
    if (start() != m::kOk) return m::kFailed;
    try {
        return body();
    } catch (const vips::VError&) {
        vips_error_clear();
        return m::kFailed;
    } catch (const std::exception&) {
        return m::kFailed;
    }
}

int decode_file(const char* file, std::int64_t max_pixels, m::Pixels* out) {
    return guarded([&] {
        const vips::VImage header = vips::VImage::new_from_file(file, load_options());
        if (too_large(header, max_pixels)) return static_cast<int>(m::kTooLarge);
        if (needs_turning(header)) {
            return to_rgba(vips::VImage::new_from_file(file, load_options(VIPS_ACCESS_RANDOM)),
                           out);
        }
        return to_rgba(header, out);
    });
}

int decode_bytes(const void* bytes, std::size_t size, std::int64_t max_pixels, m::Pixels* out) {
    return guarded([&] {
        const vips::VImage header = vips::VImage::new_from_buffer(bytes, size, "", load_options());
        if (too_large(header, max_pixels)) return static_cast<int>(m::kTooLarge);
        if (needs_turning(header)) {
            return to_rgba(
                vips::VImage::new_from_buffer(bytes, size, "", load_options(VIPS_ACCESS_RANDOM)),
                out);
        }
        return to_rgba(header, out);
    });
}

vips::VImage wrap_rgba(const m::Pixels* in) {
    vips::VImage image =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(in->data.data()), in->data.size(),
                                      in->width, in->height, in->bands, VIPS_FORMAT_UCHAR);
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Rounding inside resize can leave a pixel more or less: cut or pad to the size.
vips::VImage exact(vips::VImage image, int width, int height) {
    if (image.width() != width || image.height() != height) {
        image = image.embed(0, 0, width, height,
                            vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return image;
}

int fit(const m::Pixels* in, int width, int height, m::Pixels* out) {
    return guarded([&] {
        vips::VImage image = wrap_rgba(in);
        // Premultiplied, so transparent pixels lend no colour to the edges they blur into.
        image = image.premultiply()
                    .resize(static_cast<double>(width) / in->width,
                            vips::VImage::option()
                                ->set("vscale", static_cast<double>(height) / in->height)
                                ->set("kernel", VIPS_KERNEL_LANCZOS3))
                    .unpremultiply()
                    .cast(VIPS_FORMAT_UCHAR);
        return to_rgba(exact(image, width, height), out);
    });
}

int decode_logo(const void* bytes, std::size_t size, std::int64_t max_pixels, m::Pixels* out) {
    return guarded([&] {
        vips::VImage image = vips::VImage::new_from_buffer(
            bytes, size, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (too_large(image, max_pixels)) return static_cast<int>(m::kTooLarge);
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (!image.has_alpha()) image = image.bandjoin_const({255});
        copy_out(image.cast(VIPS_FORMAT_UCHAR), out);
        return out->bands == 4 ? static_cast<int>(m::kOk) : static_cast<int>(m::kFailed);
    });
}

int resize_logo(const m::Pixels* logo, int size, m::Pixels* out) {
    return guarded([&] {
        vips::VImage image = wrap_rgba(logo);
        image = image.resize(static_cast<double>(size) / logo->width,
                             vips::VImage::option()
                                 ->set("vscale", static_cast<double>(size) / logo->height)
                                 ->set("kernel", VIPS_KERNEL_LANCZOS3));
        copy_out(exact(image, size, size), out);
        return out->data.size() == static_cast<std::size_t>(size) * size * 4
                   ? static_cast<int>(m::kOk)
                   : static_cast<int>(m::kFailed);
    });
}

int badge(const char* text, int font_pixels, int side, m::Pixels* out) {
    return guarded([&] {
        constexpr int kScale = 4;
        const int big = side * kScale;
        m::Pixels canvas{big, big, 4, std::vector<std::uint8_t>(big * big * 4, 0)};
        // The circle's box runs from 4 to big - 5 inclusive; 4x4 samples per pixel smooth
        // its edge.
        const double centre = (4.0 + (big - 4.0)) / 2.0;
        const double radius = ((big - 4.0) - 4.0) / 2.0;
        for (int y = 0; y < big; ++y) {
            for (int x = 0; x < big; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        const double dx = x + (sx + 0.5) / 4.0 - centre;
                        const double dy = y + (sy + 0.5) / 4.0 - centre;
                        if (dx * dx + dy * dy <= radius * radius) ++inside;
                    }
                }
                std::uint8_t* p = &canvas.data[(y * big + x) * 4];
                p[0] = 0xDC, p[1] = 0x26, p[2] = 0x26;
                p[3] = static_cast<std::uint8_t>(inside * 255 / 16);
            }
        }
        if (*text != '\0') {
            // A text mask at the badge's pixel size (72 dpi: a point is a pixel), centred by
            // its own box and lifted by 0.15 x the scale.
            const std::string font = "DejaVu Sans Bold " + std::to_string(font_pixels);
            vips::VImage mask = vips::VImage::text(
                text, vips::VImage::option()->set("font", font.c_str())->set("dpi", 72));
            mask = mask.cast(VIPS_FORMAT_UCHAR);
            const int w = mask.width();
            const int h = mask.height();
            std::size_t size = 0;
            auto* bytes = static_cast<std::uint8_t*>(mask.write_to_memory(&size));
            const int left = static_cast<int>(std::lround((big - w) / 2.0));
            const int top = static_cast<int>(std::lround((big - h) / 2.0 - 0.15 * kScale));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int cx = left + x, cy = top + y;
                    if (cx < 0 || cy < 0 || cx >= big || cy >= big) continue;
                    const int a = bytes[y * w + x];
                    std::uint8_t* p = &canvas.data[(cy * big + cx) * 4];
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<std::uint8_t>((255 * a + p[c] * (255 - a)) / 255);
                    p[3] = static_cast<std::uint8_t>(std::max<int>(p[3], a));
                }
            }
            g_free(bytes);
        }
        return fit(&canvas, side, side, out);
    });
}

constexpr m::Functions kFunctions{m::kVersion, start,       decode_file, decode_bytes,
                                  fit,         decode_logo, resize_logo, badge};

}  // namespace

extern "C" __attribute__((visibility("default"))) const m::Functions* quilvane_image_functions(
    int version) {
    return version == m::kVersion ? &kFunctions : nullptr;
}
