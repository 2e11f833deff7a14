#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/common/text.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/display_text.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/inbox/inbox_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using test::conversation_row;
using test::RowFields;

class ConversationListTest : public test::KitTest {
  protected:
    InboxConversationList make() {
        top_.geometry("410x640+0+0");
        InboxConversationList list(top_, [this] { ++selections_; });
        list.pack({{"fill", "both"}, {"expand", 1}});
        return list;
    }
    static Record rows(const std::vector<RowFields>& wanted) {
        Record out = Record::array();
        for (const RowFields& s : wanted) out.push_back(conversation_row(s));
        return out;
    }
    // The card's labels, in building order: name, time, channel, state, preview.
    static std::vector<tk::Widget> card_labels(const InboxConversationList& list, std::int64_t id) {
        return test::labels_below(list.card(id));
    }
    void click(const tk::Widget& w) {
        tk::interp().update();
        tk::Widget(w).event_generate("<Button-1>", {{"x", 2}, {"y", 2}});
        tk::interp().update();
    }
    // What `w` and everything below it show, without paths: the options a card sets, the
    // geometry manager's placement, and the children in packing (then grid) order.
    static std::string describe(const tk::Widget& w) {
        std::string out = w.widget_class();
        for (const char* option : {"text", "font", "foreground", "background", "anchor", "justify",
                                   "width", "height", "cursor", "padx", "pady", "borderwidth"}) {
            if (w.has_option(option)) out += std::string(" ") + option + "=" + w.cget(option);
        }
        const std::string manager = w.manager();
        if (manager == "pack" || manager == "grid") {
            auto words = tk::interp().split_list(tk::interp().call({manager, "info", w.path()}));
            out += " " + manager + ":";
            for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
                if (words[i] != "-in") out += " " + words[i] + "=" + words[i + 1];
            }
        }
        std::vector<std::string> order =
            tk::interp().split_list(tk::interp().call({"pack", "slaves", w.path()}));
        // grid slaves lists the last gridded first.
        auto gridded = tk::interp().split_list(tk::interp().call({"grid", "slaves", w.path()}));
        order.insert(order.end(), gridded.rbegin(), gridded.rend());
        EXPECT_EQ(order.size(), w.children().size()) << "an unmanaged child below " << w.path();
        out += " {";
        for (const std::string& child : order) out += " " + describe(tk::Widget(child));
        return out + " }";
    }
    // The card and strip of every row, as positions among the list's packed widgets.
    static std::string handles(const InboxConversationList& list) {
        auto packed = tk::interp().split_list(
            tk::interp().call({"pack", "slaves", list.scroller().inner().path()}));
        auto position = [&](const tk::Widget& w) {
            for (std::size_t i = 0; i < packed.size(); ++i) {
                if (packed[i] == w.path()) return std::to_string(i);
            }
            return std::string("none");
        };
        std::string out;
        for (const Record& row : list.rows()) {
            const std::int64_t id = *conversation_id_of(row);
            const tk::Widget card = list.card(id);
            const bool strip_is_first =
                card.valid() && list.strip(id).valid() &&
                tk::interp().split_list(tk::interp().call({"pack", "slaves", card.path()})).at(0) ==
                    list.strip(id).path();
            out += std::to_string(id) + "@" + position(card) + (strip_is_first ? "" : "(strip?)") +
                   " ";
        }
        return out;
    }
    int selections_ = 0;
};

TEST_F(ConversationListTest, PreviewCutAt54AndLineBreaks) {
    struct Case {
        std::optional<std::string> text;
        std::string shown;
    };
    const std::string s54(54, 'a');
    const std::string s55 = std::string(51, 'b') + "cccc";
    // Arabic letters count as one character each, though two bytes long.
    std::string arabic;
    for (int i = 0; i < 60; ++i) arabic += "\u0645";
    std::string arabic51;
    for (int i = 0; i < 51; ++i) arabic51 += "\u0645";
    const Case cases[] = {
        {s54, s54},
        {s55, std::string(51, 'b') + "..."},
        {arabic, arabic51 + "..."},
        {"line one\nline two\r\nthree", "line one line two three"},
        {"  \n padded \n ", "padded"},
        {"", "No messages yet"},
        {"  \n ", "No messages yet"},
        {std::nullopt, "No messages yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(no last message)"));
        EXPECT_EQ(conversation_preview(conversation_row({.last_text = c.text})), c.shown);
    }
    EXPECT_EQ(text::length(conversation_preview(conversation_row({.last_text = s55}))), 54u);
}

