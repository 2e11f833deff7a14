/*
 * Reads members out of records by looking the key up, testing the value's kind and only then
 * converting it. The strict readers share one path that raises on a missing or wrong member, and
 * the readers with a fallback share another that lets absent and null through. The loose readers
 * go straight to the lookup and give a default instead of raising. Shape checks use the same
 * lookup and kind test over whole records and lists, with an added search for repeated keys. The
 * references handed out point into the caller's record or at static values, so a temporary record
 * must not be passed to those readers.
 */
#include "app/common/record_fields.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "app/common/typed_number.hpp"

namespace quilvane::checked {
namespace {

// The detail is kept apart from what(), which carries the fixed sentence for the page.
[[noreturn]] void malformed(std::string detail) { throw MalformedAnswer(std::move(detail)); }

[[noreturn]] void wrong_kind(std::string_view key, std::string_view wanted) {
    malformed("member '" + std::string(key) + "' is not " + std::string(wanted));
}

// Null passes no kind, not even `any`; callers that allow null must test for it before they come
// here.
bool has_kind(const Record& value, Kind kind) noexcept {
    switch (kind) {
        case Kind::any:
            return !value.is_null();
        case Kind::text:
            return value.is_string();
        case Kind::number:
            return is_finite_number(value);
        case Kind::whole:
            return is_whole(value);
        case Kind::flag:
            return value.is_boolean();
        case Kind::object:
            return value.is_object();
        case Kind::list:
            return value.is_array();
    }
    return false;
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::any:
            return "a value";
        case Kind::text:
            return "a text";
        case Kind::number:
            return "a number";
        case Kind::whole:
            return "a whole number";
        case Kind::flag:
            return "a flag";
        case Kind::object:
            return "a record";
        case Kind::list:
            return "a list";
    }
    return "a value";
}

// Absence is reported before kind, so the detail tells a missing member from a wrong one. Null
// counts as the wrong kind here.
const Record& typed(const Record& record, std::string_view key, Kind kind) {
    const Record& value = require(record, key);
    if (!has_kind(value, kind)) wrong_kind(key, kind_name(kind));
    return value;
}

// The member when present and not null, else nullptr; a present member of another
// kind is malformed.
const Record* typed_or_null(const Record& record, std::string_view key, Kind kind) {
    // find also gives nullptr when `record` is not an object, so the fallback readers take a text
    // or a list in its place as a record without the member.
    const Record* value = find(record, key);
    if (value == nullptr || value->is_null()) return nullptr;
    if (!has_kind(*value, kind)) wrong_kind(key, kind_name(kind));
    return value;
}

// Call only after is_whole has accepted the value: an unsigned number above the int64 range would
// wrap, and casting a double outside it is undefined. Unsigned comes first because
// is_number_integer() is true for it as well.
std::int64_t whole_value(const Record& value) {
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return static_cast<std::int64_t>(value.get<double>());
}

}  // namespace

MalformedAnswer::MalformedAnswer(std::string detail)
    : Error(MALFORMED_ANSWER_MESSAGE), detail_(std::move(detail)) {}

