#include "app/ui/components/inbox_conversation_list.hpp"

#include <map>
#include <utility>
#include <vector>

#include "app/common/text.hpp"
#include "app/ui/components/conversation_fields.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

namespace fields = conversation_fields;

constexpr std::string_view kStateKey = "_inbox_conversation_list";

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
    const std::string trimmed(
        text::trim_view(one_line(fields::text(fields::at(row, "last_message", "text")))));
    if (trimmed.empty()) return tr("No messages yet");
    if (text::length(trimmed) > PREVIEW_MAX_LENGTH) {
        return text::cut(trimmed, PREVIEW_CUT_LENGTH) + "...";
    }
    return trimmed;
}

ConversationState conversation_state(const Record& row) {
    if (fields::flag(fields::at(row, "handoff", "open"))) return {tr("Human"), "warning"};
    if (fields::flag(fields::at(row, "needs_attention"))) return {tr("Attention"), "danger"};
    std::string status = compact_status(fields::at(row, "last_message", "status"));
    if (status.empty()) status = tr("Active");
    return {std::move(status), "muted"};
}

std::optional<std::int64_t> conversation_id_of(const Record& row) {
    const Record& id = fields::at(row, "conversation_id");
    if (id.is_number_integer() || id.is_number_unsigned()) return id.get<std::int64_t>();
    return std::nullopt;
}

struct InboxConversationList::State {
    std::function<void()> on_select;
    Record rows = Record::array();
    std::optional<std::int64_t> selected;
    struct Card {
        tk::Widget outer;
        tk::Widget strip;
        std::string strip_color;
    };
    std::map<std::int64_t, Card> cards;
    ScrollableFrame scroller;

    void paint(std::int64_t id) {
        auto it = cards.find(id);
        if (it == cards.end() || !it->second.outer.exists()) return;
        paint_tree(it->second.outer, color(selected == id ? "selected" : "surface"));
        it->second.strip.configure("background", it->second.strip_color);
    }

    void select(std::int64_t id, bool notify) {
        if (selected != id) {
            const std::optional<std::int64_t> previous = selected;
            selected = id;
            // Only the two cards whose look changes are painted: the others already show
            // what a full repaint would give them.
            if (previous) paint(*previous);
            paint(id);
        }
        if (notify && on_select) {
            auto callback = on_select;
            callback();
        }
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
    auto it = state_->cards.find(id);
    return it == state_->cards.end() ? tk::Widget() : it->second.outer;
}

tk::Widget InboxConversationList::strip(std::int64_t id) const {
    auto it = state_->cards.find(id);
    return it == state_->cards.end() ? tk::Widget() : it->second.strip;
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

    st.scroller.clear();
    st.cards.clear();
    const tk::Widget inner = st.scroller.inner();
    const std::string leading = mirror::anchor();
    if (st.rows.empty()) {
        tk::Widget empty = tk::Widget::create(inner, "frame", {{"background", color("surface")}});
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
        return;
    }

    std::weak_ptr<State> weak = state_;
    bool first = true;
    for (const Record& row : st.rows) {
        if (!first) {
            tk::Widget::create(inner, "frame", {{"background", color("border")}, {"height", 1}})
                .pack({{"fill", "x"}, {"padx", pair(18, 0)}});
        }
        first = false;
        const std::optional<std::int64_t> id = conversation_id_of(row);
        const std::string background = color(id && id == st.selected ? "selected" : "surface");
        const std::string channel = fields::text(fields::at(row, "channel"));
        const std::string channel_colour = channel_color(channel);

        tk::Widget outer =
            tk::Widget::create(inner, "frame", {{"background", background}, {"cursor", "hand2"}});
        outer.pack({{"fill", "x"}});
        tk::Widget strip = tk::Widget::create(
            outer, "frame", {{"background", channel_colour}, {"width", 4}, {"cursor", "hand2"}});
        strip.pack({{"side", "left"}, {"fill", "y"}});
        tk::Widget body = tk::Widget::create(
            outer, "frame", {{"background", background}, {"padx", 14}, {"pady", 11}});
        body.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
        body.grid_columnconfigure(1, {{"weight", 1}});

        std::string name = fields::text(fields::at(row, "customer", "display_name"));
        if (name.empty()) name = tr("Customer");
        const ConversationState state = conversation_state(row);
        auto label = [&](std::string text, const char* font, const std::string& fg,
                         const std::string& anchor) {
            return tk::Widget::create(body, "label",
                                      {{"text", std::move(text)},
                                       {"font", FONTS.at(font)},
                                       {"foreground", fg},
                                       {"background", background},
                                       {"anchor", anchor},
                                       {"justify", mirror::justify()},
                                       {"borderwidth", 0},
                                       {"padx", 0},
                                       {"pady", 0}});
        };
        label(name, "body_semibold", color("text"), leading)
            .grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
        label(compact_time(fields::at(row, "last_message", "created_at")), "small", color("subtle"),
              "e")
            .grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", pair(10, 0)}});
        label(channel_label(channel), "small_semibold", channel_colour, leading)
            .grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", pair(3, 0)}});
        label(state.text, "small_semibold", color(state.color), "e")
            .grid({{"row", 1},
                   {"column", 1},
                   {"sticky", "e"},
                   {"padx", pair(10, 0)},
                   {"pady", pair(3, 0)}});
        label(conversation_preview(row), "small", color("muted"), leading)
            .grid({{"row", 2},
                   {"column", 0},
                   {"columnspan", 2},
                   {"sticky", "w"},
                   {"pady", pair(4, 0)}});

        if (id) {
            st.cards[*id] = {outer, strip, channel_colour};
            const std::int64_t card_id = *id;
            bind_click(outer, [weak, card_id](tk::Event&) {
                if (auto held = weak.lock()) held->select(card_id, true);
            });
        }
    }
}

void InboxConversationList::select_conversation(std::int64_t id, bool notify) {
    auto held = state_;  // the callback may destroy the widget
    held->select(id, notify);
}

}  // namespace quilvane::ui::components
