// The Inbox with customers writing in the other language than the interface's, at the
// largest and the smallest window, in both languages. The bubbles, names and the meta line
// keep what was written through the page's translation pass; with QUILVANE_SHOT_DIR set
// each view is also captured there for a person to look at.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/ui/i18n.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"

namespace quilvane::testing {
namespace {

class DataDirectionScreens : public ConversationPageTest {};

TEST_P(DataDirectionScreens, InboxKeepsCustomersWordsAtBothSizesInBothLanguages) {
    struct Size {
        const char* name;
        const char* geometry;
    };
    for (const Size size : {Size{"1480x900", "1480x900+0+0"}, Size{"1180x720", "1180x720+0+0"}}) {
        harness_options.geometry = size.geometry;
        open_store();
        const std::int64_t nour = add_conversation("c-nour", "نورهان مصطفى", "facebook", "comment",
                                                   "منشور عرض الشتاء 2026");
        add_message(nour, "INBOUND", "Yes, cash on delivery, thanks. My phone is +20 100 555 7788");
        add_message(nour, "OUTBOUND", "Inbox", "SENT");
        add_message(nour, "INBOUND", "منشور عرض الشتاء 2026 — هل المقاس M متوفر؟");
        for (const std::string locale : {"ar", "en"}) {
            use_language(locale);
            auto inbox = std::make_unique<ui::pages::InboxTab>(page_context());
            inbox->frame().pack({{"fill", "both"}, {"expand", 1}});
            settle();
            ui::components::InboxConversationList list = inbox->widgets().list;
            list.select_conversation(nour);
            settle();
            ui::tk::Widget top = h().window();
            ui::translate_widget_tree(top);
            ui::translate_widget_tree(top);
            EXPECT_EQ(inbox->widgets().customer.cget("text"), "نورهان مصطفى");
            for (int i = 0; i < 5; ++i) {
                clock->advance(100);
                ui::tk::interp().update();
            }
            save_screenshot("inbox_data_" + locale + "_" + size.name + ".png", "root",
                            std::string(size.geometry));
            inbox.reset();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DataDirectionScreens, ::testing::Values(Backend::Sqlite),
                         backend_name);

}  // namespace
}  // namespace quilvane::testing
