/*
 * Builds the styled cards, buttons and captions of the pages and fits text to the room it gets.
 * State that must outlast a C++ handle is stored on the Tk widget with keep(). A LoadingButton
 * animates by a chain of one-shot timers, each tick arranging the next until the busy flag drops.
 * Fitting follows the container's Configure event: wrap_to_width changes the wrap length alone,
 * while hold_amount records font, container and margin for fit_amount(label), which works out the
 * room and passes it to the overload that picks size and wrap.
 */
#include "app/ui/components/modern_page.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/common/text.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/fonts.hpp"

namespace quilvane::ui::components {
namespace {

// What kept() returns is cast with static_pointer_cast, which checks nothing, so each key must
// hold one type only.
constexpr std::string_view kLoadingKey = "_loading_button";
constexpr std::string_view kMetricKey = "_metric_card";
constexpr std::string_view kAmountKey = "_held_amount";
constexpr int kSmallestAmountPoints = 7;

// What a refit needs long after hold_amount returned; `font` stays the full size, so an amount
// that shrank can grow again.
struct HeldAmount {
    tk::FontToken font;
    tk::Widget container;
    int margin = 0;
};

// Where an amount's number ends: a sign, digits with their group and decimal marks, then
// at most one word (its currency). npos when `text` is not shaped so.
std::size_t number_end(std::string_view text) {
    // Traced: "9,751,693.55 EGP" stops at the space and gives 12, "-5" gives 2, and "Incomplete
    // costs" gives npos at its first letter.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) != 0 ||
                               text[i] == ',' || text[i] == '.')) {
        ++i;
    }
    // The first character after the sign must be a digit, so ".5" is refused; testing i == digits
    // first keeps text[digits] in range for an empty text or a lone sign.
    if (i == digits || std::isdigit(static_cast<unsigned char>(text[digits])) == 0) {
        return std::string_view::npos;
    }
    if (i == text.size()) return i;
    // One space and one non-empty word may follow: "12 EGP" passes, while "12 EGP net", "12 " and
    // "5%" do not.
    if (text[i] != ' ' || text.find(' ', i + 1) != std::string_view::npos || i + 1 == text.size()) {
        return std::string_view::npos;
    }
    return i;
}

std::string shown_text(const tk::Widget& label) {
    const std::string variable = label.cget("textvariable");
    if (variable.empty()) return label.cget("text");
    return tk::interp().call({"set", variable});
}

// Tk's short spellings, so that a caller's "bg" replaces the default "background".
std::string canonical_option(const std::string& name) {
    if (name == "bg") return "background";
    if (name == "fg") return "foreground";
    if (name == "bd") return "borderwidth";
    return name;
}

}  // namespace

// Overrides are applied in order, and appended ones join the list being searched, so with both
// "bg" and "background" given the last one wins. Only the caller's names are canonicalised:
// defaults must use the long spelling to be replaced.
tk::Options merge_options(tk::Options defaults, const tk::Options& overrides) {
    for (const auto& [given, value] : overrides) {
        const std::string name = canonical_option(given);
        bool replaced = false;
        for (auto& entry : defaults) {
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
            }
        }
        if (!replaced) defaults.emplace_back(name, value);
    }
    return defaults;
}

SurfaceCard::SurfaceCard(const tk::Widget& parent, const tk::Options& options)
    : tk::Widget(tk::Widget::create(parent, "frame",
                                    merge_options({{"background", color::surface},
                                                   {"highlightthickness", 1},
                                                   {"highlightbackground", color::border},
                                                   {"highlightcolor", color::border},
                                                   {"borderwidth", 0}},
                                                  options))) {}

