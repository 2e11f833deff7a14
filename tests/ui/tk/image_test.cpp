#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ui/tk/image.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/support/png_samples.hpp"
#include "tests/ui/products/photo_samples.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

using test::sample_picture;
using testing::png_claiming;

std::filesystem::path temp_dir() {
    auto dir =
        std::filesystem::temp_directory_path() /
        ("quilvane-image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Images, PictureOverThePixelCapIsRefusedBeforeDecoding) {
    // 8000 x 6000 = 48 MP claimed by a 65-byte file: refused on its header alone.
    EXPECT_THROW(decode_image(png_claiming(8000, 6000)), ImageTooLarge);
    const auto file = temp_dir() / "bomb.png";
    std::ofstream(file, std::ios::binary) << png_claiming(8000, 6000);
    EXPECT_THROW(decode_image_file(file.string()), ImageTooLarge);
    // Under the cap the same truncated file is just unreadable.
    EXPECT_THROW(
        {
            try {
                decode_image(png_claiming(100, 100));
            } catch (const ImageTooLarge&) {
                ADD_FAILURE() << "a small picture counted as too large";
            }
        },
        ImageError);

    const std::string small = sample_picture(40, 30, ".png");
    EXPECT_THROW(decode_image(small, 40 * 30 - 1), ImageTooLarge);
    EXPECT_EQ(decode_image(small, 40 * 30).width, 40);
    std::filesystem::remove_all(file.parent_path());
}

TEST(Images, UnreadableInputIsACleanError) {
    for (const std::string& bytes : {std::string(), std::string("not an image"),
                                     sample_picture(20, 20, ".jpg").substr(0, 200)}) {
        EXPECT_THROW(decode_image(bytes), ImageError);
    }
    EXPECT_THROW(decode_image_file("/nonexistent/picture.png"), ImageError);
}

TEST(Images, DecodesUprightRgba) {
    const RgbaImage img = decode_image(sample_picture(40, 20, ".png"));
    ASSERT_EQ(img.width, 40);
    ASSERT_EQ(img.height, 20);
    ASSERT_EQ(img.rgba.size(), 40u * 20u * 4u);
    EXPECT_EQ((std::array<int, 4>{img.rgba[0], img.rgba[1], img.rgba[2], img.rgba[3]}),
              (std::array<int, 4>{255, 0, 0, 255}));

    // Orientation 6: the camera was turned; shown upright the picture is 20 wide, 40 high,
    // red on top.
    const RgbaImage turned = decode_image(sample_picture(40, 20, ".jpg", 6));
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
        const RgbaImage turned = decode_image(sample_picture(1200, 600, ".jpg", orientation));
        const bool sideways = orientation != 3;
        EXPECT_EQ(turned.width, sideways ? 600 : 1200);
        EXPECT_EQ(turned.height, sideways ? 1200 : 600);
        const auto file = temp_dir() / "turned.jpg";
        std::ofstream(file, std::ios::binary) << sample_picture(1200, 600, ".jpg", orientation);
        EXPECT_EQ(decode_image_file(file.string()).height, sideways ? 1200 : 600);
        std::filesystem::remove_all(file.parent_path());
    }
}

TEST(Images, FitWithinShrinksKeepingProportionsAndNeverEnlarges) {
    const RgbaImage wide = decode_image(sample_picture(300, 150, ".png"));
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
    const RgbaImage tall = fit_within(decode_image(sample_picture(150, 300, ".png")), 72);
    EXPECT_EQ(tall.width, 36);
    EXPECT_EQ(tall.height, 72);
    EXPECT_THROW(fit_within(wide, 0), ImageError);
}

TEST(Images, PhotoFromFileIsShownFitted) {
    QUILVANE_REQUIRE_TK();
    const auto file = temp_dir() / "photo.png";
    std::ofstream(file, std::ios::binary) << sample_picture(200, 100, ".png");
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
