#pragma once
// What an error box says of a failure. Each page's failure rules say whether the message
// of a failure is translated or shown as received: the session context's errors carry
// the service's own words, which the translation table must not rewrite even when they
// happen to be one of its keys. The program's own sentences (an answer it could not use)
// are translated either way, so a page cannot show them in English by mistake.
// Interface thread, or any thread that may call tr.
#include <cstdint>
#include <exception>
#include <string>

namespace quilvane::ui::components {

enum class FailureText : std::uint8_t {
    as_received,  // the error's own message, untranslated
    translated,   // the error's message through tr
};

// The message an error box shows for `error`, as `how` says. A failure that is not a
// std::exception (or a null one) reads as a fixed text.
std::string failure_text(const std::exception& error, FailureText how);
std::string failure_text(const std::exception_ptr& error, FailureText how);

}  // namespace quilvane::ui::components
