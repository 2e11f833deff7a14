// The Sales Policies page's seven categories with the preview, and the Sales Sources page
// with both of its dialogs, in both languages.
#include <gtest/gtest.h>

#include <string>

#include "app/database/channel_account_repository.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/pages/sales_policies_tab.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/sales_policies/sales_page_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace tk = ui::tk;

// Photographs the sales policies page, the sales sources page and the sources page's dialogs,
// using accounts, sources and products put into a test store. The first test fills and saves the
// policies in English, then goes through the categories, the sources and both dialogs in each
// language against the same store. The second opens a store for each window size and language and
// pictures the mapping dialog over a long catalogue. One page is alive at a time, and each must be
// released before the next is built in the same window.
class SalesPageShots : public SalesPageTest {
  protected:
    // Drops whichever page is still held, for instance when a failed ASSERT leaves a test before
    // its own reset. Resetting an empty pointer does nothing, so this may follow a normal end too.
    void close_pages() override {
        policies.reset();
        sources.reset();
    }
    // Six steps of 100 ms move the clock 600 ms in all, with Tk updated after each so that timers
    // and the drawing they cause take turns.
    void settle_screen() {
        for (int i = 0; i < 6; ++i) {
            clock->advance(100);
            tk::interp().update();
        }
    }
    // Settles first, because the size and position that make up the crop may still change until
    // then. The crop is cut from the whole screen, so the window must lie uncovered.
    void shot(const tk::Widget& window, const std::string& name) {
        settle_screen();
        const std::string crop =
            std::to_string(window.width()) + "x" + std::to_string(window.height()) + "+" +
            std::to_string(window.rootx()) + "+" + std::to_string(window.rooty());
        EXPECT_TRUE(save_screenshot(name, "root", crop));
    }
    // Members and not locals, so that close_pages() can release them.
    std::unique_ptr<ui::pages::SalesPoliciesTab> policies;
    std::unique_ptr<ui::pages::SalesSourcesTab> sources;
};

