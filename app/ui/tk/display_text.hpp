#pragma once
// Turns logical text into the form Tk on X11 can draw: Tk neither shapes Arabic nor
// reorders mixed-direction text, so the binding hands it presentation forms in
// visual (left-to-right) order. Pure LTR text comes back unchanged.
#include <functional>
#include <string>
#include <string_view>

namespace quilvane::ui::tk {

// Paragraph direction for the reordering. Auto takes it from the first strong character.
enum class BaseDirection { Auto, Ltr, Rtl };

// True when the text holds a right-to-left character (or a bidi control) and so needs
// shaping and reordering; false for Latin, digits, symbols, CJK, emoji and the like.
bool needs_display_transform(std::string_view utf8);

// Shapes Arabic letters (lam-alef ligatures included; harakat stay combining marks) and
// reorders one line to visual order. Line breaks split the text into lines that are
// reordered on their own. Embedding, override and isolate controls left open or closed
// without an opener within a line are dropped, so data cannot reorder the rest of the
// line. Returns the input unchanged when `needs_display_transform` is false or the text
// is not UTF-8.
std::string display_text(std::string_view logical, BaseDirection base = BaseDirection::Auto);

// Breaks logical text into lines no wider than `width` pixels (at blanks; an over-long
// word keeps a line of its own), then reorders each line on its own and joins them with
// "\n". `measure` gets display forms: each distinct word and a blank once, and a whole line
// only where the sum of its parts overflows, so the cost grows with the text, not with
// its square. Explicit line breaks are kept. A width of 0 or less means no wrapping.
std::string display_text_wrapped(std::string_view logical, int width,
                                 const std::function<int(const std::string&)>& measure,
                                 BaseDirection base = BaseDirection::Auto);

}  // namespace quilvane::ui::tk
