// The image module: every use of libvips in the desktop, loaded on first need (see
// app/ui/tk/image_module.hpp). Nothing here throws across the module's edge: each
// function answers with a status. Only JPEG and PNG are read, each by its own loader
// chosen by the bytes' signature, and every decode holds its share of one pixel budget
// while it runs, so decodes on many threads cannot pile up full-size pictures.
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "app/image_module/image_module.hpp"

namespace {

namespace m = quilvane::image_module;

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

// 8-bit sRGB, with alpha when the picture has it, as stored (no turning).
vips::VImage srgb8(vips::VImage image) {
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    return image;
}

// 8-bit sRGB with alpha, as stored (no turning).
vips::VImage rgba8(vips::VImage image) {
    image = srgb8(image);
    if (!image.has_alpha()) image = image.bandjoin_const({255});
    return image;
}

// Upright, 8-bit sRGB with alpha.
int to_rgba(vips::VImage image, m::Pixels* out) {
    copy_out(rgba8(image.autorot()), out);
    if (out->data.size() != static_cast<size_t>(out->width) * out->height * 4) return m::kFailed;
    return m::kOk;
}

vips::VOption* load_options(VipsAccess access = VIPS_ACCESS_SEQUENTIAL) {
    // A truncated file is an error, not a picture with a grey tail.
    return vips::VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// Thrown for bytes of a format nothing here reads.
struct NotAccepted {};

struct BlobRelease {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};

// Loads with the loader of the format the signature names, never libvips's own
// guess: that would also take SVG, TIFF, FITS and the rest, which nothing here
// accepts. The bytes must outlive the image.
vips::VImage load_bytes(const void* bytes, std::size_t size, vips::VOption* options) {
    const int format = m::format_of(bytes, size);
    if (format == m::kUnknownFormat) {
        delete options;
        throw NotAccepted{};
    }
    const std::unique_ptr<VipsBlob, BlobRelease> blob(vips_blob_new(nullptr, bytes, size));
    return format == m::kJpeg ? vips::VImage::jpegload_buffer(blob.get(), options)
                              : vips::VImage::pngload_buffer(blob.get(), options);
}

// The format a file's first bytes announce.
int file_format(const char* file) {
    unsigned char head[8] = {};
    std::FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return -1;
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return m::format_of(head, got);
}

vips::VImage load_file(int format, const char* file, vips::VOption* options) {
    return format == m::kJpeg ? vips::VImage::jpegload(file, options)
                              : vips::VImage::pngload(file, options);
}

// Whether the picture must be turned or flipped upright. Rows then come out of order,
// which a streamed (sequential) load refuses once the picture outgrows its small buffer.
bool needs_turning(const vips::VImage& header) {
    if (header.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
    return header.get_int(VIPS_META_ORIENTATION) > 1;
}

std::int64_t pixels_of(const vips::VImage& image) {
    return static_cast<std::int64_t>(image.width()) * image.height();
}

bool too_large(const vips::VImage& header, std::int64_t max_pixels) {
    return pixels_of(header) > max_pixels;
}

// The pixels that decodes may hold at once (see set_pixel_budget in image_module.hpp).
struct PixelBudget {
    std::mutex mutex;
    std::condition_variable freed;
    std::int64_t limit = m::kDefaultPixelBudget;
    std::int64_t in_flight = 0;
    std::int64_t peak = 0;
    // Decodes are let in in the order they asked, so a large one waiting for the budget
    // to empty is not passed by a stream of small ones.
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
};

PixelBudget& pixel_budget_state() {
    static PixelBudget budget;
    return budget;
}

// Holds `pixels` of the budget for the life of one decode; waits until they are free.
class Reservation {
  public:
    explicit Reservation(std::int64_t pixels) : pixels_(std::max<std::int64_t>(pixels, 1)) {
        PixelBudget& b = pixel_budget_state();
        std::unique_lock lock(b.mutex);
        const std::uint64_t ticket = b.next_ticket++;
        // Alone, a decode runs whatever it needs: its size is capped by the caller.
        b.freed.wait(lock, [&] {
            return b.serving == ticket && (b.in_flight == 0 || b.in_flight + pixels_ <= b.limit);
        });
        ++b.serving;
        b.in_flight += pixels_;
        b.peak = std::max(b.peak, b.in_flight);
        lock.unlock();
        b.freed.notify_all();
    }
    ~Reservation() {
        PixelBudget& b = pixel_budget_state();
        {
            std::lock_guard lock(b.mutex);
            b.in_flight -= pixels_;
        }
        b.freed.notify_all();
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    std::int64_t pixels_;
};

void set_pixel_budget(std::int64_t limit) {
    PixelBudget& b = pixel_budget_state();
    {
        std::lock_guard lock(b.mutex);
        b.limit = std::max<std::int64_t>(limit, 1);
        b.peak = b.in_flight;
    }
    b.freed.notify_all();
}

void pixel_budget(m::Budget* out) {
    PixelBudget& b = pixel_budget_state();
    std::lock_guard lock(b.mutex);
    *out = {b.limit, b.in_flight, b.peak};
}

// Runs `body`, turning libvips's errors into kFailed and a format nothing accepts into
// kNotAccepted.
template <class Body>
int guarded(Body body) {
    if (start() != m::kOk) return m::kFailed;
    try {
        return body();
    } catch (const vips::VError&) {
        vips_error_clear();
        return m::kFailed;
    } catch (const NotAccepted&) {
        return m::kNotAccepted;
    } catch (const std::exception&) {
        return m::kFailed;
    }
}

int decode_file(const char* file, std::int64_t max_pixels, m::Pixels* out) {
    return guarded([&] {
        const int format = file_format(file);
        if (format < 0) return static_cast<int>(m::kFailed);
        if (format == m::kUnknownFormat) return static_cast<int>(m::kNotAccepted);
        const vips::VImage header = load_file(format, file, load_options());
        if (too_large(header, max_pixels)) return static_cast<int>(m::kTooLarge);
        const Reservation reserved(pixels_of(header));
        if (needs_turning(header)) {
            return to_rgba(load_file(format, file, load_options(VIPS_ACCESS_RANDOM)), out);
        }
        return to_rgba(header, out);
    });
}

int decode_bytes(const void* bytes, std::size_t size, std::int64_t max_pixels, m::Pixels* out) {
    return guarded([&] {
        const vips::VImage header = load_bytes(bytes, size, load_options());
        if (too_large(header, max_pixels)) return static_cast<int>(m::kTooLarge);
        const Reservation reserved(pixels_of(header));
        if (needs_turning(header)) {
            return to_rgba(load_bytes(bytes, size, load_options(VIPS_ACCESS_RANDOM)), out);
        }
        return to_rgba(header, out);
    });
}

// Rounding inside resize can leave a pixel more or less: cut or pad to the size.
vips::VImage exact(vips::VImage image, int width, int height) {
    if (image.width() != width || image.height() != height) {
        image = image.embed(0, 0, width, height,
                            vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return image;
}

// Rows of the stored picture a streamed shrink keeps in its buffers at most.
constexpr std::int64_t kStreamedRows = 512;

// An interlaced PNG or a progressive JPEG comes out only once all of it has been read, so
// its decoder holds the whole picture however small the result.
bool decoded_whole(const vips::VImage& header) {
    return header.get_typeof("interlaced") != 0 && header.get_int("interlaced") != 0;
}

int decode_thumbnail(const void* bytes, std::size_t size, int side, std::int64_t max_pixels,
                     m::Pixels* out) {
    return guarded([&] {
        if (side <= 0) return static_cast<int>(m::kFailed);
        vips::VImage image = load_bytes(bytes, size, load_options());
        if (too_large(image, max_pixels)) return static_cast<int>(m::kTooLarge);
        const std::int64_t stored = pixels_of(image);
        const bool whole = decoded_whole(image);
        const int longest = std::max(image.width(), image.height());
        const double scale = longest > side ? static_cast<double>(side) / longest : 1.0;
        const int width = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
        const int height = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
        if (m::format_of(bytes, size) == m::kJpeg && longest > side) {
            // The decoder itself can give 1/2, 1/4 or 1/8 of the size; take the
            // largest reduction that still leaves at least `side`.
            int shrink = 8;
            while (shrink > 1 && (longest + shrink - 1) / shrink < side) shrink /= 2;
            if (shrink > 1) {
                image = load_bytes(bytes, size, load_options()->set("shrink", shrink));
            }
        }
        const std::int64_t streamed =
            static_cast<std::int64_t>(width) * height + image.width() * kStreamedRows;
        const Reservation reserved(whole ? stored : streamed);
        image = srgb8(image);
        if (width != image.width() || height != image.height()) {
            // Premultiplied, so transparent pixels lend no colour to the edges they blur
            // into; kept in 8 bits while the rows stream through a box shrink, since wider
            // pixels would multiply what the shrink's row buffers hold. Lanczos3 then works
            // on the small picture, left at least twice the size it reduces to.
            const bool alpha = image.has_alpha();
            if (alpha) image = image.premultiply().cast(VIPS_FORMAT_UCHAR);
            // Across first: the vertical shrink buffers whole rows, which are then narrow.
            const int factor = std::max(image.width(), image.height()) / side / 2;
            if (factor > 1) image = image.shrinkh(factor).shrinkv(factor);
            image = image.resize(static_cast<double>(width) / image.width(),
                                 vips::VImage::option()
                                     ->set("vscale", static_cast<double>(height) / image.height())
                                     ->set("kernel", VIPS_KERNEL_LANCZOS3));
            if (alpha) image = image.unpremultiply().cast(VIPS_FORMAT_UCHAR);
            image = exact(image, width, height);
        }
        // Turned once small: turning needs the whole picture at hand.
        return to_rgba(image.copy_memory(), out);
    });
}

int read_header(const void* bytes, std::size_t size, m::Header* out) {
    return guarded([&] {
        const vips::VImage header = load_bytes(bytes, size, load_options());
        *out = {m::format_of(bytes, size), header.width(), header.height()};
        return static_cast<int>(m::kOk);
    });
}

vips::VImage wrap_rgba(const m::Pixels* in) {
    vips::VImage image =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(in->data.data()), in->data.size(),
                                      in->width, in->height, in->bands, VIPS_FORMAT_UCHAR);
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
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
        vips::VImage image =
            load_bytes(bytes, size, vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (too_large(image, max_pixels)) return static_cast<int>(m::kTooLarge);
        const Reservation reserved(pixels_of(image));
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

constexpr m::Functions kFunctions{
    m::kVersion, start,       decode_file, decode_bytes, decode_thumbnail, read_header,
    fit,         decode_logo, resize_logo, badge,        set_pixel_budget, pixel_budget};

}  // namespace

extern "C" __attribute__((visibility("default"))) const m::Functions* quilvane_image_functions(
    int version) {
    return version == m::kVersion ? &kFunctions : nullptr;
}
