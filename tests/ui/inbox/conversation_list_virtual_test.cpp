// The conversation list on long lists: only the cards in and next to the view exist, and
// at every scroll place the view shows what the whole list drawn at once shows there.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/components/inbox_conversation_list.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/inbox/inbox_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using test::conversation_row;
using test::RowFields;

// Arabic and Latin names, every channel and state, names of two lines and empty ones.
Record long_list(int count, int skip = 1) {
    const char* names[] = {"\u0623\u062D\u0645\u062F \u0639\u0644\u064A", "Sara Hassan",
                           "Mona\n\u0645\u0646\u0649", "", "Omar \u0639\u0645\u0631"};
    const char* channels[] = {"telegram", "facebook", "instagram", "whatsapp", "my_shop"};
    Record rows = Record::array();
    for (int n = 0; n < count; n += skip) {
        RowFields f{.id = n + 1, .name = names[n % 5], .channel = channels[n % 4]};
        if (n % 3 == 0) f.last_text = "\u0647\u0644 \u0645\u062A\u0648\u0641\u0631 size M?";
        if (n % 7 == 0) f.last_text = std::nullopt;
        f.handoff_open = n % 11 == 0;
        f.needs_attention = n % 6 == 0;
        rows.push_back(conversation_row(f));
    }
    return rows;
}

int region_height(const InboxConversationList& list) {
    const auto region = tk::interp().split_list(list.scroller().canvas().cget("scrollregion"));
    return region.size() == 4 ? std::stoi(region[3]) - std::stoi(region[1]) : 0;
}

int shown_top(const InboxConversationList& list) {
    return static_cast<int>(std::stod(list.scroller().canvas().call({"canvasy", 0})));
}

// Every widget of the list that meets the band [top, top + height) of its content, with
// its place in the content, its size, colour and text, sorted.
std::vector<std::string> picture(const InboxConversationList& list, int top, int height) {
    const tk::Canvas canvas = list.scroller().canvas();
    const int origin = canvas.rooty() - shown_top(list);
    std::vector<std::string> out;
    std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& w) {
        if (!w.viewable()) return;
        const int y = w.rooty() - origin;
        if (y + w.height() > top && y < top + height) {
            const std::string cls = w.widget_class();
            out.push_back(fmt::format("{} {},{} {}x{} {} {}", cls, w.rootx() - canvas.rootx(), y,
                                      w.width(), w.height(), w.cget("background"),
                                      cls == "Frame" ? "" : w.cget("text")));
        }
        for (const tk::Widget& c : w.children()) walk(c);
    };
    for (const tk::Widget& c : list.scroller().inner().children()) walk(c);
    std::sort(out.begin(), out.end());
    return out;
}

void move_to(const InboxConversationList& list, double fraction) {
    list.scroller().canvas().call({"yview", "moveto", fraction});
    tk::interp().update();
}

class ConversationListVirtual : public test::KitTest {
  protected:
    InboxConversationList make(tk::Widget top, int height) {
        top.geometry(fmt::format("410x{}+0+0", height));
        InboxConversationList list(top);
        list.pack({{"fill", "both"}, {"expand", 1}});
        tk::interp().update();
        return list;
    }
};

