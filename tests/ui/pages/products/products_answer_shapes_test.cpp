// The Products page meets list answers of the wrong shape: each is told in a box and the
// catalogue shown before stays.
#include <functional>
#include <string>
#include <vector>

#include "app/ui/components/products_table.hpp"
#include "app/ui/i18n.hpp"
#include "tests/ui/pages/products/products_page_fixture.hpp"

namespace quilvane::testing {
namespace {

class ProductsAnswerShapes : public ProductsPageTest {};

// Every case runs against the same open page, so damage left by one bad answer would also show in
// the cases after it.
TEST_F(ProductsAnswerShapes, AListOfTheWrongShapeIsToldAndTheCatalogueStays) {
    seed("Linen Shirt", 250, Record::array({{"Red", "M", 3, 80}, {"Blue", "L", 4, 80}}));
    seed("Straw Hat", 120, Record::array({{"", "", 0, 30}}));
    ui::ProductsTab& tab = open_page();
    ASSERT_EQ(tab.table().product_count(), 2);
    // The rows and the count line are taken once, before the first bad answer, and each case is
    // held against them rather than against the state its predecessor left.
    const Record rows = tab.all_rows();
    const std::string count = tab.count_text();
    struct Case {
        const char* what;
        const char* operation;
        // Takes the real answer by value and gives back the one the page will see, so a case
        // spells out only the single thing that is wrong with it.
        std::function<Record(Record)> edit;
    };
    const std::vector<Case> cases = {
        {"a text stock", "list_product_variants",
         [](Record r) {
             r[0]["stock"] = "many";
             return r;
         }},
        {"a null product id", "list_product_variants",
         [](Record r) {
             r[0]["product_id"] = nullptr;
             return r;
         }},
        {"a text variant id", "list_product_variants",
         [](Record r) {
             r[1]["variant_id"] = "2";
             return r;
         }},
        {"a null row", "list_product_variants",
         [](Record r) {
             r.push_back(nullptr);
             return r;
         }},
        {"one variant twice", "list_product_variants",
         [](Record r) {
             // Each field of the added row is valid by itself; only the repeated variant id makes
             // the list unusable.
             r.push_back(r[0]);
             return r;
         }},
        {"an object where the list is", "list_product_variants",
         [](Record r) {
             return Record{{"variants", r}};
         }},
        {"images as an object", "list_store_product_images",
         [](Record) {
             // The variant list stays good in this case, so the image list alone is enough to have
             // the whole load turned down.
             return Record{{"images", Record::array()}};
         }},
        {"an image without its id", "list_store_product_images",
         [](Record) {
             return Record::array({Record{{"product_id", 1}}});
         }},
    };
    for (const Case& c : cases) {
        boxes->shown.clear();
        // Both edits are lifted first because the cases move from one operation to the other.
        // Otherwise the last variant edit would still be in force when the image cases run, and
        // they would pass for the wrong reason.
        client().edit_answers("list_product_variants", nullptr);
        client().edit_answers("list_store_product_images", nullptr);
        client().edit_answers(c.operation, c.edit);
        tab.refresh();
        // The answer arrives through a worker, so nothing may be checked before the workers are
        // done.
        ui::components::wait_for_workers();
        ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes->shown[0].title, "Cannot load products") << c.what;
        EXPECT_EQ(boxes->shown[0].message, "The server sent an answer that could not be used.")
            << c.what;
        EXPECT_EQ(tab.all_rows(), rows) << c.what;
        EXPECT_EQ(tab.count_text(), count) << c.what;
        EXPECT_EQ(tab.table().product_count(), 2) << c.what;
        EXPECT_FALSE(tab.refresh_button().is_loading()) << c.what;
    }
}

}  // namespace
}  // namespace quilvane::testing
