#pragma once
// Small widget makers the Inbox, Needs Human and Channels pages share (internal to
// those pages): frames, outlined shells, labels, 1-px lines, flat buttons and pills in
// the named colour and font tokens, the title header and the counter row. These pages
// keep their regions in place in Arabic; only their texts start on the reading side.
// Interface thread only.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::pages::parts {

inline tk::Value pair(int first, int second) {
    return std::vector<std::string>{std::to_string(first), std::to_string(second)};
}

inline tk::Widget frame_on(const tk::Widget& parent, const std::string& bg,
                           const tk::Options& extra = {}) {
    tk::Options options{{"bg", bg}, {"bd", 0}};
    for (const auto& option : extra) options.push_back(option);
    return tk::Widget::create(parent, "frame", options);
}

// A frame with a 1-px `border` outline.
inline tk::Widget outlined(const tk::Widget& parent, const std::string& bg) {
    return frame_on(parent, bg,
                    {{"highlightthickness", 1},
                     {"highlightbackground", color::border},
                     {"highlightcolor", color::border}});
}

// A label showing `text` as given, starting on the reading side.
inline tk::Widget label(const tk::Widget& parent, std::string_view text, const std::string& fg,
                        const tk::FontToken& font, const std::string& bg) {
    return tk::Widget::create(parent, "label",
                              {{"text", text},
                               {"fg", fg},
                               {"bg", bg},
                               {"font", font},
                               {"anchor", components::mirror::anchor()},
                               {"justify", components::mirror::justify()}});
}

inline tk::Widget rule(const tk::Widget& parent) {
    return frame_on(parent, color::border, {{"height", 1}});
}

// A flat button showing `text` as given, with padding and a focus outline.
inline tk::Widget flat_button(const tk::Widget& parent, std::string_view text,
                              const std::string& bg, const std::string& fg,
                              const tk::FontToken& font, tk::Callback command) {
    tk::Options options{{"padx", 10}, {"pady", 5}};
    for (const auto& option : focus_outline(bg)) options.push_back(option);
    return components::flat_button(parent, text, std::move(command),
                                   components::FlatLook{.background = bg,
                                                        .foreground = fg,
                                                        .active_background = color::selected,
                                                        .active_foreground = color::text,
                                                        .font = font},
                                   options);
}

// A small pill: `text` in `fg` on `bg`, small semibold.
inline tk::Widget badge(const tk::Widget& parent, std::string_view text, const std::string& bg,
                        const std::string& fg) {
    tk::Widget made = label(parent, text, fg, font::small_semibold, bg);
    made.configure({{"padx", 10}, {"pady", 4}, {"anchor", "center"}});
    return made;
}

// The header row along the top of `page`: the title and subtitle (translated here) on
// the left. Answers the row, for the caller's tools on its right.
tk::Widget page_header(const tk::Widget& page, std::string_view title, std::string_view subtitle);

// One counter card of a counter row: its caption (the card translates it) and its hint
// (translated here). The card is made in `card`.
struct Counter {
    std::optional<components::MetricCard>& card;
    std::string_view caption;
    std::string_view hint;
};

// A row below the header of equal-width counter cards 14 px apart, each showing "0", in
// the order given (kept in Arabic too).
void counter_row(const tk::Widget& page, std::initializer_list<Counter> counters);

}  // namespace quilvane::ui::pages::parts
