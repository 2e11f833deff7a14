/*
 * Checks how photo bytes become upright RGBA pixels: which inputs are refused and with which
 * error, how pictures are turned and shrunk, and what decoding costs in memory. Generated samples
 * go in as bytes or through a temporary file, and the results are compared by size, by single
 * pixels or by counters. The pixel budget is shared by the whole process, so a test that changes
 * its limit puts the old one back. Only the last test needs a Tk interpreter.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui/components/product_photos.hpp"
#include "app/ui/tk/image.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/support/png_samples.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

using test::sample_picture;
using testing::png_claiming;

// Works only inside a running test, because the folder carries that test's name. Repeated calls in
// one test give the same folder, created again if it was removed.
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
                // A refusal for size is caught and reported here, so only a different ImageError
                // can satisfy the outer check.
                decode_image(png_claiming(100, 100));
            } catch (const ImageTooLarge&) {
                ADD_FAILURE() << "a small picture counted as too large";
            }
        },
        ImageError);

    const std::string small = sample_picture(40, 30, ".png");
    // The cap is inclusive: the sample has 40 x 30 = 1,200 pixels, so a limit of 1,199 refuses it
    // and 1,200 lets it through.
    EXPECT_THROW(decode_image(small, 40 * 30 - 1), ImageTooLarge);
    EXPECT_EQ(decode_image(small, 40 * 30).width, 40);
    std::filesystem::remove_all(file.parent_path());
}

TEST(Images, UnreadableInputIsACleanError) {
    // Three ways to fail: no bytes at all, bytes of no picture format, and a JPEG that starts
    // properly but is cut off after 200 bytes.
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
    // Four bytes a pixel and no padding between rows: 40 x 20 x 4 = 3,200.
    ASSERT_EQ(img.rgba.size(), 40u * 20u * 4u);
    // The first pixel is opaque red, which fixes the byte order as red, green, blue, alpha.
    EXPECT_EQ((std::array<int, 4>{img.rgba[0], img.rgba[1], img.rgba[2], img.rgba[3]}),
              (std::array<int, 4>{255, 0, 0, 255}));

    // Orientation 6: the camera was turned; shown upright the picture is 20 wide, 40 high,
    // red on top.
    const RgbaImage turned = decode_image(sample_picture(40, 20, ".jpg", 6));
    EXPECT_EQ(turned.width, 20);
    EXPECT_EQ(turned.height, 40);
    // A pixel starts at (row x width + column) x 4. With width 20, row 2 and column 10 give byte
    // 200; row 37 gives byte 3,000 of 3,200.
    const size_t top_row = static_cast<size_t>(2 * turned.width + 10) * 4;
    const size_t bottom_row = static_cast<size_t>(37 * turned.width + 10) * 4;
    // Thresholds instead of exact values, because JPEG compression shifts colours slightly. Two
    // bytes past the start of a pixel is its blue value.
    EXPECT_GT(turned.rgba[top_row], 200);         // red
    EXPECT_GT(turned.rgba[bottom_row + 2], 200);  // blue
}

TEST(Images, TurnedPhotosOfCameraSizeDecodeUpright) {
    // A small picture turns within the streaming loader's buffer; a camera-sized one
    // needs its rows out of order, which a streamed load refuses.
    for (int orientation : {3, 6, 8}) {
        SCOPED_TRACE(orientation);
        const RgbaImage turned = decode_image(sample_picture(1200, 600, ".jpg", orientation));
        // Orientation 3 is a half turn and keeps 1200 x 600; 6 and 8 are quarter turns and swap
        // the sides to 600 x 1200.
        const bool sideways = orientation != 3;
        EXPECT_EQ(turned.width, sideways ? 600 : 1200);
        EXPECT_EQ(turned.height, sideways ? 1200 : 600);
        const auto file = temp_dir() / "turned.jpg";
        std::ofstream(file, std::ios::binary) << sample_picture(1200, 600, ".jpg", orientation);
        // Loading from a file is checked as well as loading from memory, since both have to cope
        // with the turn.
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
    // From 300 x 150: side 100 scales by a third to 100 x 50, while 420 and 300 leave the picture
    // alone. Side 3 gives a height of 1.5, rounded to 2. Side 1 gives 0.5, which must come out as
    // 1, since a picture cannot have zero rows.
    for (const Case& c : {Case{100, 100, 50}, Case{420, 300, 150}, Case{300, 300, 150},
                          Case{1, 1, 1}, Case{3, 3, 2}}) {
        const RgbaImage fit = fit_within(wide, c.side);
        EXPECT_EQ(fit.width, c.width) << c.side;
        EXPECT_EQ(fit.height, c.height) << c.side;
        EXPECT_EQ(fit.rgba.size(), static_cast<size_t>(fit.width) * fit.height * 4) << c.side;
    }
    // The limit applies to the longer side, here the height: 300 becomes 72 and 150 becomes 36.
    const RgbaImage tall = fit_within(decode_image(sample_picture(150, 300, ".png")), 72);
    EXPECT_EQ(tall.width, 36);
    EXPECT_EQ(tall.height, 72);
    // A side of zero is an error, not an empty picture.
    EXPECT_THROW(fit_within(wide, 0), ImageError);
}

// SVG and TIFF, which libvips would read if asked, in files named as photos.
const std::string kSvg =
    "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" "
    "height=\"10\"><rect width=\"20\" height=\"10\" fill=\"red\"/></svg>";

TEST(Images, OnlyJpegAndPngAreReadChosenByTheirSignature) {
    const auto dir = temp_dir();
    const std::vector<std::pair<std::string, std::string>> refused{
        {"svg", kSvg}, {"tiff", sample_picture(20, 10, ".tif")}};
    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(decode_image(bytes), ImageNotAccepted);
        // The thumbnail and header readers must refuse the same formats as the full decoder, so
        // that neither is a way round the rule.
        EXPECT_THROW(decode_thumbnail(bytes, 8), ImageNotAccepted);
        EXPECT_THROW(read_image_header(bytes), ImageNotAccepted);
        // The .png ending must not help: the bytes inside are still SVG or TIFF.
        const auto file = dir / (name + ".png");
        std::ofstream(file, std::ios::binary) << bytes;
        EXPECT_THROW(decode_image_file(file.string()), ImageNotAccepted);
    }
    // A photo is what its bytes are, whatever its name says.
    struct Case {
        // The names mislead on purpose: the suffix chooses the bytes written, and the expected
        // format follows those bytes.
        const char* file_name;
        const char* suffix;
        ImageFormat format;
    };
    for (const Case& c :
         {Case{"photo.svg", ".png", ImageFormat::Png}, Case{"photo.tif", ".jpg", ImageFormat::Jpeg},
          Case{"photo.png", ".jpg", ImageFormat::Jpeg}}) {
        SCOPED_TRACE(c.file_name);
        const std::string bytes = sample_picture(20, 10, c.suffix);
        const auto file = dir / c.file_name;
        std::ofstream(file, std::ios::binary) << bytes;
        EXPECT_EQ(decode_image_file(file.string()).width, 20);
        EXPECT_EQ(decode_image(bytes).height, 10);
        const ImageHeader header = read_image_header(bytes);
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, 20);
        EXPECT_EQ(header.height, 10);
    }
    // The header alone: a 40,000 x 40,000 claim is measured, not decoded.
    EXPECT_EQ(read_image_header(png_claiming(40000, 40000)).width, 40000);
    // These eight bytes are a complete PNG signature with nothing after it, so the format is
    // recognised but there is no size to read.
    EXPECT_THROW(read_image_header("\x89PNG\r\n\x1a\n"), ImageError);
    std::filesystem::remove_all(dir);
}

// Reads one figure from the Linux process status, where a line looks like "VmRSS:   51200 kB". The
// key with its colon must start the line; stol then skips the blanks and stops before the unit,
// giving 51200. The result is -1 if no line matches.
long status_kilobytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

TEST(Images, AThumbnailOfAPictureAtThePixelCapCostsThumbnailMemory) {
    // 6,300 x 6,300 is 39.7 megapixels, just under the cap, in a small file; as RGBA it is
    // 159 MB.
    const std::string png = sample_picture(6300, 6300, ".png");
    // Orientation 6 makes this 4200 wide and 6300 high when upright. Fitting the height to 420
    // divides both sides by 15, hence the 280 x 420 expected below.
    const std::string jpeg = sample_picture(6300, 4200, ".jpg", 6);
    // Keeps the premise true: the compressed input itself must be small beside the memory being
    // measured.
    ASSERT_LT(png.size(), 200'000u);
    struct Case {
        const char* name;
        // Only the size is handed back, so the thumbnail is already freed when memory is read; the
        // peak figures still include it.
        std::function<std::pair<int, int>()> decode;
        int width, height;
    };
    const std::vector<Case> cases{
        {"png thumbnail",
         [&] {
             const RgbaImage t = decode_thumbnail(png, 420);
             return std::pair{t.width, t.height};
         },
         420, 420},
        {"turned jpeg thumbnail",
         [&] {
             const RgbaImage t = decode_thumbnail(jpeg, 420);
             return std::pair{t.width, t.height};
         },
         280, 420},
        {"kept product photo",
         [&] {
             // The route a product photo takes is held to the same bound as a direct thumbnail.
             const auto kept = components::decode_kept_picture(png, components::kTablePreviewSide);
             return std::pair{kept.width, kept.height};
         },
         420, 420},
    };
    decode_thumbnail(sample_picture(64, 64, ".png"), 32);  // the module's one-off costs
    // Read once so that each case can set the same limit again, which clears the peak without
    // changing the budget.
    const std::int64_t limit = decode_pixel_budget().limit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_decode_pixel_budget(limit);  // resets its peak
        // Resets the process's peak resident size to what it holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        // The temporary stream above has closed by now, so the peak was reset before this reading.
        const long before = status_kilobytes("VmRSS");
        EXPECT_EQ(c.decode(), (std::pair{c.width, c.height}));
        // VmHWM is the highest resident size since the reset, so memory taken and released during
        // the decode counts too; the current size would miss it.
        const long growth = status_kilobytes("VmHWM") - before;
        // A quarter of the picture, which alone takes 159 MB decoded: the thumbnail and
        // the decoder's rows in flight.
        EXPECT_LT(growth, 40 * 1024) << "peak grew by " << growth << " kB";
        // In pixels: 6300 x 6300 / 4 is 9,922,500. Decoding either source whole, 39.7 or 26.5
        // million pixels, would go well past it.
        EXPECT_LT(decode_pixel_budget().peak, 6300 * 6300 / 4);
    }
}

TEST(Images, DecodesOnManyThreadsStayWithinOnePixelBudget) {
    const std::string png = sample_picture(2000, 1500, ".png");
    const std::int64_t limit = decode_pixel_budget().limit;
    // Room for one picture of three megapixels at a time.
    set_decode_pixel_budget(4'000'000);
    // Atomic because six threads may add to it at once.
    std::atomic<int> decoded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            if (decode_image(png).width == 2000) ++decoded;
        });
    }
    // Every thread has to finish before the counters are read, or pixels still in flight would
    // show.
    for (std::thread& t : threads) t.join();
    // All six succeed, so a decode that finds the budget taken waits its turn and is not refused.
    EXPECT_EQ(decoded.load(), 6);
    PixelBudget budget = decode_pixel_budget();
    EXPECT_EQ(budget.in_flight, 0);
    // Two pictures together would be 6,000,000 pixels against a limit of 4,000,000. A peak of
    // exactly 3,000,000 shows that no two were decoded at the same time.
    EXPECT_EQ(budget.peak, 2000 * 1500);

    // One picture larger than the whole budget still runs, alone.
    set_decode_pixel_budget(1'000'000);
    // A picture of 3,000,000 pixels can never fit a budget of 1,000,000, so waiting for room would
    // last for ever. It is let through, and the peak then stands above the limit.
    EXPECT_EQ(decode_image(png).height, 1500);
    EXPECT_EQ(decode_pixel_budget().peak, 2000 * 1500);
    // Later tests in this process share the budget, so the saved limit goes back.
    set_decode_pixel_budget(limit);
}

TEST(Images, PhotoFromFileIsShownFitted) {
    QUILVANE_REQUIRE_TK();
    const auto file = temp_dir() / "photo.png";
    std::ofstream(file, std::ios::binary) << sample_picture(200, 100, ".png");
    auto photo = Photo::from_file(file.string(), 50);
    // The longer side, 200, is brought down to 50, and the height follows from 100 to 25.
    EXPECT_EQ(photo->width(), 50);
    EXPECT_EQ(photo->height(), 25);
    // Asks the interpreter for the image by name, so the width is confirmed by Tk and not only by
    // the Photo object.
    EXPECT_EQ(interp().call({"image", "width", photo->name()}), "50");
    // Without a side the picture keeps its full size.
    auto full = Photo::from_file(file.string());
    EXPECT_EQ(full->width(), 200);
    // A missing file raises the same error type as unreadable bytes, so callers can handle both in
    // one place.
    EXPECT_THROW(Photo::from_file((file.parent_path() / "missing.png").string()), ImageError);
    std::filesystem::remove_all(file.parent_path());
}

}  // namespace
}  // namespace quilvane::ui::tk
