// The Products page on a seeded store: metrics over the whole catalogue, the search,
// the buttons that follow the selection, reloads, edit and delete.
#include <functional>
#include <string>

#include "app/ui/components/products_table.hpp"
#include "app/ui/i18n.hpp"
#include "tests/ui/pages/products/products_page_fixture.hpp"

namespace quilvane::testing {
namespace {

class ProductsPage : public ProductsPageTest {
  protected:
    // Three products with four variants and 3 + 4 + 0 + 12 = 19 units. The expected counts and
    // search results in this suite rest on these exact names, colours, sizes and stocks. Each seed
    // answers the product's variant records, and the first of them is enough to learn the product
    // id.
    void seed_catalogue() {
        shirt = seed("Linen Shirt", 250, Record::array({{"Red", "M", 3, 80}, {"Blue", "L", 4, 80}}),
                     "Breathable summer cotton")[0]["product_id"];
        hat = seed("Straw Hat", 120, Record::array({{"", "", 0, 30}}))[0]["product_id"];
        scarf = seed("Silk Scarf", 300, Record::array({{"Green", "One", 12, 90}}))[0]["product_id"];
    }
    bool enabled(const ui::tk::Widget& w) { return w.cget("state") == "normal"; }

    std::int64_t shirt = 0, hat = 0, scarf = 0;
};

TEST_F(ProductsPage, MetricsCountTheWholeCatalogue) {
    seed_catalogue();
    ui::ProductsTab& tab = open_page();
    // Products, variants, units, low stock (3 and 0 units are low, 4 and 12 are not).
    EXPECT_EQ(tab.metric_values(), (std::vector<std::string>{"3", "4", "19", "2"}));
    // Setting the variable does not filter by itself here; apply_filter() is what brings the table
    // in line with the text.
    tab.search_var().set("hat");
    tab.apply_filter();
    EXPECT_EQ(tab.table().product_count(), 1);
    // The table is down to one product, yet the metrics hold, since they are taken from the loaded
    // catalogue and not from the rows on show.
    EXPECT_EQ(tab.metric_values(), (std::vector<std::string>{"3", "4", "19", "2"}));
}

// Needs neither a page nor the toolkit, because product_metrics() works from the rows alone. The
// limit is inclusive: 3 units count as low and 4 do not, while a null stock counts like 0.
TEST(ProductMetricsRule, LowStockAtThreeAndForAMissingStock) {
    struct Case {
        Record stock;
        std::int64_t low;
    };
    const Case cases[] = {{3, 1}, {4, 0}, {0, 1}, {nullptr, 1}, {Record(), 1}};
    for (const Case& c : cases) {
        Record row{{"product_id", 1}};
        if (!c.stock.is_discarded()) row["stock"] = c.stock;
        const ui::ProductMetrics m = ui::product_metrics(Record::array({row}));
        EXPECT_EQ(m.low_stock, c.low) << c.stock.dump();
        EXPECT_EQ(m.variants, 1);
    }
}

// The edge list of the page, one case per line.
TEST_F(ProductsPage, EdgeCases) {
    // The catalogue is seeded once for the whole list, so what one case does to the store is still
    // there for the next. The case that deletes the hat must therefore stay behind those that
    // search for it.
    seed_catalogue();
    struct Case {
        const char* name;
        std::function<void(ui::ProductsTab&)> check;
    };
    const std::vector<Case> cases = {
        {"a search for red finds name, description, SKU, colour or size in any case",
         [&](ui::ProductsTab& tab) {
             // The blanks around the word and its capitals must make no difference to what is
             // found.
             tab.search_var().set("  RED ");
             tab.apply_filter();
             // Only the shirt's Red row: "Breathable" has no "red"; neither has Blue.
             EXPECT_EQ(tab.count_text(), "1 variant shown");
             tab.search_var().set("cotton");  // the description
             tab.apply_filter();
             EXPECT_EQ(tab.count_text(), "2 variants shown");
             tab.search_var().set("cotton red");  // spans description and colour? no: SKU between
             tab.apply_filter();
             EXPECT_EQ(tab.count_text(), "0 variants shown");
             tab.search_var().set("green one");  // colour then size, joined by a blank
             tab.apply_filter();
             EXPECT_EQ(tab.count_text(), "1 variant shown");
             EXPECT_EQ(tab.metric_values()[1], "4");
         }},
        {"a search that hides the selected product clears the selection",
         [&](ui::ProductsTab& tab) {
             // Selecting from code does not notify the page, so selection_changed() is called by
             // hand to have the buttons follow.
             ASSERT_TRUE(tab.table().select_product(shirt));
             tab.selection_changed();
             EXPECT_TRUE(enabled(tab.edit_button()));
             tab.table().toggle_product(shirt);
             ASSERT_TRUE(tab.table().is_product_expanded(shirt));
             tab.search_var().set("scarf");
             tab.apply_filter();
             EXPECT_FALSE(tab.table().selected_product_id());
             EXPECT_FALSE(enabled(tab.edit_button()));
             EXPECT_FALSE(enabled(tab.delete_button()));
             // Bringing the rows back does not bring back what was hidden with them: the shirt
             // returns unselected and collapsed.
             tab.search_var().set("");
             tab.apply_filter();
             EXPECT_FALSE(tab.table().selected_product_id());
             EXPECT_FALSE(tab.table().is_product_expanded(shirt));
         }},
        {"one shown variant is singular, none plural with 0",
         [&](ui::ProductsTab& tab) {
             tab.search_var().set("straw");
             tab.apply_filter();
             EXPECT_EQ(tab.count_text(), "1 variant shown");
             tab.search_var().set("no such thing");
             tab.apply_filter();
             EXPECT_EQ(tab.count_text(), "0 variants shown");
         }},
        {"refresh while a refresh runs does nothing; the button shows the loading text",
         [&](ui::ProductsTab& tab) {
             // Opening the page has already listed the variants once, so the calls are forgotten
             // to let the final count of 1 stand for this refresh alone.
             client().forget_calls();
             // Holding the call keeps the refresh unfinished for as long as the checks need, with
             // no reliance on timing.
             client().hold("list_product_variants");
             tab.refresh();
             ASSERT_TRUE(client().wait_until_held("list_product_variants"));
             EXPECT_TRUE(tab.refresh_button().is_loading());
             EXPECT_NE(tab.refresh_button().cget("text").find(ui::tr("Refreshing...")),
                       std::string::npos);
             // Two more attempts, one through the method and one through the button itself. Had
             // either been queued or started, the count below would be 2 or 3.
             tab.refresh();
             tab.refresh_button().call({"invoke"});
             // Must come before the wait, since a worker stuck in the held call would never
             // finish.
             client().release("list_product_variants");
             ui::components::wait_for_workers();
             EXPECT_EQ(client().count("list_product_variants"), 1u);
             EXPECT_FALSE(tab.refresh_button().is_loading());
         }},
        {"deleting asks naming the product; no leaves everything",
         [&](ui::ProductsTab& tab) {
             tab.table().select_product(hat);
             boxes->answer = false;
             tab.delete_selected();
             ASSERT_EQ(boxes->shown.size(), 1u);
             EXPECT_EQ(boxes->shown[0].title, "Delete product");
             EXPECT_EQ(boxes->shown[0].message,
                       "Delete Straw Hat? It will disappear from the catalog and the bot, while "
                       "previous orders remain saved.");
             // A deletion started in spite of the "no" would be finished by now, so the four
             // variants really show that nothing was sent.
             ui::components::wait_for_workers();
             EXPECT_EQ(variants().size(), 4u);
             EXPECT_EQ(tab.table().selected_product_id(), hat);
             boxes->answer = true;
             tab.delete_selected();
             ui::components::wait_for_workers();
             // The hat has a single variant: variants go from 4 to 3 and products from 3 to 2.
             EXPECT_EQ(variants().size(), 3u);
             EXPECT_EQ(tab.metric_values()[0], "2");
             EXPECT_FALSE(tab.table().selected_product_id());
         }},
        {"a refused deletion says why and changes nothing",
         [&](ui::ProductsTab& tab) {
             tab.table().select_product(scarf);
             // Only the next delete_product call is refused, with this status, code and message.
             client().fail_next("delete_product", 400, "invalid_product", "Product not found.");
             // Both numbers are taken on the spot instead of written out, because the previous
             // case has already removed the hat.
             const std::size_t loads = client().count("list_product_variants");
             const std::size_t listed = variants().size();
             tab.delete_selected();
             // The first box is the question, answered yes, and the second is the refusal. Both
             // are there as soon as delete_selected() returns, before any wait for workers.
             ASSERT_EQ(boxes->shown.size(), 2u);
             EXPECT_EQ(boxes->shown[1].kind, "error");
             EXPECT_EQ(boxes->shown[1].title, "Cannot delete product");
             EXPECT_EQ(boxes->shown[1].message, "Product not found.");
             ui::components::wait_for_workers();
             // A refusal must not trigger a reload: the number of list calls is the same as before
             // the attempt.
             EXPECT_EQ(client().count("list_product_variants"), loads);
             EXPECT_EQ(tab.table().selected_product_id(), scarf);
             EXPECT_EQ(variants().size(), listed);
         }},
        {"edit and delete without a selection ask for one",
         [&](ui::ProductsTab& tab) {
             tab.edit_selected();
             tab.delete_selected();
             // One box for each of the two calls, and both only inform: without a selection the
             // delete question is never reached.
             ASSERT_EQ(boxes->shown.size(), 2u);
             for (const auto& b : boxes->shown) {
                 EXPECT_EQ(b.kind, "info");
                 EXPECT_EQ(b.title, "Select product");
                 EXPECT_EQ(b.message, "Select a product first.");
             }
             EXPECT_EQ(tab.editor(), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The boxes are cleared before the page opens, so a complaint from its first load would
        // upset the counts in the case. The answer goes back to yes because a case may have
        // changed it.
        boxes->shown.clear();
        boxes->answer = true;
        // A new page starts with no search text, selection or expansion. The old one is dropped
        // first so that the two do not overlap.
        page.reset();
        open_page();
        c.check(*page);
    }
}

TEST_F(ProductsPage, FiltersOncePerTextChangeThoughTheKeyComesTwice) {
    seed_catalogue();
    // No native editor: the toolkit entry's fallback, whose key events come twice.
    auto previous = ui::components::set_native_text_control_factory(
        [](const std::string&, const ui::components::NativeTextOptions&,
           ui::components::NativeTextQueues&,
           ui::components::HasCallbacks) -> std::unique_ptr<ui::components::NativeTextControl> {
            throw std::runtime_error("no native editor");
        });
    ui::ProductsTab& tab = open_page();
    // The factory is shared by the whole process and needed only while the page is built. Putting
    // it back here, ahead of the first ASSERT, means that an early return cannot leave the
    // throwing one in place.
    ui::components::set_native_text_control_factory(previous);
    // Filtering done while the page opened is left out of the comparison.
    const int before = tab.filters_applied();
    ui::tk::Widget input = tab.search_input().fallback_widget();
    ASSERT_TRUE(input.valid());
    // A typed key on the toolkit entry: its own release comes at once, while the text
    // the page reads is still the old one; the poll then reports the key again.
    ui::tk::interp().update();
    // Tk delivers generated key events to the window that has the focus, and the update lets the
    // focus change take effect first.
    input.focus_set();
    ui::tk::interp().update();
    // Changing the entry from a script produces no key event, so the release is generated
    // separately.
    input.call({"insert", "end", "silk"});
    input.event_generate("<KeyRelease>");
    // Time moves only by these steps on the environment's clock, which puts the poll between the
    // two key events and again after the second.
    env_->clock()->advance(60);
    input.event_generate("<Return>");
    env_->clock()->advance(120);
    EXPECT_EQ(tab.search_var().get(), "silk");
    // Several events arrive for one change of text, from empty to "silk", and only that change may
    // cost a filter run.
    EXPECT_EQ(tab.filters_applied(), before + 1);
    EXPECT_EQ(tab.count_text(), "1 variant shown");
}

TEST_F(ProductsPage, AReloadKeepsExpansionAndReselectsTheVariant) {
    seed_catalogue();
    ui::ProductsTab& tab = open_page();
    // This record has to be one of the shirt's, since the shirt's expansion is checked after the
    // reload.
    const std::int64_t blue = variants()[0]["variant_id"];
    // Selecting a variant also opens its product and colour, which sets up both things the reload
    // has to keep.
    ASSERT_TRUE(tab.table().select_variant(blue));
    // Added while the page is open, so a count of 4 proves that the new rows were taken in and the
    // old table was not simply left alone.
    seed("Wool Socks", 40, Record::array({{"Grey", "S", 9, 10}}));
    tab.refresh();
    ui::components::wait_for_workers();
    EXPECT_EQ(tab.table().product_count(), 4);
    EXPECT_EQ(tab.table().selected_variant_id(), blue);
    EXPECT_TRUE(tab.table().is_product_expanded(shirt));
    EXPECT_TRUE(enabled(tab.edit_button()));
}

TEST_F(ProductsPage, AFailedLoadKeepsTheRowsAndSaysWhy) {
    seed_catalogue();
    ui::ProductsTab& tab = open_page();
    // Only the image list fails while the variant list is answered normally. The page still takes
    // nothing from the load and keeps the earlier rows.
    client().fail_next("list_store_product_images", 0, "transport_unavailable",
                       "The Merchant service is unavailable.");
    tab.refresh();
    ui::components::wait_for_workers();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Cannot load products");
    EXPECT_EQ(boxes->shown[0].message, "The Merchant service is unavailable.");
    EXPECT_EQ(tab.table().product_count(), 3);
    EXPECT_EQ(tab.metric_values()[1], "4");
    EXPECT_FALSE(tab.refresh_button().is_loading());
}

}  // namespace
}  // namespace quilvane::testing
