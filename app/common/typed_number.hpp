#pragma once
// The one reader of numbers that a person types: digits of any script count by their
// value (Arabic-Indic, Extended Arabic-Indic, Devanagari, full-width, ...), "." or the
// Arabic decimal separator U+066B marks the fraction, and blanks around the number are
// ignored. Group separators, hexadecimal, "inf" and "nan" are no numbers; a value that
// a double or a 64-bit integer cannot hold is refused rather than clamped. Each field
// keeps its own messages and range rules; these calls only say whether the text is a
// number. Pure functions, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilvane::typed_number {

struct Form {
    bool sign = true;       // a leading "+" or "-"
    bool point = true;      // a decimal mark with digits on at least one side
    bool exponent = false;  // "e" or "E", an optional sign and digits
};

// The text in ASCII ("-12.5e3"), or nothing when it is not a number of this form.
std::optional<std::string> ascii(std::string_view typed, Form form = {});

// The finite value of a decimal text; "-0" reads as 0.
std::optional<double> read_decimal(std::string_view typed, Form form = {});

// The value of a whole-number text (no decimal mark, no exponent).
std::optional<std::int64_t> read_whole(std::string_view typed, bool sign = true);

}  // namespace quilvane::typed_number
