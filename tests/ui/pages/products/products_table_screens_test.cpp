/*
 * Draws the products table on its own, without a page or a service, and saves pictures of it
 * collapsed, expanded and with a preview, once for each language. The rows and photo records are
 * written by hand and the pictures come from a loader passed to the table. Photos arrive in the
 * background, so the test runs the event loop until they are ready before it takes a picture.
 * Besides the pictures it checks that no visible label is narrower than its text needs.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/ui/components/products_table.hpp"
#include "app/ui/design_system.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/kit/kit_fixture.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"

namespace quilvane::ui::components {
namespace {

// Colour and size are records, not strings, so that a row can carry null as well as an empty text.
// The base and effective prices are given apart because the table shows both.
Record row(std::int64_t product, const std::string& name, std::int64_t id, Record color,
           Record size, int stock, double base, double effective) {
    return Record{{"product_id", product},
                  {"product_name", name},
                  {"base_price", base},
                  {"variant_id", id},
                  {"sku", "QV-" + std::to_string(id)},
                  {"color", color},
                  {"size", size},
                  {"stock", stock},
                  {"effective_price", effective}};
}

class ProductsTableScreens : public test::KitTest,
                             public ::testing::WithParamInterface<std::string> {};

// The table collapsed, then one product and one colour open with a preview showing,
// in both languages; labels are given at least the room they ask for.
TEST_P(ProductsTableScreens, OpenAndClosedCardsFitTheirText) {
    const std::string locale = GetParam();
    use_language(locale);
    const bool ar = locale == "ar";
    top_.geometry("1100x640+0+0");
    // The second argument is the photo id: photo 1 is 900 x 600 and the other is 500 x 600, which
    // gives one wide and one tall thumbnail. It captures nothing, so it can run on a worker
    // without sharing state.
    ProductsTable t(top_, {.image_content_loader = [](std::int64_t, std::int64_t id) {
                        return test::sample_picture(id == 1 ? 900 : 500, 600, ".jpg");
                    }});
    t.pack({{"fill", "both"}, {"expand", 1}, {"padx", 12}, {"pady", 12}});
    const std::string shirt = ar ? "قميص قطن" : "Cotton shirt";
    const std::string red = ar ? "أحمر" : "Red";
    const Record rows = Record::array(
        {row(1, shirt, 11, red, "M", 4, 250, 250), row(1, shirt, 12, red, "L", 2, 250, 275),
         row(1, shirt, 13, nullptr, nullptr, 0, 250, 240),
         row(2, ar ? "حقيبة جلد" : "Leather bag", 21, "Brown", "", 7, 1200, 1100),
         row(3, ar ? "وشاح" : "Scarf", 31, "", "", 12, 90.5, 90.5)});
    // Given before the rows, so the cards already know their photos when they are first drawn.
    t.set_images(Record::array(
        {Record{{"id", 1}, {"product_id", 1}, {"color", red}, {"is_primary", true}},
         Record{{"id", 2}, {"product_id", 2}, {"color", nullptr}, {"is_primary", false}}}));
    t.set_rows(rows, "EGP");
    ASSERT_TRUE(tk::interp().run_until(
        [&] {
            return t.photos().state(1) == PhotoState::Ready &&
                   t.photos().state(2) == PhotoState::Ready;
        },
        20000));
    // Lets redraws still waiting in the event loop finish before the picture is taken.
    tk::interp().update();
    const std::string id = tk::interp().call({"winfo", "id", top_.path()});
    testing::save_screenshot("products-collapsed-" + locale + ".png", id);

    t.toggle_product(1);
    t.toggle_color(1, red);
    // The variant whose colour is null is reached through the empty string.
    t.toggle_color(1, "");
    tk::interp().update();
    // A label narrower than its requested width would show its text clipped. Hidden labels are
    // skipped because they have not been given a real size.
    std::function<void(const tk::Widget&)> fits = [&](const tk::Widget& w) {
        if (w.widget_class() == "Label" && w.viewable()) {
            EXPECT_GE(w.width(), w.reqwidth()) << w.cget("text");
        }
        for (const auto& c : w.children()) fits(c);
    };
    // Depends on the update just before it: until then the newly opened blocks have no final
    // widths.
    fits(t.cards_host());
    testing::save_screenshot("products-expanded-" + locale + ".png", id);

    tk::Widget thumb;
    std::function<void(const tk::Widget&)> find = [&](const tk::Widget& w) {
        // Keeps the first thumbnail found; the walk goes on but no longer changes it.
        if (!thumb.valid() && w.marker("_photo")) thumb = w;
        for (const auto& c : w.children()) find(c);
    };
    find(t.card(1));
    ASSERT_TRUE(thumb.valid());
    t.open_preview(thumb);
    tk::interp().update();
    ASSERT_TRUE(t.preview().valid());
    // Taken of "root" because the window id used above covers only the table's window.
    testing::save_screenshot("products-preview-" + locale + ".png", "root");
}

// Each language becomes a test of its own, so a failure names the language and one can be run
// alone.
INSTANTIATE_TEST_SUITE_P(Languages, ProductsTableScreens, ::testing::Values("en", "ar"));

}  // namespace
}  // namespace quilvane::ui::components
