/*
 * Builds a classic button from a look and later moves it between enabled and disabled. Creation
 * merges the caller's options last; set_button_enabled then reads the widget's own background,
 * state and cursor to decide what to change, so it can be repeated freely. A marker on the widget
 * carries the one fact that must outlive a call: that its primary fill was dimmed here.
 */
#include "app/ui/components/flat_button.hpp"

#include <string>
#include <utility>

#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"

namespace quilvane::ui::components {

tk::Widget flat_button(const tk::Widget& parent, std::string_view shown, tk::Callback command,
                       const FlatLook& look, const tk::Options& options) {
    tk::Options defaults{{"text", std::string(shown)},
                         {"foreground", look.foreground},
                         {"background", look.background},
                         {"activebackground", look.active_background},
                         {"activeforeground", look.active_foreground},
                         {"font", look.font},
                         {"relief", "flat"},
                         {"borderwidth", 0},
                         {"disabledforeground", COLORS.at(DISABLED_TEXT_TOKEN)},
                         {"cursor", "hand2"},
                         {"command", std::move(command)}};
    // The outline is worked out from look.background before the merge, so a background given in
    // `options` does not reach it.
    return tk::Widget::create(
        parent, "button",
        merge_options(with_focus_outline(std::move(defaults), look.background), options));
}

void set_button_enabled(const tk::Widget& button, bool enabled) {
    const std::string& dim = COLORS.at(DISABLED_FILL_TOKEN);
    constexpr std::string_view kFillMarker = "_dimmed_primary";
    tk::Widget b = button;
    if (!enabled) {
        // Once dimmed, the fill no longer equals primary, so a repeated disable skips this and the
        // marker stays set.
        if (b.cget("background") == color::primary) {
            b.set_marker(kFillMarker, true);
            b.configure(with_focus_outline(
                {{"background", dim}, {"disabledforeground", COLORS.at("muted")}}, dim));
        }
        // A pass that changes nothing leaves the button alone: a configure redraws it.
        if (b.cget("state") != "disabled" || b.cget("cursor") != "arrow") {
            b.configure({{"state", "disabled"}, {"cursor", "arrow"}});
        }
        return;
    }
    if (b.marker(kFillMarker)) {
        // Cleared even when the fill is left alone below, so a later enable can't paint primary
        // over the caller's restyling.
        b.set_marker(kFillMarker, false);
        // Only a fill this call dimmed comes back; a caller may have restyled it since.
        if (b.cget("background") == dim)
            b.configure(with_focus_outline(
                {{"background", color::primary}, {"disabledforeground", "#FFFFFF"}},
                color::primary));
    }
    if (b.cget("state") != "normal" || b.cget("cursor") != "hand2") {
        b.configure({{"state", "normal"}, {"cursor", "hand2"}});
    }
}

}  // namespace quilvane::ui::components
