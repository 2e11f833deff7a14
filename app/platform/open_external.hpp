#pragma once
// Opens a web or mail link, or a file, in the user's default program: on Linux
// through `xdg-open` started with an argument list (never a shell), so whatever
// the link holds stays one argument; on Windows through ShellExecuteW. The call
// returns once the opener has started and does not wait for it; the opener's own
// failures (no browser) are not seen. Safe across threads.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/common/error.hpp"

namespace quilvane::platform {

// The opener program could not be started. what() names the program and cause.
QUILVANE_ERROR_KIND(OpenExternalError, Error);

// Opens an http, https or mailto link (scheme in any case). Raises InvalidValue
// for another scheme, an http(s) link without a host, or a link holding blanks
// or control characters; OpenExternalError when the opener cannot be started.
void open_link(std::string_view url);

// Opens an existing file or folder, by its absolute path. Raises InvalidValue
// when nothing is there; OpenExternalError when the opener cannot be started.
void open_file(const std::filesystem::path& path);

// Linux test seam: the program started in place of "xdg-open" (looked up on PATH
// like it when it holds no slash); empty restores "xdg-open". Returns the previous.
std::string set_opener_program(std::string program);

}  // namespace quilvane::platform
