// Draws the brand mark: a rounded blue tile holding a white "Q" whose tail is a
// chat bubble's, with three typing dots inside. Writes quilvane-logo.png
// (512 x 512 RGBA) and quilvane.ico made from that PNG (16 to 256 pixels).
//
// Not part of the build; run it by hand when the artwork changes:
//   g++ -std=c++20 -O2 app/assets/branding/draw_logo.cpp
//       $(pkg-config --cflags --libs vips-cpp) -o /tmp/draw_logo   (one line)
//   /tmp/draw_logo app/assets/branding
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 512;
constexpr int kSamples = 4;  // per axis, for anti-aliased edges

struct Colour {
    double r, g, b;
};

double rounded_box(double x, double y, double half, double radius) {
    const double qx = std::abs(x) - half + radius;
    const double qy = std::abs(y) - half + radius;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double circle(double x, double y, double cx, double cy, double radius) {
    return std::hypot(x - cx, y - cy) - radius;
}

double capsule(double x, double y, double ax, double ay, double bx, double by, double radius) {
    const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - dx * t, py - dy * t) - radius;
}

// Negative inside the white mark: the ring of the Q, its tail and the dots.
double mark(double x, double y) {
    const double cx = 256, cy = 240;
    const double ring = std::max(circle(x, y, cx, cy, 150), -circle(x, y, cx, cy, 98));
    const double tail = capsule(x, y, 330, 326, 378, 382, 32);
    double shape = std::min(ring, tail);
    for (double dx : {-58.0, 0.0, 58.0}) shape = std::min(shape, circle(x, y, cx + dx, cy, 20));
    return shape;
}

Colour tile_colour(double x, double y) {
    // Diagonal gradient from a light to a deep blue.
    const Colour from{59, 130, 246}, to{29, 78, 216};
    const double t = std::clamp((x + y) / (2.0 * kSize), 0.0, 1.0);
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
            from.b + (to.b - from.b) * t};
}

std::vector<std::uint8_t> draw() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSize) * kSize * 4);
    const double half = kSize / 2.0;
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            double tile = 0, white = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = px + (sx + 0.5) / kSamples;
                    const double y = py + (sy + 0.5) / kSamples;
                    if (rounded_box(x - half, y - half, half, 116) <= 0) {
                        tile += 1;
                        if (mark(x, y) <= 0) white += 1;
                    }
                }
            }
            const double n = kSamples * kSamples;
            std::uint8_t* out = &pixels[(static_cast<std::size_t>(py) * kSize + px) * 4];
            if (tile == 0) continue;
            // Colour of the covered part only, so edges do not darken.
            const double w = white / tile;
            const Colour base = tile_colour(px + 0.5, py + 0.5);
            out[0] = static_cast<std::uint8_t>(std::lround(base.r + (255 - base.r) * w));
            out[1] = static_cast<std::uint8_t>(std::lround(base.g + (255 - base.g) * w));
            out[2] = static_cast<std::uint8_t>(std::lround(base.b + (255 - base.b) * w));
            out[3] = static_cast<std::uint8_t>(std::lround(255 * tile / n));
        }
    }
    return pixels;
}

// The logo resized to size x size with Lanczos3, alpha premultiplied meanwhile.
vips::VImage scaled(const vips::VImage& logo, int size) {
    const double scale = static_cast<double>(size) / logo.width();
    return logo.premultiply()
        .resize(scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3))
        .unpremultiply()
        .cast(VIPS_FORMAT_UCHAR);
}

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// An icon entry as a 32-bit DIB: BGRA rows bottom-up, then the 1-bit AND mask
// (all zero: the alpha channel decides), rows padded to 4 bytes.
std::string dib_entry(const vips::VImage& image) {
    const int size = image.width();
    std::size_t length = 0;
    auto* rgba = static_cast<std::uint8_t*>(image.write_to_memory(&length));
    std::string out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));  // colour rows plus mask rows
    put16(out, 1);
    put16(out, 32);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * size + x) * 4;
            out.push_back(static_cast<char>(p[2]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[0]));
            out.push_back(static_cast<char>(p[3]));
        }
    }
    const int mask_row = ((size + 31) / 32) * 4;
    out.append(static_cast<std::size_t>(mask_row) * size, '\0');
    g_free(rgba);
    return out;
}

std::string png_entry(const vips::VImage& image) {
    void* buffer = nullptr;
    std::size_t length = 0;
    image.write_to_buffer(".png", &buffer, &length,
                          vips::VImage::option()->set("compression", 9)->set("strip", true));
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

// Small sizes as DIBs for old readers; 256 as PNG, as icon files allow.
std::string icon_file(const vips::VImage& logo) {
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    std::vector<std::string> entries;
    for (int size : sizes) {
        const vips::VImage image = scaled(logo, size);
        entries.push_back(size == 256 ? png_entry(image) : dib_entry(image));
    }
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(entries.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out.push_back(static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]));
        out.push_back(static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, static_cast<std::uint32_t>(entries[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    for (const std::string& entry : entries) out += entry;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    if (VIPS_INIT(argv[0])) vips_error_exit(nullptr);
    const std::filesystem::path folder = argv[1];
    const std::string logo_path = (folder / "quilvane-logo.png").string();
    try {
        std::vector<std::uint8_t> pixels = draw();
        vips::VImage::new_from_memory(pixels.data(), pixels.size(), kSize, kSize, 4,
                                      VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .pngsave(logo_path.c_str(),
                     vips::VImage::option()->set("compression", 9)->set("strip", true));
        const vips::VImage logo = vips::VImage::new_from_file(
            logo_path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        const std::string icon = icon_file(logo.copy_memory());
        std::ofstream out(folder / "quilvane.ico", std::ios::binary | std::ios::trunc);
        out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
        if (!out) throw std::runtime_error("cannot write quilvane.ico");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "draw_logo: %s\n", error.what());
        return 1;
    }
    vips_shutdown();
    return 0;
}
