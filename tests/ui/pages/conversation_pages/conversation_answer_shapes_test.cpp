// The conversation pages meet answers of the wrong shape: a list or record the page
// cannot use is told in the interface language, and what the page showed, and the
// reply being typed, stay.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/database/channel_connection_repository.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/channels_tab.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "app/ui/pages/needs_human_tab.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"

namespace quilvane::testing {
namespace {

// Feeds the conversation pages answers whose shape has been spoiled and checks that the page keeps
// what it had. Each test seeds the store, builds a page on sound answers and notes what it shows.
// It then goes through a table of edits: the client applies one edit to a named call's answer, the
// page refreshes, and the test compares the page with its notes. The list tests expect one message
// box per case, while the reply test expects no box and an error beside the composer. Edits stay
// in force until replaced, so a page must be built before the first edit or after clearing it.
constexpr const char* kUnusable = "The server sent an answer that could not be used.";

// One way to spoil an answer: `edit` takes the sound answer and returns the one the page gets, and
// `what` names the case in failure messages, since all cases of a table share the same assertions.
struct AnswerEdit {
    const char* what;
    std::function<Record(Record)> edit;
};

class ShapesOfConversationAnswers : public ConversationPageTest {
  protected:
    void SetUp() override {
        ConversationPageTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // checked here before the tables are touched.
        if (IsSkipped() || HasFatalFailure()) return;
        database::facebook_page_repository::ensure_facebook_page_tables();
        database::channel_connection_repository::ensure_channel_connection_tables();
    }
    // Destroys whichever pages a test left open; resetting a pointer that was never filled does
    // nothing, so one override serves all the tests.
    void close_pages() override {
        inbox.reset();
        queue.reset();
        channels.reset();
    }
    template <class P>
    std::unique_ptr<P> build() {
        // The page is packed and settled before it is handed back, so that its first load is done
        // and a test can read its widgets at once.
        auto page = std::make_unique<P>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        return page;
    }
    void expect_one_box(const std::string& title, const std::string& message,
                        const std::string& what) {
        // A failed ASSERT leaves only this helper: the first box is not read when there is none,
        // and the calling loop goes on to its next case.
        ASSERT_EQ(shown().size(), 1u) << what;
        EXPECT_EQ(shown()[0].title, title) << what;
        EXPECT_EQ(shown()[0].message, message) << what;
    }

