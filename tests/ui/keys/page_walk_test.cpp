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
#include "tests/support/screenshot.hpp"

namespace quilvane::testing {
namespace {

class PageWalk : public PageTest<> {
  protected:
    PageWalk() { harness_options.geometry = "1480x900+0+0"; }
    void close_pages() override { page_.reset(); }

    void seed_conversations(int count) {
        for (int i = 1; i <= count; ++i) {
            const SeededConversation made =
                seed_conversation(h().store_id(), {.customer = "c" + std::to_string(i),
                                                   .channel = "telegram",
                                                   .type = "direct",
                                                   .display_name = "Customer " + std::to_string(i),
                                                   .account = "telegram-shop",
                                                   .account_name = "Shop Bot",
                                                   .session_id = "telegram:c" + std::to_string(i)});
            seed_message(made.session_id, "INBOUND", "Is the red one available?", "RECEIVED",
                         "m-" + std::to_string(i));
        }
    }

    ui::Page& build(const std::string& key) {
        page_.reset();
        for (ui::tk::Widget child : content().children()) child.destroy();
        for (const ui::PageEntry& entry : ui::page_table()) {
            if (entry.key == key) page_ = entry.factory(page_context());
        }
        EXPECT_NE(page_, nullptr) << key;
        page_->frame().pack({{"fill", "both"}, {"expand", 1}});
        page_->set_active(true);
        settle_all();
        return *page_;
    }
    void settle_all() {
        for (int i = 0; i < 3; ++i) {
            ui::components::wait_for_workers();
            ui::tk::interp().update();
            clock->run_idle();
            ui::tk::interp().update();
        }
    }
    std::vector<std::string> walk(bool backwards) {
        return tab_walk(h().window(), backwards, 300, [this] {
            clock->advance(60);  // an input's poll hands Tab on
            ui::tk::interp().update();
        });
    }
    // Every stop of a walk each way is a good one; answers the forward stops.
    std::vector<std::string> expect_good_walk(const std::string& name) {
        std::vector<std::string> forward;
        for (bool backwards : {false, true}) {
            SCOPED_TRACE(backwards ? "Shift-Tab" : "Tab");
            auto& ip = ui::tk::interp();
            ip.call({"focus", "-force", h().window().path()});
            ip.update();
            std::vector<std::string> stops;
            std::size_t index = 0;
            const std::vector<std::string> walked = tab_walk(h().window(), backwards, 300, [&] {
                clock->advance(60);
                ip.update();
                // Judged where it stands, before the next key moves on.
                const std::string at = focused_path();
                const std::string fault = stop_fault(at, h().window());
                EXPECT_EQ(fault, "") << name << " stop " << index << ": " << at;
                ++index;
            });
            EXPECT_GE(walked.size(), 1u) << name;
            if (!backwards) forward = walked;
        }
        return forward;
    }

    std::unique_ptr<ui::Page> page_;
};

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

// Pictures for a person to judge the focus look: a few stops of the Inbox, Products,
// Orders and Sales Policies in both languages at the largest and smallest window.
TEST_F(PageWalk, PicturesOfFocusedControls) {
    if (screenshot_dir().empty()) GTEST_SKIP() << "QUILVANE_SHOT_DIR names no folder";
    seed_conversations(4);
    for (int i = 0; i < 12; ++i) h().add_product("Shirt " + std::to_string(i), 100.0 + i, 5);
    for (const char* size : {"1480x900", "1180x720"}) {
        h().window().geometry(std::string(size) + "+0+0");
        for (const std::string locale : {"ar", "en"}) {
            use_language(locale);
            for (const char* key : {"Inbox", "Products", "Orders", "Sales Policies"}) {
                build(key);
                const std::vector<std::string> stops = walk(false);
                for (std::size_t i = 0; i < stops.size() && i < 12; ++i) {
                    ui::tk::interp().call({"focus", "-force", stops[i]});
                    settle_all();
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
