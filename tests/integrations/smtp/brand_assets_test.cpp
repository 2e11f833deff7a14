// The brand assets: found from the program's location, a square RGBA logo of at
// least 256 pixels, and an icon file made from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "app/integrations/brand_assets.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::integrations {
namespace {

// PNG stores its numbers with the highest byte first, so 00 00 01 00 reads as 256. The inner cast
// to uint8_t stops a signed char such as 0x89 from spreading its sign bit over the upper bytes.
// The caller must make sure that four bytes are available.
std::uint32_t big_endian32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
}

// ICO files store the lowest byte first, so 01 00 reads as 1.
unsigned little_endian16(const std::string& bytes, std::size_t at) {
    return unsigned(std::uint8_t(bytes[at])) | (unsigned(std::uint8_t(bytes[at + 1])) << 8);
}

std::uint32_t little_endian32(const std::string& bytes, std::size_t at) {
    return little_endian16(bytes, at) | (std::uint32_t(little_endian16(bytes, at + 2)) << 16);
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

TEST(BrandAssets, LiveInTheBrandingFolderOfTheSourceRoot) {
    EXPECT_EQ(brand_asset_dir(),
              std::filesystem::path(QUILVANE_SOURCE_DIR) / "app" / "assets" / "branding");
    EXPECT_EQ(brand_logo_path().filename(), "quilvane-logo.png");
    EXPECT_EQ(brand_icon_path().filename(), "quilvane.ico");
    EXPECT_EQ(BRAND_NAME, "Quilvane");
    EXPECT_EQ(BRAND_NAME_AR, "كويلفان");
}

TEST(BrandAssets, LogoIsASquareRgbaPngOfAtLeast256Pixels) {
    const std::string png = brand_logo_bytes();
    // 33 bytes hold the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13 and
    // checksum 4. The fixed offsets below rely on this check.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), kPngSignature);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The chunk's data starts at 8 + 4 + 4 = 16, with the width first and the height four bytes
    // later.
    const std::uint32_t width = big_endian32(png, 16), height = big_endian32(png, 20);
    EXPECT_EQ(width, height);
    EXPECT_GE(width, 256u);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
}

TEST(BrandAssets, IconHoldsTheUsualSizesUpTo256) {
    const std::string ico = brand_logo_bytes(brand_icon_path());
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(little_endian16(ico, 0), 0u);
    EXPECT_EQ(little_endian16(ico, 2), 1u);  // icon, not cursor
    const unsigned count = little_endian16(ico, 4);
    // The header takes 6 bytes and each directory entry 16. Checking this first keeps the entry
    // reads in the loop within the file.
    ASSERT_GE(ico.size(), 6 + 16u * count);
    std::vector<unsigned> sizes;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        // The width field is a single byte and can't hold 256, so the format writes 0 for that
        // size.
        const unsigned size = std::uint8_t(ico[entry]) == 0 ? 256 : std::uint8_t(ico[entry]);
        sizes.push_back(size);
        const std::uint32_t length = little_endian32(ico, entry + 8);
        const std::uint32_t offset = little_endian32(ico, entry + 12);
        // The sum is made in 64 bits, so a large offset plus length can't wrap round and slip
        // under the file size.
        ASSERT_LE(std::uint64_t(offset) + length, ico.size());
        const std::string image = ico.substr(offset, length);
        if (size == 256) {
            EXPECT_EQ(image.substr(0, 8), kPngSignature);
        } else {
            EXPECT_EQ(little_endian32(image, 0), 40u);  // BITMAPINFOHEADER
            EXPECT_EQ(little_endian32(image, 4), size);
            // An icon bitmap's height counts the colour image and its mask together, so a 32-pixel
            // icon records 64.
            EXPECT_EQ(little_endian32(image, 8), 2 * size);
        }
    }
    // Looks for the required sizes only; further sizes in the file are allowed.
    for (unsigned wanted : {16u, 32u, 48u, 256u}) {
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), wanted), sizes.end()) << wanted;
    }
}

TEST(BrandAssets, FoundFromTheProgramNotTheWorkingFolder) {
    const std::string expected = brand_logo_bytes();
    ASSERT_FALSE(expected.empty());
    testing::TempDir elsewhere;
    const auto before = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the comparison and
    // before the temporary folder is removed.
    std::filesystem::current_path(elsewhere.path());
    const std::string found = brand_logo_bytes();
    std::filesystem::current_path(before);
    EXPECT_EQ(found, expected);
}

// A logo that can't be read gives an empty string and no exception, whether the path is missing, a
// folder or empty.
TEST(BrandAssets, UnreadableLogoGivesEmptyBytes) {
    testing::TempDir dir;
    EXPECT_EQ(brand_logo_bytes(dir.path() / "missing.png"), "");
    EXPECT_EQ(brand_logo_bytes(dir.path()), "");  // a folder, not a file
    EXPECT_EQ(brand_logo_bytes(""), "");
}

}  // namespace
}  // namespace quilvane::integrations