TEST_F(SalesPageShots, SevenCategoriesWithThePreviewAndSourcesWithBothDialogs) {
    database::channel_account_repository::register_channel_account(
        h().store_id(), "telegram", "bot-7", "Cairo Shop Bot", "bot");
    database::channel_account_repository::register_channel_account(
        h().store_id(), "facebook", "page-9", "Nile Fashion Page", "page");
    // Looks up each account's reference by its channel. This works because the test registers one
    // account per channel; a second on the same channel would replace the first.
    Record refs = Record::object();
    for (const Record& account : context()->list_sales_source_accounts()) {
        refs[account["channel"].get<std::string>()] = account["account_ref"];
    }
    const std::int64_t shirt = h().add_product("Cotton shirt", 250.0, 8, "L", "White")
                                   .at("product_id")
                                   .get<std::int64_t>();
    const std::int64_t dress =
        h().add_product("\u0641\u0633\u062A\u0627\u0646 \u0643\u062A\u0627\u0646", 900.0, 4, "M",
                        "\u0623\u062D\u0645\u0631")
            .at("product_id")
            .get<std::int64_t>();
    // The returned record is kept, since its source_id is needed to attach products now and to
    // select the source in both languages later. Each writing call carries its own request_id,
    // ending in 1, 2 and 3.
    const Record first = context()->register_sales_source({{"account_ref", refs["telegram"]},
                                                           {"external_source_id", "tg-post-1182"},
                                                           {"source_type", "post"},
                                                           {"display_name", "عروض رمضان"},
                                                           {"request_id", "merchant-ui-shot-1"}});
    // Gives the first source two products, one with a Latin and one with an Arabic name; the
    // second source gets none.
    context()->replace_sales_source_products(first["source"]["source_id"],
                                             Record::array({shirt, dress}), "merchant-ui-shot-2");
    context()->register_sales_source({{"account_ref", refs["facebook"]},
                                      {"external_source_id", "1029384756_5647382910"},
                                      {"source_type", "ad"},
                                      {"display_name", "Summer collection ad"},
                                      {"request_id", "merchant-ui-shot-3"}});
    tk::Widget::root().withdraw();
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        ui::configure_ttk(tk::Widget::root());
        tk::Widget top = h().window();
        // Built after the language and the styles are set, so a new page is needed for each
        // language.
        policies = std::make_unique<ui::pages::SalesPoliciesTab>(page_context());
        policies->frame().pack({{"fill", "both"}, {"expand", 1}});
        policies->set_active(true);
        settle();
        // Moves the clock on by one poll interval, so that a poll the page has waiting comes due
        // before the form is filled.
        clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
        // A reference into the page, so it must not be used once policies is reset below.
        auto& f = policies->forms();
        // Only the English pass fills and saves the form. The Arabic pass shows the form as its
        // newly built page has it from the same store, so English has to stay first in the list.
        if (locale == "en") {
            for (auto& [key, on] : f.section_enabled) on.set("1");
            f.load_delivery_regions(
                Record::array(
                    {"\u0645\u0635\u0631 \u2014 \u0627\u0644\u0642\u0627\u0647\u0631\u0629",
                     "Zamalek"}),
                Record::array({"\u0645\u0635\u0631 \u2014 \u0623\u0633\u0648\u0627\u0646"}));
            f.vars.at("delivery_fee").set("50");
            f.vars.at("delivery_window").set("2-4 days");
            f.choose_option("delivery_cod", "Available");
            f.choose_option("returns_allowed", "Available");
            f.vars.at("returns_days").set("14");
            f.set_lines(
                "returns_conditions",
                {"\u0627\u0644\u0645\u0646\u062A\u062C \u0628\u062D\u0627\u0644\u062A\u0647 "
                 "\u0627\u0644\u0623\u0635\u0644\u064A\u0629",
                 "Keep the receipt"});
            f.choose_option("exchanges_allowed", "Unavailable");
            f.choose_option("warranty_type", "Store warranty");
            f.vars.at("warranty_duration").set("6 months");
            f.payment_vars.at("COD").set("1");
            f.payment_vars.at("WALLET").set("1");
            f.set_lines("promotions",
                        {"\u062E\u0635\u0645 10% \u0639\u0644\u0649 \u0627\u0644\u0637"
                         "\u0644\u0628 \u0627\u0644\u0623\u0648\u0644",
                         "Free gift wrapping this week"});
            f.choose_option("discount_mode", "Approved promotions only");
            f.proof_rows[0].claim.set("Over 500 completed orders");
            // The evidence is set as the translated text, while the claim above it is free text.
            f.proof_rows[0].evidence.set(ui::tr("Completed order count"));
            f.set_lines("promises", {"Reply within one hour"});
            policies->save();
        }
        for (std::size_t c = 0; c < 7; ++c) {
            f.show_category(c);
            shot(top, "sales-policies-" + std::to_string(c) + "-" + locale + ".png");
        }
        // Both pages are packed to fill the same window, so this one has to go before the sources
        // page comes in.
        policies.reset();

        sources = std::make_unique<ui::pages::SalesSourcesTab>(page_context());
        sources->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        // Selects the source that has products attached, which the mapping editor opened further
        // down then works on.
        sources->select_source(first["source"]["source_id"].get<std::int64_t>());
        shot(top, "sales-sources-" + locale + ".png");
        sources->open_add_source();
        auto* add = sources->add_dialog();
        // The pointer is used right below, so a missing dialog has to end the test here.
        ASSERT_NE(add, nullptr);
        // The fields are filled for the picture only and the dialog is never submitted, so the
        // store has the same two sources in the second language.
        add->external_id.set("1029384756_1122334455");
        add->display_name.set(locale == "ar" ? "\u062A\u062E\u0641\u064A\u0636\u0627\u062A "
                                               "\u0627\u0644\u0635\u064A\u0641"
                                             : "Summer sale reel");
        // A geometry with only an offset moves the dialog and leaves its size alone.
        add->window.wm("geometry", {"+420+180"});
        shot(add->window, "sales-sources-add-" + locale + ".png");
        sources->open_mapping_editor();
        auto* mapping = sources->mapping_dialog();
        ASSERT_NE(mapping, nullptr);
        mapping->window.wm("geometry", {"+400+120"});
        shot(mapping->window, "sales-sources-mapping-" + locale + ".png");
        sources.reset();
    }
}

