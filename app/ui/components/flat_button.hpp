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
// The caller's options (anchor, padding, a focus outline, ...) override the defaults.
// Without options it takes no focus outline (highlightthickness 0).
tk::Widget flat_button(const tk::Widget& parent, std::string_view shown, tk::Callback command,
                       const FlatLook& look, const tk::Options& options = {});

}  // namespace quilvane::ui::components
