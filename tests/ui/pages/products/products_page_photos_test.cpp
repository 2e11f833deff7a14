// The products table inside the page, on a seeded store: colours grouped by their folded
// key, and photos stored through the service (turned, with alpha, over the pixel cap)
// or cut short by the client on the way back.
#include <string>

#include "app/ui/components/products_table.hpp"
#include "tests/support/png_samples.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"
#include "tests/ui/pages/products/products_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::components::PhotoState;

class ProductsPagePhotos : public ProductsPageTest {};

TEST_F(ProductsPagePhotos, ColoursRedRedWithABlankAndNoneMakeTwoBlocks) {
    const std::int64_t shirt = seed(
        "Shirt", 100,
        Record::array({{"Red", "M", 1, 5}, {"red ", "L", 2, 5}, {"", "S", 3, 5}}))[0]["product_id"];
    ui::ProductsTab& tab = open_page();
    EXPECT_EQ(tab.table().color_count(shirt), 2);
    tab.table().toggle_product(shirt);
    EXPECT_TRUE(tab.table().is_product_expanded(shirt));
    EXPECT_FALSE(tab.table().is_color_expanded(shirt, " RED"));
    tab.table().toggle_color(shirt, " RED");
    EXPECT_TRUE(tab.table().is_color_expanded(shirt, "red"));
    EXPECT_EQ(tab.metric_values()[2], "6");
}

TEST_F(ProductsPagePhotos, UprightAlphaDroppedAndFailuresMarkedAndNotAskedAgain) {
    const std::int64_t turned =
        seed("Turned", 10, Record::array({{"", "", 1, 1}}))[0]["product_id"];
    const std::int64_t clear = seed("Clear", 10, Record::array({{"", "", 1, 1}}))[0]["product_id"];
    const std::int64_t huge = seed("Huge", 10, Record::array({{"", "", 1, 1}}))[0]["product_id"];
    const std::int64_t cut = seed("Cut", 10, Record::array({{"", "", 1, 1}}))[0]["product_id"];
    // 600 x 200 with orientation 6 stands 200 wide and 600 high.
    const std::int64_t turned_id = add_photo(turned, "t.jpg", "image/jpeg",
                                             test::sample_picture(600, 200, ".jpg", 6))[0]["id"];
    const std::int64_t clear_id = add_photo(clear, "c.png", "image/png",
                                            test::sample_picture(40, 40, ".png", 0, true))[0]["id"];
    const std::int64_t huge_id =
        add_photo(huge, "h.png", "image/png", png_claiming(12000, 12000))[0]["id"];
    // The service refuses a cut JPEG; the client hands one back for a stored photo.
    const std::string whole = test::sample_picture(300, 300, ".jpg");
    const std::int64_t cut_id = add_photo(cut, "x.jpg", "image/jpeg", whole)[0]["id"];
    client().serve_image_data(cut_id, whole.substr(0, whole.size() / 2));

    ui::ProductsTab& tab = open_page();
    auto& photos = tab.table().photos();
    ASSERT_TRUE(ui::tk::interp().run_until(
        [&] {
            for (std::int64_t id : {turned_id, clear_id, huge_id, cut_id}) {
                const PhotoState s = photos.state(id);
                if (s != PhotoState::Ready && s != PhotoState::Failed) return false;
            }
            return true;
        },
        20000));
    ui::tk::interp().update();
    ASSERT_NE(photos.kept(turned_id), nullptr);
    EXPECT_EQ(photos.kept(turned_id)->width, 140);  // kept shrunk to 420 high
    EXPECT_EQ(photos.kept(turned_id)->height, 420);
    ASSERT_NE(photos.kept(clear_id), nullptr);
    EXPECT_EQ(photos.kept(clear_id)->rgb.size(), 40u * 40u * 3u);
    EXPECT_EQ(photos.state(huge_id), PhotoState::Failed);
    EXPECT_EQ(photos.state(cut_id), PhotoState::Failed);

    // Each failed card shows "!" in the danger colour.
    for (std::int64_t product : {huge, cut}) {
        bool marked = false;
        std::function<void(const ui::tk::Widget&)> find = [&](const ui::tk::Widget& w) {
            if (w.widget_class() == "Label" && w.cget("text") == "!" &&
                w.cget("foreground") == "#DC2626") {
                marked = true;
            }
            for (const auto& c : w.children()) find(c);
        };
        find(tab.table().card(product));
        EXPECT_TRUE(marked) << product;
    }

    // A reload and redraws ask for none of them again.
    const std::size_t fetched = client().count("get_product_image_content");
    EXPECT_EQ(fetched, 4u);
    tab.refresh();
    ui::components::wait_for_workers();
    tab.table().toggle_product(cut);
    tab.table().redraw_all();
    ui::components::wait_for_workers();
    ui::tk::interp().update();
    EXPECT_EQ(client().count("get_product_image_content"), fetched);
}

}  // namespace
}  // namespace quilvane::testing
