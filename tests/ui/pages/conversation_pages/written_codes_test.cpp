// Codes, sizes and amounts right after an Arabic word, in customers' messages that start in
// English and in the merchant's reply as it is typed, drawn in a real window in both
// interface languages: each reads whole ("4-5Y", not "5-4 ...Y"), where the bidi algorithm
// alone would take its digits to the Arabic word in a left-to-right line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/pages/inbox_tab.hpp"
#include "app/ui/pages/needs_human_tab.hpp"
#include "tests/desktop_support/editor_drawn.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"
#include "tests/ui/text_editor/key_feed.hpp"

namespace quilvane::testing {
namespace {

namespace tk = ui::tk;

// A message and the codes it must show whole, each as many times as it holds them.
struct Message {
    const char* text;
    std::vector<std::string> whole;
};
const std::vector<Message>& messages() {
    static const std::vector<Message> all{
        {"size 4-5Y? المقاس 4-5Y موجود؟", {"4-5Y", "4-5Y"}},
        {"Shipping الشحن 45 EGP.", {"45 EGP"}},
        {"iPhone 15 Pro Max تيتانيوم 256GB please", {"256GB"}},
        {"Pajama بيجامة قطن 100% Cotton?", {"100% Cotton"}},
    };
    return all;
}

// "" when `drawn` shows every code of `m` whole, else what it drew.
std::string codes_fault(const Message& m, const std::string& drawn) {
    // The codes may show in either order (a line of the other direction reads them the
    // other way); one held twice shows twice.
    std::size_t at = 0;
    for (std::size_t k = 0; k < m.whole.size(); ++k) {
        const std::string& code = m.whole[k];
        if (k == 0 || code != m.whole[k - 1]) at = 0;
        at = drawn.find(code, at);
        if (at == std::string::npos)
            return "\"" + std::string(m.text) + "\" drawn as \"" + drawn + "\"";
        at += code.size();
    }
    return "";
}

// The labels under `root` whose logical text is `text`.
void labels_with(const tk::Widget& root, const std::string& text, std::vector<tk::Widget>& out) {
    for (const tk::Widget& child : root.children()) {
        if (child.widget_class() == "Label" && child.cget("text") == text) out.push_back(child);
        labels_with(child, text, out);
    }
}

tk::Widget first_canvas(const tk::Widget& root) {
    for (const tk::Widget& child : root.children()) {
        if (child.widget_class() == "Canvas") return child;
        if (tk::Widget found = first_canvas(child); found.valid()) return found;
    }
    return {};
}

class CodesAfterWords : public ConversationPageTest {};

// The Inbox's bubbles of a customer who writes in English, and the reply typed key by key.
TEST_P(CodesAfterWords, InboxBubblesAndTheTypedReplyShowEachCodeWhole) {
    const std::int64_t sara = add_conversation("c-sara", "Sara Adel");
    for (const Message& m : messages()) add_message(sara, "INBOUND", m.text);
    const std::vector<Message> replies{
        {"مرحباً Sara، المقاس 4-5Y", {"4-5Y"}},
        {"الذاكرة 256GB", {"256GB"}},
        {"القماش 100% Cotton", {"100% Cotton"}},
        {"الشحن 45 EGP", {"45 EGP"}},
    };
    test::KeyFeed keys;
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        auto inbox = std::make_unique<ui::pages::InboxTab>(page_context());
        inbox->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle_pages();
        ui::components::InboxConversationList list = inbox->widgets().list;
        list.select_conversation(sara);
        settle_pages();
        inbox->take_over_selected();
        settle_pages();
        inbox->set_active(true);
        for (const Message& m : messages()) {
            std::vector<tk::Widget> bubbles;
            for (const tk::Widget& row : inbox->widgets().timeline.message_rows()) {
                labels_with(row, m.text, bubbles);
            }
            ASSERT_EQ(bubbles.size(), 1u) << m.text;
            EXPECT_EQ(codes_fault(m, tk::interp().call({bubbles[0].path(), "cget", "-text"})), "");
        }
        ui::components::RtlTextInput& composer = *inbox->widgets().composer;
        ASSERT_TRUE(editor_drawn(composer)) << "the composer hosts the Linux editor";
        const tk::Widget canvas = first_canvas(composer.widget());
        ASSERT_TRUE(canvas.valid());
        for (const Message& reply : replies) {
            composer.set("");
            tk::interp().call({"focus", "-force", canvas.path()});
            tk::interp().update();
            keys.type_cased(canvas, reply.text);
            tk::interp().run_until(
                [&] { return codes_fault(reply, editor_drawn(composer).value_or("")).empty(); },
                2000);
            EXPECT_EQ(codes_fault(reply, editor_drawn(composer).value_or("")), "");
            EXPECT_EQ(composer.get(), reply.text);
        }
        save_screenshot("inbox-codes-" + locale + ".png");
        composer.set("");
        inbox.reset();
    }
}

// The Needs Human details of a case whose latest message starts in English.
TEST_P(CodesAfterWords, NeedsHumanDetailsShowEachCodeWhole) {
    std::vector<std::int64_t> cases;
    for (std::size_t i = 0; i < messages().size(); ++i) {
        const std::string customer = "c-" + std::to_string(i);
        const std::int64_t conversation = add_conversation(customer, "Sara Adel");
        add_message(conversation, "INBOUND", messages()[i].text);
        cases.push_back(open_handoff(conversation, "CUSTOMER_REQUEST", messages()[i].text));
    }
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        auto page = std::make_unique<ui::pages::NeedsHumanTab>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle_pages();
        ui::components::RtlTextInput& details = *page->widgets().details;
        ASSERT_TRUE(editor_drawn(details)) << "the details are drawn by the Linux editor";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(messages()[i].text);
            ui::components::NeedsHumanTable table = page->widgets().table;
            table.tree().selection_set({std::to_string(cases[i])});
            settle_pages();
            ASSERT_NE(details.get().find(messages()[i].text), std::string::npos);
            tk::interp().run_until(
                [&] {
                    return codes_fault(messages()[i], editor_drawn(details).value_or("")).empty();
                },
                2000);
            EXPECT_EQ(codes_fault(messages()[i], editor_drawn(details).value_or("")), "");
        }
        save_screenshot("needs-human-codes-" + locale + ".png");
        page.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CodesAfterWords, ::testing::Values(Backend::Sqlite), backend_name);

}  // namespace
}  // namespace quilvane::testing