MetricCard::MetricCard(const tk::Widget& parent, std::string_view label, std::string_view value,
                       std::string_view hint)
    : SurfaceCard(parent), state_(std::make_shared<State>()) {
    // The widget shares ownership of the state, so the label's variables do not go away with the
    // last MetricCard handle.
    keep(kMetricKey, state_);
    const std::string& surface = color::surface;
    // The 16 pixels of padx on each side are the 2 * 16 taken off the width in the two fitting
    // calls below; change them together.
    tk::Widget body =
        tk::Widget::create(*this, "frame", {{"background", surface}, {"padx", 16}, {"pady", 12}});
    body.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget::create(body, "label",
                       {{"text", text::upper(tr(label))},
                        {"background", surface},
                        {"foreground", color::muted},
                        {"font", font::small_semibold}})
        .pack({{"anchor", "w"}});
    state_->value_var.set(value);
    tk::Widget shown = tk::Widget::create(body, "label",
                                          {{"textvariable", state_->value_var},
                                           {"background", surface},
                                           {"foreground", color::text},
                                           {"font", tk::FontToken{"Segoe UI Semibold", 18}},
                                           {"justify", "left"}});
    shown.pack({{"anchor", "w"}, {"pady", tk::Value(std::vector<std::string>{"5", "0"})}});
    // An amount keeps to one line (smaller if it must); a sentence in place of one wraps
    // rather than losing its end at the card's edge.
    hold_amount(shown, body, tk::FontToken{"Segoe UI Semibold", 18}, 2 * 16);
    state_->value_label = shown;
    if (!hint.empty()) {
        state_->hint_var.set(tr(hint));
        state_->hint_label = tk::Widget::create(body, "label",
                                                {{"textvariable", state_->hint_var},
                                                 {"background", surface},
                                                 {"foreground", color::subtle},
                                                 {"font", font::small}});
        state_->hint_label.pack(
            {{"anchor", "w"}, {"pady", tk::Value(std::vector<std::string>{"2", "0"})}});
        wrap_to_width(state_->hint_label, body, 2 * 16, 60);
    }
}

void MetricCard::set_value(std::string_view value, std::optional<std::string_view> hint) {
    // A write lays the card's label out again even when the text stays the same, and the
    // pages set every card on each answer.
    if (state_->value_var.get() != value) {
        state_->value_var.set(value);
        // Must follow the write, since the fit reads the variable; nothing else refits until the
        // container changes size.
        fit_amount(state_->value_label);
    }
    if (hint && state_->hint_var.get() != *hint) state_->hint_var.set(*hint);
}

struct LoadingButton::State {
    bool loading = false;
    tk::Timer loading_after;
    int loading_index = 0;
    std::string loading_label;
    std::string normal_text;
    std::string normal_state;
    std::string normal_cursor;
};

LoadingButton::LoadingButton(const tk::Widget& parent, const tk::Options& options)
    : tk::Widget(tk::Widget::create(parent, "button", options)) {
    auto st = std::make_shared<State>();
    st->normal_text = cget("text");
    st->normal_state = cget("state");
    st->normal_cursor = cget("cursor");
    // state_ is a weak pointer, so this is the owning reference; without it the state would expire
    // as the constructor returns.
    keep(kLoadingKey, st);
    state_ = st;
}

LoadingButton LoadingButton::from(const tk::Widget& widget) {
    LoadingButton b;
    static_cast<tk::Widget&>(b) = widget;
    // Without a kept state the weak pointer stays empty: is_loading and start_loading then answer
    // false and stop_loading does nothing.
    b.state_ = std::static_pointer_cast<State>(widget.kept(kLoadingKey));
    return b;
}

std::shared_ptr<LoadingButton::State> LoadingButton::state() const { return state_.lock(); }

bool LoadingButton::is_loading() const {
    auto st = state();
    return st && st->loading;
}

bool LoadingButton::start_loading(std::string_view text) {
    auto st = state();
    if (!st || st->loading || !exists()) return false;
    st->loading = true;
    st->loading_index = 0;
    st->loading_label = tr(text);
    // Recorded anew at each start, so a text or state changed since construction is what comes
    // back; it must precede the configure call, which overwrites state and cursor.
    st->normal_text = cget("text");
    st->normal_state = cget("state");
    st->normal_cursor = cget("cursor");
    // The disabled-text colour of the button is what shows the busy label.
    configure({{"state", "disabled"}, {"cursor", "arrow"}});
    animate(st, path());
    return true;
}

