// Every page from the keyboard, in Arabic and in English: Tab and Shift-Tab visit only
// stops that are on screen, in view and show that they have the focus; the Inbox's
// conversation cards are reached and opened from the keyboard; the Products list is a
// few stops however many products the store has.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/components/async_action.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/page.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/ui/keys/page_walk_fixture.hpp"

namespace quilvane::testing {
namespace {

TEST_F(PageWalk, EveryPageTabsOnlyThroughVisibleFocusedStopsInBothLanguages) {
    seed_conversations(4);
    for (int i = 0; i < 6; ++i) h().add_product("Shirt " + std::to_string(i), 100.0 + i, 5);
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const ui::PageEntry& entry : ui::page_table()) {
            SCOPED_TRACE(locale + " " + entry.key);
            build(entry.key);
            expect_good_walk(locale + "-" + entry.key);
            close_pages();
        }
    }
}

TEST_F(PageWalk, InboxCardsAreOneStopThatOpensAndMovesFromTheKeyboard) {
    seed_conversations(5);
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        auto& inbox = dynamic_cast<ui::pages::InboxTab&>(build("Inbox"));
        const ui::components::InboxConversationList list = inbox.widgets().list;
        ASSERT_EQ(list.rows().size(), 5u);
        const std::vector<std::string> stops = walk(false);
        std::vector<std::int64_t> ids;
        for (const Record& row : list.rows()) {
            ids.push_back(*ui::components::conversation_id_of(row));
        }
        // A card's body (beside its channel strip) takes the focus.
        const auto body = [&](std::int64_t id) { return list.card(id).children().at(1); };
        int card_stops = 0;
        for (std::int64_t id : ids) {
            card_stops += std::count(stops.begin(), stops.end(), body(id).path());
        }
        EXPECT_EQ(card_stops, 1) << "the list is one Tab stop";
        EXPECT_NE(std::find(stops.begin(), stops.end(), body(ids[0]).path()), stops.end());
        // Down moves to the next card, Return opens it.
        press_key(body(ids[0]), "<Down>");
        EXPECT_EQ(focused_path(), body(ids[1]).path());
        ui::tk::interp().call({"event", "generate", focused_path(), "<Return>"});
        settle_all();
        EXPECT_EQ(list.selected_conversation_id(), ids[1]);
        EXPECT_EQ(stop_fault(body(ids[1]).path(), h().window()), "");
        ui::tk::interp().call({"event", "generate", focused_path(), "<Up>"});
        ui::tk::interp().call({"event", "generate", focused_path(), "<space>"});
        settle_all();
        EXPECT_EQ(list.selected_conversation_id(), ids[0]);
        close_pages();
    }
}

TEST_F(PageWalk, ProductsListTabStopsDoNotGrowWithTheCatalogue) {
    for (int i = 0; i < 20; ++i) h().add_product("Dress " + std::to_string(i), 100.0, 5);
    std::size_t few = 0;
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        build("Products");
        few = walk(false).size();
        close_pages();
    }
    for (int i = 20; i < 120; ++i) h().add_product("Dress " + std::to_string(i), 100.0, 5);
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        build("Products");
        const std::size_t many = walk(false).size();
        EXPECT_LE(many, few + 2) << "120 products against 20";
        EXPECT_LT(many, 60u);
        close_pages();
    }
}

}  // namespace
}  // namespace quilvane::testing
