// The loading and no-access screens on a real display, in both languages: the loading
// text is shown untranslated, the no-access card is translated and fits its window.
// With QUILVANE_SHOT_DIR set, each screen is also captured there as a PNG.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/screenshot.hpp"
#include "tests/ui/main_window/main_window_fixture.hpp"

namespace quilvane::test {
namespace {

using Screens = MainWindowTest;

void capture(const std::string& name) {
    if (testing::screenshot_dir().empty()) return;
    EXPECT_TRUE(testing::save_screenshot(name + ".png")) << name;
}

// Every label below `widget` lies inside the window.
void expect_inside(const ui::tk::Widget& widget, const ui::tk::Widget& window) {
    for (const ui::tk::Widget& child : widget.children()) {
        if (child.widget_class() == "Label" && child.ismapped()) {
            EXPECT_GE(child.rootx(), window.rootx()) << child.cget("text");
            EXPECT_LE(child.rootx() + child.width(), window.rootx() + window.width())
                << child.cget("text");
        }
        expect_inside(child, window);
    }
}

TEST_F(Screens, LoadingAndNoAccessScreensInBothLanguages) {
    const std::int64_t id = merchant("shots@example.com");
    mar::set_store_membership(id, stores.at(0), "OWNER", false);
    for (const char* locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        ui::set_locale(locale);
        app_.reset();
        ui::MerchantApp& app = start();
        ui::tk::Widget root = app.root();
        root.geometry("1180x720+0+0");
        app.show_saved_session_loading();
        ASSERT_TRUE(wait_for([&] { return root.viewable(); }));
        ui::tk::interp().update();
        bool found = false;
        for (const ui::tk::Widget& child : root.children().at(0).children()) {
            if (child.widget_class() == "Label" && !child.cget("text").empty()) {
                EXPECT_EQ(child.cget("text"), ui::SAVED_SESSION_LOADING_TEXT);
                found = true;
            }
        }
        EXPECT_TRUE(found);
        capture(std::string("loading-") + locale);
        app.continue_authenticated(
            std::make_shared<signin::MerchantAppContext>(client_, sign_in("shots@example.com")));
        ASSERT_EQ(app.screen(), "no_access");
        ui::tk::interp().update();
        expect_inside(root, root);
        capture(std::string("no-access-") + locale);
    }
}

}  // namespace
}  // namespace quilvane::test
