#pragma once
// Readers of loose values: the JSON scalars that callers, peers and stored rows hand
// over where a flag or a text is meant. Each reader keeps the exact rule its callers
// rely on; where two callers read a value differently there are two readers, named
// apart, never one with a switch.
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::loose {

// Truth of a loose flag: null, false, 0, "" and empty arrays and objects are false;
// every other value is true.
bool truthy(const Record& value) noexcept;

// Truth of a scalar flag: as truthy for null, booleans, numbers and text, but any
// array or object is false, however full. The inbox reads its filter flags this way.
bool scalar_truthy(const Record& value) noexcept;

// The value's text: a string as it is, null as "", anything else as its compact JSON
// (a number in its shortest form, a boolean as "true"/"false").
std::string to_text(const Record& value);

// to_text, but a float in the canonical float form ("450.0", "1e+16").
std::string to_json_text(const Record& value);

// True for the flag true and for a number other than 0; false for anything else.
bool bool_or_nonzero(const Record& value) noexcept;

// The member `key` of `record` as to_text gives it: "" when absent or `record` is not
// an object.
std::string text_at(const Record& record, std::string_view key);

// to_text trimmed, or null when nothing is left; null stays null. A number counts as
// its text.
Record trimmed_or_null(const Record& value);

// Only a string counts: it trimmed, or null when the value is not a string or nothing
// is left.
Record trimmed_string_or_null(const Record& value);

// The member `key` of `record` as text: "" when absent, null or `record` is not an
// object, a string trimmed, any other value as its compact JSON (untrimmed).
std::string trimmed_text_of(const Record& record, std::string_view key);

}  // namespace quilvane::loose