TEST_F(ConversationListTest, StateTextFirstRuleThatHolds) {
    struct Case {
        bool handoff;
        bool attention;
        std::string status;
        std::string text;
        std::string color;
    };
    const Case cases[] = {
        {true, true, "FAILED", "Human", "warning"},  // human control wins over attention
        {true, false, "SENT", "Human", "warning"},
        {false, true, "SENT", "Attention", "danger"},
        {false, false, "PENDING", "Pending", "muted"},
        {false, false, "delivered_pending_collection", "Cash collection", "muted"},
        {false, false, "", "Active", "muted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConversationState s = conversation_state(conversation_row(
            {.status = c.status, .handoff_open = c.handoff, .needs_attention = c.attention}));
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.color, c.color);
    }
    Record no_last = conversation_row({.last_text = std::nullopt});
    EXPECT_EQ(conversation_state(no_last).text, "Active");
}

TEST_F(ConversationListTest, SetRowsChoosesTheSelection) {
    struct Case {
        std::vector<std::int64_t> ids;
        std::optional<std::int64_t> asked;
        std::optional<std::int64_t> selected;
    };
    const Case cases[] = {
        {{1, 2, 3}, 2, 2},
        {{1, 2, 3}, 9, 1},  // not among the rows: the first
        {{4, 5}, std::nullopt, 4},
        {{}, 1, std::nullopt},
    };
    InboxConversationList list = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.size());
        std::vector<RowFields> wanted;
        for (std::int64_t id : c.ids) wanted.push_back({.id = id});
        list.set_rows(rows(wanted), c.asked);
        EXPECT_EQ(list.selected_conversation_id(), c.selected);
        for (std::int64_t id : c.ids) {
            EXPECT_EQ(list.card(id).cget("background"),
                      COLORS.at(id == c.selected ? "selected" : "surface"));
        }
    }
    EXPECT_EQ(selections_, 0);  // set_rows never calls back
}

TEST_F(ConversationListTest, NoRowsShowsTheEmptyState) {
    InboxConversationList list = make();
    list.set_rows(rows({{.id = 1}}), 1);
    list.set_rows(Record::array(), 1);
    EXPECT_FALSE(list.selected_conversation_id());
    EXPECT_FALSE(list.card(1).valid());
    EXPECT_EQ(
        test::texts_below(list.scroller().inner()),
        (std::vector<std::string>{"No conversations", "New customer messages will appear here."}));
    tk::Widget box = list.scroller().inner().children().at(0);
    EXPECT_EQ(test::pack_option(box, "-padx"), "26");
    EXPECT_EQ(test::pack_option(box, "-pady"), "42");
}

TEST_F(ConversationListTest, ACardShowsItsRow) {
    InboxConversationList list = make();
    list.set_rows(rows({{.id = 7,
                         .name = "Mona",
                         .channel = "whatsapp",
                         .last_text = "Two lines\nof text",
                         .status = "PENDING"},
                        {.id = 8, .name = "", .channel = "my_shop", .needs_attention = true}}));
    tk::interp().update();
    std::vector<tk::Widget> l = card_labels(list, 7);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0].cget("text"), "Mona");
    EXPECT_EQ(l[1].cget("text"), "17:05");
    EXPECT_EQ(l[1].cget("foreground"), COLORS.at("subtle"));
    EXPECT_EQ(l[2].cget("text"), "WhatsApp");
    EXPECT_EQ(l[2].cget("foreground"), channel_color("whatsapp"));
    EXPECT_EQ(l[3].cget("text"), "Pending");
    EXPECT_EQ(l[3].cget("foreground"), COLORS.at("muted"));
    EXPECT_EQ(l[4].cget("text"), "Two lines of text");
    EXPECT_EQ(list.strip(7).cget("background"), channel_color("whatsapp"));
    EXPECT_EQ(list.strip(7).cget("width"), "4");
    EXPECT_EQ(list.card(7).cget("cursor"), "hand2");
    // The strip is at the card's left edge, the time at its right.
    EXPECT_EQ(list.strip(7).rootx(), list.card(7).rootx());
    EXPECT_GT(l[1].rootx(), l[0].rootx() + l[0].width());
    // The card spans the list's width.
    EXPECT_EQ(list.card(7).width(), list.scroller().inner().width());

    std::vector<tk::Widget> m = card_labels(list, 8);
    EXPECT_EQ(m[0].cget("text"), "Customer");
    EXPECT_EQ(m[2].cget("text"), "My_Shop");
    EXPECT_EQ(m[3].cget("text"), "Attention");
    EXPECT_EQ(m[3].cget("foreground"), COLORS.at("danger"));
    EXPECT_EQ(list.strip(8).cget("background"), COLORS.at("subtle"));

    // One 1-pixel line between two cards, 18 pixels free at its left.
    std::vector<tk::Widget> lines;
    for (const tk::Widget& w : list.scroller().inner().children()) {
        if (w.cget("height") == "1") lines.push_back(w);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].cget("background"), COLORS.at("border"));
    EXPECT_EQ(test::pack_option(lines[0], "-padx"), "18 0");
}

