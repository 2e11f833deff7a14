#pragma once
// Small widget makers the Inbox, Needs Human and Channels pages share (internal to
// those pages): frames, outlined shells, labels, 1-px lines and flat buttons in the
// named colour and font tokens. Interface thread only.
#include <string_view>

#include "app/ui/design_system.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::pages::parts {

inline const std::string& color(const char* token) { return COLORS.at(token); }
inline const tk::FontToken& font(const char* token) { return FONTS.at(token); }
inline tk::Value pair(int first, int second) {
    return std::vector<std::string>{std::to_string(first), std::to_string(second)};
}

inline tk::Widget frame_on(const tk::Widget& parent, const char* bg,
                           const tk::Options& extra = {}) {
    tk::Options options{{"bg", color(bg)}, {"bd", 0}};
    for (const auto& option : extra) options.push_back(option);
    return tk::Widget::create(parent, "frame", options);
}

// A frame with a 1-px `border` outline.
inline tk::Widget outlined(const tk::Widget& parent, const char* bg) {
    return frame_on(parent, bg,
                    {{"highlightthickness", 1},
                     {"highlightbackground", color("border")},
                     {"highlightcolor", color("border")}});
}

// A label showing `text` as given.
inline tk::Widget label(const tk::Widget& parent, std::string_view text, const char* fg,
                        const char* font_token, const char* bg) {
    return tk::Widget::create(parent, "label",
                              {{"text", text},
                               {"fg", color(fg)},
                               {"bg", color(bg)},
                               {"font", font(font_token)},
                               {"anchor", "w"},
                               {"justify", "left"}});
}

inline tk::Widget rule(const tk::Widget& parent) {
    return frame_on(parent, "border", {{"height", 1}});
}

// A flat classic button showing `text` as given, hand cursor, focus outline.
inline tk::Widget flat_button(const tk::Widget& parent, std::string_view text, const char* bg,
                              const char* fg, const char* font_token, tk::Callback command) {
    tk::Options options{{"text", text},
                        {"bg", color(bg)},
                        {"fg", color(fg)},
                        {"activebackground", color("selected")},
                        {"activeforeground", color("text")},
                        {"font", font(font_token)},
                        {"relief", "flat"},
                        {"bd", 0},
                        {"padx", 10},
                        {"pady", 5},
                        {"cursor", "hand2"},
                        {"command", tk::Value(std::move(command))}};
    for (const auto& option : focus_outline(color(bg))) options.push_back(option);
    return tk::Widget::create(parent, "button", options);
}

// A small pill: `text` in `fg` on `bg`, small semibold.
inline tk::Widget badge(const tk::Widget& parent, std::string_view text, const char* bg,
                        const char* fg, const char* on) {
    tk::Widget made = label(parent, text, fg, "small_semibold", on);
    made.configure({{"bg", color(bg)}, {"padx", 10}, {"pady", 4}});
    return made;
}

}  // namespace quilvane::ui::pages::parts