TEST_F(ConversationListVirtual, EveryScrollPlaceShowsWhatTheWholeListDrawnShows) {
    const Record rows = long_list(60);
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        InboxConversationList list = make(top_, 600);
        list.set_rows(rows, 8);
        tk::interp().update();
        const int total = region_height(list);
        ASSERT_GT(total, 60 * 60);
        // The whole list at once: a window as tall as the list shows every card.
        tk::Widget tall = tk::Widget::create(tk::Widget::root(), "toplevel");
        InboxConversationList whole = make(tall, total);
        whole.set_rows(rows, 8);
        tk::interp().update();
        ASSERT_EQ(region_height(whole), total);
        ASSERT_EQ(whole.scroller().canvas().height(), total);
        const int view = list.scroller().canvas().height();
        struct Step {
            const char* name;
            std::function<void()> go;
        };
        const std::vector<Step> steps{
            {"top", [&] { move_to(list, 0); }},
            {"a little down", [&] { move_to(list, 0.004); }},
            {"a fifth", [&] { move_to(list, 0.2); }},
            {"wheel steps",
             [&] {
                 for (int i = 0; i < 9; ++i) list.scroller().scroll_wheel(-360);
                 tk::interp().update();
             }},
            {"a page up",
             [&] {
                 list.scroller().canvas().call({"yview", "scroll", -1, "pages"});
                 tk::interp().update();
             }},
            {"a card chosen there",
             [&] {
                 move_to(list, 0.55);
                 const std::int64_t id = *conversation_id_of(rows.at(34));
                 tk::Widget(list.card(id)).event_generate("<Button-1>", {{"x", 2}, {"y", 2}});
                 whole.select_conversation(id, false);
                 tk::interp().update();
             }},
            {"the end", [&] { move_to(list, 1); }},
            {"searched, then cleared",
             [&] {
                 list.set_rows(long_list(60, 9), list.selected_conversation_id());
                 tk::interp().update();
                 list.set_rows(rows, list.selected_conversation_id());
                 whole.select_conversation(*list.selected_conversation_id(), false);
                 tk::interp().update();
             }},
            {"down again", [&] { move_to(list, 0.7); }},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            s.go();
            // The view and a card on each side, each card with a line above it.
            EXPECT_LE(list.scroller().inner().children().size(), 2u * (view / 70 + 4));
            EXPECT_EQ(region_height(list), total);
            const int top = shown_top(list);
            const std::vector<std::string> seen = picture(list, top, view);
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen, picture(whole, top, view));
            EXPECT_EQ(list.selected_conversation_id(), whole.selected_conversation_id());
        }
        list.destroy();
        tall.destroy();
    }
}

TEST_F(ConversationListVirtual, DownFromTheLastDrawnCardReachesTheEnd) {
    const Record rows = long_list(40);
    InboxConversationList list = make(top_, 400);
    list.set_rows(rows);
    tk::interp().update();
    const auto body = [&](std::size_t n) {
        const tk::Widget card = list.card(*conversation_id_of(rows.at(n)));
        return card.valid() ? card.children().at(1).path() : std::string();
    };
    const auto press = [](const char* key) {
        tk::interp().call({"event", "generate", testing::focused_path(), key});
    };
    tk::interp().call({"focus", "-force", body(0)});
    ASSERT_TRUE(testing::wait_for_focus(body(0)));
    // Held down, the key repeats faster than the event loop turns: each card a Down moves
    // to, drawn anew or not, has the focus before the next Down comes.
    for (std::size_t n = 1; n < rows.size(); ++n) press("<Down>");
    ASSERT_TRUE(testing::wait_for_focus(body(39))) << testing::focused_path();
    tk::interp().update();
    // The last card is in view.
    const tk::Widget last = list.card(*conversation_id_of(rows.at(39)));
    const tk::Widget canvas = list.scroller().canvas();
    EXPECT_LE(last.rooty() + last.height(), canvas.rooty() + canvas.height());
    EXPECT_GE(last.rooty(), canvas.rooty());
    // Scrolled away from it, the list holds the focus for the card and answers the keys
    // for it; in view again, the card takes the focus back at once, so a key sent in the
    // same turn as the scroll acts on it.
    move_to(list, 0);
    EXPECT_TRUE(testing::wait_for_focus(list.path())) << testing::focused_path();
    tk::interp().call({"event", "generate", list.path(), "<Return>"});
    EXPECT_EQ(list.selected_conversation_id(), *conversation_id_of(rows.at(39)));
    canvas.call({"yview", "moveto", 1});
    tk::interp().update_idletasks();
    press("<Up>");
    EXPECT_TRUE(testing::wait_for_focus(body(38))) << testing::focused_path();
    list.select_conversation(*conversation_id_of(rows.at(0)), false);
    press("<Return>");
    EXPECT_EQ(list.selected_conversation_id(), *conversation_id_of(rows.at(38)));
    list.destroy();
}

}  // namespace
}  // namespace quilvane::ui::components
