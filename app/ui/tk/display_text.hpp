#pragma once
// Turns logical text into the form Tk on X11 can draw: Tk neither shapes Arabic nor
// reorders mixed-direction text, so the binding hands it presentation forms in
// visual (left-to-right) order. Pure LTR text comes back unchanged.
#include <cstddef>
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

// How much of a text one widget shows. Tk draws a widget through a pixmap of its size and
// X refuses one taller or wider than 32,767 px, so a text of thousands of lines (or one
// line of megabytes) must not reach a widget whole. The limits are far above any text a
// person writes for a label, a cell or a bubble.
struct DisplayBounds {
    std::size_t lines = 120;        // lines shown, the mark's own line included
    std::size_t line_chars = 1000;  // code points in one line, the mark included
    std::size_t chars = 6000;       // code points in all
};

// The mark a cut text shows: at the end of a cut line, and as a last line of its own
// when lines were left out. It is neutral, so it sits at the end of the text's own
// direction once the line is reordered.
inline constexpr std::string_view TEXT_GOES_ON = "\u2026";

// True when `logical` is within `bounds`. One pass over the bytes; allocates nothing.
bool fits_display_bounds(std::string_view logical, const DisplayBounds& bounds = {});

// `logical` cut to `bounds` at code point boundaries, each cut ending with the mark; the
// text itself when it fits. The caller keeps the whole text: this is only what is shown.
std::string bound_display_text(std::string_view logical, const DisplayBounds& bounds = {});

// display_text of the bounded text. Sets `*cut` (when given) to whether it was cut.
// Short pure-Latin text costs one pass and the copy that is returned.
std::string bounded_display_text(std::string_view logical, BaseDirection base,
                                 const DisplayBounds& bounds = {}, bool* cut = nullptr);

// Keeps at most `max_lines` lines of a shown (already reordered) text, the last of them
// the mark when some were left out. Sets `*cut` to true when it cut.
std::string bound_shown_lines(std::string shown, std::size_t max_lines, bool* cut = nullptr);

}  // namespace quilvane::ui::tk
