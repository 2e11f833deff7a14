#pragma once
// Colour and font tokens shared by every screen, the channel table, the themed-widget
// styles and small formatting helpers. The tables are fixed at start and read-only,
// so any thread may read them; configure_ttk belongs to the interface thread.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

// The colour tokens by name, as the hexadecimal text Tk takes: `{"bg", color::surface}`.
// A misspelt token does not compile; COLORS below holds the same values by key. Constant
// initialised, so any static object may read them.
namespace color {
inline constinit const std::string app_bg = "#F5F7FB";
inline constinit const std::string surface = "#FFFFFF";
inline constinit const std::string surface_alt = "#F8FAFC";
inline constinit const std::string sidebar = "#0F172A";
inline constinit const std::string sidebar_hover = "#172033";
inline constinit const std::string sidebar_active = "#1E293B";
inline constinit const std::string primary = "#2563EB";
inline constinit const std::string primary_hover = "#1D4ED8";
inline constinit const std::string primary_soft = "#EFF6FF";
inline constinit const std::string text = "#0F172A";
inline constinit const std::string muted = "#64748B";
inline constinit const std::string subtle = "#94A3B8";
inline constinit const std::string border = "#E2E8F0";
inline constinit const std::string success = "#059669";
inline constinit const std::string success_soft = "#ECFDF5";
inline constinit const std::string warning = "#D97706";
inline constinit const std::string warning_soft = "#FFF7ED";
inline constinit const std::string danger = "#DC2626";
inline constinit const std::string danger_soft = "#FEF2F2";
inline constinit const std::string bubble_in = "#F1F5F9";
inline constinit const std::string bubble_out = "#EAF2FF";
inline constinit const std::string selected = "#EEF4FF";
}  // namespace color

// The font tokens by name: `{"font", font::body}`. Family as the tokens name it, size in
// points; used as an option value the family is mapped to an installed one
// (tk::map_family). Every file that names one includes this header first, so each is
// initialised before any static object that reads it.
namespace font {
inline const tk::FontToken brand{"Segoe UI Semibold", 15};
inline const tk::FontToken nav{"Segoe UI", 10};
inline const tk::FontToken nav_active{"Segoe UI Semibold", 10};
inline const tk::FontToken page_title{"Segoe UI Semibold", 22};
inline const tk::FontToken page_subtitle{"Segoe UI", 9};
inline const tk::FontToken section{"Segoe UI Semibold", 11};
inline const tk::FontToken body{"Segoe UI", 10};
inline const tk::FontToken body_semibold{"Segoe UI Semibold", 10};
inline const tk::FontToken small{"Segoe UI", 8};
inline const tk::FontToken small_semibold{"Segoe UI Semibold", 8};
inline const tk::FontToken message{"Segoe UI", 10};
}  // namespace font

// Colour tokens (22) by key, e.g. COLORS.at("surface"), for callers that choose a token
// at run time; the same values as `color::`.
extern const std::map<std::string, std::string> COLORS;

// Font tokens (11) by key; the same values as `font::`.
extern const std::map<std::string, tk::FontToken> FONTS;

struct ChannelInfo {
    std::string code;  // lower case
    std::string color;
    std::string name;
};
// The channels the program knows by colour and name.
extern const std::vector<ChannelInfo> CHANNELS;

// Applies the themed-widget styles ("clam" when offered, TFrame, TLabel, TButton,
// Modern.Treeview and its heading) for the application of `root`; returns the theme
// in use.
std::string configure_ttk(const tk::Widget& root);

// Colour of the outline that marks the keyboard focus on buttons, links and check boxes;
// on a dark background (the sidebar, a primary button) the light token takes its place.
inline constexpr const char* FOCUS_OUTLINE_TOKEN = "text";
inline constexpr const char* FOCUS_OUTLINE_ON_DARK_TOKEN = "surface";
// The focus colour that shows on `background` ("#RRGGBB"; anything else counts as light).
std::string focus_color(const std::string& background);
// Options of a flat button, link or check box on `background`: a 1-pixel outline that
// shows (in the focus colour) only while the widget has the keyboard focus. The outline's
// room is kept in the background colour, so gaining the focus moves nothing.
tk::Options focus_outline(const std::string& background);
// `options` with the focus outline on `background` added.
tk::Options with_focus_outline(tk::Options options, const std::string& background);
// `options` of a text input or its frame with the input's outline added: 1 pixel in the
// border colour that turns primary while the input has the keyboard focus.
tk::Options with_input_outline(tk::Options options = {});
// The colour a disabled flat button's text takes, and the background a filled one
// (white on `primary`) dims to while disabled.
inline constexpr const char* DISABLED_TEXT_TOKEN = "subtle";
inline constexpr const char* DISABLED_FILL_TOKEN = "border";

// The channel's colour (code compared in lower case); any other code, empty
// included, gives COLORS "subtle".
std::string channel_color(std::string_view channel);

// The channel's name from the table; another non-empty code in title case per run of
// letters ("my_shop" -> "My_Shop"); empty -> "Channel". Always passed through tr.
std::string channel_label(std::string_view channel);

// HH:MM of a "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS" prefix (no time-zone
// conversion); else the 12th to 16th characters of a text of 16 or more; else the text.
// Empty gives empty.
std::string compact_time(std::string_view value);
// Same for a record field: null gives empty, a non-string its JSON text.
std::string compact_time(const Record& value);
inline std::string compact_time(const char* value) { return compact_time(std::string_view(value)); }
inline std::string compact_time(const std::string& value) {
    return compact_time(std::string_view(value));
}

// A status code for people: DELIVERED_PENDING_COLLECTION -> "Cash collection", other
// codes with blanks for underscores in title case; passed through tr. Empty gives empty.
std::string compact_status(std::string_view value);
std::string compact_status(const Record& value);
inline std::string compact_status(const char* value) {
    return compact_status(std::string_view(value));
}
inline std::string compact_status(const std::string& value) {
    return compact_status(std::string_view(value));
}

}  // namespace quilvane::ui
