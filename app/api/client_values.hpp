#pragma once
// Conversions of the loose values callers hand the merchant clients (JSON
// scalars, as the services take them) into what goes on the wire. Each raises
// InvalidValue before anything is sent.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/loose_values.hpp"
#include "app/common/record.hpp"

namespace quilvane::api {

// A JSON integer, or text of ASCII digits (an optional sign) after trimming.
// Booleans, fractions and anything else raise "<name> must be a whole number.".
std::int64_t to_id(const Record& value, std::string_view name);

// Truth as the callers mean it: null, false, 0, "" and empty containers are false.
using loose::truthy;

// The value's text: a string as it is, a number in its shortest form, a
// boolean as "true"/"false", null as "". Containers are written as JSON.
using loose::to_text;

// Empty text for a false value (null, "", false), else to_text.
std::string text_or_empty(const Record& value);

// A finite number from a JSON number or numeric text; anything else raises
// "<name> must be a number.".
double to_number(const Record& value, std::string_view name);

// Percent-encoding of one path segment: only ASCII letters, digits and
// "_.-~" stay as they are.
std::string encode_path_segment(std::string_view text);

// Form-encoding of one query value or name: blanks as "+", the rest as
// encode_path_segment.
std::string encode_form_value(std::string_view text);

}  // namespace quilvane::api
