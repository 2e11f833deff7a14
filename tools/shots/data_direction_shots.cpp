// Pictures of every page, the dialogs the direction walk opens and the store activity,
// with the walk's mixed values, in both languages at the largest and the smallest window.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/i18n.hpp"
#include "app/ui/notification_center.hpp"
#include "app/ui/page.hpp"
#include "app/ui/store_activity.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/page_harness/data_direction_walk_fixture.hpp"

namespace quilvane::testing {
namespace {

// Pictures for a person to judge: every page, the dialogs above and the store activity
// with the mixed values, in both languages at the largest and the smallest window.
TEST_F(DataDirectionWalk, PicturesOfMixedDataOnEveryPage) {
    seed_store();
    for (const char* size : {"1480x900", "1180x720"}) {
        h().window().geometry(std::string(size) + "+0+0");
        for (const std::string locale : {"ar", "en"}) {
            use_language(locale);
            for (const ui::PageEntry& entry : ui::page_table()) {
                build(entry.key);
                select_first_rows(h().window());
                settle_pages();
                tk::Widget top = h().window();
                ui::translate_widget_tree(top);
                settle_pages();
                const std::string name =
                    std::string("data-") + size + "-" + locale + "-" + entry.key;
                save_screenshot(name + ".png");
                DirectionLook seen;
                open_dialogs(seen, name);
                close_pages();
            }
            ui::NotificationCenter center(h().window(), ui::load_store_activity(*h().context()),
                                          nullptr, nullptr);
            settle_pages();
            save_screenshot(std::string("data-") + size + "-" + locale + "-activity.png");
            center.close();
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
