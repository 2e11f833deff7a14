#pragma once
// Hand-made PNG files for the picture tests, written byte by byte (no image library).
#include <cstdint>
#include <string>

namespace quilvane::testing {

// The CRC-32 that closes each PNG chunk, over the chunk's type and data.
inline std::uint32_t png_chunk_crc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put_png_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A small, well-formed PNG whose header claims `width` by `height` 8-bit RGB pixels, with
// one empty data chunk: what a decompression bomb shows before its data.
inline std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string chunk = "IHDR";
    put_png_u32(chunk, width);
    put_png_u32(chunk, height);
    chunk += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    put_png_u32(png, 13);
    png += chunk;
    put_png_u32(png, png_chunk_crc(chunk));
    const std::string idat =
        std::string("IDAT") + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    put_png_u32(png, 8);
    png += idat;
    put_png_u32(png, png_chunk_crc(idat));
    put_png_u32(png, 0);
    png += "IEND";
    put_png_u32(png, png_chunk_crc("IEND"));
    return png;
}

}  // namespace quilvane::testing
