// The seven category forms of the sales policies with realistic content, in both
// languages.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/components/policy_category_forms.hpp"
#include "app/ui/design_system.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {
namespace {

using ui::components::PolicyCategoryForms;
namespace tk = ui::tk;

// Fills the policy forms with sample content and saves a picture of each category in each
// language. The forms are built anew per language in the fixture's window, filled through their
// setters and variables, and then shown one category at a time. Before each capture the fixture's
// clock is stepped and Tk updated, so timed and pending drawing is done when the crop is taken.
class PolicyFormShots : public KitTest {};

TEST_F(PolicyFormShots, SevenCategoriesInBothLanguages) {
    for (const char* locale : {"en", "ar"}) {
        use_language(locale);
        ui::configure_ttk(tk::Widget::root());
        top_.geometry("980x900+0+0");
        auto forms = PolicyCategoryForms::create(top_, [] {});
        forms->widget().pack({{"fill", "both"}, {"expand", 1}, {"padx", 16}, {"pady", 16}});
        auto& f = *forms;
        f.set_enabled("delivery", true);
        f.load_delivery_regions(Record::array({"مصر — القاهرة", "مصر — الجيزة", "Zamalek"}),
                                Record::array({"مصر — أسوان"}));
        f.vars.at("delivery_fee").set("50.0");
        // The locale is a plain char pointer here, so it is wrapped in a string to compare the
        // text and not the address.
        f.vars.at("delivery_window")
            .set(std::string(locale) == "ar" ? "من 2 إلى 4 أيام" : "2-4 days");
        f.choose_option("delivery_cod", "Available");
        f.set_enabled("returns", true);
        f.choose_option("returns_allowed", "Available");
        f.vars.at("returns_days").set("14");
        f.set_lines("returns_conditions", {"المنتج بحالته الأصلية", "Keep the receipt"});
        f.set_enabled("offers", true);
        f.set_lines("promises", {"الرد خلال ساعة"});
        f.set_lines("promotions", {"خصم 10% على الطلب الأول", "Free gift wrapping this week"});
        f.choose_option("discount_mode", "Approved promotions only");
        f.payment_vars.at("COD").set("1");
        f.proof_rows[0].claim.set("أكثر من 500 طلب مكتمل");
        // The root window stands at the screen's corner too: keep it from covering the forms.
        tk::Widget::root().withdraw();
        // The index goes into the file name as well, giving policy-forms-0-en.png to
        // policy-forms-6-en.png. A change in the number of categories has to be followed here by
        // hand.
        for (std::size_t c = 0; c < 7; ++c) {
            f.show_category(c);
            // Five steps of 100 ms move the clock 500 ms in all. Updating after each step lets
            // work started by one timer be drawn before the next one is due.
            for (int i = 0; i < 5; ++i) {
                clock_->advance(100);
                tk::interp().update();
            }
            const std::string crop =
                std::to_string(top_.width()) + "x" + std::to_string(top_.height()) + "+" +
                std::to_string(top_.rootx()) + "+" + std::to_string(top_.rooty());
            EXPECT_TRUE(testing::save_screenshot(
                "policy-forms-" + std::to_string(c) + "-" + locale + ".png", "root", crop));
        }
        // The same window is used for the next language, so the old forms must leave it before new
        // ones are packed.
        forms->widget().destroy();
    }
}

}  // namespace
}  // namespace quilvane::test