TEST_F(ConversationListTest, AClickSelectsRepaintsAndKeepsTheStrips) {
    InboxConversationList list = make();
    list.set_rows(rows({{.id = 1, .channel = "facebook"}, {.id = 2, .channel = "telegram"}}));
    // A click on any part of the card: here the preview label of the second card.
    click(card_labels(list, 2).back());
    EXPECT_EQ(list.selected_conversation_id(), 2);
    EXPECT_EQ(selections_, 1);
    for (std::int64_t id : {1, 2}) {
        SCOPED_TRACE(id);
        const std::string want = COLORS.at(id == 2 ? "selected" : "surface");
        EXPECT_EQ(list.card(id).cget("background"), want);
        for (const tk::Widget& l : card_labels(list, id)) EXPECT_EQ(l.cget("background"), want);
    }
    EXPECT_EQ(list.strip(1).cget("background"), channel_color("facebook"));
    EXPECT_EQ(list.strip(2).cget("background"), channel_color("telegram"));
    // The strip itself is part of the card.
    click(list.strip(1));
    EXPECT_EQ(list.selected_conversation_id(), 1);
    EXPECT_EQ(selections_, 2);
}

TEST_F(ConversationListTest, AClickOnTheSelectedCardOnlyCallsBack) {
    InboxConversationList list = make();
    list.set_rows(rows({{.id = 1}, {.id = 2}}), 1);
    // Mark a label of the selected card: a repaint would overwrite the mark.
    tk::Widget name = card_labels(list, 1).front();
    name.configure("background", "#123456");
    click(name);
    EXPECT_EQ(selections_, 1);
    EXPECT_EQ(list.selected_conversation_id(), 1);
    EXPECT_EQ(name.cget("background"), "#123456");
    list.select_conversation(1, false);
    EXPECT_EQ(selections_, 1);
    list.select_conversation(2, false);  // selects and repaints without calling back
    EXPECT_EQ(selections_, 1);
    EXPECT_EQ(list.card(2).cget("background"), COLORS.at("selected"));
    EXPECT_EQ(name.cget("background"), COLORS.at("surface"));
}

TEST_F(ConversationListTest, ArabicTextsAndTheSameRegions) {
    use_language("ar");
    InboxConversationList list = make();
    list.set_rows(rows(
        {{.id = 1, .name = "\u0645\u0646\u0649", .handoff_open = true, .needs_attention = true},
         {.id = 2, .name = "Sara", .last_text = ""}}));
    tk::interp().update();
    std::vector<tk::Widget> l = card_labels(list, 1);
    EXPECT_EQ(l[2].cget("text"), tr("Telegram"));
    EXPECT_EQ(l[3].cget("text"), tr("Human"));
    EXPECT_EQ(l[3].cget("foreground"), COLORS.at("warning"));
    EXPECT_EQ(card_labels(list, 2).back().cget("text"), tr("No messages yet"));
    // The strip stays at the left edge; texts are aligned as the translation pass leaves
    // them.
    EXPECT_EQ(list.strip(1).rootx(), list.card(1).rootx());
    EXPECT_EQ(l[0].cget("anchor"), "e");
    list.set_rows(Record::array());
    EXPECT_EQ(test::texts_below(list.scroller().inner()).front(), tr("No conversations"));
}

TEST_F(ConversationListTest, RepaintsShowWhatAFreshListShows) {
    // Each step changes the rows (or the selection) of one list; after each, the list must
    // equal a new list given the same rows and selection.
    struct Step {
        std::vector<RowFields> rows;
        std::optional<std::int64_t> selected;
        std::optional<std::int64_t> click;  // then clicks this row's card
    };
    const std::vector<Step> steps = {
        {{{.id = 1}, {.id = 2, .name = "Sara"}, {.id = 3, .channel = "facebook"}}, 2, {}},
        // Rows added at the end, a text changed, no selection asked: the first row.
        {{{.id = 1, .last_text = "Changed"},
          {.id = 2, .name = "Sara"},
          {.id = 3, .channel = "facebook"},
          {.id = 4, .channel = "whatsapp", .needs_attention = true},
          {.id = 5, .name = "", .last_text = std::nullopt}},
         {},
         3},
        // Reordered, one removed, channels and states changed, the selection kept.
        {{{.id = 5, .name = "Omar", .channel = "instagram", .handoff_open = true},
          {.id = 3, .channel = "telegram", .status = "FAILED"},
          {.id = 1, .name = "\u0645\u0646\u0649", .created_at = "2026-03-05T08:00:00Z"},
          {.id = 4, .channel = "my_shop", .status = "PENDING"}},
         3,
         {}},
        {{}, 3, {}},
        {{{.id = 6, .last_text = "Back again"}, {.id = 1}}, 1, 6},
        // Fewer rows than cards made so far, the selected one at the end.
        {{{.id = 1, .channel = "facebook", .needs_attention = true},
          {.id = 7, .last_text = "Two\nlines"},
          {.id = 8, .name = ""}},
         8,
         7},
    };
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        InboxConversationList list = make();
        for (std::size_t n = 0; n < steps.size(); ++n) {
            SCOPED_TRACE("step " + std::to_string(n));
            list.set_rows(rows(steps[n].rows), steps[n].selected);
            if (steps[n].click) click(list.card(*steps[n].click));
            InboxConversationList fresh(top_);
            fresh.set_rows(rows(steps[n].rows), list.selected_conversation_id());
            EXPECT_EQ(list.selected_conversation_id(), fresh.selected_conversation_id());
            EXPECT_EQ(describe(list.scroller().inner()), describe(fresh.scroller().inner()));
            EXPECT_EQ(handles(list), handles(fresh));
            fresh.destroy();
        }
        list.destroy();
    }
}

