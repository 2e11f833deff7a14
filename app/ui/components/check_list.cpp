/*
 * Shows a list of tickable rows of one fixed height while creating widgets only for the rows that
 * fit the view. Item i is drawn in slot i modulo the slot count, so scrolling reuses widgets and
 * changes only what differs. Mouse, wheel, keyboard and scrollbar handlers alter the items, the
 * cursor or the pixel offset `top`, and then end in draw, which brings the widgets in line with
 * that state. The State is kept on the widget, which lets CheckList::at turn a plain widget back
 * into a list handle.
 */
#include "app/ui/components/check_list.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui::components {
namespace {

// The only key under which the State is kept; at() casts whatever it finds there, so nothing of
// another type may use it.
constexpr std::string_view kStateKey = "_check_list";
constexpr const char* kDot = "  \u00B7  ";
constexpr const char* kComma = ", ";
constexpr int kLabelPad = 4;
// Rows one wheel notch moves.
constexpr int kWheelRows = 3;
// Fitted texts kept for the current width; cleared past this many.
constexpr std::size_t kFitCacheLimit = 4096;
const char* const kWheelSequences[] = {"<MouseWheel>", "<Button-4>", "<Button-5>"};

// At most the first `most` bytes of `text` (cut at a code point) on one line: a row has
// the height of one, so line and paragraph breaks and tabs show as blanks. A text cut
// here ends with the mark, as a longer one always shows cut.
std::string one_line(const std::string& text, std::size_t most) {
    std::size_t end = std::min(text.size(), most);
    // Steps back while the first byte left out is a UTF-8 continuation byte. A two-byte letter
    // with most = 1 is therefore dropped whole instead of leaving half of it.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    std::string out = text.substr(0, end);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n' || out[i] == '\r' || out[i] == '\t') {
            // The two separators take three bytes each in UTF-8 and shrink to one blank, so `out`
            // may get shorter while the loop runs.
            out[i] = ' ';
        } else if (out.compare(i, 3, "\u2028") == 0 || out.compare(i, 3, "\u2029") == 0) {
            out.replace(i, 3, " ");
        }
    }
    // `end` still refers to the source text, so this tells a real cut from a text that merely got
    // shorter by the replacements.
    if (end < text.size()) out += tk::TEXT_GOES_ON;
    return out;
}

double number(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

}  // namespace

// All coordinates are pixels in the whole list, `top` being the one at the view's upper edge; they
// are long long because rows times height can outgrow an int. `cursor` is an item index, not a
// slot. `weak` must be set before the first add_slot, whose handlers copy it.
struct CheckList::State {
    // A row's widgets and what they show now, so drawing again configures only changes.
    struct Slot {
        // A slot is a reusable set of widgets, not an item: `index` tells which item it shows now
        // and is empty while it shows none.
        tk::Widget frame, box, label;
        tk::Variable mark{"0"};
        std::optional<std::size_t> index;
        std::string text, on = "0";
        bool lit = false, placed = false;
        int y = INT_MIN;
    };

    std::vector<CheckListItem> items;
    std::vector<bool> made_on;  // each item's tick as the list was made
    std::string bg, font;
    tk::Widget self, view;
    tk::Scrollbar scrollbar;
    std::vector<Slot> slots;
    // row_h starts at 1 so that divisions by it are valid before the constructor has measured a
    // row.
    int row_h = 1, box_w = 0, view_w = 0, view_h = 0;
    long long top = 0;
    std::size_t cursor = 0;
    bool focused = false;
    std::unordered_map<std::size_t, std::string> fits;
    int fits_room = -1;
    std::weak_ptr<State> weak;

    long long total() const { return static_cast<long long>(items.size()) * row_h; }
    // The largest useful `top`: 0 when all rows fit. While view_h is still 0 it equals the total,
    // so draw clamps again once the height is known.
    long long bottom_limit() const { return std::max(0LL, total() - view_h); }
    // One row less than fits, so a page step keeps a row in sight: a view of 200 with rows of 40
    // moves by 4. Never below 1, or paging in a tiny view would stand still.
    int page_rows() const { return std::max(1, view_h / row_h - 1); }

    // Measures the text in the form Tk will draw, since reordering or shaping for display can
    // change its width.
    int measure(const std::string& logical) const {
        const tk::BaseDirection dir =
            tk::direction_for(tk::TextKind::Data, logical, tk::display_direction());
        return tk::font_measure(font, tk::display_text(logical, dir));
    }

