// Data in its own reading order on every page, in both languages: every text field of the
// answers holds mixed Arabic, Latin, digits or a phone, and each widget that shows one
// draws it in the value's own direction (technical values left to right), whatever the
// page composed around it.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/notification_center.hpp"
#include "app/ui/page.hpp"
#include "app/ui/store_activity.hpp"
#include "tests/ui/page_harness/data_direction_walk_fixture.hpp"

namespace quilvane::testing {
namespace {

TEST_F(DataDirectionWalk, EveryPageDrawsRecordValuesInTheirOwnDirectionInBothLanguages) {
    seed_store();
    std::size_t judged = 0;
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const ui::PageEntry& entry : ui::page_table()) {
            SCOPED_TRACE(locale + " " + entry.key);
            build(entry.key);
            select_first_rows(h().window());
            if (auto* inbox = dynamic_cast<ui::pages::InboxTab*>(page_.get()); inbox != nullptr) {
                ui::components::InboxConversationList list = inbox->widgets().list;
                ASSERT_FALSE(list.rows().empty());
                list.select_conversation(*ui::components::conversation_id_of(list.rows().front()));
            }
            settle_pages();
            tk::Widget top = h().window();
            ui::translate_widget_tree(top);
            DirectionLook seen = look_at_data_direction(h().window());
            open_dialogs(seen);
            for (const std::string& fault : seen.faults) ADD_FAILURE() << fault;
            judged += seen.judged;
            close_pages();
        }
    }
    EXPECT_GE(judged, 40u) << "the pages show the seeded values";
}

TEST_F(DataDirectionWalk, StoreActivityDrawsRecordValuesInTheirOwnDirectionInBothLanguages) {
    seed_store();
    h().add_product("Low", 50.0, 1);
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        const ui::StoreActivitySnapshot snapshot = ui::load_store_activity(*h().context());
        ASSERT_GE(snapshot.items().size(), 3u);
        ui::NotificationCenter center(h().window(), snapshot, nullptr, nullptr);
        settle_pages();
        const DirectionLook seen = look_at_data_direction(center);
        for (const std::string& fault : seen.faults) ADD_FAILURE() << fault;
        EXPECT_GE(seen.judged, 3u) << "the items' bodies hold the seeded values";
        center.close();
    }
}

}  // namespace
}  // namespace quilvane::testing
