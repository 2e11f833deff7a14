#include "app/ui/components/flat_button.hpp"

#include <string>
#include <utility>

#include "app/ui/components/modern_page.hpp"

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
                         {"highlightthickness", 0},
                         {"cursor", "hand2"},
                         {"command", std::move(command)}};
    return tk::Widget::create(parent, "button", merge_options(std::move(defaults), options));
}

}  // namespace quilvane::ui::components
