#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/tk/value.hpp"

namespace quilvane::ui::tk {

// Fonts.
// The installed family for a token family ("Segoe UI" -> "Noto Sans" or "DejaVu Sans";
// other installed families unchanged). Decided once per process.
std::string map_family(std::string_view family);
// The Tk font description for a token font, e.g. {"Noto Sans" 10 bold}.
std::string font_description(const FontToken& font);
std::vector<std::string> font_families();
// Creates or reconfigures the named font `name`.
void named_font(std::string_view name, const FontToken& font);
// Width in pixels of `text` (as displayed) in a font description or named font.
int font_measure(std::string_view font, std::string_view text);
// `font actual` for one option ("family", "size", "weight").
std::string font_actual(std::string_view font, std::string_view option);

}  // namespace quilvane::ui::tk