    // What a row of `room` pixels shows of an item: the whole text when it fits; else the
    // name cut before a detail that takes at most half the row; else the whole cut.
    std::string fitted(std::size_t index, int room) {
        // Keyed by item index alone, which holds because names and details do not change after
        // construction. Another width makes every entry wrong, so all of them go.
        if (room != fits_room || fits.size() >= kFitCacheLimit) {
            fits.clear();
            fits_room = room;
        }
        auto known = fits.find(index);
        if (known != fits.end()) return known->second;
        const CheckListItem& it = items[index];
        const auto m = [this](const std::string& t) { return measure(t); };
        // Only the head of a text can show; the rest is neither copied nor measured.
        const std::size_t most = static_cast<std::size_t>(std::max(room, 0)) * 4 + 8;
        const std::string name = tk::isolate_data(one_line(it.name, most));
        std::string tail;
        for (const std::string& detail : it.details) {
            if (detail.empty()) continue;
            tail += (tail.empty() ? kDot : kComma) + tk::isolate_data(one_line(detail, most));
            // Past `most` the tail cannot fit, so the remaining details are not gathered.
            if (tail.size() > most) break;
        }
        const std::string full = name + tail;
        std::string shown = tk::fit_with_ellipsis(full, room, m);
        // A tail longer than `most` may lack details, so it is not held in place; the cut of the
        // whole text stands instead.
        if (shown != full && !tail.empty() && tail.size() <= most) {
            const int tail_w = measure(tail);
            if (tail_w <= room / 2) {
                // With a room of 300 and a tail of 100, the name is cut to 200 and the detail
                // stays readable. The joined text is measured again because its width need not be
                // the sum of its parts.
                std::string cut = tk::fit_with_ellipsis(name, room - tail_w, m) + tail;
                if (measure(cut) <= room) shown = std::move(cut);
            }
        }
        return fits.emplace(index, std::move(shown)).first->second;
    }

    // Bound to each widget of a row as well as to the list, since Tk delivers a wheel event to the
    // widget under the pointer.
    void bind_wheel(tk::Widget w) {
        for (const char* seq : kWheelSequences) {
            const std::string s = seq;
            w.bind(seq, [weak = weak, s](tk::Event& e) {
                auto st = weak.lock();
                if (!st) return;
                int delta = e.delta;
                // X11 reports the wheel as buttons 4 and 5 without a delta; these become one notch
                // up and one notch down.
                if (s == "<Button-4>") delta = 120;
                if (s == "<Button-5>") delta = -120;
                st->wheel(delta);
                e.stop = true;
            });
        }
    }

    // The handlers capture the position `at`, which stays right because slots are only ever
    // appended. The returned reference is good until the next add_slot, when the vector may move
    // its elements.
    Slot& add_slot() {
        Slot s;
        s.frame = tk::Widget::create(view, "frame",
                                     {{"bg", bg},
                                      {"takefocus", 0},
                                      {"highlightthickness", 1},
                                      {"highlightbackground", bg},
                                      {"highlightcolor", bg}});
        // Keeps the label and the box from resizing the frame; show gives it its height through
        // place.
        s.frame.pack_propagate(false);
        const std::size_t at = slots.size();
        s.box = tk::Widget::create(s.frame, "checkbutton",
                                   {{"text", ""},
                                    {"variable", s.mark},
                                    {"onvalue", "1"},
                                    {"offvalue", "0"},
                                    {"bg", bg},
                                    {"activebackground", bg},
                                    {"selectcolor", color::primary_soft},
                                    {"bd", 0},
                                    {"padx", 8},
                                    {"pady", 0},
                                    {"highlightthickness", 0},
                                    {"takefocus", 0},
                                    {"command", [weak = weak, at] {
                                         if (auto st = weak.lock()) st->box_pressed(at);
                                     }}});
        s.label = tk::Widget::create(s.frame, "label",
                                     {{"text", ""},
                                      {"textkind", "data"},
                                      {"font", font::body},
                                      {"fg", color::text},
                                      {"bg", bg},
                                      {"anchor", mirror::anchor()},
                                      {"padx", kLabelPad},
                                      {"pady", 9},
                                      {"takefocus", 0}});
        s.box.pack({{"side", mirror::start_side()}});
        s.label.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
        // The box is left out on purpose: its own command already handles the click, and a second
        // handler would toggle the item back.
        for (tk::Widget w : {s.frame, s.label}) {
            w.bind("<Button-1>", [weak = weak, at](tk::Event&) {
                if (auto st = weak.lock()) st->row_clicked(at);
            });
        }
        for (tk::Widget w : {s.frame, s.box, s.label}) bind_wheel(w);
        slots.push_back(std::move(s));
        return slots.back();
    }

