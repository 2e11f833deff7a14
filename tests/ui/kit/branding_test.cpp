/*
 * Checks how the brand logo becomes Tk images and how windows, labels and the sign-in header show
 * it. brand_photo is the common source: the window icon and the labels are compared with the
 * images it returns. The logo file is a setting that outlives a single test, so tests that replace
 * it depend on TearDown to put the default back. Other tests compare the pixel data carried in the
 * program with what the image library makes of the same logo, and watch when that library gets
 * loaded.
 */
#include "app/ui/branding.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/prescaled_images.hpp"
#include "app/ui/tk/image.hpp"
#include "tests/desktop_support/image_module_probe.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui {
namespace {

class BrandingTest : public test::KitTest {
  protected:
    void TearDown() override {
        // Some tests leave the setting on a missing or broken file; without this reset the next
        // test would draw its logo from there.
        set_brand_logo_file(std::nullopt);
        KitTest::TearDown();
    }
    // The widget showing `text` below `root`, depth first.
    static tk::Widget find_text(const tk::Widget& root, const std::string& text) {
        for (const tk::Widget& child : root.children()) {
            // Frames have no text option, and Tk raises an error when asked for an option a widget
            // lacks, so has_option must come first.
            if (child.has_option("text") && child.cget("text") == text) return child;
            tk::Widget found = find_text(child, text);
            if (found.valid()) return found;
        }
        // An empty Widget means not found; callers test valid() before using the result.
        return {};
    }
};

TEST_F(BrandingTest, PhotoIsCachedPerToplevelAndSize) {
    tk::Widget inner = tk::Widget::create(top_, "frame");
    auto a = brand_photo(top_, 40);
    EXPECT_EQ(a->width(), 40);
    EXPECT_EQ(a->height(), 40);
    // This compares the image objects, not their pixels, and shows that a nested widget shares the
    // cache of the toplevel around it.
    EXPECT_EQ(brand_photo(inner, 40), a);  // same toplevel, same size: the same image
    EXPECT_NE(brand_photo(top_, 42), a);

    tk::Widget other = tk::Widget::create(tk::Widget::root(), "toplevel");
    auto b = brand_photo(other, 40);
    EXPECT_NE(b, a);
    other.destroy();
}

TEST_F(BrandingTest, SizesBelowSixteenGiveSixteen) {
    // Covers the value just under the limit, zero and a negative size; all must end at the same
    // cached image as a request for 16.
    for (int size : {15, 1, 0, -5}) {
        SCOPED_TRACE(size);
        auto photo = brand_photo(top_, size);
        EXPECT_EQ(photo->width(), 16);
        EXPECT_EQ(photo->height(), 16);
        EXPECT_EQ(photo, brand_photo(top_, 16));
    }
}

TEST_F(BrandingTest, PixelsAreTheLogosNotBlank) {
    auto photo = brand_photo(top_, 64);
    // The logo's middle is drawn (not transparent).
    const std::string pixel = tk::interp().call({photo->name(), "get", 32, 32});
    EXPECT_FALSE(tk::interp().call({photo->name(), "transparency", "get", 32, 32}) == "1");
    EXPECT_FALSE(pixel.empty());
}

TEST_F(BrandingTest, TheFileIsDecodedOnceForEverySizeAndWindow) {
    std::filesystem::create_directories(dir_);
    const auto copy = dir_ / "logo-copy.png";
    std::filesystem::copy_file(brand_logo_file(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    set_brand_logo_file(copy);
    // The data subcommand returns the image's content as text, which lets images of two windows be
    // compared although they are different objects.
    const std::string first = tk::interp().call({brand_photo(top_, 40)->name(), "data"});
    // With the file gone, every later image can come only from the logo decoded once.
    std::filesystem::remove(copy);
    tk::Widget other = tk::Widget::create(tk::Widget::root(), "toplevel");
    EXPECT_EQ(tk::interp().call({brand_photo(other, 40)->name(), "data"}), first);
    for (int size : {64, 42, 16}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(brand_photo(other, size)->width(), size);
    }
    EXPECT_TRUE(apply_window_brand(other));
    // Naming a file again reads it again.
    set_brand_logo_file(copy);
    // A new window has no cached photo, so the request has to go back to the file, which was
    // removed above.
    tk::Widget third = tk::Widget::create(tk::Widget::root(), "toplevel");
    EXPECT_THROW(brand_photo(third, 40), BrandImageError);
    other.destroy();
    third.destroy();
}

// The sizes the program carries are what the image library makes of the shipped logo,
// and showing them (labels and the window icon) loads no image library.
TEST_F(BrandingTest, TheCarriedSizesAreTheImageLibrarysAndNeedNoModule) {
    // Loading is a fact of the whole process. When an earlier test has already brought the library
    // in, the check that showing the logo leaves it out proves nothing and is skipped.
    const bool loaded_before = test::image_module_loaded();
    std::ifstream in(brand_logo_file(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The pixel comparisons below make sense only if the carried sizes and this file come from the
    // same bytes, so a difference ends the test here.
    ASSERT_EQ(bytes, prescaled::logo_source()) << "the build made its sizes from this logo";
    ASSERT_FALSE(prescaled::logo_sizes().empty());
    // These calls must stay ahead of decode_brand_logo below, which brings the image library in.
    for (int size : {40, 42, 50, 54, 64, 72}) brand_photo(top_, size);
    EXPECT_TRUE(apply_window_brand(top_));
    logo_label(top_, 40);
    if (!loaded_before) {
        EXPECT_FALSE(test::image_module_loaded());
    }

    const tk::RgbaImage logo = tk::decode_brand_logo(bytes, 4096LL * 4096LL);
    for (const prescaled::SizedLogo& made : prescaled::logo_sizes()) {
        SCOPED_TRACE(made.size);
        const tk::RgbaImage resized = tk::resize_brand_logo(logo, made.size);
        ASSERT_EQ(resized.width, made.size);
        // Four bytes per pixel: a 40 pixel logo has 40 * 40 * 4 = 6400 bytes. The cast comes first
        // so that the product is computed as size_t.
        const std::vector<std::uint8_t> carried(
            made.image.rgba, made.image.rgba + static_cast<std::size_t>(made.size) * made.size * 4);
        EXPECT_EQ(carried, resized.rgba);
        // The photo shows exactly those pixels.
        const auto photo = brand_photo(top_, made.size);
        const std::string mid = tk::interp().call({photo->name(), "get", made.size / 2, 3});
        // Finds the pixel in row 3, middle column, the same one the photo was asked for. At size
        // 40 that is byte (3 * 40 + 20) * 4 = 560.
        const std::uint8_t* p = &carried[(3 * made.size + made.size / 2) * 4];
        EXPECT_EQ(mid,
                  std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
    }
    // Shows that the probe does notice the library once it is in use, which gives the earlier
    // negative check its meaning.
    EXPECT_TRUE(test::image_module_loaded());
}

TEST_F(BrandingTest, TheImageLibraryStartsWithItsOwnLoadersOnly) {
    // A size the build did not make, so the logo goes through the image library.
    ASSERT_NE(brand_photo(top_, 41), nullptr);
    for (const char* built_in : {"pngload_buffer", "jpegload_buffer", "pngload", "jpegload"}) {
        // vips_type_find gives 0 for an operation that is not registered. The brand_photo call
        // above must come first, as it is what starts the library.
        EXPECT_NE(vips_type_find("VipsOperation", built_in), 0u) << built_in;
    }
    // The optional modules (and the libraries they pull in) stay out of the process.
    for (const char* module : {"magickload", "heifload", "pdfload", "jxlload", "openslideload"}) {
        EXPECT_EQ(vips_type_find("VipsOperation", module), 0u) << module;
    }
}

TEST_F(BrandingTest, WindowBrandAndUnusableFile) {
    EXPECT_TRUE(apply_window_brand(top_));
    // Tk cannot report a window's icon; the window keeps the image it was given.
    EXPECT_EQ(top_.kept("_brand_icon"), brand_photo(top_, 64));

    const auto bad = dir_ / "not-a-logo.png";
    std::filesystem::create_directories(dir_);
    std::ofstream(bad) << "this is no image";
    // One path exists but holds no image, the other does not exist. Setting either is accepted;
    // the failure shows on use, as false, an exception or a label without an image.
    for (const auto& path : {bad, dir_ / "missing.png"}) {
        SCOPED_TRACE(path.string());
        set_brand_logo_file(path);
        // A new window is needed for each path, since top_ already keeps an icon from the working
        // logo.
        tk::Widget fresh = tk::Widget::create(tk::Widget::root(), "toplevel");
        EXPECT_FALSE(apply_window_brand(fresh));
        EXPECT_EQ(fresh.kept("_brand_icon"), nullptr);
        EXPECT_THROW(brand_photo(fresh, 30), BrandImageError);
        tk::Widget label = logo_label(fresh, 30);  // no image, no failure
        EXPECT_EQ(label.cget("image"), "");
        fresh.destroy();
    }
}

TEST_F(BrandingTest, LogoLabelTakesTheParentsBackground) {
    tk::Widget panel = tk::Widget::create(top_, "frame", {{"background", COLORS.at("sidebar")}});
    tk::Widget label = logo_label(panel);
    EXPECT_EQ(label.cget("background"), COLORS.at("sidebar"));
    // The names can match only because the label's image comes from the cache of the same
    // toplevel; this also pins the default size at 42.
    EXPECT_EQ(label.cget("image"), brand_photo(top_, 42)->name());
    EXPECT_EQ(logo_label(panel, 40, "#FFFFFF").cget("background"), "#FFFFFF");
}

TEST_F(BrandingTest, AuthHeaderInBothLanguages) {
    // The button offers the other language: under "en" it must ask for "ar", and the reverse. The
    // two sides are the pack sides expected for the brand group and the button.
    struct Case {
        const char* locale;
        const char* button_text;
        const char* asked;
        const char* brand_side;
        const char* button_side;
    };
    for (const Case c :
         {Case{"en", "\u0627\u0644\u0639\u0631\u0628\u064A\u0629", "ar", "left", "right"},
          Case{"ar", "English", "en", "right", "left"}}) {
        SCOPED_TRACE(c.locale);
        use_language(c.locale);
        tk::Widget screen = tk::Widget::create(top_, "frame");
        std::string asked;
        tk::Widget row = auth_brand_header(screen, [&](const std::string& l) { asked = l; });
        EXPECT_EQ(row.cget("background"), COLORS.at("surface"));
        tk::Widget button = find_text(row, c.button_text);
        ASSERT_TRUE(button.valid());
        button.call({"invoke"});
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(button.cget("foreground"), COLORS.at("primary"));
        tk::Widget name = find_text(row, tr("Quilvane"));
        ASSERT_TRUE(name.valid());
        // The name label sits inside the brand group, and it is the group that is packed to a side
        // of the row.
        tk::Widget brand = name.parent();
        EXPECT_EQ(tk::interp()
                          .call({"pack", "info", brand.path()})
                          .find(std::string("-side ") + c.brand_side) != std::string::npos,
                  true);
        // pack info answers with one line of options and values, so the side is looked for as a
        // piece of text.
        EXPECT_NE(tk::interp()
                      .call({"pack", "info", button.path()})
                      .find(std::string("-side ") + c.button_side),
                  std::string::npos);
        // On screen, the logo sits on the reading side of the name.
        screen.pack({{"fill", "x"}});
        // Positions on screen are settled only after the geometry managers have run, so update()
        // must come before the rootx reads.
        tk::interp().update();
        // The logo is the group's first child in both languages; only its place on screen changes.
        tk::Widget logo = brand.children().at(0);
        if (std::string(c.locale) == "ar") {
            EXPECT_GT(logo.rootx(), name.rootx());
            EXPECT_LT(button.rootx(), brand.rootx());
        } else {
            EXPECT_LT(logo.rootx(), name.rootx());
            EXPECT_GT(button.rootx(), brand.rootx());
        }
        screen.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui
