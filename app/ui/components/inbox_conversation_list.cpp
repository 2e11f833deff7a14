#include "app/ui/components/inbox_conversation_list.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_map>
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
    // Only the cards in and next to the view exist; every other row is a height, so the
    // scroll range and each card's place are those of the whole list built. A drawn card
    // keeps its row while it stays drawn and is filled again (only what changed) when it
    // comes to show another.
    struct Card {
        tk::Widget separator;  // the line above it; none above the first row
        tk::Widget outer;
        tk::Widget strip;
        tk::Widget body;
        std::array<tk::Widget, kCardLabels> labels;
        std::optional<std::int64_t> id;
        std::size_t row = 0;
        CardLook shown;
    };
    std::vector<std::optional<CardLook>> looks;  // each row's look unselected, once drawn
    std::vector<std::optional<std::int64_t>> ids;
    std::vector<int> heights;
    std::vector<long long> tops;  // each card's top; one more than rows: the end
    std::unordered_map<std::string, int> shape_heights;
    std::string fonts;                            // what the heights were measured with
    std::vector<Card> cards;                      // drawn, in row order
    std::map<std::int64_t, std::size_t> card_of;  // the last drawn card of an id
    Card probe;                                   // measures looks, never shown
    tk::Widget self;
    tk::Widget empty;
    std::string leading;  // the reading direction the cards were made for
    std::string justify;
    ScrollableFrame scroller;
    std::weak_ptr<State> weak;
    bool placing = false;
    // The row whose focused card was scrolled out of the drawn rows: the list frame holds
    // the focus for it, and its card takes it back once wholly in view again.
    std::optional<std::size_t> held_focus;

    CardLook look_at(std::size_t row) {
        if (!looks[row]) looks[row] = card_look(rows[row], false);
        CardLook look = *looks[row];
        if (ids[row] && ids[row] == selected) look.background = color("selected");
        return look;
    }

    void paint(std::int64_t id) {
        auto it = card_of.find(id);
        if (it == card_of.end() || !cards[it->second].outer.exists()) return;
        Card& card = cards[it->second];
        card.shown.background = color(selected == id ? "selected" : "surface");
        paint_tree(card.outer, card.shown.background);
        card.body.configure(focus_outline(card.shown.background));
        card.strip.configure("background", card.shown.strip);
    }

    // The list is one Tab stop: the selected card takes it, else (the selected one not
    // drawn) the first card in view; Up and Down move between the cards from there.
    void mark_tab_stop() {
        std::size_t stop = 0;
        if (auto it = selected ? card_of.find(*selected) : card_of.end(); it != card_of.end()) {
            stop = it->second;
        } else {
            const long long top = visible().first;
            while (stop + 1 < cards.size() && tops[cards[stop].row] < top) ++stop;
        }
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const std::string wanted = i == stop ? "1" : "0";
            if (cards[i].body.cget("takefocus") != wanted) {
                cards[i].body.configure("takefocus", wanted);
            }
        }
    }

    const Card* card_at(const std::string& outer) const {
        for (const Card& card : cards) {
            if (card.outer.path() == outer) return &card;
        }
        return nullptr;
    }

    Card* drawn_card(std::size_t row) {
        for (Card& card : cards) {
            if (card.row == row) return &card;
        }
        return nullptr;
    }

    // Tk gives the focus to a window not yet mapped only once the X server reports it
    // visible, a round trip later; a key typed before then goes to the old focus and is
    // lost. A card just packed is mapped when idle, so that work is done first.
    bool focus_card(std::size_t row) {
        Card* card = drawn_card(row);
        if (card && !card->body.viewable()) {
            self.update_idletasks();
            card = drawn_card(row);  // the idle work may have drawn the rows anew
        }
        if (!card || !card->body.exists()) return false;
        card->body.focus_set();
        return true;
    }

    // Focuses the card of `row`, drawing it first when it is not.
    void focus_row(std::size_t row) {
        if (row >= looks.size()) return;
        if (!drawn_card(row)) {
            const long long total = tops.back();
            if (total > 0) {
                scroller.canvas().call(
                    {"yview", "moveto",
                     static_cast<double>(tops[row]) / static_cast<double>(total)});
            }
            place();
        }
        focus_card(row);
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

    static void drop(Card& card) {
        if (card.separator.valid()) card.separator.destroy();
        if (card.outer.valid()) card.outer.destroy();
    }

    void drop_cards() {
        for (Card& card : cards) drop(card);
        cards.clear();
        card_of.clear();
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

    // A card's widgets under `parent`, not yet packed there. Only list cards answer keys
    // and clicks.
    Card make_card(const tk::Widget& parent, const CardLook& look, bool answers) {
        Card card;
        card.outer = tk::Widget::create(parent, "frame",
                                        {{"background", look.background}, {"cursor", "hand2"}});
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
        card.shown = look;
        if (!answers) return card;
        // The shell's language pass aligns what the page holds when shown; a card made
        // later by scrolling gets it now, so it never shows unaligned until the next pass.
        if (is_rtl()) translate_widget_tree(card.outer);
        // The card's row is read when clicked: a kept card shows another row later.
        const std::string path = card.outer.path();
        const std::weak_ptr<State> held_weak = weak;
        const auto open = [held_weak, path](tk::Event& event) {
            auto held = held_weak.lock();
            if (!held) return;
            if (const Card* c = held->card_at(path); c && c->id) held->select(*c->id, true);
            (void)event;
        };
        bind_click(card.outer, open);
        // From the keyboard: Return or Space opens the focused card, Up and Down move.
        const auto key_open = [open](tk::Event& event) {
            event.stop = true;
            open(event);
        };
        for (const char* key : {"<Return>", "<KP_Enter>", "<space>"}) {
            card.body.bind(key, key_open);
        }
        for (const bool down : {false, true}) {
            card.body.bind(down ? "<Down>" : "<Up>", [held_weak, path, down](tk::Event& event) {
                event.stop = true;
                auto held = held_weak.lock();
                if (!held) return;
                const Card* c = held->card_at(path);
                if (!c || (!down && c->row == 0)) return;
                held->focus_row(down ? c->row + 1 : c->row - 1);
            });
        }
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
            if (!changed.empty()) card.labels[k].configure(changed);
        }
        card.shown = look;
    }

    // What decides a card's height: the lines of its texts. Cards of equal shapes are
    // equally high. Only texts from outside can hold a line break (the preview has
    // none), so rows without one in them share the empty shape without their looks made.
    std::string shape_of(std::size_t row) {
        const Record& r = rows[row];
        bool plain = true;
        for (const Record* text : {&checked::member_or_null(r, "customer", "display_name"),
                                   &checked::member_or_null(r, "channel"),
                                   &checked::member_or_null(r, "last_message", "created_at"),
                                   &checked::member_or_null(r, "last_message", "status")}) {
            // Only a text keeps its line breaks: other values read as one-line JSON.
            if (text->is_string() &&
                text->get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos) {
                plain = false;
            }
        }
        if (plain) return {};
        std::string shape = "\n";
        for (const std::string& text : look_at(row).texts) shape += text + '\x1f';
        return shape;
    }

    // The height of a card of this shape, measured on the probe (drawn unmanaged, so
    // nothing on screen moves) when not yet known.
    int height_of(std::size_t row) {
        std::string shape = shape_of(row);
        if (auto it = shape_heights.find(shape); it != shape_heights.end()) return it->second;
        const CardLook look = look_at(row);
        if (!probe.outer.valid()) probe = make_card(self, look, false);
        fill_card(probe, look);
        probe.outer.update_idletasks();
        const int height = probe.outer.reqheight();
        shape_heights.emplace(std::move(shape), height);
        return height;
    }

    void lay_out() {
        const std::size_t n = looks.size();
        // Measuring runs idle work, a scroll report among it: no drawing on half a layout.
        placing = true;
        // Heights hold while the fonts do.
        std::string now = tk::interp().call({"tk", "scaling"});
        for (const char* name : {"body_semibold", "small", "small_semibold"}) {
            now += '|' + tk::font_description(FONTS.at(name));
        }
        if (now != fonts) {
            shape_heights.clear();
            fonts = std::move(now);
        }
        heights.assign(n, 0);
        tops.assign(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            heights[i] = height_of(i);
            tops[i + 1] = tops[i] + heights[i] + (i + 1 < n ? 1 : 0);
        }
        placing = false;
    }

    std::pair<long long, long long> visible() const {
        const tk::Canvas canvas = scroller.canvas();
        const long long top =
            std::max(0LL, static_cast<long long>(std::stod(canvas.call({"canvasy", 0})) + 0.5));
        int height = canvas.height();
        // Not yet laid out: as much as the window, else the screen, may show.
        if (height <= 1) height = self.toplevel().height();
        if (height <= 1) height = canvas.screenheight();
        return {top, top + height};
    }

    // Draws the rows that meet the view and one more on each side.
    void place(bool refill = false) {
        const std::size_t n = looks.size();
        if (placing || n == 0) return;
        placing = true;
        const auto [top, bottom] = visible();
        const auto begin = tops.begin();
        const auto end = tops.begin() + static_cast<std::ptrdiff_t>(n);
        std::size_t from = static_cast<std::size_t>(std::upper_bound(begin, end, top) - begin);
        std::size_t to = static_cast<std::size_t>(std::lower_bound(begin, end, bottom) - begin);
        from = from > 1 ? from - 2 : 0;
        to = std::min(n, to + 1);
        const bool same = !cards.empty() && cards.front().row == from && cards.size() == to - from;
        if (!same || refill) draw(from, to);
        placing = false;
        give_back_focus();
    }

    void draw(std::size_t from, std::size_t to) {
        const tk::Widget inner = scroller.inner();
        const std::string focus = tk::interp().call({"focus"});
        for (const Card& card : cards) {
            if ((card.row < from || card.row >= to) && card.body.path() == focus) {
                held_focus = card.row;
                self.focus_set();
            }
        }
        std::vector<std::optional<Card>> next(to - from);
        std::vector<Card> spare;
        for (Card& card : cards) {
            if (card.row >= from && card.row < to && !next[card.row - from]) {
                next[card.row - from] = std::move(card);
            } else {
                spare.push_back(std::move(card));
            }
        }
        std::reverse(spare.begin(), spare.end());  // reused from the top, as made
        cards.clear();
        for (std::size_t i = 0; i < next.size(); ++i) {
            const std::size_t row = from + i;
            const CardLook look = look_at(row);
            if (!next[i] && !spare.empty()) {
                next[i] = std::move(spare.back());
                spare.pop_back();
            }
            if (next[i]) {
                fill_card(*next[i], look);
            } else {
                next[i] = make_card(inner, look, true);
            }
            Card& card = *next[i];
            card.row = row;
            card.id = ids[row];
            if (row > 0 && !card.separator.valid()) {
                card.separator = tk::Widget::create(
                    inner, "frame", {{"background", color("border")}, {"height", 1}});
            } else if (row == 0 && card.separator.valid()) {
                card.separator.destroy();
                card.separator = tk::Widget();
            }
            cards.push_back(std::move(card));
        }
        for (Card& card : spare) drop(card);
        // Packed as a full build packs them, only when that order is not there already.
        std::vector<std::string> order;
        for (const Card& card : cards) {
            if (card.separator.valid()) order.push_back(card.separator.path());
            order.push_back(card.outer.path());
        }
        if (tk::interp().split_list(tk::interp().call({"pack", "slaves", inner.path()})) != order) {
            for (Card& card : cards) {
                if (card.separator.valid()) card.separator.pack_forget();
                card.outer.pack_forget();
            }
            for (Card& card : cards) {
                if (card.separator.valid()) {
                    card.separator.pack({{"fill", "x"}, {"padx", pair(18, 0)}});
                }
                card.outer.pack({{"fill", "x"}});
            }
        }
        card_of.clear();
        for (std::size_t i = 0; i < cards.size(); ++i) {
            if (cards[i].id) card_of[*cards[i].id] = i;
        }
        tk::Canvas canvas = scroller.canvas();
        canvas.coords(scroller.window_id(),
                      {0, from == 0 ? 0.0 : static_cast<double>(tops[from] - 1)});
        set_region();
        mark_tab_stop();
    }

    // Outside the drawing: focusing a card may run idle work, and that may draw again.
    void give_back_focus() {
        if (!held_focus || tk::interp().call({"focus"}) != self.path()) return;
        const auto [top, bottom] = visible();
        const std::size_t row = *held_focus;
        if (row >= heights.size() || tops[row] < top || tops[row] + heights[row] > bottom) return;
        if (!drawn_card(row)) return;
        held_focus.reset();
        if (!focus_card(row)) held_focus = row;
    }

    void set_region() {
        tk::Canvas canvas = scroller.canvas();
        canvas.configure("scrollregion", std::vector<std::string>{
                                             "0", "0", std::to_string(std::max(1, canvas.width())),
                                             std::to_string(tops.back())});
    }
};

