#pragma once
// The kit's flat button: a classic Tk button with no relief, no border and a hand
// cursor, in the colours of what it stands on (sidebar rows, footers, links, the
// language switch). Interface thread only.
#include <string>
#include <string_view>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// Its colours and font; the pressed colours are the look while the mouse holds it.
struct FlatLook {
    std::string background;
    std::string foreground;
    std::string active_background;
    std::string active_foreground;
    tk::FontToken font;
};

// A flat button showing `shown` as given (the caller translates it), running `command`.
// The caller's options (anchor, padding, ...) override the defaults. It carries the kit's
// focus outline (focus_outline of its background: room kept in the background colour,
// so gaining the focus moves nothing) and shows disabled in DISABLED_TEXT_TOKEN.
tk::Widget flat_button(const tk::Widget& parent, std::string_view shown, tk::Callback command,
                       const FlatLook& look, const tk::Options& options = {});

// Enables or disables a classic button and gives it the look that goes with it: a button
// filled in `primary` dims to DISABLED_FILL_TOKEN while disabled (white text on blue reads
// as pressable), and gets its fill back when enabled. The outline's room follows the fill.
void set_button_enabled(const tk::Widget& button, bool enabled);

}  // namespace quilvane::ui::components
