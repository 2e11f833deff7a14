#pragma once
// Data in its own reading order, for every page: texts of mixed Arabic, Latin, digits and
// phone numbers that the harness puts into the answers a page reads, and a look over a
// window that tells where one of them is drawn in another order than its own. UI thread
// only.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::testing {

// A text field of the answers (by its key, at any depth) and what it is made to hold.
// Technical values read left to right; the others take their first strong character's
// direction.
struct MixedText {
    const char* key;
    const char* value;
    bool technical;
};
const std::vector<MixedText>& mixed_texts();

// `answer` with every non-empty text under a key of mixed_texts() replaced by its value.
Record with_mixed_texts(Record answer);

// One widget under `top` (itself included) that holds one of the mixed values and does
// not draw it in its own order: labels, buttons, check boxes and other display widgets,
// read-only text areas and table cells. A value drawn cut (with the mark that the text
// goes on) or broken across lines is not judged. Each fault names the widget, the value
// and what was drawn; `judged` counts the values looked at.
struct DirectionLook {
    std::vector<std::string> faults;
    std::size_t judged = 0;
};
DirectionLook look_at_data_direction(const ui::tk::Widget& top);

// What each of `drawn` (the lines a wrapped paragraph `logical` is drawn as, in `base`)
// must show: the logical words that line holds (as many as it shows), reordered on their
// own with the isolates they stand inside opened again, in the direction each isolate
// reads in the whole text, and closed at the line's end. A line of a wrapped value reads
// as that part of the value reads in the whole line.
std::vector<std::string> wrapped_lines_as_read(std::string_view logical,
                                               const std::vector<std::string>& drawn,
                                               ui::tk::BaseDirection base);

// What the first canvas at or under `w` draws as text (the Linux editor draws its lines
// so): its lines from the top, each line's items from the left; "" when there is none.
std::string canvas_drawn_text(const ui::tk::Widget& w);

}  // namespace quilvane::testing
