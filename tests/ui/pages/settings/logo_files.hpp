#pragma once
// Image files for the logo upload: a complete 1x1 PNG, optionally padded to an exact
// size with a private ancillary chunk (decoders skip it, the store accepts it), a
// small JPEG frame and a GIF.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/png_samples.hpp"

namespace quilvane::testing {

// A 1x1 transparent PNG; with `total_bytes` above its own size, padded to exactly that
// many bytes by a "quPd" chunk before IEND.
inline std::string padded_png(std::size_t total_bytes) {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
    if (total_bytes == 0) return png;
    constexpr std::size_t kIend = 12, kChunkOverhead = 12;
    if (total_bytes < png.size() + kChunkOverhead) throw std::invalid_argument("too small");
    const std::size_t data = total_bytes - png.size() - kChunkOverhead;
    const std::string body = "quPd" + std::string(data, '\0');
    std::string chunk;
    put_png_u32(chunk, static_cast<std::uint32_t>(data));
    chunk += body;
    put_png_u32(chunk, png_chunk_crc(body));
    png.insert(png.size() - kIend, chunk);
    return png;
}

inline std::string tiny_jpeg() {
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
           std::string("\xFF\xD9", 2);
}

inline std::string tiny_gif() { return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14); }

}  // namespace quilvane::testing
