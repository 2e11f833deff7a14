// The product editor's description typed key by key in a real window, in both interface
// languages: a code, size or amount right after an Arabic word reads whole while it is
// typed, where the bidi algorithm alone takes its digits to the Arabic word in a
// left-to-right line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "tests/desktop_support/editor_drawn.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/products/products_page_fixture.hpp"
#include "tests/ui/text_editor/key_feed.hpp"

namespace quilvane::testing {
namespace {

namespace tk = ui::tk;

tk::Widget canvas_under(const tk::Widget& root) {
    for (const tk::Widget& child : root.children()) {
        if (child.widget_class() == "Canvas") return child;
        if (tk::Widget found = canvas_under(child); found.valid()) return found;
    }
    return {};
}

class WrittenDescription : public ProductsPageTest {};

TEST_F(WrittenDescription, ACodeAfterAnArabicWordReadsWholeWhileItIsTyped) {
    const struct {
        const char* typed;
        std::vector<std::string> whole;
    } cases[] = {
        {"بيجامة قطن 100% Cotton", {"100% Cotton"}},
        {"Cotton مقاس 4-5Y و 6-7Y", {"4-5Y", "6-7Y"}},
        {"Pro Max تيتانيوم 256GB", {"256GB"}},
        {"الشحن 45 EGP", {"45 EGP"}},
    };
    test::KeyFeed keys;
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_page();
        page->add_product();
        ASSERT_NE(page->editor(), nullptr);
        ui::ProductEditor& editor = *page->editor();
        const std::string marker = "description here";
        editor.description().set(marker);
        tk::interp().update();
        ui::components::RtlTextInput* description = nullptr;
        for (auto* input : inputs_under(editor.window())) {
            if (input->get() == marker) description = input;
        }
        ASSERT_NE(description, nullptr);
        ASSERT_TRUE(editor_drawn(*description)) << "the description hosts the Linux editor";
        const tk::Widget canvas = canvas_under(description->widget());
        ASSERT_TRUE(canvas.valid());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            description->set("");
            tk::interp().call({"focus", "-force", canvas.path()});
            tk::interp().update();
            keys.type_cased(canvas, c.typed);
            const auto shows_whole = [&] {
                const std::string drawn = editor_drawn(*description).value_or("");
                // In either order: a line of the other direction reads them the other way.
                return std::all_of(c.whole.begin(), c.whole.end(), [&](const std::string& code) {
                    return drawn.find(code) != std::string::npos;
                });
            };
            tk::interp().run_until(shows_whole, 2000);
            EXPECT_TRUE(shows_whole()) << editor_drawn(*description).value_or("");
            EXPECT_EQ(description->get(), c.typed);
        }
        save_screenshot("product-description-codes-" + locale + ".png");
        page.reset();
    }
}

}  // namespace
}  // namespace quilvane::testing
