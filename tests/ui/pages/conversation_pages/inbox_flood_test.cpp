// The Inbox on the remote client against a central API that ignores the limits: a
// hundred thousand conversations and twenty thousand messages in the first one. The page asks
// for 250 conversations and 30 messages, and that is all it ever builds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/api/remote_client.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "tests/support/flood_size.hpp"
#include "tests/support/merchant_api_peer.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::pages::InboxTab;

// Twenty and thirty times the page's limits under the sanitizers (a fifth as many
// messages as conversations).
constexpr int kFlood = flood_size(100000, 5000);

std::size_t widgets_below(const ui::tk::Widget& root) {
    std::size_t n = 0;
    for (const ui::tk::Widget& child : root.children()) n += 1 + widgets_below(child);
    return n;
}

class InboxFloodTest : public ConversationPageTest {
  protected:
    void close_pages() override {
        page.reset();
        ui::components::wait_for_workers();
    }

    // A context signed in on the remote client, the peer answering the store's session.
    std::shared_ptr<signin::MerchantAppContext> remote_context() {
        const Record store{{"id", h().store_id()},
                           {"name", "Layla Boutique"},
                           {"currency", "EGP"},
                           {"role", "OWNER"},
                           {"country_code", "EG"}};
        peer.reply_json(
            "GET", "/api/auth/session", 200,
            {{"merchant", {{"id", 1}, {"email", h().email()}, {"platform_owner", false}}},
             {"stores", Record::array({store})}});
        auto client = std::make_shared<api::RemoteMerchantApiClient>(
            nullptr,
            api::RemoteClientOptions{.transport = std::make_shared<api::HttpsJsonTransport>(
                                         peer.base_url(), 60, MerchantApiPeer::ca_file())});
        return std::make_shared<signin::MerchantAppContext>(client, "tok-flood");
    }

    MerchantApiPeer peer;
    std::unique_ptr<InboxTab> page;
};

TEST_P(InboxFloodTest, AHundredThousandRowsBuildOnlyTheAskedFirstPage) {
    // Real row shapes, taken from the store's own answers.
    const std::int64_t seeded = add_conversation("c1", "Mona");
    add_message(seeded, "INBOUND", "Is the red dress available?");
    const Record row = h().service_client()
                           .list_conversations(h().token(), h().store_id(), {{"limit", 250}})
                           .at("conversations")
                           .at(0);
    const Record detail = h().service_client().get_conversation(h().token(), h().store_id(), seeded,
                                                                {{"message_limit", 30}});
    const Record message = detail.at("messages").at(0);

    const std::string store = "/api/stores/" + std::to_string(h().store_id());
    // The page against a peer that answers `count` conversations and twenty times fewer
    // messages; the seconds until its first conversation shows.
    const auto show = [&](int count) {
        Record rows = Record::array();
        for (int i = 1; i <= count; ++i) {
            Record r = row;
            r["conversation_id"] = i;
            r["customer_display_name"] = "Customer " + std::to_string(i);
            rows.push_back(std::move(r));
        }
        Record messages = Record::array();
        for (int i = 1; i <= count / 5; ++i) {
            Record m = message;
            m["id"] = i;
            m["message_text"] = "Message " + std::to_string(i);
            messages.push_back(std::move(m));
        }
        Record flooded = detail;
        flooded["conversation_id"] = 1;
        flooded["messages"] = std::move(messages);
        flooded["next_message_cursor"] = nullptr;
        peer.reply_json(
            "GET", store + "/conversations", 200,
            {{"conversations", std::move(rows)}, {"page", 1}, {"limit", 250}, {"has_more", true}});
        peer.reply_json("GET", store + "/conversations/1", 200, {{"conversation", flooded}});

        page.reset();
        ui::components::wait_for_workers();
        ui::PageContext context = page_context();
        context.session = remote_context();
        const auto started = std::chrono::steady_clock::now();
        page = std::make_unique<InboxTab>(context);
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        // Only a guard against a page that never gets there: the ratio below is the check.
        EXPECT_TRUE(ui::tk::interp().run_until(
            [&] {
                return page->current_conversation_id() == 1 &&
                       !page->widgets().timeline.message_rows().empty();
            },
            600000));
        settle();
        ui::tk::interp().update();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // Ten times the answer costs about ten times the reading and nothing more: work that
    // grows with the rows beyond the page's limit shows as a far larger ratio.
    const double tenth = show(kFlood / 10);
    const double whole = show(kFlood);
    EXPECT_LT(whole / tenth, 30.0) << whole << " s against " << tenth << " s";
    ASSERT_FALSE(HasFailure());

    const auto& w = page->widgets();
    ASSERT_EQ(w.list.rows().size(), 250u);
    EXPECT_EQ(w.list.rows().at(249).at("conversation_id"), 250);
    EXPECT_EQ(w.count_pill.cget("text"), "250");
    // Widgets in proportion to the 250 cards and 30 messages shown.
    ASSERT_TRUE(w.list.card(1).valid());
    const std::size_t per_card = widgets_below(w.list.card(1)) + 2;
    // The last row is there at the end of the list, and none after it.
    w.list.scroller().canvas().call({"yview", "moveto", 1});
    ui::tk::interp().update();
    EXPECT_TRUE(w.list.card(250).valid());
    EXPECT_FALSE(w.list.card(251).valid());
    EXPECT_LE(widgets_below(w.list), 250 * per_card + 20);
    EXPECT_LE(w.timeline.message_rows().size(), 30u);
    EXPECT_FALSE(w.timeline.message_rows().empty());
    EXPECT_TRUE(shown().empty()) << last_box_title() << ": " << last_box_message();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, InboxFloodTest, ::testing::Values(Backend::Sqlite), backend_name);

}  // namespace
}  // namespace quilvane::testing
