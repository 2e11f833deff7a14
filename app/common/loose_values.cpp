/*
 * Reads loosely typed record values as booleans or text without demanding an exact type. The text
 * helpers build on to_text, where null becomes empty, strings stay unquoted and other kinds become
 * JSON text.
 */
#include "app/common/loose_values.hpp"

#include <cstdint>

#include "app/common/canonical_json.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"

namespace quilvane::loose {

bool truthy(const Record& value) noexcept {
    switch (value.type()) {
        case Record::value_t::null:
        case Record::value_t::discarded:
            return false;
        case Record::value_t::boolean:
            return value.get<bool>();
        case Record::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Record::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Record::value_t::number_float:
            return value.get<double>() != 0.0;
        // Only emptiness counts for strings, so "0" and "false" are truthy.
        case Record::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        default:
            return !value.empty();
    }
}

// Null, arrays and objects are false here, even when an array or object has content.
bool scalar_truthy(const Record& value) noexcept {
    if (value.is_boolean() || value.is_number() || value.is_string()) return truthy(value);
    return false;
}

std::string to_text(const Record& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::string to_json_text(const Record& value) {
    // Only a float at the top level gets this layout; floats inside arrays or objects still go
    // through dump. NaN and infinities raise InvalidValue here, where dump would write null.
    if (value.is_number_float()) return format_json_float(value.get<double>());
    return to_text(value);
}

// Strings are false whatever they hold, even "1".
bool bool_or_nonzero(const Record& value) noexcept {
    if (value.is_boolean()) return value.get<bool>();
    return value.is_number() && value.get<double>() != 0;
}

std::string text_at(const Record& record, std::string_view key) {
    return to_text(checked::member_or_null(record, key));
}

// Non-strings are turned into text first, so the number 5 comes back as the string "5";
// trimmed_string_or_null gives null for it.
Record trimmed_or_null(const Record& value) {
    if (value.is_null()) return nullptr;
    std::string trimmed = text::trim(to_text(value));
    if (trimmed.empty()) return nullptr;
    return trimmed;
}

Record trimmed_string_or_null(const Record& value) {
    if (!value.is_string()) return nullptr;
    std::string trimmed = text::trim(value.get_ref<const std::string&>());
    if (trimmed.empty()) return nullptr;
    return trimmed;
}

std::string trimmed_text_of(const Record& record, std::string_view key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return text::trim(it->get_ref<const std::string&>());
    return it->dump();
}

}  // namespace quilvane::loose
