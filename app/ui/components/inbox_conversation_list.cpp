#include "app/ui/components/inbox_conversation_list.hpp"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

constexpr std::string_view kStateKey = "_inbox_conversation_list";
constexpr std::size_t kCardLabels = 5;

const std::string& color(const std::string& token) { return COLORS.at(token); }

tk::Value pair(int first, int second) {
    return std::vector<std::string>{std::to_string(first), std::to_string(second)};
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    return out;
}

// Sets the background of `widget` and of every frame and label inside it.
void paint_tree(const tk::Widget& widget, const std::string& background) {
    tk::Widget target = widget;
    target.configure("background", background);
    for (const tk::Widget& child : widget.children()) paint_tree(child, background);
}

}  // namespace

std::string conversation_preview(const Record& row) {
    const std::string trimmed(text::trim_view(
        one_line(loose::to_text(checked::member_or_null(row, "last_message", "text")))));
    if (trimmed.empty()) return tr("No messages yet");
    if (text::length(trimmed) > PREVIEW_MAX_LENGTH) {
        return text::cut(trimmed, PREVIEW_CUT_LENGTH) + "...";
    }
    return trimmed;
}

ConversationState conversation_state(const Record& row) {
    if (loose::truthy(checked::member_or_null(row, "handoff", "open")))
        return {tr("Human"), "warning"};
    if (loose::truthy(checked::member_or_null(row, "needs_attention")))
        return {tr("Attention"), "danger"};
    std::string status = compact_status(checked::member_or_null(row, "last_message", "status"));
    if (status.empty()) status = tr("Active");
    return {std::move(status), "muted"};
}

std::optional<std::int64_t> conversation_id_of(const Record& row) {
    const Record& id = checked::member_or_null(row, "conversation_id");
    if (id.is_number_integer() || id.is_number_unsigned()) return id.get<std::int64_t>();
    return std::nullopt;
}

namespace {

// What one card shows. A card kept from the last rows is changed only where this differs.
struct CardLook {
    std::string background;
    std::string strip;
    std::array<std::string, kCardLabels> texts;   // name, time, channel, state, preview
    std::array<std::string, kCardLabels> colors;  // their foregrounds
};

CardLook card_look(const Record& row, bool selected) {
    CardLook look;
    look.background = color(selected ? "selected" : "surface");
    const std::string channel = loose::to_text(checked::member_or_null(row, "channel"));
    look.strip = channel_color(channel);
    std::string name = loose::to_text(checked::member_or_null(row, "customer", "display_name"));
    if (name.empty()) name = tr("Customer");
    ConversationState state = conversation_state(row);
    look.texts = {std::move(name),
                  compact_time(checked::member_or_null(row, "last_message", "created_at")),
                  channel_label(channel), std::move(state.text), conversation_preview(row)};
    look.colors = {color("text"), color("subtle"), look.strip, color(state.color), color("muted")};
    return look;
}

}  // namespace

struct InboxConversationList::State {
    std::function<void()> on_select;
    Record rows = Record::array();
    std::optional<std::int64_t> selected;
    // Cards stay from one set_rows to the next, in row order, and are filled again: a
    // poll whose rows changed repaints a few labels instead of making every widget anew.
    struct Card {
        tk::Widget separator;  // the line above it; none above the first card
        tk::Widget outer;
        tk::Widget strip;
        tk::Widget body;
        std::array<tk::Widget, kCardLabels> labels;
        std::optional<std::int64_t> id;
        CardLook shown;
    };
    std::vector<Card> cards;
    std::map<std::int64_t, std::size_t> card_of;  // the last card of an id, as clicks find it
    tk::Widget empty;
    std::string leading;  // the reading direction the cards were made for
    std::string justify;
    ScrollableFrame scroller;

    void paint(std::int64_t id) {
        auto it = card_of.find(id);
        if (it == card_of.end() || !cards[it->second].outer.exists()) return;
        Card& card = cards[it->second];
        card.shown.background = color(selected == id ? "selected" : "surface");
        paint_tree(card.outer, card.shown.background);
        card.body.configure(focus_outline(card.shown.background));
        card.strip.configure("background", card.shown.strip);
    }

