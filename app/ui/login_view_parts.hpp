#pragma once
// Building blocks the account views share (internal to login_view*.cpp): titles, muted
// lines, check boxes and flat links. Sides and anchors come from components::mirror,
// captions and inputs from components::form.
#include <memory>
#include <string>
#include <string_view>

#include "app/ui/login_view.hpp"

namespace quilvane::ui::login_view_parts {

// The view's frame keeps `self`, so the view lives as long as the frame.
void own(BusyAuthView& view, const std::shared_ptr<BusyAuthView>& self);

tk::Value pair(int first, int second);

tk::Widget title(const tk::Widget& parent, std::string_view text);
// A muted line showing `shown` as given (already translated); wrapped when wrap > 0.
tk::Widget muted(const tk::Widget& parent, const std::string& shown, int wrap = 0);
tk::Widget check_box(const tk::Widget& parent, std::string_view text, const tk::Variable& variable,
                     bool hand_cursor);
tk::Widget link(const tk::Widget& parent, std::string_view text, tk::Callback command, bool small);
// A check box's variable read as a flag.
bool flag(const tk::Variable& variable);

}  // namespace quilvane::ui::login_view_parts
