// The Inbox's conversation list and chat timeline with Arabic and Latin messages, in
// both languages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ui/components/chat_timeline.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/inbox/inbox_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using test::conversation_row;
using test::message;
using test::RowFields;

// Renders the timeline and the list of conversations from hand-made records and saves one picture
// of each per language. Both tests hide the fixture's own window, switch the language, and only
// then build a new toplevel and the component in it, so its texts come up in that language. After
// the pending drawing has run, the toplevel's window id goes to the screenshot helper, and the
// toplevel is destroyed before the next language. The records mix Arabic and Latin text in either
// language, so each picture shows both scripts.
class InboxShots : public test::KitTest {
  protected:
    // Lets the rendering settle as the event loop would: Tk's own idle work, then ours.
    void settle() {
        tk::interp().update();
        clock_->run_idle();
        // The idle callbacks just run may have changed widgets; without this second pass the
        // picture could miss those changes.
        tk::interp().update();
    }
    // Turns the short field structs into the array of records the list takes, one record per
    // struct in the same order; an empty vector gives an empty array.
    static Record rows(const std::vector<RowFields>& wanted) {
        Record out = Record::array();
        for (const RowFields& s : wanted) out.push_back(conversation_row(s));
        return out;
    }
};

TEST_F(InboxShots, ChatTimeline) {
    top_.withdraw();  // nothing else over the pictures
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        tk::Widget window = tk::Widget::create(tk::Widget::root(), "toplevel");
        window.geometry("720x560+260+0");
        ChatTimeline t(window);
        t.pack({{"fill", "both"}, {"expand", 1}});
        Record all = Record::array();
        // The three messages cover different looks: an Arabic one that sets no direction or status
        // and so keeps the helper's defaults, a failed outbound one from "ai", and a pending
        // outbound one from "merchant". Their ids and times both rise in the order they are added.
        all.push_back(message({.id = 1,
                               .text = "\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A"
                                       "\u0643\u0645\u060C \u0647\u0644 \u0627\u0644\u0641\u0633"
                                       "\u062A\u0627\u0646 \u0627\u0644\u0623\u062D\u0645\u0631 "
                                       "\u0645\u062A\u0648\u0641\u0631 \u0628\u0645\u0642\u0627"
                                       "\u0633 M\u061F",
                               .created_at = "2026-03-04T17:01:00Z"}));
        // The failed state is given twice, as the status and as the delivery_issue flag.
        all.push_back(message({.id = 2,
                               .direction = "OUTBOUND",
                               .text = "Yes, size M is in stock. The price is 850.00 EGP with "
                                       "delivery to Cairo in two days. Shall I place the order?",
                               .sender = "ai",
                               .status = "FAILED",
                               .delivery_issue = true,
                               .created_at = "2026-03-04T17:02:00Z"}));
        all.push_back(message({.id = 3,
                               .direction = "OUTBOUND",
                               .text = "\u0623\u0647\u0644\u064B\u0627 \u0623\u062D\u0645\u062F"
                                       "\u060C \u0633\u0623\u062A\u0627\u0628\u0639 \u0645\u0639"
                                       "\u0643 \u0628\u0646\u0641\u0633\u064A.",
                               .sender = "merchant",
                               .status = "PENDING",
                               .created_at = "2026-03-04T17:05:00Z"}));
        t.render(all);
        settle();
        // The window's own id limits the picture to this toplevel, so no crop has to be worked out
        // from its position.
        const std::string id = tk::interp().call({"winfo", "id", window.path()});
        EXPECT_TRUE(testing::save_screenshot("inbox-timeline-" + locale + ".png", id));
        // Both languages place their window at +260+0, so the old one has to go before the next is
        // shown.
        window.destroy();
    }
}

TEST_F(InboxShots, ConversationList) {
    top_.withdraw();  // nothing else over the pictures
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        tk::Widget window = tk::Widget::create(tk::Widget::root(), "toplevel");
        window.geometry("410x560+260+0");
        InboxConversationList list(window);
        list.pack({{"fill", "both"}, {"expand", 1}});
        // The rows differ in channel, script and flags, and the last has no last text at all,
        // which is the empty case. The 2 after the rows matches the number of rows with
        // needs_attention set, ids 2 and 3; keep them in step when changing rows.
        list.set_rows(
            rows({{.id = 1,
                   .name = "\u0623\u062D\u0645\u062F \u0639\u0644\u064A",
                   .last_text = "\u0647\u0644 \u0627\u0644\u0641\u0633\u062A\u0627\u0646 "
                                "\u0627\u0644\u0623\u062D\u0645\u0631 \u0645\u062A\u0648\u0641"
                                "\u0631 \u0628\u0645\u0642\u0627\u0633 M\u061F"},
                  {.id = 2,
                   .name = "Sara Hassan",
                   .channel = "facebook",
                   .last_text = "Can I pay cash on delivery? I live in Giza, near the "
                                "pyramids road, second floor.",
                   .status = "SENT",
                   .needs_attention = true},
                  {.id = 3,
                   .name = "\u0645\u0646\u0649",
                   .channel = "instagram",
                   .last_text = "Thank you!",
                   .handoff_open = true,
                   .needs_attention = true},
                  {.id = 4, .name = "Omar", .channel = "whatsapp", .last_text = std::nullopt}}),
            2);
        tk::interp().update();
        const std::string id = tk::interp().call({"winfo", "id", window.path()});
        // An EXPECT rather than an ASSERT: a failed picture is reported, yet the window is still
        // destroyed and the other language still gets its turn.
        EXPECT_TRUE(testing::save_screenshot("inbox-list-" + locale + ".png", id));
        window.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::components