    // The list is one Tab stop: the selected card (else the first) takes it; Up and Down
    // move between the cards from there.
    void mark_tab_stop() {
        std::size_t stop = 0;
        if (selected) {
            if (auto it = card_of.find(*selected); it != card_of.end()) stop = it->second;
        }
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const std::string wanted = i == stop ? "1" : "0";
            if (cards[i].body.cget("takefocus") != wanted) {
                cards[i].body.configure("takefocus", wanted);
            }
        }
    }

    void focus_card(std::size_t index) {
        if (index < cards.size() && cards[index].body.exists()) cards[index].body.focus_set();
    }

    void select(std::int64_t id, bool notify) {
        if (selected != id) {
            const std::optional<std::int64_t> previous = selected;
            selected = id;
            // Only the two cards whose look changes are painted: the others already show
            // what a full repaint would give them.
            if (previous) paint(*previous);
            paint(id);
            mark_tab_stop();
        }
        if (notify && on_select) {
            auto callback = on_select;
            callback();
        }
    }

    void drop_cards_from(std::size_t first) {
        while (cards.size() > first) {
            Card& card = cards.back();
            if (card.separator.valid()) card.separator.destroy();
            card.outer.destroy();
            cards.pop_back();
        }
    }

    void show_empty() {
        if (empty.valid()) return;
        empty = tk::Widget::create(scroller.inner(), "frame", {{"background", color("surface")}});
        empty.pack({{"fill", "x"}, {"padx", 26}, {"pady", 42}});
        tk::Widget::create(empty, "label",
                           {{"text", tr("No conversations")},
                            {"font", font::body_semibold},
                            {"foreground", color("text")},
                            {"background", color("surface")},
                            {"anchor", leading}})
            .pack({{"anchor", leading}});
        tk::Widget::create(empty, "label",
                           {{"text", tr("New customer messages will appear here.")},
                            {"font", font::small},
                            {"foreground", color("muted")},
                            {"background", color("surface")},
                            {"anchor", leading}})
            .pack({{"anchor", leading}});
    }

    Card make_card(std::size_t index, const CardLook& look, const std::weak_ptr<State>& weak) {
        const tk::Widget inner = scroller.inner();
        Card card;
        if (index > 0) {
            card.separator = tk::Widget::create(inner, "frame",
                                                {{"background", color("border")}, {"height", 1}});
            card.separator.pack({{"fill", "x"}, {"padx", pair(18, 0)}});
        }
        card.outer = tk::Widget::create(inner, "frame",
                                        {{"background", look.background}, {"cursor", "hand2"}});
        card.outer.pack({{"fill", "x"}});
        card.strip = tk::Widget::create(
            card.outer, "frame", {{"background", look.strip}, {"width", 4}, {"cursor", "hand2"}});
        card.strip.pack({{"side", "left"}, {"fill", "y"}});
        // The body takes the focus and rings it: the strip stays at the card's edge.
        tk::Options body{
            {"background", look.background}, {"padx", 14}, {"pady", 11}, {"takefocus", 0}};
        for (auto& option : focus_outline(look.background)) body.push_back(std::move(option));
        card.body = tk::Widget::create(card.outer, "frame", body);
        card.body.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
        card.body.grid_columnconfigure(1, {{"weight", 1}});
        static const char* const kFonts[kCardLabels] = {"body_semibold", "small", "small_semibold",
                                                        "small_semibold", "small"};
        for (std::size_t k = 0; k < kCardLabels; ++k) {
            const bool trailing = k == 1 || k == 3;  // the time and the state
            const bool data = k == 0 || k == 4;      // the customer's name and last words
            card.labels[k] = tk::Widget::create(card.body, "label",
                                                {{"textkind", data ? "data" : "interface"},
                                                 {"text", look.texts[k]},
                                                 {"font", FONTS.at(kFonts[k])},
                                                 {"foreground", look.colors[k]},
                                                 {"background", look.background},
                                                 {"anchor", trailing ? "e" : leading},
                                                 {"justify", justify},
                                                 {"borderwidth", 0},
                                                 {"padx", 0},
                                                 {"pady", 0}});
        }
        card.labels[0].grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
        card.labels[1].grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", pair(10, 0)}});
        card.labels[2].grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", pair(3, 0)}});
        card.labels[3].grid({{"row", 1},
                             {"column", 1},
                             {"sticky", "e"},
                             {"padx", pair(10, 0)},
                             {"pady", pair(3, 0)}});
        card.labels[4].grid(
            {{"row", 2}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}, {"pady", pair(4, 0)}});
        // The card's row is read when clicked: a kept card shows another row later.
        bind_click(card.outer, [weak, index](tk::Event&) {
            auto held = weak.lock();
            if (!held || index >= held->cards.size()) return;
            if (const auto id = held->cards[index].id) held->select(*id, true);
        });
        // From the keyboard: Return or Space opens the focused card, Up and Down move.
        const auto open = [weak, index](tk::Event& event) {
            event.stop = true;
            auto held = weak.lock();
            if (!held || index >= held->cards.size()) return;
            if (const auto id = held->cards[index].id) held->select(*id, true);
        };
        for (const char* key : {"<Return>", "<KP_Enter>", "<space>"}) card.body.bind(key, open);
        card.body.bind("<Up>", [weak, index](tk::Event& event) {
            event.stop = true;
            if (auto held = weak.lock(); held && index > 0) held->focus_card(index - 1);
        });
        card.body.bind("<Down>", [weak, index](tk::Event& event) {
            event.stop = true;
            if (auto held = weak.lock()) held->focus_card(index + 1);
        });
        card.shown = look;
        return card;
    }

    static void fill_card(Card& card, const CardLook& look) {
        const bool repaint = look.background != card.shown.background;
        if (repaint) {
            card.outer.configure("background", look.background);
            card.body.configure("background", look.background);
            card.body.configure(focus_outline(look.background));
        }
        if (look.strip != card.shown.strip) card.strip.configure("background", look.strip);
        for (std::size_t k = 0; k < kCardLabels; ++k) {
            tk::Options changed;
            // The text as the label holds it now: the translation pass may have changed it.
            if (card.labels[k].cget("text") != look.texts[k]) {
                changed.emplace_back("text", look.texts[k]);
            }
            if (look.colors[k] != card.shown.colors[k]) {
                changed.emplace_back("foreground", look.colors[k]);
            }
            if (repaint) changed.emplace_back("background", look.background);
            card.labels[k].configure(changed);
        }
        card.shown = look;
    }
};

