/*
 * Drives a ChatTimeline in a live Tk window and checks when it asks for older messages, where the
 * view stands after render and prepend, and how rows look in English and Arabic. A test builds a
 * timeline with make(), renders messages, then calls settle(), because a timeline asks for nothing
 * until the idle work queued by render() has run. Scrolling or resizing then makes Tk report the
 * view, and a report at the top raises asks_ through the callback. One test swaps the hand-run
 * clock for Tk's own scheduler and waits on the event loop instead of settling.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ui/components/chat_timeline.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/display_text.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/inbox/inbox_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using test::message;
using test::MessageFields;
using test::messages;

class ChatTimelineTest : public test::KitTest {
  protected:
    // The height decides whether the messages overflow: 30 of them scroll at 400, two fit at 600.
    // The update gives the window its real size before the first render.
    ChatTimeline make(int height = 400) {
        top_.geometry("700x" + std::to_string(height) + "+0+0");
        ChatTimeline timeline(top_, [this] { ++asks_; });
        timeline.pack({{"fill", "both"}, {"expand", 1}});
        tk::interp().update();
        return timeline;
    }
    // Lets the rendering settle as the event loop would: Tk's own idle work, then ours.
    void settle() {
        // Layout has to be done first, so that the idle callbacks run against real sizes. The
        // second update handles the view reports and redraws those callbacks cause.
        tk::interp().update();
        clock_->run_idle();
        tk::interp().update();
    }
    // Top and bottom of the visible part as fractions of the whole content: a first of 0.0 means
    // the top is in view, a second of 1.0 means the end is.
    std::pair<double, double> view(const ChatTimeline& t) {
        auto parts = tk::interp().split_list(t.scroller().canvas().call({"yview"}));
        return {std::stod(parts.at(0)), std::stod(parts.at(1))};
    }
    // Tk reports a canvas's new view from its idle redraw, so without the update asks_ would be
    // checked before the report arrives.
    void move_to(const ChatTimeline& t, double fraction) {
        t.scroller().canvas().call({"yview", "moveto", fraction});
        tk::interp().update();
    }
    // Where a row stands in the view, in pixels from the view's top.
    int offset_in_view(const ChatTimeline& t, const tk::Widget& row) {
        // Root coordinates are current only after pending layout has run. The result is negative
        // for a row that begins above the view.
        tk::interp().update();
        return row.rooty() - t.scroller().canvas().rooty();
    }
    // The bubble label of a message row (the second label of its block).
    static tk::Widget bubble(const tk::Widget& row) { return test::labels_below(row).at(1); }
    // A running total over the whole test. Rendering again does not reset it, so the expected
    // values keep climbing.
    int asks_ = 0;
};

// The rows exist as soon as render() returns, but pagination arms only in clock_->run_idle().
// move_to() runs Tk's events and not that clock, so the timeline is still unarmed at the first
// move. Settling then overrides that move and puts the view at the end.
TEST_F(ChatTimelineTest, RenderOpensAtTheNewestAndArmsAtTheFollowingIdle) {
    ChatTimeline t = make();
    t.render(messages(1, 30), true);
    EXPECT_EQ(t.message_rows().size(), 30u);
    EXPECT_FALSE(t.pagination_ready());
    // Before the rendering has settled a view at the top asks nothing.
    move_to(t, 0.0);
    EXPECT_EQ(asks_, 0);
    settle();
    EXPECT_TRUE(t.pagination_ready());
    EXPECT_DOUBLE_EQ(view(t).second, 1.0);
    EXPECT_EQ(asks_, 0);  // settling at the end is no request
    // Index 0 is the meta line, index 1 the bubble's text.
    EXPECT_EQ(test::texts_below(t.message_rows().front()).at(1),
              messages(1, 1)[0]["text"].get<std::string>());  // oldest at the top
}

TEST_F(ChatTimelineTest, OneAskAtTheTopUntilPrependOrFailure) {
    ChatTimeline t = make();
    t.render(messages(31, 60), true);
    settle();
    move_to(t, 0.5);
    EXPECT_EQ(asks_, 0);
    // Together with the asks at 0.005 here and 0.008 in the next test, this places the threshold
    // between 0.008 and 0.02.
    move_to(t, 0.02);  // above the threshold
    EXPECT_EQ(asks_, 0);
    move_to(t, 0.0);
    EXPECT_EQ(asks_, 1);
    EXPECT_TRUE(t.loading_older());
    // Leaving the top and coming back gives a new report there, so it is the loading state that
    // holds back the second ask.
    move_to(t, 0.3);
    move_to(t, 0.0);
    EXPECT_EQ(asks_, 1);  // loading: no second ask
    t.pagination_failed();
    EXPECT_FALSE(t.loading_older());
    // The view still stands at 0.0, so a slightly different position within the threshold brings a
    // fresh report for the retry.
    move_to(t, 0.005);
    EXPECT_EQ(asks_, 2);
    t.prepend(messages(21, 30), false);
    move_to(t, 0.0);
    EXPECT_EQ(asks_, 2);               // nothing older any more
    t.render(messages(31, 60), true);  // a new rendering starts over
    settle();
    move_to(t, 0.0);
    EXPECT_EQ(asks_, 3);
}

TEST_F(ChatTimelineTest, TwoOlderPagesKeepTheMessageAtTheTopOfTheView) {
    ChatTimeline t = make();
    t.render(messages(41, 60), true);
    settle();
    move_to(t, 0.0);
    ASSERT_EQ(asks_, 1);
    // The handle is kept across prepend() to show that the row's widget is moved, not rebuilt.
    tk::Widget reading = t.message_rows().front();  // message 41, at the top of the view
    const int before = offset_in_view(t, reading);
    t.prepend(messages(21, 40), true);
    EXPECT_NEAR(offset_in_view(t, reading), before, 1);
    EXPECT_EQ(t.message_rows().size(), 40u);
    // The 20 older rows take indexes 0 to 19, so message 41 goes from index 0 to 20.
    EXPECT_EQ(t.message_rows()[20], reading);
    EXPECT_FALSE(t.loading_older());

    // A little below the top: the second page lands above the first, and the message
    // the view shows at its top stays where it is.
    move_to(t, 0.008);
    ASSERT_EQ(asks_, 2);
    const std::vector<tk::Widget> shown = t.message_rows();
    // Measured after the move, so the offset to preserve includes the small scroll below the top.
    const int page_one_top = offset_in_view(t, shown[0]);
    t.prepend(messages(1, 20), true);
    EXPECT_NEAR(offset_in_view(t, shown[0]), page_one_top, 1);
    const std::vector<tk::Widget> rows = t.message_rows();
    ASSERT_EQ(rows.size(), 60u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The colon keeps the prefix exact: "Message 1:" does not match a bubble starting "Message
        // 10:". rfind with position 0 returns 0 only when the text starts with the prefix.
        const std::string want = "Message " + std::to_string(i + 1) + ":";
        EXPECT_EQ(bubble(rows[i]).cget("text").rfind(want, 0), 0u) << i;
    }
    // The rows are packed in that order too.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i].rooty(), rows[i - 1].rooty());
}

// With Tk's scheduler in place the test clock no longer drives the timeline, so the test pumps the
// event loop until pagination is ready instead of calling settle().
TEST_F(ChatTimelineTest, SettlesOnTheToolkitsOwnIdleTimers) {
    tk::set_scheduler(tk::tk_scheduler());
    ChatTimeline t = make(600);
    t.render(messages(1, 2), true);  // fits: a report at the top would ask at once
    ASSERT_TRUE(tk::interp().run_until([&] { return t.pagination_ready(); }, 5000));
    // Handles view reports still queued when pagination became ready; these must not count as a
    // request either.
    tk::interp().update();
    EXPECT_EQ(asks_, 0);
    t.render(messages(1, 40), true);
    ASSERT_TRUE(tk::interp().run_until([&] { return t.pagination_ready(); }, 5000));
    EXPECT_DOUBLE_EQ(view(t).second, 1.0);
    move_to(t, 0.0);
    EXPECT_EQ(asks_, 1);
}

TEST_F(ChatTimelineTest, AllMessagesFitSoTheFirstReportAfterSettlingAsks) {
    ChatTimeline t = make(600);
    t.render(messages(1, 2), true);
    settle();
    // Content that fits is at its top and its end at once, so no scroll can announce the top. The
    // resize to 560 still leaves both messages fitting and supplies the report that asks.
    EXPECT_EQ(view(t).first, 0.0);
    EXPECT_EQ(asks_, 0);
    top_.geometry("700x560+0+0");  // a resize reports the view again
    tk::interp().update();
    EXPECT_EQ(asks_, 1);
}

// The view settles and reaches the top just as in the asking tests; the false passed to render()
// is what keeps asks_ at 0.
TEST_F(ChatTimelineTest, NoOlderMessagesNeverAsk) {
    ChatTimeline t = make();
    t.render(messages(1, 30), false);
    settle();
    move_to(t, 0.0);
    EXPECT_EQ(asks_, 0);
}

TEST_F(ChatTimelineTest, EmptyConversationAndNotice) {
    ChatTimeline t = make();
    t.render(Record::array(), true);
    settle();
    EXPECT_TRUE(t.message_rows().empty());
    EXPECT_EQ(test::texts_below(t.scroller().inner()),
              (std::vector<std::string>{"No messages yet",
                                        "This conversation does not have any recorded messages."}));
    // Without messages the timeline stays unarmed even after settling, although render() was told
    // that older ones exist.
    EXPECT_FALSE(t.pagination_ready());

    // Arms pagination first, so that show_empty() has to disarm it as well as replace the rows.
    t.render(messages(1, 30), true);
    settle();
    t.show_empty("No conversation selected", "Choose a customer from the list to view messages.");
    tk::interp().update();
    EXPECT_TRUE(t.message_rows().empty());
    std::vector<tk::Widget> l = test::labels_below(t.scroller().inner());
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].cget("text"), "No conversation selected");
    EXPECT_EQ(tk::font_actual(l[0].cget("font"), "size"), "15");
    EXPECT_EQ(l[1].cget("foreground"), COLORS.at("muted"));
    // Tk writes uneven padding as a pair: 7 pixels above, none below.
    EXPECT_EQ(test::pack_option(l[1], "-pady"), "7 0");
    tk::Widget box = t.scroller().inner().children().at(0);
    EXPECT_EQ(test::pack_option(box, "-padx"), "40");
    EXPECT_EQ(test::pack_option(box, "-pady"), "90");
    move_to(t, 0.0);
    // A resize brings a view report even if the notice leaves nothing to scroll.
    top_.geometry("700x380+0+0");
    tk::interp().update();
    EXPECT_EQ(asks_, 0);  // a notice asks for nothing
}

// Destroys the timeline while its idle work is still queued. Running the clock afterwards must
// neither ask nor leave a callback pending.
TEST_F(ChatTimelineTest, GoneBeforeItSettles) {
    ChatTimeline t = make();
    t.render(messages(1, 30), true);
    t.destroy();
    clock_->run_idle();
    tk::interp().update();
    EXPECT_EQ(asks_, 0);
    EXPECT_EQ(clock_->pending(), 0u);
}

struct AuthorCase {
    const char* label;
    MessageFields fields;
    std::string meta;  // English
    // The English text, passed through tr() for the comparison. Empty means the row has no status
    // label, and status_color is then not looked up.
    std::string status;
    std::string status_color;
    bool issue;
};

TEST_F(ChatTimelineTest, AuthorsStatusesAndSidesInBothLanguages) {
    // The direction, matched exactly, picks the side: an INBOUND message from "merchant" and one
    // marked lowercase "outbound" both count as the customer's. An unknown delivery is drawn in
    // the danger color yet gets no issue label, and an empty created_at drops the separator along
    // with the time.
    const AuthorCase cases[] = {
        {"AI failed",
         {.id = 1,
          .direction = "OUTBOUND",
          .sender = "ai",
          .status = "FAILED",
          .delivery_issue = true},
         "AI assistant  \u00B7  17:05",
         "Failed",
         "danger",
         true},
        {"merchant pending",
         {.id = 2, .direction = "OUTBOUND", .sender = "merchant", .status = "PENDING"},
         "You  \u00B7  17:05",
         "Pending",
         "subtle",
         false},
        {"unknown delivery",
         {.id = 3, .direction = "OUTBOUND", .sender = "ai", .status = "delivery_unknown"},
         "AI assistant  \u00B7  17:05",
         "Delivery Unknown",
         "danger",
         false},
        {"no status",
         {.id = 4, .direction = "OUTBOUND", .sender = "ai", .status = nullptr, .created_at = ""},
         "AI assistant",
         "",
         "",
         false},
        {"customer",
         {.id = 5, .direction = "INBOUND", .sender = "merchant", .status = "RECEIVED"},
         "Customer  \u00B7  17:05",
         "",
         "",
         false},
        {"anything else is the customer's",
         {.id = 6, .direction = "outbound", .status = "SENT"},
         "Customer  \u00B7  17:05",
         "",
         "",
         false},
    };
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        ChatTimeline t = make(700);
        Record all = Record::array();
        for (const AuthorCase& c : cases) all.push_back(message(c.fields));
        t.render(all);
        settle();
        const std::vector<tk::Widget> rows = t.message_rows();
        ASSERT_EQ(rows.size(), std::size(cases));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const AuthorCase& c = cases[i];
            SCOPED_TRACE(locale + ": " + c.label);
            const Record m = message(c.fields);
            const bool out = c.fields.direction == "OUTBOUND";
            std::vector<tk::Widget> l = test::labels_below(rows[i]);
            // Meta line and bubble, plus one label for a status and one for an issue: 4 for "AI
            // failed", 3 for "merchant pending", 2 for "customer".
            ASSERT_EQ(l.size(), 2u + (c.status.empty() ? 0 : 1) + (c.issue ? 1 : 0));
            EXPECT_EQ(l[0].cget("text"), message_meta_line(m));
            // The expected meta texts are written in English, so in Arabic the line is compared
            // with message_meta_line() alone.
            if (locale == "en") {
                EXPECT_EQ(l[0].cget("text"), c.meta);
            }
            EXPECT_EQ(l[0].cget("foreground"), COLORS.at("muted"));
            EXPECT_EQ(l[1].cget("text"), c.fields.text);
            EXPECT_EQ(l[1].cget("background"), COLORS.at(out ? "bubble_out" : "bubble_in"));
            EXPECT_EQ(l[1].cget("wraplength"), "520");
            // The issue label follows the status label when there is one, so its index depends on
            // the case.
            std::size_t next = 2;
            if (!c.status.empty()) {
                EXPECT_EQ(l[next].cget("text"), tr(c.status));
                EXPECT_EQ(l[next].cget("foreground"), COLORS.at(c.status_color));
                ++next;
            }
            if (c.issue) {
                EXPECT_EQ(l[next].cget("text"), tr("Delivery issue"));
                EXPECT_EQ(l[next].cget("foreground"), COLORS.at("danger"));
            }
            // The store's messages on the right, the customer's on the left, in Arabic too.
            tk::Widget block = rows[i].children().at(0);
            EXPECT_EQ(test::pack_option(block, "-side"), out ? "right" : "left");
            const int row_left = rows[i].rootx();
            const int row_right = row_left + rows[i].width();
            if (out) {
                // Both edges are checked because the block could touch the row's side while a
                // narrower bubble inside it did not.
                EXPECT_EQ(block.rootx() + block.width(), row_right);
                EXPECT_EQ(l[1].rootx() + l[1].width(), row_right);
            } else {
                EXPECT_EQ(block.rootx(), row_left);
                EXPECT_EQ(l[1].rootx(), row_left);
            }
        }
        t.destroy();
    }
}

// A chat message of 2,000 lines and one of a single 3 MB line: each bubble shows a bounded
// form ending in the mark within what X can draw, reads back whole, and a double click
// gives the merchant the whole message.
TEST_F(ChatTimelineTest, HugeMessagesShowCutAndCanBeReadWhole) {
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        const std::string word = locale == "ar" ? "\u0631\u0633\u0627\u0644\u0629 " : "message ";
        std::string lines;
        for (int i = 0; i < 2000; ++i) lines += word + std::to_string(i) + "\n";
        // Grows by whole words, so it ends at the first multiple of the word's bytes that reaches
        // 3,000,000: 375,000 words of 8 bytes in English, 272,728 of 11 bytes in Arabic, which
        // makes 3,000,008.
        std::string one_line;
        while (one_line.size() < 3'000'000) one_line += word;
        ChatTimeline t = make();
        Record all = Record::array();
        all.push_back(message({.id = 1, .text = lines}));
        all.push_back(
            message({.id = 2, .direction = "OUTBOUND", .text = one_line, .sender = "ai"}));
        t.render(all, true);
        settle();
        ASSERT_EQ(t.message_rows().size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const tk::Widget b = bubble(t.message_rows()[i]);
            const std::string text = i == 0 ? lines : one_line;
            EXPECT_EQ(b.cget("text"), text) << locale << i;
            EXPECT_TRUE(tk::shows_cut_text(b)) << locale << i;
            // Asks Tk directly for the text it draws, whereas the wrapper's cget() above returns
            // the full message.
            const std::string drawn = tk::interp().call({b.path(), "cget", "-text"});
            EXPECT_NE(drawn.find(tk::TEXT_GOES_ON), std::string::npos) << locale << i;
            // 32767 is the largest signed 16-bit number, the limit of X11 window coordinates.
            EXPECT_LT(t.message_rows()[i].reqheight(), 32767) << locale << i;
            EXPECT_LT(t.message_rows()[i].reqwidth(), 32767) << locale << i;
        }
        auto boxes = std::make_shared<testing::RecordedBoxes>();
        const auto previous = tk::set_message_boxes(boxes);
        tk::show_whole_text(bubble(t.message_rows()[0]));
        // Restored before the assertions, since a failing ASSERT leaves the test at once and the
        // recorder would stay installed.
        tk::set_message_boxes(previous);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].message, lines);
        t.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::components
