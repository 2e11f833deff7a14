#pragma once
// Text rules shared by every layer. All inputs and outputs are UTF-8; invalid
// UTF-8 input raises InvalidValue("Text must be valid UTF-8.").
#include <cstddef>
#include <string>
#include <string_view>

namespace quilvane::text {

// True for the code points a Unicode-aware strip() removes: White_Space plus
// the information separators U+001C..U+001F.
bool is_space(char32_t cp) noexcept;

// Removes leading and trailing whitespace (is_space).
std::string trim(std::string_view s);
// The same cut as a view, without validating: it stops at an invalid sequence
// instead of raising, for display paths that must never fail.
std::string_view trim_view(std::string_view s) noexcept;
// Only the C locale's blanks (space, \t, \n, \r, \f, \v), for configuration values
// and SQL, where other spaces are part of the value.
std::string_view trim_ascii_blanks(std::string_view s) noexcept;

// Full Unicode lower / upper casing (ICU root locale, may change length: "ß" upper is "SS").
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// Full case folding, for case-insensitive comparison.
std::string casefold(std::string_view s);

// Title-case: first cased letter of each word upper (title) case, the rest lower.
std::string title(std::string_view s);

// Length in code points.
std::size_t length(std::string_view s);

// The first n code points (the whole text when shorter).
std::string cut(std::string_view s, std::size_t n);

// The text with every decimal digit of any script (Arabic-Indic, Persian, Devanagari,
// full-width, ...) replaced by its ASCII digit of the same value; the rest unchanged.
std::string ascii_digits(std::string_view s);

// s with & < > " ' written as HTML character references: safe as element text and
// inside a quoted attribute.
std::string html_escape(std::string_view s);

// True when s is valid UTF-8.
bool is_valid_utf8(std::string_view s) noexcept;

// Decodes to / encodes from code points.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

}  // namespace quilvane::text
