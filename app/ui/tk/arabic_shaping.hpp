#pragma once
// Arabic letters in the forms their neighbours call for. Tk on X11 draws each code point
// as it is, so a joined letter has to reach it as its presentation form (isolated, final,
// initial or medial). The joining types and the forms come from ICU's character data, so
// every letter that has presentation forms is joined, not only those ICU's own shaper
// knows.
#include <string>
#include <vector>

namespace quilvane::ui::tk {

// Shapes `text` (UTF-16, logical order) in place, one unit for one unit, so offsets into
// it stay valid. Each letter with presentation forms takes the form its joining type and
// its neighbours' call for; transparent characters (marks, format controls) are skipped
// when looking for a neighbour, and a letter that has no forms to draw joins nothing. A
// lam followed by an alef (plain, with madda or with hamza) becomes one lam-alef ligature
// in the lam's unit; the alef's unit is left as it was and flagged in `freed` (resized to
// the text), which the caller leaves out of what it draws. Marks and every other
// character stay as they are. Safe across threads.
void shape_arabic(std::u16string& text, std::vector<bool>& freed);

}  // namespace quilvane::ui::tk
