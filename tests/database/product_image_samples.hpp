#pragma once
// Small but structurally complete image files for the photo suites.
#include <string>

namespace quilvane::testing {

// A PNG signature, an IHDR chunk of a 1x1 image, an empty IDAT and the IEND chunk.
inline std::string sample_png(char marker = '\0') {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png +=
        std::string("\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00", 21);
    png += std::string("\x90\x77\x53\xDE", 4);
    png += std::string("\x00\x00\x00\x01IDAT", 8) + marker + std::string("\x00\x00\x00\x00", 4);
    png += std::string("\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 12);
    return png;
}

// JPEG start-of-image, a JFIF marker segment and end-of-image.
inline std::string sample_jpeg(char marker = '\0') {
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    jpeg += marker;
    jpeg += std::string("\xFF\xD9", 2);
    return jpeg;
}

}  // namespace quilvane::testing
