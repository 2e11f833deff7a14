#pragma once
// A modal one-line prompt for a secret: a top-level window transient for `parent`'s
// window that takes the input grab, with a caption, a plain entry showing each typed
// character as "•", and OK / Cancel (Return / Escape). It runs a nested event loop until
// closed. Interface thread only.
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// The mask character of secret entries.
inline constexpr const char* SECRET_MASK = "\u2022";

// The typed text on OK; nothing on Cancel or when the window is closed. `title` and
// `message` are shown as given. The entry is destroyed, and its text cleared, before
// this returns: the caller holds the only copy.
std::optional<std::string> ask_secret(const tk::Widget& parent, std::string_view title,
                                      std::string_view message);

}  // namespace quilvane::ui::components