// The object test comes first so that a list, a text or null counts as lacking the key. The
// pointer lasts only while the record lives and keeps its members unchanged.
const Record* find(const Record& record, std::string_view key) noexcept {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

const Record& require(const Record& record, std::string_view key) {
    if (!record.is_object())
        malformed("a record was expected, not " + std::string(record.type_name()));
    const Record* value = find(record, key);
    if (value == nullptr) malformed("member '" + std::string(key) + "' is missing");
    return *value;
}

const Record& member_or_null(const Record& record, std::string_view key) noexcept {
    // A static, because the function returns a reference and needs something that outlives the
    // call when the member is absent.
    static const Record null_value;
    const Record* value = find(record, key);
    return value == nullptr ? null_value : *value;
}

const Record& member_or_null(const Record& record, std::string_view outer,
                             std::string_view inner) noexcept {
    // A missing outer member yields the static null, which is not an object, so the inner lookup
    // yields null in turn.
    return member_or_null(member_or_null(record, outer), inner);
}

bool is_whole(const Record& value) noexcept {
    // is_number_integer() holds for unsigned numbers too: test those first.
    if (value.is_number_unsigned()) {
        // 9223372036854775807 is accepted and 9223372036854775808 is refused.
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    // 5.0 is whole and 5.5 is not, as truncation changes it to 5. The lower bound, -2^63, is
    // itself an int64 and is included, while the upper bound is excluded.
    const double number = value.get<double>();
    // 2^63 is the first double past int64.
    return std::isfinite(number) && std::trunc(number) == number &&
           number >= -9.2233720368547758e18 && number < 9.2233720368547758e18;
}

bool is_finite_number(const Record& value) noexcept {
    // Integers are finite by nature; only floats need the test.
    return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

std::optional<double> number_in(const Record& value) {
    if (value.is_string()) {
        return typed_number::read_decimal(value.get_ref<const std::string&>(), {.exponent = true});
    }
    if (!is_finite_number(value)) return std::nullopt;
    // Integers beyond 2^53 may be rounded to the nearest double here; whole_in keeps them exact.
    return value.get<double>();
}

std::optional<std::int64_t> whole_in(const Record& value) {
    // Texts go to the typed reader, which decides by its own rules; is_whole below judges JSON
    // numbers only.
    if (value.is_string()) return typed_number::read_whole(value.get_ref<const std::string&>());
    if (!is_whole(value)) return std::nullopt;
    return whole_value(value);
}

std::int64_t whole(const Record& record, std::string_view key) {
    // The kind test in typed is what makes whole_value's conversion valid; the two belong
    // together.
    return whole_value(typed(record, key, Kind::whole));
}

std::optional<std::int64_t> whole_or_null(const Record& record, std::string_view key) {
    const Record* value = typed_or_null(record, key, Kind::whole);
    if (value == nullptr) return std::nullopt;
    return whole_value(*value);
}

double number(const Record& record, std::string_view key) {
    return typed(record, key, Kind::number).get<double>();
}

double number_or(const Record& record, std::string_view key, double fallback) {
    const Record* value = typed_or_null(record, key, Kind::number);
    return value == nullptr ? fallback : value->get<double>();
}

// Returns the string inside the record without copying, so it must not be used after the record
// changes or goes away.
const std::string& text(const Record& record, std::string_view key) {
    return typed(record, key, Kind::text).get_ref<const std::string&>();
}

// Returns a copy, since the fallback is only a view and there may be no stored string to refer to.
std::string text_or(const Record& record, std::string_view key, std::string_view fallback) {
    const Record* value = typed_or_null(record, key, Kind::text);
    return value == nullptr ? std::string(fallback) : value->get<std::string>();
}

bool flag(const Record& record, std::string_view key) {
    return typed(record, key, Kind::flag).get<bool>();
}

// Only a JSON boolean is taken: the number 1 or the text "true" raises instead of counting as
// true.
bool flag_or(const Record& record, std::string_view key, bool fallback) {
    const Record* value = typed_or_null(record, key, Kind::flag);
    return value == nullptr ? fallback : value->get<bool>();
}

const Record& object(const Record& record, std::string_view key) {
    return typed(record, key, Kind::object);
}

const Record& list(const Record& record, std::string_view key) {
    return typed(record, key, Kind::list);
}

const Record& object_or_empty(const Record& record, std::string_view key) {
    // One shared empty record serves every call; it is const, so no caller can fill it for the
    // next.
    static const Record empty = Record::object();
    const Record* value = typed_or_null(record, key, Kind::object);
    return value == nullptr ? empty : *value;
}

const Record& list_or_empty(const Record& record, std::string_view key) {
    static const Record empty = Record::array();
    const Record* value = typed_or_null(record, key, Kind::list);
    return value == nullptr ? empty : *value;
}

// An empty result may mean an empty text, an absent member or one of another kind; use text or
// text_or where that difference matters.
std::string string_if(const Record& record, std::string_view key) {
    const Record* value = find(record, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_if(const Record& record, std::string_view key) noexcept {
    const Record* value = find(record, key);
    return value != nullptr && is_true(*value);
}

bool is_true(const Record& value) noexcept { return value.is_boolean() && value.get<bool>(); }

// Members the shape does not name are ignored, so an answer may carry more than is asked for.
// Checking follows the order of the rules, and the first failure is the one reported.
void check_record(const Record& record, Shape shape) {
    if (!record.is_object())
        malformed("a record was expected, not " + std::string(record.type_name()));
    for (const Rule& rule : shape) {
        const Record* value = find(record, rule.key);
        if (value == nullptr) {
            // `optional` excuses only absence. A member that is present but null still needs
            // `nullable`, or it fails the kind test below.
            if (rule.optional) continue;
            malformed("member '" + std::string(rule.key) + "' is missing");
        }
        if (value->is_null() && rule.nullable) continue;
        if (!has_kind(*value, rule.kind)) wrong_kind(rule.key, kind_name(rule.kind));
    }
}

// Takes the answer by value so that a caller can move it in and get it back in the same expression
// once it has passed.
Record checked_record(Record answer, Shape shape) {
    check_record(answer, shape);
    return answer;
}

namespace {

// Whether two rows' `unique` keys are alike. Keys that are integers of 64 bits (as ids
// are) are compared as numbers, sorted, which are equal exactly when their JSON texts
// are; any other key by its text.
bool has_repeated_key(const Record& rows, std::string_view unique) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(rows.size());
    std::set<std::string, std::less<>> texts;
    for (const Record& row : rows) {
        const Record* key = find(row, unique);
        // Rows without a key, or with a null one, never count as repeats. Rows that are not
        // objects end up here too, since this runs before the shapes are checked.
        if (key == nullptr || key->is_null()) continue;
        if (key->is_number_integer() &&
            (!key->is_number_unsigned() ||
             key->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            // A float key goes by its text instead, so 5 and 5.0 are different keys, while the
            // text "5" keeps its quotes in the dump and matches neither.
            numbers.push_back(key->get<std::int64_t>());
        } else if (!texts.insert(key->dump()).second) {
            return true;
        }
    }
    // Sorting brings equal numbers side by side, so one pass over neighbours finds a repeat: 7, 3,
    // 7 becomes 3, 7, 7.
    std::sort(numbers.begin(), numbers.end());
    return std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end();
}

}  // namespace

void check_list(const Record& rows, Shape shape, std::string_view unique) {
    if (!rows.is_array()) malformed("a list was expected, not " + std::string(rows.type_name()));
    // The usual case: no key is repeated, so checking the shapes is enough and integer keys are
    // never turned into text.
    if (unique.empty() || !has_repeated_key(rows, unique)) {
        for (const Record& row : rows) check_record(row, shape);
        return;
    }
    // Row by row, so the report names the first fault as it comes.
    std::set<std::string, std::less<>> seen;
    for (const Record& row : rows) {
        // The shape is checked before the key, so a malformed row is reported ahead of a repeat
        // that it or a later row completes.
        check_record(row, shape);
        const Record* key = find(row, unique);
        if (key == nullptr || key->is_null()) continue;
        if (!seen.insert(key->dump()).second) {
            malformed("two rows share the " + std::string(unique) + " " + key->dump());
        }
    }
}

Record checked_list(Record answer, Shape shape, std::string_view unique) {
    check_list(answer, shape, unique);
    return answer;
}

}  // namespace quilvane::checked