    // Tk has flipped the variable before it runs the command, so the item takes its value from
    // there. s.on follows, and draw then finds nothing to change on the box.
    void box_pressed(std::size_t at) {
        Slot& s = slots.at(at);
        if (!s.index || *s.index >= items.size()) return;
        s.on = s.mark.get();
        items[*s.index].on = s.on == "1";
        cursor = *s.index;
        take_focus();
        draw();
    }

    // Here the item is flipped first and draw carries the tick to the box. `s` must not be used
    // after draw, which may add slots and move them.
    void row_clicked(std::size_t at) {
        const Slot& s = slots.at(at);
        if (!s.index || *s.index >= items.size()) return;
        cursor = *s.index;
        items[cursor].on = !items[cursor].on;
        take_focus();
        draw();
    }

    void take_focus() {
        if (!self.exists()) return;
        self.focus_set();
        // Set without waiting for the FocusIn event, so the draw that follows already marks the
        // row.
        focused = true;
    }

    void wheel(int delta) {
        // A positive delta turns the wheel up, hence the minus: -240 gives 2 notches and moves 6
        // rows down. The division drops what is less than a notch.
        const int notches = -delta / 120;
        if (notches != 0) move_top(top + static_cast<long long>(notches) * kWheelRows * row_h);
    }

    void move_top(long long offset) {
        top = std::clamp(offset, 0LL, bottom_limit());
        draw();
    }

    // Moves the keyboard's row and scrolls the least that shows it.
    void move_cursor(long long to) {
        if (items.empty()) return;
        cursor =
            static_cast<std::size_t>(std::clamp(to, 0LL, static_cast<long long>(items.size()) - 1));
        // With rows of 40, a view of 100 and top at 0, going to row 3 gives y = 120; its end at
        // 160 lies below the view, so top becomes 60.
        const long long y = static_cast<long long>(cursor) * row_h;
        if (y < top) {
            top = y;
        } else if (view_h > 0 && y + row_h > top + view_h) {
            top = y + row_h - view_h;
        }
        // Called even when top is unchanged, because the mark has moved and needs the redraw.
        move_top(top);
    }

    // Tk's scrollbar sends "moveto fraction" or "scroll count units|pages". A moveto of 0.25 in a
    // list 4000 pixels high goes to 1000; other words are ignored.
    void scroll_command(const std::vector<std::string>& words) {
        if (words.empty()) return;
        if (words[0] == "moveto" && words.size() >= 2) {
            move_top(static_cast<long long>(number(words[1]) * static_cast<double>(total())));
        } else if (words[0] == "scroll" && words.size() >= 3) {
            const long long n = static_cast<long long>(number(words[1]));
            const long long step =
                words[2] == "pages" ? static_cast<long long>(page_rows()) * row_h : row_h;
            move_top(top + n * step);
        }
    }

    // Draws the rows that meet the view at `top`, each in the slot its index owns.
    void draw() {
        if (!view.exists()) return;
        const int w = view.width();
        const int h = view.height();
        if (w <= 1 || h <= 1) return;  // not laid out yet: the first Configure draws
        view_w = w;
        view_h = h;
        top = std::clamp(top, 0LL, bottom_limit());
        const std::size_t n = items.size();
        // A view cuts rows at both ends: 100 pixels over rows of 40 can touch four, from top = 30
        // rows 0 to 3, and 100 / 40 + 2 is 4. Having at least that many slots keeps two visible
        // rows from sharing one.
        const std::size_t need = std::min(n, static_cast<std::size_t>(h / row_h + 2));
        if (slots.size() < need) {
            // A new slot count gives rows new owners: everything is placed again.
            while (slots.size() < need) add_slot();
            for (Slot& s : slots) s.index.reset();
        }
        // The 2 is the frame's highlight border, one pixel on each side. A view of 300 with a box
        // of 30 leaves 260 for the text.
        const int room = std::max(0, w - 2 - box_w - 2 * kLabelPad);
        std::vector<bool> used(slots.size(), false);
        if (n > 0 && !slots.empty()) {
            const std::size_t first = static_cast<std::size_t>(top / row_h);
            // Rounded up, so a row showing only its first pixel is drawn too.
            const std::size_t last =
                std::min(n, static_cast<std::size_t>((top + h + row_h - 1) / row_h));
            for (std::size_t i = first; i < last; ++i) {
                // With 4 slots, going from rows 10 to 13 to rows 11 to 14 gives row 14 the slot
                // row 10 had; the other three only move.
                const std::size_t at = i % slots.size();
                used[at] = true;
                show(slots[at], i, static_cast<int>(static_cast<long long>(i) * row_h - top), room);
            }
        }
        // Slots are never destroyed. Those without a row are taken off the screen and lose their
        // index, so a late click on one does nothing.
        for (std::size_t at = 0; at < slots.size(); ++at) {
            Slot& s = slots[at];
            if (used[at] || !s.placed) continue;
            s.frame.place_forget();
            s.placed = false;
            s.index.reset();
        }
        const double all = static_cast<double>(total());
        // Also catches an empty list, where the fractions below would divide by zero.
        if (all <= h) {
            scrollbar.set(0, 1);
        } else {
            scrollbar.set(static_cast<double>(top) / all, static_cast<double>(top + h) / all);
        }
    }