    std::unique_ptr<ui::pages::InboxTab> inbox;
    std::unique_ptr<ui::pages::NeedsHumanTab> queue;
    std::unique_ptr<ui::pages::ChannelsTab> channels;
};

TEST_P(ShapesOfConversationAnswers, AQueueOfTheWrongShapeIsToldAndItsCasesStay) {
    for (const char* name : {"Mona", "Omar"}) {
        const std::int64_t conversation = add_conversation(name, name);
        open_handoff(conversation, "CUSTOMER_REQUEST", "a person please", std::string(name));
    }
    const std::vector<AnswerEdit> cases = {
        {"cases as a record",
         [](Record a) {
             // The rows are all still there, one level deeper, so a check that the key exists
             // would not be enough.
             a["handoffs"] = Record{{"rows", a["handoffs"]}};
             return a;
         }},
        {"no cases at all",
         [](Record a) {
             a.erase("handoffs");
             return a;
         }},
        {"a null case",
         [](Record a) {
             // Two sound cases stand beside the null one, and the answer is still refused whole
             // rather than shown without the bad row.
             a["handoffs"].push_back(nullptr);
             return a;
         }},
        {"a text case id",
         [](Record a) {
             a["handoffs"][0]["handoff_id"] = "1";
             return a;
         }},
        {"one case twice",
         [](Record a) {
             // Each row is sound by itself: two cases become three rows, and only the repeated id
             // makes the list unusable.
             a["handoffs"].push_back(a["handoffs"][0]);
             return a;
         }},
        {"a list where the answer is", [](Record a) { return Record::array({a}); }},
    };
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        // Removes the edit left by the previous language's last case; otherwise the new page's
        // first load would get that spoiled answer and have no rows to keep.
        client().edit_answers("list_handoffs", nullptr);
        queue = build<ui::pages::NeedsHumanTab>();
        const std::vector<std::string> rows = queue->widgets().table.tree().item_children();
        // One row for each of the two seeded handoffs. With an empty table the later comparisons
        // would prove nothing.
        ASSERT_EQ(rows.size(), 2u);
        const std::string meta = queue->widgets().meta.cget("text");
        for (const AnswerEdit& c : cases) {
            // Boxes add up across refreshes, so the list is emptied to make the expected count of
            // one belong to this case alone.
            boxes->shown.clear();
            client().edit_answers("list_handoffs", c.edit);
            queue->refresh();
            settle();
            // The locale is a char pointer, so one side is made a std::string to compare the text
            // and not the addresses. The Arabic sentence is written out so that the translation
            // itself is checked.
            expect_one_box(
                ui::tr("Cannot load handoff queue"),
                locale == std::string("en") ? kUnusable : "أرسل الخادم ردًّا لا يمكن استخدامه.",
                c.what);
            EXPECT_EQ(queue->widgets().table.tree().item_children(), rows) << c.what;
            EXPECT_EQ(queue->widgets().meta.cget("text"), meta) << c.what;
        }
        // The page goes before the language changes, so each language is tested on a page built in
        // it.
        queue.reset();
    }
}

TEST_P(ShapesOfConversationAnswers, ChannelRowsOfTheWrongShapeAreToldAndTheCardsStay) {
    channels = build<ui::pages::ChannelsTab>();
    const std::size_t cards = channels->widgets().cards.size();
    // Keeping the number of cards means something only if there were some to begin with.
    ASSERT_GT(cards, 0u);
    const std::vector<AnswerEdit> cases = {
        {"a null row",
         [](Record rows) {
             // The answer to this call is the list itself, so the edits work on the rows directly,
             // without a key as in the handoff answer.
             rows.push_back(nullptr);
             return rows;
         }},
        {"a list row",
         [](Record rows) {
             rows.push_back(Record::array());
             return rows;
         }},
        {"a row without its channel",
         [](Record rows) {
             rows[0].erase("channel");
             return rows;
         }},
        {"one channel twice",
         [](Record rows) {
             rows.push_back(rows[0]);
             return rows;
         }},
        {"a record where the list is",
         [](Record rows) {
             return Record{{"channels", rows}};
         }},
    };
    for (const AnswerEdit& c : cases) {
        boxes->shown.clear();
        client().edit_answers("list_channels", c.edit);
        channels->refresh();
        settle();
        expect_one_box("Cannot load channels", kUnusable, c.what);
        EXPECT_EQ(channels->widgets().cards.size(), cards) << c.what;
    }
}

// A reply being typed stays when the detail that comes back is another conversation's
// (dropped) or bare (an error): the conversation shown, its state and the text stay.
TEST_P(ShapesOfConversationAnswers, AReplyBeingTypedOutlivesADetailOfTheWrongShape) {
    const std::int64_t first = add_conversation("c1", "Ahmed Ali");
    const std::int64_t second = add_conversation("c2", "Sara Omar");
    for (const std::int64_t id : {first, second}) {
        add_message(id, "INBOUND", "I need a person");
        open_handoff(id, "CUSTOMER_REQUEST", "I need a person");
    }
    inbox = build<ui::pages::InboxTab>();
    ASSERT_TRUE(inbox->current_conversation_id());
    // The page picks a conversation by itself on loading. The test takes whichever it is and uses
    // the other one for the foreign detail.
    const std::int64_t shown_id = *inbox->current_conversation_id();
    const std::int64_t other = shown_id == first ? second : first;
    const auto& w = inbox->widgets();
    // Both conversations have an open handoff, so whichever is shown has status HUMAN and a
    // composer that accepts text. This is the state the cases must not disturb.
    ASSERT_EQ(w.composer->state(), "normal");
    const std::string human = w.status.cget("text");
    ASSERT_EQ(human, "HUMAN");
    const std::vector<AnswerEdit> cases = {
        {"another conversation's detail",
         [other](Record detail) {
             // The closed handoff makes a wrongly applied detail visible: the status and composer
             // would follow it, not just the id.
             detail["conversation_id"] = other;
             detail["handoff"]["open"] = false;
             return detail;
         }},
        {"a bare detail",
         [shown_id](Record) {
             // The id is the right one, so matching it is not enough to accept the detail; the
             // rest of the record is missing.
             return Record{{"conversation_id", shown_id}};
         }},
        {"a detail without its handoff",
         [](Record detail) {
             detail.erase("handoff");
             return detail;
         }},
        {"a detail without its id",
         [](Record detail) {
             // Both keys are removed, so neither can tell which conversation the detail belongs
             // to.
             detail.erase("conversation_id");
             detail.erase("id");
             return detail;
         }},
    };
    int sent = 0;
    for (const AnswerEdit& c : cases) {
        w.composer->set("Draft reply for the customer");
        client().edit_answers("get_conversation", c.edit);
        // Counted before the refresh, so that the later check proves the spoiled detail was really
        // fetched. Without a new load, every check below would pass on an untouched page.
        const std::size_t loads = client().calls("get_conversation").size();
        // A new message changes the shown row: the page loads its detail again.
        add_message(shown_id, "INBOUND", "one more " + std::to_string(++sent));
        inbox->refresh();
        settle();
        ASSERT_GT(client().calls("get_conversation").size(), loads) << c.what;
        EXPECT_EQ(inbox->current_conversation_id(), shown_id) << c.what;
        EXPECT_EQ(w.composer->get(), "Draft reply for the customer") << c.what;
        EXPECT_EQ(w.composer->state(), "normal") << c.what;
        EXPECT_EQ(w.status.cget("text"), human) << c.what;
        ASSERT_TRUE(inbox->loaded_detail()) << c.what;
        EXPECT_EQ((*inbox->loaded_detail())["conversation_id"], shown_id) << c.what;
        // The boxes are not cleared between these cases, so one raised by any earlier case would
        // fail here too.
        EXPECT_TRUE(shown().empty()) << c.what;
    }
    // Only the bare ones are errors; the other conversation's detail was no answer.
    EXPECT_EQ(w.send_status.cget("text"), kUnusable);
}

TEST_P(ShapesOfConversationAnswers, AConversationListOfTheWrongShapeIsToldAndTheRowsStay) {
    add_conversation("c1", "Ahmed Ali");
    add_conversation("c2", "Sara Omar");
    inbox = build<ui::pages::InboxTab>();
    ASSERT_EQ(inbox->widgets().list.rows().size(), 2u);
    // A copy of the rows taken before any edit, so that the comparison covers their whole content
    // and order, not just their number.
    const Record rows = inbox->widgets().list.rows();
    const std::vector<AnswerEdit> cases = {
        {"rows as a record",
         [](Record a) {
             a["conversations"] = Record{{"rows", a["conversations"]}};
             return a;
         }},
        {"a null row",
         [](Record a) {
             a["conversations"].push_back(nullptr);
             return a;
         }},
        {"a text id",
         [](Record a) {
             // Only the type of the id changes, in one row of two; the whole list is still
             // refused.
             a["conversations"][0]["conversation_id"] = "1";
             return a;
         }},
        {"one row twice",
         [](Record a) {
             a["conversations"].push_back(a["conversations"][0]);
             return a;
         }},
    };
    for (const AnswerEdit& c : cases) {
        boxes->shown.clear();
        client().edit_answers("list_conversations", c.edit);
        inbox->refresh();
        settle();
        expect_one_box("Cannot load conversations", kUnusable, c.what);
        EXPECT_EQ(inbox->widgets().list.rows(), rows) << c.what;
    }
}

// The TEST_P bodies run only through this instantiation, and its single value runs each of them
// once.
INSTANTIATE_TEST_SUITE_P(Sqlite, ShapesOfConversationAnswers, ::testing::Values(Backend::Sqlite),
                         backend_name);

}  // namespace
}  // namespace quilvane::testing