InboxConversationList::InboxConversationList(const tk::Widget& parent,
                                             std::function<void()> on_select)
    : state_(std::make_shared<State>()) {
    static_cast<tk::Widget&>(*this) =
        tk::Widget::create(parent, "frame", {{"background", color("surface")}});
    keep(kStateKey, state_);
    state_->on_select = std::move(on_select);
    state_->scroller = ScrollableFrame(*this, {.bg = color("surface")});
    state_->scroller.pack({{"fill", "both"}, {"expand", 1}});
}

std::optional<std::int64_t> InboxConversationList::selected_conversation_id() const {
    return state_->selected;
}

const Record& InboxConversationList::rows() const { return state_->rows; }

ScrollableFrame InboxConversationList::scroller() const { return state_->scroller; }

tk::Widget InboxConversationList::card(std::int64_t id) const {
    auto it = state_->card_of.find(id);
    return it == state_->card_of.end() ? tk::Widget() : state_->cards[it->second].outer;
}

tk::Widget InboxConversationList::strip(std::int64_t id) const {
    auto it = state_->card_of.find(id);
    return it == state_->card_of.end() ? tk::Widget() : state_->cards[it->second].strip;
}

void InboxConversationList::set_rows(const Record& rows, std::optional<std::int64_t> selected) {
    State& st = *state_;
    st.rows = rows.is_array() ? rows : Record::array();
    std::optional<std::int64_t> keep;
    for (const Record& row : st.rows) {
        if (selected && conversation_id_of(row) == selected) {
            keep = selected;
            break;
        }
    }
    if (!keep && !st.rows.empty()) keep = conversation_id_of(st.rows.front());
    st.selected = keep;

    st.scroller.canvas().call({"yview", "moveto", 0});
    st.card_of.clear();
    if (st.leading != mirror::anchor() || st.justify != mirror::justify()) {
        // Cards made for the other reading direction are not kept.
        st.drop_cards_from(0);
        if (st.empty.valid()) st.empty.destroy();
        st.empty = tk::Widget();
        st.leading = mirror::anchor();
        st.justify = mirror::justify();
    }
    if (st.rows.empty()) {
        st.drop_cards_from(0);
        st.show_empty();
        return;
    }
    if (st.empty.valid()) {
        st.empty.destroy();
        st.empty = tk::Widget();
    }

    const std::weak_ptr<State> weak = state_;
    std::size_t index = 0;
    for (const Record& row : st.rows) {
        const std::optional<std::int64_t> id = conversation_id_of(row);
        const CardLook look = card_look(row, id && id == st.selected);
        if (index < st.cards.size()) {
            State::fill_card(st.cards[index], look);
        } else {
            st.cards.push_back(st.make_card(index, look, weak));
        }
        st.cards[index].id = id;
        if (id) st.card_of[*id] = index;
        ++index;
    }
    st.drop_cards_from(index);
    st.mark_tab_stop();
}

void InboxConversationList::select_conversation(std::int64_t id, bool notify) {
    auto held = state_;  // the callback may destroy the widget
    held->select(id, notify);
}

}  // namespace quilvane::ui::components
