// Words of the three scripts the editor meets in one message (Arabic, Latin, digits),
// which the editor's screens and its keystroke bench both type.
#pragma once

#include <array>
#include <string>

namespace quilvane::testing {

inline const std::array<std::string, 7> kMixedScriptWords{
    "\u0645\u062D\u0645\u062F",
    "order",
    "\u0639\u0628\u062F\u0627\u0644\u0644\u0647",
    "1250",
    "\u0627\u0644\u0633\u0644\u0627\u0645",
    "Cairo",
    "\u0634\u0643\u0631\u064B\u0627"};

}  // namespace quilvane::testing
