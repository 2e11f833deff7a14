#pragma once
// Canonical JSON for digests: keys sorted (by code point) at every level,
// separators "," and ":", floats in shortest round-trip form with a ".0" or
// exponent as a Python writer lays them out ("450.0", "1e+16", "1.5e-07").
// NaN and infinities, and nesting deeper than 512 arrays or objects, are refused
// with InvalidValue.
#include <string>

#include "app/common/record.hpp"

namespace quilvane {

enum class JsonEscape {
    Unicode,  // characters outside ASCII written as themselves (UTF-8)
    Ascii,    // characters outside ASCII as lower-case \uXXXX, surrogate pairs above U+FFFF
};

std::string canonical_json(const Json& value, JsonEscape escape);
std::string canonical_json(const Record& value, JsonEscape escape);

// The float layout alone ("450.0", "0.1", "1e+16", "-0.0").
std::string format_json_float(double value);

// SHA-256 hex of canonical_json(value, escape): the payload digest of request ids.
std::string payload_digest(const Json& value, JsonEscape escape);
std::string payload_digest(const Record& value, JsonEscape escape);

}  // namespace quilvane
