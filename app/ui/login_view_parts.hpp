#pragma once
// Building blocks the account views share (internal to login_view*.cpp): mirrored
// anchors and sides, titles, muted lines, captions, check boxes and flat links.
#include <memory>
#include <string>
#include <string_view>

#include "app/ui/login_view.hpp"

namespace quilvane::ui::login_view_parts {

// The view's frame keeps `self`, so the view lives as long as the frame.
void own(BusyAuthView& view, const std::shared_ptr<BusyAuthView>& self);

std::string anchor();        // "e" in Arabic, "w" in English
std::string justify();       // "right" / "left"
std::string reading_side();  // pack side where text starts
std::string other_side();
tk::Value pair(int first, int second);

tk::Widget title(const tk::Widget& parent, std::string_view text);
// A muted line showing `shown` as given (already translated); wrapped when wrap > 0.
tk::Widget muted(const tk::Widget& parent, const std::string& shown, int wrap = 0);
tk::Widget caption(const tk::Widget& parent, std::string_view text);
tk::Widget check_box(const tk::Widget& parent, std::string_view text, const tk::Variable& variable,
                     bool hand_cursor);
tk::Widget link(const tk::Widget& parent, std::string_view text, tk::Callback command, bool small);
// A check box's variable read as a flag.
bool flag(const tk::Variable& variable);

}  // namespace quilvane::ui::login_view_parts