TEST_F(ConversationListTest, RepaintsKeepTheirCardsAndMakeOnlyTheMissingOnes) {
    InboxConversationList list = make();
    const tk::Widget inner = list.scroller().inner();
    auto made = [&] {
        std::vector<std::string> paths;
        for (const tk::Widget& w : inner.children()) paths.push_back(w.path());
        return paths;
    };
    auto commands = [] {
        return tk::interp()
            .split_list(tk::interp().call({"info", "commands", "::quilvane::cmd*"}))
            .size();
    };
    list.set_rows(rows({{.id = 1}, {.id = 2}, {.id = 3}}));
    const std::vector<std::string> three = made();
    ASSERT_EQ(three.size(), 5u);  // three cards and the two lines between them
    const std::size_t commands_for_three = commands();
    // Other rows, as many: the same widgets, no command made or left behind.
    list.set_rows(rows({{.id = 9, .name = "Sara"}, {.id = 3}, {.id = 1, .channel = "facebook"}}),
                  1);
    EXPECT_EQ(made(), three);
    EXPECT_EQ(commands(), commands_for_three);
    // A kept card answers for the row it shows now.
    click(inner.children().at(0));
    EXPECT_EQ(list.selected_conversation_id(), 9);
    EXPECT_EQ(selections_, 1);
    // More rows: the first cards stay, two more and their lines are made.
    list.set_rows(rows({{.id = 1}, {.id = 2}, {.id = 3}, {.id = 4}, {.id = 5}}));
    const std::vector<std::string> five = made();
    ASSERT_EQ(five.size(), 9u);
    EXPECT_TRUE(std::equal(three.begin(), three.end(), five.begin()));
    // Fewer: the surplus goes with the commands of its clicks.
    list.set_rows(rows({{.id = 4}, {.id = 5}, {.id = 6}}));
    EXPECT_EQ(made(), three);
    EXPECT_EQ(commands(), commands_for_three);
    tk::interp().update();
    for (std::size_t i = three.size(); i < five.size(); ++i) {
        EXPECT_FALSE(tk::Widget(five[i]).exists());
    }
}

// A customer name of 2,000 line breaks (which once ended the program at start, the Inbox
// being the first page): the card shows a bounded name ending in the mark, stays within
// what X can draw, and the name reads back whole.
TEST_F(ConversationListTest, NameOfThousandsOfLinesShowsCutAndReadsBackWhole) {
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        const std::string first = locale == "ar" ? "\u0623\u062D\u0645\u062F" : "Ahmed";
        const std::string name = first + std::string(2000, '\n') + first;
        InboxConversationList list = make();
        list.set_rows(rows({{.id = 1, .name = name}, {.id = 2, .name = "Sara"}}));
        tk::interp().update();
        const tk::Widget label = card_labels(list, 1).at(0);
        EXPECT_EQ(label.cget("text"), name) << locale;
        EXPECT_TRUE(tk::shows_cut_text(label)) << locale;
        const std::string drawn = tk::interp().call({label.path(), "cget", "-text"});
        EXPECT_NE(drawn.find(tk::TEXT_GOES_ON), std::string::npos) << locale;
        EXPECT_LT(list.card(1).reqheight(), 32767) << locale;
        EXPECT_EQ(card_labels(list, 2).at(0).cget("text"), "Sara") << locale;
        list.scroller().canvas().call({"yview", "moveto", 0});
        const std::string id = tk::interp().call({"winfo", "id", top_.path()});
        testing::save_screenshot("inbox-list-long-name-" + locale + ".png", id);
        list.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::components
