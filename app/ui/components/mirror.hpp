#pragma once
// Left and right for the interface's reading direction: in Arabic (is_rtl) text starts on
// the right, in English on the left. Screens take every such choice from here instead of
// writing `rtl ? "e" : "w"` themselves. Each call reads the current language, so a screen
// built after a language switch mirrors by itself. Any thread may call the text forms
// (they only read the language); `pad` belongs to the interface thread like any option.
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components::mirror {

// Anchor of text at its reading start: "e" in Arabic, "w" in English.
std::string anchor();
// Justification of wrapped text: "right" / "left".
std::string justify();
// Pack side where reading starts ("right" / "left"), and the opposite one.
std::string start_side();
std::string end_side();
// Horizontal padding given as (start, end), returned as the (left, right) pair Tk takes.
tk::Value pad(int start, int end);
// A position across a row given for English (0 left, 1 right); mirrored in Arabic.
double across(double english);
// Grid column `column` of `count` columns in reading order: count-1-column in Arabic.
int column(int column, int count);

// `items` in reading order: as given in English, reversed in Arabic (table columns,
// button rows laid out left to right).
template <class T>
std::vector<T> in_reading_order(std::vector<T> items) {
    if (start_side() == "right") return std::vector<T>(items.rbegin(), items.rend());
    return items;
}

}  // namespace quilvane::ui::components::mirror