void LoadingButton::animate(const std::shared_ptr<State>& st, const std::string& path) {
    tk::Widget button(path);
    if (!st->loading || !button.exists()) return;
    const std::string frame = kFrames[st->loading_index % 4];
    button.configure("text", frame + "  " + st->loading_label);
    ++st->loading_index;
    // The tick holds the state weakly and the button by path, so a pending timer does not keep the
    // state alive, and the checks above end the chain once the button is gone or no longer busy.
    std::weak_ptr<State> weak = st;
    st->loading_after = tk::after(kFrameMs, [weak, path] {
        if (auto s = weak.lock()) animate(s, path);
    });
}

void LoadingButton::stop_loading() {
    auto st = state();
    if (!st || !st->loading) return;
    // Dropped before the cancel: should the cancel throw and the tick still run, animate sees the
    // flag and arranges no further one.
    st->loading = false;
    try {
        st->loading_after.cancel();
    } catch (const tk::TclError&) {
    }
    if (!exists()) return;
    configure(
        {{"text", st->normal_text}, {"state", st->normal_state}, {"cursor", st->normal_cursor}});
}

void LoadingButton::destroy() {
    stop_loading();
    tk::Widget::destroy();
}

// White is given for the disabled state too, as start_loading disables the button and its busy
// label is drawn in that colour.
LoadingButton primary_button(const tk::Widget& parent, std::string_view text, tk::Callback command,
                             const tk::Options& options) {
    const std::string white = "#FFFFFF";
    return LoadingButton(parent, merge_options({{"text", tr(text)},
                                                {"command", std::move(command)},
                                                {"background", color::primary},
                                                {"foreground", white},
                                                {"activebackground", color::primary_hover},
                                                {"activeforeground", white},
                                                {"disabledforeground", white},
                                                {"font", font::body_semibold},
                                                {"relief", "flat"},
                                                {"borderwidth", 0},
                                                {"padx", 15},
                                                {"pady", 8},
                                                {"cursor", "hand2"}},
                                               options));
}

LoadingButton secondary_button(const tk::Widget& parent, std::string_view text,
                               tk::Callback command, const tk::Options& options) {
    LoadingButton button(parent, merge_options({{"text", tr(text)},
                                                {"command", std::move(command)},
                                                {"background", color::surface},
                                                {"foreground", color::text},
                                                {"activebackground", color::surface_alt},
                                                {"activeforeground", color::text},
                                                {"font", font::body_semibold},
                                                {"relief", "flat"},
                                                {"borderwidth", 0},
                                                {"padx", 13},
                                                {"pady", 7},
                                                {"cursor", "hand2"},
                                                {"highlightthickness", 1},
                                                {"highlightbackground", color::border},
                                                {"highlightcolor", COLORS.at(FOCUS_OUTLINE_TOKEN)}},
                                               options));
    bool caller_disabled_colour = false;
    for (const auto& [name, value] : options) {
        if (canonical_option(name) == "disabledforeground") caller_disabled_colour = true;
    }
    // Read back from the built button, so a text colour passed as "fg" or "foreground" is followed
    // too.
    if (!caller_disabled_colour) button.configure("disabledforeground", button.cget("foreground"));
    return button;
}

tk::Widget field_label(const tk::Widget& parent, std::string_view text,
                       std::optional<std::string> bg) {
    return tk::Widget::create(parent, "label",
                              {{"text", tr(text)},
                               {"background", bg ? *bg : color::surface},
                               {"foreground", color::muted},
                               {"font", font::small_semibold}});
}

// Tk delivers a click to the widget under the pointer and not to its parent frame, so a card
// responds all over only when each child is bound too.
void bind_click(const tk::Widget& widget, const tk::EventCallback& callback) {
    tk::Widget target = widget;
    target.bind("<Button-1>", callback);
    for (const tk::Widget& child : widget.children()) bind_click(child, callback);
}

int own_insets(const tk::Widget& widget) {
    int own = 0;
    for (const char* option : {"padx", "borderwidth", "highlightthickness"}) {
        // Each option is read in its own try, so a missing one counts 0 and the rest still add up.
        // With padx 13, borderwidth 0 and highlightthickness 1 the result is 28.
        try {
            own += 2 * std::max(0, widget.pixels(widget.cget(option)));
        } catch (const tk::TclError&) {
            // A themed widget has none of these.
        }
    }
    return own;
}

