// The focus look: a few stops of the Inbox, Products, Orders, Needs Human and Sales
// Policies in both languages at the largest and smallest window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/i18n.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/keys/page_walk_fixture.hpp"

namespace quilvane::testing {
namespace {

class FocusShots : public PageWalk {};

TEST_F(FocusShots, FocusedControls) {
    seed_conversations(4);
    for (int i = 0; i < 12; ++i) h().add_product("Shirt " + std::to_string(i), 100.0 + i, 5);
    for (const char* size : {"1480x900", "1180x720"}) {
        h().window().geometry(std::string(size) + "+0+0");
        for (const std::string locale : {"ar", "en"}) {
            use_language(locale);
            for (const char* key :
                 {"Inbox", "Products", "Orders", "Needs Human", "Sales Policies"}) {
                build(key);
                // As the shell shows a page: its own texts in the chosen language.
                ui::tk::Widget top = h().window();
                ui::translate_widget_tree(top);
                settle_pages();
                const std::vector<std::string> stops = walk(false);
                for (std::size_t i = 0; i < stops.size() && i < 12; ++i) {
                    ui::tk::interp().call({"focus", "-force", stops[i]});
                    settle_pages();
                    save_screenshot(std::string("focus-") + size + "-" + locale + "-" + key + "-" +
                                    std::to_string(i) + ".png");
                }
                close_pages();
            }
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
