// The three conversation pages with realistic data in both languages. With
// QUILVANE_SHOT_DIR set, each page is also captured there for a person to look at.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/database/channel_connection_repository.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/channels_tab.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "app/ui/pages/needs_human_tab.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"

namespace quilvane::testing {
namespace {

// Fills a store with conversations on four channels, in Arabic and English, and walks the inbox,
// the handoff queue and the channels page through both interface languages. SetUp seeds messages
// and two open handoffs once, and both language rounds work on that same store. Each page is
// built, brought into a state worth looking at, checked lightly and then captured under a file
// name that carries the locale. A page lives only inside its own block, so it is gone before the
// next one is built.
class ConversationScreens : public ConversationPageTest {
  protected:
    void SetUp() override {
        ConversationPageTest::SetUp();
        // Returning from the base SetUp does not stop this one, so a skipped or failed base must
        // be noticed before seeding.
        if (IsSkipped() || HasFatalFailure()) return;
        database::facebook_page_repository::ensure_facebook_page_tables();
        database::channel_connection_repository::ensure_channel_connection_tables();
        mona = add_conversation("c-mona", "منى عادل", "telegram");
        add_message(mona, "INBOUND", "مرحبا، هل الفستان الأحمر متوفر بمقاس M؟");
        add_message(mona, "OUTBOUND", "نعم متوفر، سعره 450 جنيه.", "SENT");
        add_message(mona, "INBOUND", "أريد التحدث مع شخص من فضلك");
        omar = add_conversation("c-omar", "Omar Said", "facebook", "comment", "Layla Boutique");
        add_message(omar, "INBOUND", "How much is the linen shirt? Hi, there");
        sara = add_conversation("c-sara", "سارة حسن", "instagram", "direct", "layla.boutique");
        add_message(sara, "INBOUND", "Do you ship to Alexandria?");
        add_message(sara, "OUTBOUND", "Yes, delivery takes two days.", "FAILED");
        // Kept local because the test never addresses this conversation; it only fills out the
        // list.
        const std::int64_t hassan =
            add_conversation("c-hassan", "Hassan & Sons", "whatsapp", "direct", "+20 100 555");
        add_message(hassan, "INBOUND", "Thank you!");
        // The handoffs for mona and omar are the two rows the queue is later expected to show; the
        // other two conversations have none.
        open_handoff(mona, "CUSTOMER_REQUEST", "أريد التحدث مع شخص من فضلك", "منى عادل",
                     "+20 100 123 4567");
        open_handoff(omar, "MANUAL_TAKEOVER", "How much is the linen shirt?", "Omar Said");
        // The shop's Telegram bot.
        database::channel_account_repository::register_channel_account(
            h().store_id(), "telegram", "layla_bot", std::string("Layla (@layla_bot)"),
            std::string("bot"));
    }
    template <class Page>
    std::unique_ptr<Page> show() {
        auto page = std::make_unique<Page>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        return page;
    }
    void capture(const std::string& name) {
        ui::tk::Widget top = h().window();
        // Translates the whole window just before the picture, so the capture shows the texts as
        // this pass leaves them.
        ui::translate_widget_tree(top);
        top.lift();
        for (int i = 0; i < 5; ++i) {
            // The clock is manual and moves only when told: five steps of 100, each followed by an
            // update, let work that falls due run and be drawn before the capture.
            clock->advance(100);
            ui::tk::interp().update();
        }
        // The geometry matches the one the fixture gives the window, so the picture covers the
        // whole page.
        save_screenshot(name, "root", "1280x800+0+0");
    }

    std::int64_t mona = 0, omar = 0, sara = 0;
};

TEST_P(ConversationScreens, InboxNeedsHumanAndChannelsInBothLanguages) {
    // A std::string rather than a char pointer, so that the comparison below and the joined file
    // names work on text.
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        {
            auto inbox = show<ui::pages::InboxTab>();
            ui::components::InboxConversationList list = inbox->widgets().list;
            list.select_conversation(mona);
            settle();
            // The conversation already has an open handoff from SetUp, and the second language
            // takes it over again, so HUMAN is expected in both rounds.
            inbox->take_over_selected();
            settle();
            inbox->widgets().composer->set(locale == "ar" ? "تمام، سأرسل لكِ الصور الآن"
                                                          : "Sure, sending the photos now");
            EXPECT_EQ(inbox->widgets().customer.cget("text"), "منى عادل");
            EXPECT_EQ(inbox->widgets().status.cget("text"), ui::tr("HUMAN"));
            capture("inbox_" + locale + ".png");
        }
        {
            auto queue = show<ui::pages::NeedsHumanTab>();
            ui::components::NeedsHumanTable table = queue->widgets().table;
            // Guards the read of the first row below, as a failed ASSERT ends the test here.
            ASSERT_EQ(table.tree().item_children().size(), 2u);
            table.tree().selection_set({table.tree().item_children()[0]});
            // Tk reports a tree selection through an event, so the loop must run before the page
            // can know its current handoff.
            ui::tk::interp().update();
            EXPECT_TRUE(queue->current_handoff_id());
            capture("needs_human_" + locale + ".png");
        }
        {
            auto channels = show<ui::pages::ChannelsTab>();
            EXPECT_EQ(channels->widgets().cards.size(), 4u);
            capture("channels_" + locale + ".png");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ConversationScreens, ::testing::Values(Backend::Sqlite),
                         backend_name);

}  // namespace
}  // namespace quilvane::testing
