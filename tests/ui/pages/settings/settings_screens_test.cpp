// Pictures of both pages with realistic data in both languages, the owner's view
// included; saved when QUILVANE_SHOT_DIR names a folder. The checks hold without it.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/i18n.hpp"
#include "app/ui/pages/store_settings_tab.hpp"
#include "app/ui/pages/usage_tab.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/settings/settings_fixture.hpp"

namespace quilvane::testing {
namespace {

// Adds the steps that get a page ready for its picture; the data and the two sessions come from
// the fixture.
class SettingsScreens : public SettingsPageTest {
  protected:
    // As the shell shows a page: translated and aligned by the walk, its window on top.
    void shoot(ui::tk::Widget page, const std::string& name) {
        ui::translate_widget_tree(page);
        ui::tk::interp().call({"raise", window().path()});
        // Lets the toolkit draw the translated and raised window before its id is taken and the
        // picture saved. The ismapped() checks after shoot() rely on this as well.
        ui::tk::interp().update();
        const std::string id = ui::tk::interp().call({"winfo", "id", window().path()});
        // Without a folder the drawing steps above still run; only the saving is left out.
        if (!screenshot_dir().empty()) {
            EXPECT_TRUE(save_screenshot(name, id)) << name;
        }
    }
};

TEST_F(SettingsScreens, BothPagesInBothLanguages) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        const bool arabic = locale == "ar";
        // Stored before the page is built, because the page starts its load on construction.
        harness_->service_client().update_store_profile(
            token, store_id,
            Record{{"store_name", arabic ? "حرف النيل" : "Nile Crafts"},
                   {"invoice_name", arabic ? "شركة حرف النيل" : "Nile Crafts LLC"},
                   {"phone", "+20 100 555 0101"},
                   {"email", "billing@nile.example"},
                   {"address", arabic ? "12 ميدان التحرير، القاهرة" : "12 Tahrir Square, Cairo"},
                   {"tax_number", "TRN-4455"},
                   {"invoice_prefix", "NIL"},
                   {"currency", "EGP"}});
        {
            // The block destroys this page before the usage page is packed into the same content
            // area.
            ui::pages::StoreSettingsTab page(page_context());
            page.frame().pack({{"fill", "both"}, {"expand", 1}});
            settle();
            shoot(page.frame(), "store_settings_" + locale + ".png");
            EXPECT_TRUE(page.save_button().ismapped());
            EXPECT_TRUE(page.upload_button().ismapped());
        }
        // Seeded in the first pass alone. The Arabic pass shows the same rows; a second seeding
        // would double the calls and repeat the invoice numbers.
        if (!arabic) {
            add_calls(store_id, 1234);
            add_calls(other_store_id, 310);
            // Amounts are in minor units, so 1250 is 12.50 USD. The id is kept to tie the payment
            // below to this invoice.
            const std::int64_t paid = add_invoice(store_id, "QV-2030-01", "PAID", 1250);
            add_invoice(store_id, "QV-2030-02", "OPEN", 980, "2030-03-01T09:30:00Z");
            add_payment(store_id, paid, "ch_3Pq9", 1250, "2030-02-04T10:00:00Z");
            // A payment with neither an invoice nor a payment time, so the picture also covers the
            // empty cells.
            add_payment(store_id, std::nullopt, "ch_8Zx1", 500, std::nullopt);
            services::UsageBillingService(auth).set_store_discount(
                boss_token, store_id, {.percentage = 15, .duration_days = 30});
            context->set_billing_currency(Record("EGP"));
        }
        {
            // Opened with the platform owner's session in place of the merchant's, which is what
            // brings up the owner table.
            ui::pages::UsageTab page(page_context(std::nullopt, sign_in_context(boss_token)));
            page.frame().pack({{"fill", "both"}, {"expand", 1}});
            settle();
            shoot(page.frame(), "usage_owner_" + locale + ".png");
            // Fatal on purpose: the next line asks for the owner table and needs it to exist.
            ASSERT_TRUE(page.shows_owner_table());
            EXPECT_TRUE(page.owner_table().ismapped());
            EXPECT_TRUE(page.invoice_table().ismapped());
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