void wrap_to_width(const tk::Widget& label, const tk::Widget& container, int margin, int minimum,
                   int maximum) {
    tk::Widget target = label;
    // The wrap length counts the text alone; the label's own padding and border come on
    // top of it, and a label asking for more than it gets loses its end.
    const int own = own_insets(target);
    // The insets are measured once, so set the label's padding before this call. With margin 32
    // and no insets, a container of 300 gives 268, or 200 when maximum is 200; a maximum below
    // minimum wins, being applied last.
    auto fit = [target, margin = margin + own, minimum, maximum](int width) mutable {
        // Tk reports a width of 1 until a widget is laid out; wrapping to that would force the
        // minimum.
        if (!target.exists() || width <= 1) return;
        int wrap = std::max(minimum, width - margin);
        if (maximum > 0) wrap = std::min(wrap, maximum);
        const std::string wanted = std::to_string(wrap);
        if (target.cget("wraplength") != wanted) target.configure("wraplength", wanted);
    };
    tk::Widget watched = container;
    watched.bind(
        "<Configure>", [fit](tk::Event& e) mutable { fit(e.width); }, true);
    // Fits at once, as a container that already has its size may send no further event.
    fit(watched.width());
}

}  // namespace quilvane::ui::components

namespace quilvane::ui::components {

void wrap_button(const tk::Widget& button, int longest) {
    tk::Widget b = button;
    // Holds until the button has a real width, since the fit below skips a width of 1 or less.
    b.configure("wraplength", longest);
    // Its own width: a grid cell of a row of buttons gives it that, whatever it asks.
    wrap_to_width(button, button, 0, 40, longest);
}

void hold_amount(const tk::Widget& label, const tk::Widget& container, const tk::FontToken& font,
                 int margin) {
    tk::Widget target = label;
    // Kept before the first fit_amount(target), which finds font, container and margin only
    // through this record.
    target.keep(kAmountKey, std::make_shared<HeldAmount>(HeldAmount{font, container, margin}));
    tk::Widget watched = container;
    watched.bind(
        "<Configure>", [target](tk::Event&) { fit_amount(target); }, true);
    fit_amount(target);
}

void fit_amount(const tk::Widget& label) {
    if (!label.valid() || !label.exists()) return;
    auto held = std::static_pointer_cast<HeldAmount>(label.kept(kAmountKey));
    if (!held || !held->container.exists()) return;
    const int width = held->container.width();
    if (width <= 1) return;
    // The margin covers the container's padding, and the label's own insets come off here, because
    // the overload expects room for the text alone.
    fit_amount(label, held->font, width - held->margin - own_insets(label));
}

void fit_amount(const tk::Widget& label, const tk::FontToken& base, int room) {
    if (!label.valid() || !label.exists()) return;
    // Tk takes a wraplength of 0 as no wrapping, so the room must not drop to 0 for a sentence.
    room = std::max(1, room);
    const std::string text = shown_text(label);
    const std::size_t end = number_end(text);
    const std::string shown = tk::display_text(text, tk::display_direction());
    tk::FontToken font = base;
    int wrap = room;
    if (end != std::string::npos) {
        // The largest size that holds it on one line; at the smallest, the break goes
        // where the currency starts.
        wrap = 0;
        // From 18 points this tries 18, 17 and so on down to 7, and ends at 7 even when that is
        // still too wide; a base of 7 or less is not shrunk.
        while (font.size > kSmallestAmountPoints &&
               tk::font_measure(tk::font_description(font), shown) > room) {
            --font.size;
        }
        const std::string description = tk::font_description(font);
        // Only an amount with a currency may break; a bare number keeps wrap 0 and stays on one
        // line.
        if (tk::font_measure(description, shown) > room && end < text.size()) {
            // With a room of 80 and a number 90 wide the wrap is 90: the number stays whole and
            // the currency moves down. A wrap of 80 would break inside the number.
            wrap = std::max(room, tk::font_measure(description, text.substr(0, end)));
        }
    }
    tk::Widget target = label;
    const std::string description = tk::font_description(font);
    if (target.cget("font") != description) target.configure("font", font);
    const std::string wanted = std::to_string(wrap);
    if (target.cget("wraplength") != wanted) target.configure("wraplength", wanted);
}

}  // namespace quilvane::ui::components