InboxConversationList::InboxConversationList(const tk::Widget& parent,
                                             std::function<void()> on_select)
    : state_(std::make_shared<State>()) {
    static_cast<tk::Widget&>(*this) =
        tk::Widget::create(parent, "frame", {{"background", color("surface")}});
    keep(kStateKey, state_);
    State& st = *state_;
    st.weak = state_;
    st.self = *this;
    st.on_select = std::move(on_select);
    std::weak_ptr<State> weak = state_;
    st.scroller = ScrollableFrame(*this, {.bg = color("surface"),
                                          .on_scroll =
                                              [weak](double, double) {
                                                  if (auto s = weak.lock()) s->place();
                                              },
                                          .own_scrollregion = true});
    st.scroller.pack({{"fill", "both"}, {"expand", 1}});
    // While the list frame holds the focus for a card scrolled away, the keys act on it.
    const auto held_key = [weak](int step) {
        return [weak, step](tk::Event& event) {
            auto held = weak.lock();
            if (!held || !held->held_focus) return;
            event.stop = true;
            const std::size_t row = *held->held_focus;
            if (step == 0) {
                if (row < held->ids.size() && held->ids[row]) held->select(*held->ids[row], true);
            } else if (step > 0 || row > 0) {
                held->held_focus.reset();
                held->focus_row(step > 0 ? row + 1 : row - 1);
            }
        };
    };
    for (const char* key : {"<Return>", "<KP_Enter>", "<space>"}) bind(key, held_key(0));
    bind("<Up>", held_key(-1));
    bind("<Down>", held_key(1));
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

    if (st.leading != mirror::anchor() || st.justify != mirror::justify()) {
        // Cards made for the other reading direction are not kept.
        st.drop_cards();
        if (st.probe.outer.valid()) st.probe.outer.destroy();
        st.probe = State::Card();
        st.fonts.clear();
        if (st.empty.valid()) st.empty.destroy();
        st.empty = tk::Widget();
        st.leading = mirror::anchor();
        st.justify = mirror::justify();
    }
    st.held_focus.reset();
    st.looks.assign(st.rows.size(), std::nullopt);
    st.ids.clear();
    for (const Record& row : st.rows) st.ids.push_back(conversation_id_of(row));
    if (st.rows.empty()) {
        st.drop_cards();
        st.heights.clear();
        st.tops.assign(1, 0);
        st.scroller.canvas().coords(st.scroller.window_id(), {0, 0});
        st.scroller.canvas().call({"yview", "moveto", 0});
        st.show_empty();
        st.scroller.sync_scrollregion();
        return;
    }
    if (st.empty.valid()) {
        st.empty.destroy();
        st.empty = tk::Widget();
    }
    st.lay_out();
    st.set_region();
    st.scroller.canvas().call({"yview", "moveto", 0});
    st.place(true);
}

void InboxConversationList::select_conversation(std::int64_t id, bool notify) {
    auto held = state_;  // the callback may destroy the widget
    held->select(id, notify);
}

}  // namespace quilvane::ui::components
