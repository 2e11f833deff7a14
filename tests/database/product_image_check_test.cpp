/*
 * Checks how uploaded photo data and storage keys are validated, without a database. The first
 * tests pass base64 text and a declared type to _image_bytes and compare the decoded bytes or the
 * exact refusal sentence. The MediaPaths tests point PRODUCT_MEDIA_ROOT at a temporary folder,
 * then resolve keys, write files and plant symbolic links there to see that paths leading out of
 * the root are refused. That variable belongs to the whole process, so it is set before each of
 * those tests and cleared after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/base64.hpp"
#include "app/database/product_image_repository.hpp"
#include "tests/database/product_image_samples.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace images = database::product_image_repository;
namespace fs = std::filesystem;

// Turns the outcome into text so a table of cases can be compared in one line. A wrongly accepted
// upload shows up as "accepted" against the expected sentence; an exception of another type
// escapes and fails the test.
std::string refusal(std::string_view data, std::string_view type) {
    try {
        images::_image_bytes(data, type);
    } catch (const InvalidValue& e) {
        return e.what();
    }
    return "accepted";
}

TEST(ProductImageCheck, AcceptsCompleteJpegAndPngAndNormalisesTheType) {
    // The declared type is trimmed and lowercased before it is matched, so " Image/PNG " comes
    // back as "image/png".
    images::ImageBytes png = images::_image_bytes(base64_encode(sample_png()), " Image/PNG ");
    EXPECT_EQ(png.bytes, sample_png());
    EXPECT_EQ(png.content_type, "image/png");
    EXPECT_EQ(png.extension, ".png");
    // A data URL is accepted too: the part up to the comma is dropped before decoding. The
    // extension is .jpg although the type says jpeg.
    images::ImageBytes jpeg = images::_image_bytes(
        "data:image/jpeg;base64," + base64_encode(sample_jpeg()), "image/jpeg");
    EXPECT_EQ(jpeg.bytes, sample_jpeg());
    EXPECT_EQ(jpeg.extension, ".jpg");
}

TEST(ProductImageCheck, RefusesEachBrokenUploadWithItsSentence) {
    const std::string png = base64_encode(sample_png());
    const std::string jpeg_bytes = sample_jpeg();
    std::string cut_png = sample_png();
    // Drops three of the four checksum bytes that close the IEND chunk. The signature stays
    // intact, so the type check passes and the completeness check has to catch it.
    cut_png.resize(cut_png.size() - 3);
    std::string late_header = sample_png();
    // Filler after the 8-byte signature moves IHDR from offset 8 to 48, while the start and the
    // end of the file still look right.
    late_header.insert(8, std::string(40, 'x'));
    struct Case {
        std::string data;
        std::string type;
        std::string message;
    };
    // The messages also fix which check answers. The sample PNG is 58 bytes, or 80 base64
    // characters with two pads, so one more "=" makes 81 and is invalid. Blanks and line breaks
    // inside the text are refused, not skipped. Empty data decodes to nothing and gets the size
    // sentence. A JPEG with a byte after its end marker counts as incomplete.
    const std::vector<Case> cases = {
        {png, "image/gif", "Only JPEG and PNG product images are supported."},
        {png, "", "Only JPEG and PNG product images are supported."},
        {png.substr(0, 20) + "\n" + png.substr(20), "image/png", "Product image data is invalid."},
        {png.substr(0, 20) + " " + png.substr(20), "image/png", "Product image data is invalid."},
        {png + "=", "image/png", "Product image data is invalid."},
        {"=" + png.substr(1), "image/png", "Product image data is invalid."},
        {"-" + png.substr(1), "image/png", "Product image data is invalid."},
        {"data:image/png;base64", "image/png", "Product image data is invalid."},
        {"", "image/png", "Each product image must be 8 MB or smaller."},
        {"data:image/png;base64,", "image/png", "Each product image must be 8 MB or smaller."},
        {png, "image/jpeg", "Product image content does not match its file type."},
        {base64_encode(jpeg_bytes), "image/png",
         "Product image content does not match its file type."},
        {base64_encode(cut_png), "image/png", "PNG product image is incomplete."},
        {base64_encode(late_header), "image/png", "PNG product image is incomplete."},
        {base64_encode(jpeg_bytes + std::string(1, '\0')), "image/jpeg",
         "JPEG product image is incomplete."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.data, c.type), c.message) << c.data.substr(0, 40) << " as " << c.type;
    }
}

TEST(ProductImageCheck, TheSizeLimitIsExactlyEightMebibytes) {
    // Zeros go in at offset 4, so the start and end markers stay in place and size is the only
    // thing under test. The sample has 23 bytes, so MAX_IMAGE_BYTES minus 23 zeros reach the limit
    // exactly.
    std::string exact = sample_jpeg();
    exact.insert(4, std::string(images::MAX_IMAGE_BYTES - exact.size(), '\0'));
    ASSERT_EQ(exact.size(), images::MAX_IMAGE_BYTES);
    EXPECT_EQ(images::_image_bytes(base64_encode(exact), "image/jpeg").bytes.size(),
              images::MAX_IMAGE_BYTES);
    // One byte over the limit is enough to be refused, so the limit itself is the last accepted
    // size.
    exact.insert(4, 1, '\0');
    EXPECT_EQ(refusal(base64_encode(exact), "image/jpeg"),
              "Each product image must be 8 MB or smaller.");
}

class MediaPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root sits one level below the temporary folder, which leaves room beside it for the
        // targets outside the root that the link tests need.
        root_ = dir_.path() / "media";
        fs::create_directories(root_);
        ::setenv("PRODUCT_MEDIA_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PRODUCT_MEDIA_ROOT"); }

    TempDir dir_{"quilvane-media"};
    fs::path root_;
};

TEST_F(MediaPaths, KeysResolveInsideTheRoot) {
    // The root comes back with its links resolved, so the expected path is made canonical as well;
    // a temporary folder reached through a link would otherwise compare unequal.
    EXPECT_EQ(images::media_root(), fs::canonical(root_));
    EXPECT_EQ(images::resolve_media_path("  store-1/product-2/a.png "),
              fs::canonical(root_) / "store-1" / "product-2" / "a.png");
    // Backslashes separate folders just as slashes do, so both spellings lead to the same file.
    EXPECT_EQ(images::resolve_media_path("store-1\\product-2\\a.png"),
              fs::canonical(root_) / "store-1" / "product-2" / "a.png");
}

TEST_F(MediaPaths, RefusesKeysThatClimbOrEscape) {
    fs::create_directories(dir_.path() / "outside");
    fs::create_directories(dir_.path() / "media-evil");
    fs::create_symlink(dir_.path() / "outside", root_ / "store-7");
    // Shares the root's name as a string prefix, which must not count as inside.
    fs::create_symlink(dir_.path() / "media-evil", root_ / "store-8");
    // Two links that point at each other can't be resolved. The refusal must still be
    // InvalidValue, not a file system exception.
    fs::create_symlink(root_ / "loop-b", root_ / "loop-a");
    fs::create_symlink(root_ / "loop-a", root_ / "loop-b");
    // The target doesn't exist yet, but creating a file through such a link would create it
    // outside the root.
    fs::create_symlink(dir_.path() / "not-yet", root_ / "dangling");
    // "store-1/.." stays inside but names the root itself, which is no file. The key with a NUL is
    // given its length, 18, because a plain literal would end at "store-1/a.png" and test nothing.
    const std::vector<std::string> keys = {
        "",
        "   ",
        "/etc/passwd",
        "\\etc\\passwd",
        "..",
        "../media-evil/a.png",
        "store-1/../../a.png",
        "store-1\\..\\..\\a.png",
        "store-1/..",
        std::string("store-1/a.png\0.jpg", 18),
        "store-7/product-1/a.png",
        "store-8/a.png",
        "loop-a/a.png",
        "dangling/a.png",
        "dangling",
    };
    for (const std::string& key : keys) {
        try {
            images::resolve_media_path(key);
            // Records the failure without leaving the loop, so the remaining keys are still tried.
            ADD_FAILURE() << "accepted key " << key;
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), "Product image storage key is invalid.") << key;
        }
    }
}

TEST_F(MediaPaths, TheRootFollowsLinksTildeAndTheDataFolderDefault) {
    fs::create_symlink(root_, dir_.path() / "link");
    ::setenv("PRODUCT_MEDIA_ROOT", (dir_.path() / "link/").c_str(), 1);
    EXPECT_EQ(images::media_root(), fs::canonical(root_));

    const char* home = std::getenv("HOME");
    // Copied before HOME is changed, since setenv may invalidate the pointer getenv returned.
    std::string saved_home = home ? home : "";
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("PRODUCT_MEDIA_ROOT", " ~/media ", 1);
    EXPECT_EQ(images::media_root(), fs::canonical(root_));
    ::setenv("HOME", saved_home.c_str(), 1);

    ::setenv("PRODUCT_MEDIA_ROOT", "  ", 1);
    // A blank setting counts as unset. weakly_canonical is used because the default folder need
    // not exist.
    EXPECT_EQ(images::media_root(), fs::weakly_canonical(database::data_dir() / "product-media"));
}

TEST_F(MediaPaths, AWriteLandsWholeWithNoTemporaryFileLeft) {
    const std::string bytes = sample_png();
    fs::path written = images::write_media_file("store-1/product-1/x.png", bytes);
    EXPECT_EQ(written, fs::canonical(root_) / "store-1/product-1/x.png");
    std::ifstream in(written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(fs::exists(written.string() + ".tmp"));

    fs::create_directories(dir_.path() / "outside");
    fs::create_symlink(dir_.path() / "outside", root_ / "store-9");
    // The empty folder afterwards shows that the key is refused before even the product-1 folder
    // is made on the other side of the link.
    EXPECT_THROW(images::write_media_file("store-9/product-1/x.png", bytes), InvalidValue);
    EXPECT_TRUE(fs::is_empty(dir_.path() / "outside"));
}

TEST_F(MediaPaths, FileNamesAreStableSha256PrefixesWithARandomPart) {
    std::string a = images::media_file_name("abc", ".png");
    std::string b = images::media_file_name("abc", ".png");
    // The SHA-256 of "abc" starts with ba7816bf8f01cfea, so the first 16 characters depend on the
    // content alone.
    EXPECT_EQ(a.substr(0, 17), "ba7816bf8f01cfea-");
    // 16 digest digits, a dash, 32 random characters and ".png" make 53. The random part keeps two
    // uploads of the same bytes from sharing a file.
    EXPECT_EQ(a.size(), 16 + 1 + 32 + 4);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quilvane::testing
