#include <gtest/gtest.h>
#include <vips/vips8>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ui/tk/image.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

std::filesystem::path temp_dir() {
    auto dir =
        std::filesystem::temp_directory_path() /
        ("quilvane-image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Only the signature and header of a PNG claiming `width` by `height` pixels: what a
// decompression bomb shows before its data.
std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string chunk = "IHDR";
    put32(chunk, width);
    put32(chunk, height);
    chunk += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    put32(png, 13);
    png += chunk;
    put32(png, crc32(chunk));
    // One empty data chunk and the end, so the file is well formed up to its pixels.
    const std::string idat =
        std::string("IDAT") + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    put32(png, 8);
    png += idat;
    put32(png, crc32(idat));
    put32(png, 0);
    png += "IEND";
    put32(png, crc32("IEND"));
    return png;
}

// A w x h RGB picture encoded by libvips ("png" or "jpg"), left half red, right half blue.
std::string encoded(int w, int h, const char* suffix, int orientation = 0) {
    static const bool started = VIPS_INIT("tests_ui_tk") == 0;
    EXPECT_TRUE(started);
    vips::VImage red = vips::VImage::black(w / 2, h, vips::VImage::option()->set("bands", 3)) +
                       std::vector<double>{255, 0, 0};
    vips::VImage blue = vips::VImage::black(w - w / 2, h, vips::VImage::option()->set("bands", 3)) +
                        std::vector<double>{0, 0, 255};
    vips::VImage img = red.join(blue, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR);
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

TEST(Images, PictureOverThePixelCapIsRefusedBeforeDecoding) {
    // 8000 x 6000 = 48 MP claimed by a 65-byte file: refused on its header alone.
    EXPECT_THROW(decode_image(png_header(8000, 6000)), ImageTooLarge);
    const auto file = temp_dir() / "bomb.png";
    std::ofstream(file, std::ios::binary) << png_header(8000, 6000);
    EXPECT_THROW(decode_image_file(file.string()), ImageTooLarge);
    // Under the cap the same truncated file is just unreadable.
    EXPECT_THROW(
        {
            try {
                decode_image(png_header(100, 100));
            } catch (const ImageTooLarge&) {
                ADD_FAILURE() << "a small picture counted as too large";
            }
        },
        ImageError);

    const std::string small = encoded(40, 30, ".png");
    EXPECT_THROW(decode_image(small, 40 * 30 - 1), ImageTooLarge);
    EXPECT_EQ(decode_image(small, 40 * 30).width, 40);
    std::filesystem::remove_all(file.parent_path());
}

TEST(Images, UnreadableInputIsACleanError) {
    for (const std::string& bytes :
         {std::string(), std::string("not an image"), encoded(20, 20, ".jpg").substr(0, 200)}) {
        EXPECT_THROW(decode_image(bytes), ImageError);
    }
    EXPECT_THROW(decode_image_file("/nonexistent/picture.png"), ImageError);
}

TEST(Images, DecodesUprightRgba) {
    const RgbaImage img = decode_image(encoded(40, 20, ".png"));
    ASSERT_EQ(img.width, 40);
    ASSERT_EQ(img.height, 20);
    ASSERT_EQ(img.rgba.size(), 40u * 20u * 4u);
    EXPECT_EQ((std::array<int, 4>{img.rgba[0], img.rgba[1], img.rgba[2], img.rgba[3]}),
              (std::array<int, 4>{255, 0, 0, 255}));

    // Orientation 6: the camera was turned; shown upright the picture is 20 wide, 40 high,
    // red on top.
    const RgbaImage turned = decode_image(encoded(40, 20, ".jpg", 6));
    EXPECT_EQ(turned.width, 20);
    EXPECT_EQ(turned.height, 40);
    const size_t top_row = static_cast<size_t>(2 * turned.width + 10) * 4;
    const size_t bottom_row = static_cast<size_t>(37 * turned.width + 10) * 4;
    EXPECT_GT(turned.rgba[top_row], 200);         // red
    EXPECT_GT(turned.rgba[bottom_row + 2], 200);  // blue
}

TEST(Images, TurnedPhotosOfCameraSizeDecodeUpright) {
    // A small picture turns within the streaming loader's buffer; a camera-sized one
    // needs its rows out of order, which a streamed load refuses.
    for (int orientation : {3, 6, 8}) {
        SCOPED_TRACE(orientation);
        const RgbaImage turned = decode_image(encoded(1200, 600, ".jpg", orientation));
        const bool sideways = orientation != 3;
        EXPECT_EQ(turned.width, sideways ? 600 : 1200);
        EXPECT_EQ(turned.height, sideways ? 1200 : 600);
        const auto file = temp_dir() / "turned.jpg";
        std::ofstream(file, std::ios::binary) << encoded(1200, 600, ".jpg", orientation);
        EXPECT_EQ(decode_image_file(file.string()).height, sideways ? 1200 : 600);
        std::filesystem::remove_all(file.parent_path());
    }
}

TEST(Images, FitWithinShrinksKeepingProportionsAndNeverEnlarges) {
    const RgbaImage wide = decode_image(encoded(300, 150, ".png"));
    struct Case {
        int side;
        int width, height;
    };
    for (const Case& c : {Case{100, 100, 50}, Case{420, 300, 150}, Case{300, 300, 150},
                          Case{1, 1, 1}, Case{3, 3, 2}}) {
        const RgbaImage fit = fit_within(wide, c.side);
        EXPECT_EQ(fit.width, c.width) << c.side;
        EXPECT_EQ(fit.height, c.height) << c.side;
        EXPECT_EQ(fit.rgba.size(), static_cast<size_t>(fit.width) * fit.height * 4) << c.side;
    }
    const RgbaImage tall = fit_within(decode_image(encoded(150, 300, ".png")), 72);
    EXPECT_EQ(tall.width, 36);
    EXPECT_EQ(tall.height, 72);
    EXPECT_THROW(fit_within(wide, 0), ImageError);
}

TEST(Images, PhotoFromFileIsShownFitted) {
    QUILVANE_REQUIRE_TK();
    const auto file = temp_dir() / "photo.png";
    std::ofstream(file, std::ios::binary) << encoded(200, 100, ".png");
    auto photo = Photo::from_file(file.string(), 50);
    EXPECT_EQ(photo->width(), 50);
    EXPECT_EQ(photo->height(), 25);
    EXPECT_EQ(interp().call({"image", "width", photo->name()}), "50");
    auto full = Photo::from_file(file.string());
    EXPECT_EQ(full->width(), 200);
    EXPECT_THROW(Photo::from_file((file.parent_path() / "missing.png").string()), ImageError);
    std::filesystem::remove_all(file.parent_path());
}

}  // namespace
}  // namespace quilvane::ui::tk