// The mapping dialog over a long mixed catalogue at both window sizes: a long name cut
// beside its box, ticks, and the keyboard's row lit.
TEST_F(SalesPageShots, TheMappingDialogOverALongMixedCatalogue) {
    for (const std::string size : {"1480x900", "1180x720"}) {
        for (const std::string locale : {"ar", "en"}) {
            SCOPED_TRACE(size + " " + locale);
            // Size and language are set before open_store(), so that the store's window starts out
            // with them. The store is opened again in each of the four rounds, which lets the
            // fixed account and request ids below be used every time.
            harness_options.geometry = size + "+0+0";
            use_language(locale);
            open_store();
            database::channel_account_repository::register_channel_account(
                h().store_id(), "telegram", "bot-7", "Cairo Shop Bot", "bot");
            // Just one account has been registered in this store, so the first entry is the one
            // wanted.
            const Record account = context()->list_sales_source_accounts().at(0);
            const Record made =
                context()->register_sales_source({{"account_ref", account["account_ref"]},
                                                  {"external_source_id", "tg-1"},
                                                  {"source_type", "post"},
                                                  {"display_name", "Ramadan post"},
                                                  {"request_id", "merchant-ui-shot-source"}});
            h().add_product(
                "Oxford \u0642\u0645\u064A\u0635 \u0642\u0637\u0646 \u0645\u0635\u0631"
                "\u064A extra long sleeve \u0643\u0645 \u0637\u0648\u064A\u0644 "
                "with a collar that goes on and on",
                250.0, 8, "XL", "\u0623\u062D\u0645\u0631");
            // Codes after Arabic colours, and names that mix the two scripts either way.
            const std::int64_t kids =
                h().add_product("طقم ولادي مقاس 4-5Y لونين", 180.0, 4, "4-5Y", "كحلي Navy")
                    .at("product_id")
                    .get<std::int64_t>();
            // Adds a second variant straight to the table, so one product has the sizes 4-5Y and
            // 6-7Y under the same mixed colour.
            sql_run(
                "INSERT INTO product_variants (product_id, sku, color, size, stock)"
                " VALUES (?, 'KIDS-67', 'كحلي Navy', '6-7Y', 3)",
                {kids});
            h().add_product("Hoodie هودي قطن 0001", 320.0, 5, "L", "Grey");
            h().add_product("0002 · هودي قطن Hoodie", 320.0, 5, "XL", "رمادي");
            // Odd numbers get an Arabic name and a Latin colour, even ones the reverse, and every
            // third is size L. For example, 6 becomes "Linen shirt 6" at 106.0, size L, in an
            // Arabic colour. With the four above, the catalogue has 44 products.
            for (int i = 1; i <= 40; ++i) {
                const std::string n = std::to_string(i);
                h().add_product(
                    i % 2 ? "\u0641\u0633\u062A\u0627\u0646 \u0643\u062A\u0627\u0646 " + n
                          : "Linen shirt " + n,
                    100.0 + i, 3, i % 3 ? "M" : "L", i % 2 ? "Blue" : "\u0623\u062E\u0636\u0631");
            }
            sources = std::make_unique<ui::pages::SalesSourcesTab>(page_context());
            sources->frame().pack({{"fill", "both"}, {"expand", 1}});
            settle();
            sources->select_source(made["source"]["source_id"].get<std::int64_t>());
            sources->open_mapping_editor();
            auto* mapping = sources->mapping_dialog();
            ASSERT_NE(mapping, nullptr);
            mapping->window.wm("geometry", {"+300+40"});
            tk::interp().update();
            // The long name in view, lit, between two ticked rows.
            std::size_t long_one = 0;
            // The row is looked up by the start of its name, as its place depends on the order the
            // dialog lists the products in; rfind with position 0 matches only at the start.
            for (std::size_t i = 0; i < mapping->list.size(); ++i) {
                if (mapping->list.item(i).name.rfind("Oxford", 0) == 0) long_one = i;
            }
            // The index is unsigned, so taking 1 from 0 would wrap round to a huge number. With
            // the long name at row 5, rows 4 and 6 are ticked; at row 0 only row 1 is.
            if (long_one > 0) mapping->list.set_on(long_one - 1, true);
            mapping->list.set_on(long_one + 1, true);
            // The list gets the keyboard focus first and the row is chosen after it, so the
            // picture shows that row lit.
            tk::interp().call({"focus", "-force", mapping->list.path()});
            mapping->list.set_focus_row(long_one);
            shot(mapping->window, "sales-sources-mapping-long-" + size + "-" + locale + ".png");
            // The next round opens another store, so the page built on this one is released first.
            sources.reset();
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