    // The slot remembers what it last showed and each part is compared before Tk is called, so
    // drawing again with nothing changed stays cheap.
    void show(Slot& s, std::size_t i, int y, int room) {
        std::string text = fitted(i, room);
        if (text != s.text) {
            s.label.configure("text", text);
            s.text = std::move(text);
        }
        const std::string on = items[i].on ? "1" : "0";
        // The variable is read as well as s.on, because Tk writes it itself when the box is
        // clicked.
        if (on != s.on || s.mark.get() != on) {
            s.mark.set(on);
            s.on = on;
        }
        const bool lit = focused && cursor == i;
        if (lit != s.lit) {
            // Focus belongs to the outer frame, so a row's frame is drawn in Tk's unfocused border
            // colour; changing that colour is what marks the row.
            s.frame.configure("highlightbackground", lit ? focus_color(bg) : bg);
            s.lit = lit;
        }
        if (!s.placed || y != s.y) {
            s.frame.place({{"x", 0}, {"y", y}, {"relwidth", 1}, {"height", row_h}});
            s.placed = true;
            s.y = y;
        }
        s.index = i;
    }

    // Steps past either end are left to move_cursor to clamp. An unlisted key returns before
    // e.stop is set and so stays available to others.
    void key(tk::Event& e) {
        const std::string& k = e.keysym;
        const long long c = static_cast<long long>(cursor);
        if (k == "Up") {
            move_cursor(c - 1);
        } else if (k == "Down") {
            move_cursor(c + 1);
        } else if (k == "Prior") {
            move_cursor(c - page_rows());
        } else if (k == "Next") {
            move_cursor(c + page_rows());
        } else if (k == "Home") {
            move_cursor(0);
        } else if (k == "End") {
            move_cursor(static_cast<long long>(items.size()) - 1);
        } else if (k == "space") {
            if (cursor < items.size()) items[cursor].on = !items[cursor].on;
            // Moving to the same row brings it into view if it was scrolled away and draws the new
            // tick.
            move_cursor(c);
        } else {
            return;
        }
        e.stop = true;
    }
};

CheckList::CheckList(const tk::Widget& parent, std::vector<CheckListItem> items,
                     CheckListOptions options)
    : state_(std::make_shared<State>()) {
    State& st = *state_;
    // Comes before any handler is made: add_slot and bind_wheel copy this pointer, and a copy of
    // an empty one would never lock.
    st.weak = state_;
    st.items = std::move(items);
    st.made_on.reserve(st.items.size());
    // Taken once and not renewed later, so changed() compares with the list as it was built.
    for (const CheckListItem& it : st.items) st.made_on.push_back(it.on);
    st.bg = options.bg ? *options.bg : color::surface;
    st.font = tk::font_description(font::body);
    static_cast<tk::Widget&>(*this) = tk::Widget::create(parent, "frame",
                                                         {{"bg", st.bg},
                                                          {"takefocus", 1},
                                                          {"highlightthickness", 1},
                                                          {"highlightbackground", st.bg},
                                                          {"highlightcolor", focus_color(st.bg)}});
    keep(kStateKey, state_);
    st.self = *this;
    std::weak_ptr<State> weak = state_;
    st.scrollbar = tk::Scrollbar(tk::Widget::create(
        *this, "scrollbar",
        {{"orient", "vertical"},
         {"relief", "flat"},
         {"width", 10},
         {"takefocus", 0},
         {"command", tk::Value::words([weak](const std::vector<std::string>& words) {
              if (auto s = weak.lock()) s->scroll_command(words);
          })}}));
    // The scrollbar stands at the right edge in both languages, as in every scrolling frame.
    st.scrollbar.pack({{"side", "right"}, {"fill", "y"}});
    st.view = tk::Widget::create(*this, "frame", {{"bg", st.bg}, {"takefocus", 0}});
    st.view.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    // One row measures them all: every row has the box's and the body font's height.
    State::Slot& probe = st.add_slot();
    // The requested sizes are known without a layout; the 2 is the frame's border above and below.
    // The probe stays in use as slot 0, so nothing is thrown away.
    st.row_h = std::max(probe.box.reqheight(), probe.label.reqheight()) + 2;
    st.box_w = probe.box.reqwidth();
    // Asks for four rows' height; the layout around the list may give it more or less.
    st.view.configure("height", 4 * st.row_h);
    st.view.bind("<Configure>", [weak](tk::Event&) {
        if (auto s = weak.lock()) s->draw();
    });
    bind("<FocusIn>", [weak](tk::Event&) {
        if (auto s = weak.lock()) {
            s->focused = true;
            s->draw();
        }
    });
    bind("<FocusOut>", [weak](tk::Event&) {
        if (auto s = weak.lock()) {
            s->focused = false;
            s->draw();
        }
    });
    for (const char* seq : {"<Up>", "<Down>", "<Prior>", "<Next>", "<Home>", "<End>", "<space>"}) {
        bind(seq, [weak](tk::Event& e) {
            if (auto s = weak.lock()) s->key(e);
        });
    }
    st.bind_wheel(*this);
    st.bind_wheel(st.view);
    // Returns early while the view has no size yet, and the first Configure event then does the
    // drawing.
    st.draw();
}

