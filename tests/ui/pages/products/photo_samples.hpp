#pragma once
// Sample pictures encoded by libvips, for the desktop's picture tests and benchmarks
// (their targets link the library).
#include <vips/vips8>

#include <stdexcept>
#include <string>
#include <vector>

namespace quilvane::test {

// A w x h picture ("png" or "jpg"): left half red, right half blue; with `alpha` a
// fourth band, fully transparent; with `orientation` that EXIF tag.
inline std::string sample_picture(int w, int h, const char* suffix, int orientation = 0,
                                  bool alpha = false) {
    static const bool started = VIPS_INIT("quilvane_tests") == 0;
    if (!started) throw std::runtime_error("libvips did not start");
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
