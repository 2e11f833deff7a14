#pragma once
// Internals of the in-process client: the error translation of the wrapped
// service groups and the conversion of the contract's loose values into the
// services' typed arguments. Not part of the client's public surface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::api::in_process {

enum class Group { product, order, inbox, handoff, sales_source, channel, sales_policy };

// Called inside a catch block: raises the group's MerchantApiError for the kinds
// the group translates, else rethrows the caught error unchanged.
[[noreturn]] void translate_current(Group group);

// Runs one service call under the group's error translation.
template <class Call>
auto guarded(Group group, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        translate_current(group);
    }
}

// The member of a keyword object, or null when absent (or not an object).
Record field(const Record& fields, std::string_view name);
bool has_field(const Record& fields, std::string_view name);

// Text of a loose value: a string as is, a number in its shortest form; null
// is absent (optional_text) or "" (required_text). Booleans and containers
// raise integrations::WrongTypeError "<name> must be text.".
std::optional<std::string> optional_text(const Record& value, std::string_view name);
// optional_text of the member `name` of `fields`.
std::optional<std::string> text_field(const Record& fields, std::string_view name);
std::string required_text(const Record& value, std::string_view name);

// A whole number of a keyword member, or the fallback when absent or null.
std::int64_t whole_or(const Record& fields, std::string_view name, std::int64_t fallback);

}  // namespace quilvane::api::in_process