std::size_t CheckList::size() const { return state_->items.size(); }

const CheckListItem& CheckList::item(std::size_t index) const { return state_->items.at(index); }

// The uncut counterpart of the row's text, with the same separators and empty details skipped: a
// name with details "a", "" and "b" ends in "a, b" after the dot.
std::string CheckList::text(std::size_t index) const {
    const CheckListItem& it = item(index);
    std::string out = it.name;
    const char* separator = kDot;
    for (const std::string& detail : it.details) {
        if (detail.empty()) continue;
        out += separator + detail;
        separator = kComma;
    }
    return out;
}

void CheckList::set_on(std::size_t index, bool on) {
    // at() throws std::out_of_range for a bad index before anything has changed.
    state_->items.at(index).on = on;
    state_->draw();
}

void CheckList::toggle(std::size_t index) { set_on(index, !item(index).on); }

// The ids come in list order, not in the order they were ticked.
std::vector<std::int64_t> CheckList::ticked() const {
    std::vector<std::int64_t> out;
    for (const CheckListItem& it : state_->items) {
        if (it.on) out.push_back(it.id);
    }
    return out;
}

// The handle returned shares the state of the list found, so ticking through it shows there. A
// widget that has gone or keeps no such state gives nullopt.
std::optional<CheckList> CheckList::at(const tk::Widget& widget) {
    if (!widget.valid() || !widget.exists()) return std::nullopt;
    auto state = std::static_pointer_cast<State>(widget.kept(kStateKey));
    if (!state) return std::nullopt;
    CheckList list;
    static_cast<tk::Widget&>(list) = widget;
    list.state_ = std::move(state);
    return list;
}

// Looks at the result, not at the actions: an item ticked and unticked again counts as unchanged.
bool CheckList::changed() const {
    for (std::size_t i = 0; i < state_->items.size(); ++i) {
        if (state_->items[i].on != state_->made_on[i]) return true;
    }
    return false;
}

long long CheckList::top() const { return state_->top; }
long long CheckList::total_height() const { return state_->total(); }
int CheckList::row_height() const { return state_->row_h; }

void CheckList::scroll_to(long long offset) { state_->move_top(offset); }

void CheckList::scroll_wheel(int delta) { state_->wheel(delta); }

// 0 for an empty list too, so check size() before using it as an index.
std::size_t CheckList::focus_row() const { return state_->cursor; }

void CheckList::set_focus_row(std::size_t index) {
    state_->move_cursor(static_cast<long long>(index));
}

tk::Widget CheckList::view() const { return state_->view; }
tk::Widget CheckList::scrollbar() const { return state_->scrollbar; }

std::vector<CheckList::Row> CheckList::drawn_rows() const {
    std::vector<Row> out;
    for (const State::Slot& s : state_->slots) {
        if (s.placed && s.index) out.push_back({s.frame, s.box, s.label, *s.index});
    }
    // Slots are in modulo order, not screen order: with 4 slots, rows 5 to 8 stand as 8, 5, 6, 7.
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
    return out;
}

}  // namespace quilvane::ui::components
