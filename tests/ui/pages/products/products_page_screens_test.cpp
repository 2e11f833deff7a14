// Pictures of the Products page (collapsed, expanded, a preview) and of the product
// editor in both languages, on a seeded store with photos.
#include <functional>
#include <string>

#include "app/ui/components/products_table.hpp"
#include "app/ui/i18n.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"
#include "tests/ui/pages/products/products_page_fixture.hpp"

namespace quilvane::testing {
namespace {

class ProductsPageScreens : public ProductsPageTest {};

// Both languages share one store and one window, so each turn of the loop has to leave the store
// empty and the page gone for the next.
TEST_F(ProductsPageScreens, PageAndEditorInBothLanguages) {
    // The interpreter's own main window would sit over the page's corner.
    ui::tk::Widget::root().withdraw();
    // Hidden as well because the preview and editor pictures are taken of "root" and not of the
    // page's own window.
    env_->top().withdraw();
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        const bool ar = locale == "ar";
        // The language is set before the page is built, so its widgets are made in that language
        // from the start.
        use_language(locale);
        const std::string red = ar ? "أحمر" : "Red";
        const std::string navy = ar ? "كحلي" : "Navy";
        // Three colour groups come out of these four variants: two sizes in red, one in navy, and
        // one with neither colour nor size.
        const std::int64_t shirt = seed(
            ar ? "قميص كتان " + locale : "Linen shirt " + locale, 450,
            Record::array(
                {{red, "M", 6, 180}, {red, "L", 2, 185}, {navy, "XL", 9, 190}, {"", "", 0, 150}}),
            ar ? "قطن صيفي" : "Summer cotton")[0]["product_id"];
        const std::int64_t bag =
            seed(ar ? "حقيبة جلد " + locale : "Leather bag " + locale, 1250,
                 Record::array({{ar ? "بني" : "Brown", "", 4, 600}}))[0]["product_id"];
        seed(ar ? "وشاح حرير " + locale : "Silk scarf " + locale, 320.5,
             Record::array({{"", ar ? "كبير" : "Large", 15, 100}}));
        const std::int64_t shirt_photo =
            add_photo(shirt, "shirt.jpg", "image/jpeg", test::sample_picture(900, 600, ".jpg"), red,
                      true)[0]["id"];
        add_photo(shirt, "navy.png", "image/png", test::sample_picture(500, 700, ".png"), navy);
        const std::int64_t bag_photo = add_photo(
            bag, "bag.jpg", "image/jpeg", test::sample_picture(600, 600, ".jpg", 6))[0]["id"];

        ui::ProductsTab& tab = open_page();
        ui::tk::Widget shown = tab.frame();
        ui::translate_widget_tree(shown);  // what the shell does for the page on show
        using ui::components::PhotoState;
        // Photos load in the background. Waiting for these two keeps the pending mark out of the
        // collapsed picture; a photo that failed would use up the 20 seconds and stop the test
        // here.
        ASSERT_TRUE(ui::tk::interp().run_until(
            [&] {
                return tab.table().photos().state(shirt_photo) == PhotoState::Ready &&
                       tab.table().photos().state(bag_photo) == PhotoState::Ready;
            },
            20000));
        ui::components::wait_for_workers();
        ui::tk::interp().update();
        // The window id limits the next two pictures to the page's window.
        const std::string id = ui::tk::interp().call({"winfo", "id", top_.path()});
        save_screenshot("products-page-collapsed-" + locale + ".png", id);

        tab.table().toggle_product(shirt);
        tab.table().toggle_color(shirt, red);
        // An empty string addresses the block of variants without a colour. Navy stays closed, so
        // the picture shows open and closed blocks together.
        tab.table().toggle_color(shirt, "");
        // No product is selected explicitly here: the selection that edit_selected() needs further
        // down comes from the toggles, and this call brings the page in line with it.
        tab.selection_changed();
        ui::components::wait_for_workers();
        ui::tk::interp().update();
        save_screenshot("products-page-expanded-" + locale + ".png", id);

        ui::tk::Widget thumb;
        // Held in a std::function because the lambda calls itself. It keeps the first thumbnail
        // met depth first; later ones are passed over because `thumb` is then valid.
        std::function<void(const ui::tk::Widget&)> find = [&](const ui::tk::Widget& w) {
            if (!thumb.valid() && w.marker("_photo")) thumb = w;
            for (const auto& c : w.children()) find(c);
        };
        find(tab.table().card(shirt));
        ASSERT_TRUE(thumb.valid());
        tab.table().open_preview(thumb);
        ui::tk::interp().update();
        save_screenshot("products-page-preview-" + locale + ".png", "root");
        // Closed before the editor opens, or it could cover part of the editor's pictures.
        tab.table().close_preview();

        tab.edit_selected();
        ASSERT_NE(tab.editor(), nullptr);
        ui::ProductEditor& editor = *tab.editor();
        editor.window().geometry("720x680+280+60");
        ui::components::wait_for_workers();
        ui::tk::interp().update();
        save_screenshot("product-editor-" + locale + ".png", "root");
        // Tk takes the fraction of the content to leave above the view; 1 is limited to the last
        // screenful, which is the bottom of the form.
        editor.body().canvas().call({"yview", "moveto", "1"});
        ui::tk::interp().update();
        save_screenshot("product-editor-photos-" + locale + ".png", "root");
        editor.cancel();
        ui::tk::interp().update();
        // The page goes before its products are deleted. The deletion itself keeps this language's
        // products out of the next language's pictures.
        page.reset();
        for (const Record& row : variants()) {
            session->delete_product(row["product_id"]);
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
