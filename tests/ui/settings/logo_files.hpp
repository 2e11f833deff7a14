#pragma once
// Image files for the logo upload: a complete 1x1 PNG, optionally padded to an exact
// size with a private ancillary chunk (decoders skip it, the store accepts it), a
// small JPEG frame and a GIF.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quilvane::testing {

inline std::uint32_t png_crc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline std::string be32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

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
    const std::string chunk = be32(static_cast<std::uint32_t>(data)) + body + be32(png_crc(body));
    png.insert(png.size() - kIend, chunk);
    return png;
}

inline std::string tiny_jpeg() {
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
           std::string("\xFF\xD9", 2);
}

inline std::string tiny_gif() { return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14); }

}  // namespace quilvane::testing
