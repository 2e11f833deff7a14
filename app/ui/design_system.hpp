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

// Colour tokens (22) as the hexadecimal text Tk takes, e.g. COLORS.at("surface").
extern const std::map<std::string, std::string> COLORS;

// Font tokens (11): family as the tokens name it, size in points. Used as an option
// value the family is mapped to an installed one (tk::map_family).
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

// Colour of the outline that marks the keyboard focus on buttons, links and check boxes.
inline constexpr const char* FOCUS_OUTLINE_TOKEN = "text";
// Options of a flat button, link or check box on `background`: a 1-pixel outline that
// shows (in the focus colour) only while the widget has the keyboard focus.
tk::Options focus_outline(const std::string& background);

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
