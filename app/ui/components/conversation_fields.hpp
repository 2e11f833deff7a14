#pragma once
// Reading the fields of conversation and message records as the Inbox widgets show them
// (internal to the conversation list and the chat timeline). A missing key, a null or a
// record of another shape reads as absent; nothing here throws.
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/common/record_fields.hpp"

namespace quilvane::ui::components::conversation_fields {

// The value at `key` of an object, or null.
inline const Record& at(const Record& record, std::string_view key) {
    static const Record kNull;
    const Record* value = checked::find(record, key);
    return value == nullptr ? kNull : *value;
}
// The value at `outer`.`inner`, or null.
inline const Record& at(const Record& record, std::string_view outer, std::string_view inner) {
    return at(at(record, outer), inner);
}

// A text field as shown: null gives "", a string itself, anything else its JSON text.
inline std::string text(const Record& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// A flag as the records carry it: a boolean, or a non-zero number, a non-empty text,
// list or map.
inline bool flag(const Record& value) {
    switch (value.type()) {
        case Record::value_t::boolean:
            return value.get<bool>();
        case Record::value_t::number_integer:
        case Record::value_t::number_unsigned:
        case Record::value_t::number_float:
            return value.get<double>() != 0.0;
        case Record::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Record::value_t::array:
        case Record::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

}  // namespace quilvane::ui::components::conversation_fields
