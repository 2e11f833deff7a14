#pragma once
// Turns logical text into the form Tk on X11 can draw: Tk neither shapes Arabic nor
// reorders mixed-direction text, so the binding hands it presentation forms in
// visual (left-to-right) order. Pure LTR text comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quilvane::ui::tk {

// Paragraph direction for the reordering. Auto takes it from the first strong character.
enum class BaseDirection { Auto, Ltr, Rtl };

// What a widget's text is. Interface texts (the screens' own words) take the interface's
// direction and are translated by the translation walk. Data (customer words, names,
// titles, notes) takes its direction from its own first strong character and is never
// translated. Technical values (phones, e-mails, ids, codes, amounts) read left to right
// in both languages and are never translated either.
enum class TextKind { Interface, Data, Technical };

// The direction of the first strong character (class L, R or AL) of `logical`, or
// `fallback` when it has none. As the bidi algorithm finds a paragraph's direction, text
// between an isolate initiator and its matching PDI is skipped (an isolate left open, up to
// the end of its paragraph); embeddings and overrides are not. The one reader of a text's
// direction: the display layer, the editing support's alignment, the right-to-left input
// and the message boxes all ask it, so a composed line of isolated values aligns as it
// reads. Pass BaseDirection::Auto as `fallback` to learn that there is none.
BaseDirection first_strong_direction(std::string_view logical, BaseDirection fallback);
// The base direction a text of `kind` is shown in when the interface reads
// `interface_direction`.
BaseDirection direction_for(TextKind kind, std::string_view logical,
                            BaseDirection interface_direction);

// `value` wrapped so that inside a line of the other direction it keeps its own order and
// leaves the order around it alone: left to right (LRI ... PDI) for technical values, by
// its first strong character (FSI ... PDI) for data. Empty stays empty.
std::string isolate_ltr(std::string_view value);
std::string isolate_data(std::string_view value);
// A line composed of values: each non-empty value isolated as data, joined by
// `separator` (which, like the line, takes the interface's direction). Empty values are
// left out.
std::string join_isolated(std::initializer_list<std::string_view> values,
                          std::string_view separator);
// `composed` split at each `separator` and its parts isolated as data: a text composed
// elsewhere (by the store, say) whose parts must not run into each other.
std::string isolate_parts(std::string_view composed, std::string_view separator);

// True when the text holds a right-to-left character or a bidi control and so needs
// shaping, reordering or the controls taken out; false for Latin, digits, symbols, CJK,
// emoji and the like.
bool needs_display_transform(std::string_view utf8);

// Puts in `out` `text` (UTF-16) with each Latin run that would not read in the order it was
// written held in one left-to-right isolate (LRI ... PDI). A run goes from a left-to-right
// letter or ASCII digit to the last one before a right-to-left letter, an Arabic or
// Arabic-Indic digit, a directional control or a line break, over the blanks and punctuation
// between, and is held only when it holds a letter (a number alone keeps the bidi algorithm's
// reading) and either
// - what is around it reads right to left: the paragraph `paragraph`, or the isolate it stands
//   in (an FSI by its own first strong character, left to right when it has none); or
// - what is around it reads left to right, it starts with an ASCII digit, and the nearest
//   strong character before it is a right-to-left letter (class R or AL), searched for within
//   its own isolate with nested isolates skipped whole; reaching the isolate's or the
//   paragraph's start, or an embedding, override or PDF control, first, it is not held. A run
//   that starts with a letter keeps the algorithm's reading there ("عرض Winter الشتاء").
// Never inside an embedding or override, whose order is the writer's. Auto takes the
// paragraph's direction from its first strong character outside isolates (left to right when
// there is none). A run never holds one bracket of a pair without the other: it widens to hold
// the pair, or stops before a bracket whose partner lies past its end. False, leaving `out` and
// `map` alone, when nothing is isolated. With `map`, map[u] is where unit u of `text` went
// (map[size] is the new size). Every shown form of a line, drawn or edited, in either
// interface direction, passes here.
bool isolate_latin_codes(const std::u16string& text, std::u16string& out,
                         std::vector<std::int32_t>* map,
                         BaseDirection paragraph = BaseDirection::Rtl);

// `logical` (UTF-8), a value shown in an isolate of its own, with the isolates the display
// adds to its Latin runs written in, for a shown form that does its own bidi (a browser):
// it then reads as the desktop shows it. The text itself when nothing is isolated.
std::string hold_latin_codes(std::string_view logical);

// Shapes Arabic letters by their joining types (see arabic_shaping.hpp; lam-alef
// ligatures included; harakat stay combining marks) and reorders one line to visual
// order; the invisible direction marks (LRM, RLM, ALM), which Tk would draw as blanks,
// are left out. Line breaks split the text into lines that are
// reordered on their own. Embedding, override and isolate controls left open or closed
// without an opener within a line are dropped, so data cannot reorder the rest of the
// line. Returns the input unchanged when `needs_display_transform` is false or the text
// is not UTF-8.
std::string display_text(std::string_view logical, BaseDirection base = BaseDirection::Auto);

// Breaks logical text into lines no wider than `width` pixels (at blanks; a word wider
// than `width` is cut between its characters), then reorders each line on its own and joins
// them with "\n". The levels are resolved on the whole paragraph, as the bidi algorithm does
// for a wrapped paragraph: every line reads in the paragraph's direction, and a line that
// goes on inside an isolate reads as the rest of that isolate. `measure` gets display forms: each
// distinct word and a blank once, and a whole line only where the sum of its parts overflows, so
// the cost grows with the text, not with its square. Explicit line breaks are kept. A width of 0 or
// less means no wrapping.
std::string display_text_wrapped(std::string_view logical, int width,
                                 const std::function<int(const std::string&)>& measure,
                                 BaseDirection base = BaseDirection::Auto);
// The lines display_text_wrapped shows, in logical order (unpaired controls dropped, as
// the shown form drops them): where it breaks the text, without the reordering.
std::vector<std::string> wrapped_lines(std::string_view logical, int width,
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

// Shortens logical `full` from its logical end until it followed by the mark is at most
// `width` pixels wide as `measure` reports it; the whole text when it fits, the mark alone
// when nothing else does. Shown in the text's own direction the cut then falls at its end
// side, and its start stays in view. Isolates the cut falls inside are closed before the
// mark, so a cut value keeps its order and the mark stands at the whole text's end.
// `measure` receives logical text and is taken to grow with it: only the first `width` + 1
// code points are looked at, and the longest fitting cut is found by a binary search.
std::string fit_with_ellipsis(const std::string& full, int width,
                              const std::function<int(const std::string&)>& measure);

// Keeps at most `max_lines` lines of a shown (already reordered) text, the last of them
// the mark when some were left out. Sets `*cut` to true when it cut.
std::string bound_shown_lines(std::string shown, std::size_t max_lines, bool* cut = nullptr);

// Direction for every displayed text; the shell sets Rtl in the Arabic interface.
void set_display_direction(BaseDirection direction);
BaseDirection display_direction();

}  // namespace quilvane::ui::tk
