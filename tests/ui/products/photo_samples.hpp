#pragma once
// Encoded sample pictures for the photo tests and benchmarks.
#include <vips/vips8>

#include <cstdint>
#include <string>
#include <vector>

namespace quilvane::test {

inline std::uint32_t png_crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A small, well-formed PNG whose header claims `width` by `height` pixels.
inline std::string huge_png(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string chunk = "IHDR";
    put32(chunk, width);
    put32(chunk, height);
    chunk += std::string("\x08\x02\x00\x00\x00", 5);
    put32(png, 13);
    png += chunk;
    put32(png, png_crc32(chunk));
    const std::string idat =
        std::string("IDAT") + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    put32(png, 8);
    png += idat;
    put32(png, png_crc32(idat));
    put32(png, 0);
    png += "IEND";
    put32(png, png_crc32("IEND"));
    return png;
}

// A w x h picture ("png" or "jpg"): left half red, right half blue; with `alpha` a
// fourth band, fully transparent; with `orientation` that EXIF tag.
inline std::string sample_picture(int w, int h, const char* suffix, int orientation = 0,
                                  bool alpha = false) {
    static const bool started = VIPS_INIT("quilvane_tests") == 0;
    (void)started;
    const int bands = alpha ? 4 : 3;
    std::vector<double> red{255, 0, 0}, blue{0, 0, 255};
    if (alpha) {
        red.push_back(0);
        blue.push_back(0);
    }
    vips::VImage left =
        vips::VImage::black(w / 2, h, vips::VImage::option()->set("bands", bands)) + red;
    vips::VImage right =
        vips::VImage::black(w - w / 2, h, vips::VImage::option()->set("bands", bands)) + blue;
    vips::VImage img = left.join(right, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR);
    if (orientation) {
        img = img.copy();
        img.set("orientation", orientation);
    }
    void* buf = nullptr;
    size_t size = 0;
    img.write_to_buffer(suffix, &buf, &size);
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
}

}  // namespace quilvane::test
