// The kit put together as a screen would, in both languages: nothing may be cut off.
// With QUILVANE_SHOT_DIR set, each language's window is also captured there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/branding.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using KitShowcase = test::KitTest;

TEST_F(KitShowcase, EveryPieceFitsInBothLanguages) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        // Has to come before is_rtl() is read and the widgets are built, since side and anchor
        // depend on the language.
        use_language(locale);
        tk::Widget window = tk::Widget::create(tk::Widget::root(), "toplevel",
                                               {{"background", COLORS.at("surface")}});
        window.geometry("520x420+0+0");
        const std::string side = is_rtl() ? "right" : "left";
        const std::string anchor = is_rtl() ? "e" : "w";
        auth_brand_header(window, [](const std::string&) {});
        MetricCard card(window, "Orders", "128", "Last 30 days");
        card.pack({{"fill", "x"}, {"padx", 16}, {"pady", 8}});
        std::vector<tk::Widget> labels;
        for (const char* caption : {"Email", "Password"}) {
            tk::Widget label = field_label(window, caption);
            label.pack({{"anchor", anchor}, {"padx", 16}});
            labels.push_back(label);
        }
        tk::Widget row =
            tk::Widget::create(window, "frame", {{"background", COLORS.at("surface")}});
        row.pack({{"fill", "x"}, {"padx", 16}, {"pady", 12}});
        LoadingButton save = primary_button(row, "Save", [] {});
        save.pack({{"side", side}});
        LoadingButton refresh = secondary_button(row, "Refresh", [] {});
        refresh.pack({{"side", side}, {"padx", 8}});
        // The button is measured while loading, when its caption is longer than the "Refresh" it
        // was created with.
        ASSERT_TRUE(refresh.start_loading("Refreshing..."));
        tk::interp().update();

        // The requested size is what a widget needs for its content, the actual size what the
        // packer gave it. A label asking for 90 pixels and given 80 would be cut off. Sizes are
        // valid only after the update above.
        for (const tk::Widget& w : std::vector<tk::Widget>{save, refresh, labels[0], labels[1]}) {
            EXPECT_GE(w.width(), w.reqwidth()) << w.path();
            EXPECT_GE(w.height(), w.reqheight()) << w.path();
        }
        if (!testing::screenshot_dir().empty()) {
            tk::interp().update();
            // The capture takes the window system's own id for the toplevel, not its Tk path.
            const std::string id = tk::interp().call({"winfo", "id", window.path()});
            EXPECT_TRUE(testing::save_screenshot("kit-" + locale + ".png", id));
        }
        // Loading ends while the button still exists; the window is then destroyed, so the next
        // language starts with a new one.
        refresh.stop_loading();
        window.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::components
