/*
 * Reads named members out of decoded answers, reads caller keywords, and builds checked paths and
 * queries. The answer readers share one lookup and differ in what absence means: NotFound for
 * most, false for flag_absent_false. Ids pass through to_id, so a refused one throws while the
 * path is still being built.
 */
#include "app/api/remote_answers.hpp"

#include "app/common/error.hpp"

namespace quilvane::api::remote {
namespace {

// The pointer aims into answer, so it holds only while answer lives unchanged. A member that is
// null counts as found.
const Record* find(const Record& answer, std::string_view name) {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(std::string(name));
    return it == answer.end() ? nullptr : &*it;
}

[[noreturn]] void missing(std::string_view name) {
    throw NotFound("The Merchant API answer has no '" + std::string(name) + "'.");
}

}  // namespace

Record member(const Record& answer, std::string_view name) {
    if (const Record* value = find(answer, name)) return *value;
    missing(name);
}

bool flag_absent_false(const Record& answer, std::string_view name) {
    const Record* value = find(answer, name);
    return value != nullptr && truthy(*value);
}

bool flag_required(const Record& answer, std::string_view name) {
    if (const Record* value = find(answer, name)) return truthy(*value);
    missing(name);
}

std::int64_t whole_member(const Record& answer, std::string_view name) {
    if (const Record* value = find(answer, name)) return to_id(*value, name);
    missing(name);
}

void keep_first(Record& holder, std::string_view name, std::size_t limit) {
    if (!holder.is_object()) return;
    const auto it = holder.find(std::string(name));
    // A list of exactly limit rows is left alone; with limit 2, five rows lose the last three.
    if (it == holder.end() || !it->is_array() || it->size() <= limit) return;
    it->erase(it->begin() + static_cast<std::ptrdiff_t>(limit), it->end());
}

std::size_t asked_limit(const Record& keywords, std::string_view name, std::size_t fallback) {
    const Record value = given(keywords, name);
    // Text "25" gives 25; 0 and -3 give the fallback, as does a value to_id refuses.
    if (value.is_null() || value.is_boolean()) return fallback;
    try {
        const std::int64_t asked = to_id(value, name);
        return asked >= 1 ? static_cast<std::size_t>(asked) : fallback;
    } catch (const InvalidValue&) {
        return fallback;
    }
}

std::string store_path(const Record& store_id) {
    return "/api/stores/" + std::to_string(to_id(store_id, "store_id"));
}

std::string id_segment(const Record& id, std::string_view name) {
    return "/" + std::to_string(to_id(id, name));
}

void Query::add(std::string_view name, const std::string& value) {
    params_.emplace_back(std::string(name), value);
}

std::string Query::text() const {
    std::string out;
    for (const auto& [name, value] : params_) {
        // out is empty just before the first parameter, which therefore gets the question mark.
        out += out.empty() ? '?' : '&';
        out += encode_form_value(name);
        out += '=';
        out += encode_form_value(value);
    }
    return out;
}

// A missing member and one given as null look the same here; has tells them apart.
Record given(const Record& keywords, std::string_view name) {
    if (!keywords.is_object()) return nullptr;
    const auto it = keywords.find(std::string(name));
    return it == keywords.end() ? Record(nullptr) : *it;
}

bool has(const Record& keywords, std::string_view name) {
    return keywords.is_object() && keywords.contains(std::string(name));
}

}  // namespace quilvane::api::remote
