#pragma once
// A step of display_text on its own, for the tests that check each step against a
// reference implementation of the bidi algorithm.
#include <string>

namespace quilvane::ui::tk::detail {

// One logical line (UTF-16) with its Arabic letters in the forms display_text draws, still
// in logical order: the alef of a lam-alef ligature left out, harakat kept as combining
// marks. Nothing is reordered and no control is added or taken out.
std::u16string shape_line(std::u16string logical);

}  // namespace quilvane::ui::tk::detail
