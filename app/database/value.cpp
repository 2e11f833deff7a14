/*
 * Converts stored database values into numbers, text, JSON and record members, and turns buffered
 * result rows into records. The conversions switch on the value's type, and reading as a number
 * also parses text. Both row-to-record paths meet in one fill routine, which first needs to know
 * whether a column name repeats. A cursor's fetches share one position, so each continues where
 * the last one stopped, and they move rows out instead of copying them.
 */
#include "app/database/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "app/common/error.hpp"

namespace quilvane::database {
namespace {

// Spaces and tabs are trimmed at both ends, then the whole rest must be one number: " 42 " gives
// 42, while "42x", "4 2", "+5" and blank text give nothing. A number outside T's range also gives
// nothing. from_chars ignores the locale, so the decimal mark stays a point.
template <class T>
std::optional<T> parse_number(const std::string& s) {
    T out{};
    const char* first = s.data();
    const char* last = s.data() + s.size();
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
    return out;
}

// Writes the shortest text that reads back as the same double: 0.1 gives "0.1" and 2.0 gives "2".
// That form needs at most 24 characters, so the 32-byte buffer cannot run out and the error code
// can be ignored.
std::string format_real(double v) {
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, ptr);
}

// The value as a record member: copied, or moved out when `move` is set.
template <bool move>
Record member_value(std::conditional_t<move, Value&, const Value&> value) {
    if constexpr (move) {
        return std::move(value).to_record_value();
    } else {
        return value.to_record_value();
    }
}

// Fills `record` (an empty object) with the columns in order.
template <bool move, class Values>
void fill_record(Record& record, const std::vector<std::string>& names, Values& values,
                 bool distinct) {
    // Assigning by name lets a repeated column overwrite its earlier member: columns a, b, a with
    // 1, 2, 3 give a=3, b=2. Both branches index values by the position of the name, so there must
    // be at least as many values as names.
    if (!distinct) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            record[names[i]] = member_value<move>(values[i]);
        }
        return;
    }
    // Appending straight to the object's storage skips the name lookup, which would otherwise scan
    // the earlier members for each column. With a repeated name this would leave two members of
    // the same key, hence the distinct flag.
    auto& members = record.get_ref<Record::object_t&>();
    members.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The vector's own emplace_back: the names are known to be distinct.
        members.emplace_back(names[i], member_value<move>(values[i]));
    }
}

}  // namespace

namespace detail {

// Compares each name with those before it, which allocates nothing but grows with the square of
// the column count. An empty or single-name list counts as distinct.
bool distinct_names(const std::vector<std::string>& names) {
    for (std::size_t i = 1; i < names.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (names[i] == names[k]) return false;
        }
    }
    return true;
}

}  // namespace detail

void refuse_nul_text(const Params& parameters) {
    for (const Value& v : parameters) {
        if (v.type() != Value::Type::Text) continue;
        const std::string& text = std::get<std::string>(v.storage());
        // The search runs over the string's stored length, so a NUL in the middle is found, where
        // a C string function would stop at it.
        if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
            throw InvalidValue("Text must not contain NUL characters.");
        }
    }
}

// type() is the variant's index cast to the enum, so std::get in each case matches as long as Type
// and Storage list their kinds in the same order. NULL, blobs and text such as "4.5" end in the
// error.
std::int64_t Value::as_int() const {
    switch (type()) {
        case Type::Integer:
            return std::get<std::int64_t>(v_);
        case Type::Real:
            return static_cast<std::int64_t>(std::get<double>(v_));
        case Type::Text:
            if (auto n = parse_number<std::int64_t>(std::get<std::string>(v_))) return *n;
            break;
        default:
            break;
    }
    throw Error("Database value is not an integer.");
}

double Value::as_double() const {
    switch (type()) {
        case Type::Integer:
            // A double holds integers exactly only up to 2^53, so 9007199254740993 comes back as
            // 9007199254740992.
            return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::Real:
            return std::get<double>(v_);
        case Type::Text:
            if (auto n = parse_number<double>(std::get<std::string>(v_))) return *n;
            break;
        default:
            break;
    }
    throw Error("Database value is not a number.");
}

std::string Value::as_text() const {
    switch (type()) {
        case Type::Text:
            return std::get<std::string>(v_);
        case Type::Blob:
            return std::get<Blob>(v_).bytes;
        case Type::Integer:
            return std::to_string(std::get<std::int64_t>(v_));
        case Type::Real:
            return format_real(std::get<double>(v_));
        case Type::Null:
            break;
    }
    throw Error("Database value is NULL.");
}

// In the three optional readers only NULL becomes nothing; a value that is present but cannot be
// converted still raises Error.
std::optional<std::int64_t> Value::optional_int() const {
    if (is_null()) return std::nullopt;
    return as_int();
}

std::optional<double> Value::optional_double() const {
    if (is_null()) return std::nullopt;
    return as_double();
}

std::optional<std::string> Value::optional_text() const {
    if (is_null()) return std::nullopt;
    return as_text();
}

Json Value::to_json() const {
    switch (type()) {
        case Type::Null:
            return nullptr;
        case Type::Integer:
            return std::get<std::int64_t>(v_);
        case Type::Real:
            return std::get<double>(v_);
        case Type::Text:
            return std::get<std::string>(v_);
        case Type::Blob:
            // The bytes go into the string unencoded, so a later dump with nlohmann's default
            // error handling throws if they are not valid UTF-8.
            return std::get<Blob>(v_).bytes;
    }
    return nullptr;
}

Record Value::to_record_value() const& {
    switch (type()) {
        case Type::Null:
            return nullptr;
        case Type::Integer:
            return std::get<std::int64_t>(v_);
        case Type::Real:
            return std::get<double>(v_);
        case Type::Text:
            return std::get<std::string>(v_);
        case Type::Blob:
            return std::get<Blob>(v_).bytes;
    }
    return nullptr;
}

// Moving pays only for the two kinds that own a string; the others go through the copying
// overload. Afterwards the moved string is in an unspecified state, so the value should not be
// read again.
Record Value::to_record_value() && {
    switch (type()) {
        case Type::Text:
            return std::move(std::get<std::string>(v_));
        case Type::Blob:
            return std::move(std::get<Blob>(v_).bytes);
        default:
            return static_cast<const Value&>(*this).to_record_value();
    }
}

Value Value::from_json(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return Value();
        case Json::value_t::boolean:
            return Value(j.get<bool>());
        case Json::value_t::number_integer:
            return Value(j.get<long long>());
        case Json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            // nlohmann parses a non-negative integer as unsigned, so an ordinary 5 arrives here
            // too. Anything above 9223372036854775807 is refused, because the cast below would
            // turn it negative.
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                throw InvalidValue("Number is too large.");
            return Value(static_cast<long long>(u));
        }
        case Json::value_t::number_float: {
            double d = j.get<double>();
            // JSON text cannot spell NaN or infinity, but a Json built in code can hold them.
            if (!std::isfinite(d)) throw InvalidValue("Number must be finite.");
            return Value(d);
        }
        case Json::value_t::string:
            return Value(j.get<std::string>());
        default:
            throw InvalidValue("Value cannot be stored in the database.");
    }
}

const Value& Row::operator[](std::size_t index) const {
    if (index >= values_.size())
        throw NotFound("Row has no column at position " + std::to_string(index) + ".");
    return values_[index];
}

// The first match wins, unlike in to_record: with columns id, id holding 1 and 2, row["id"] is 1
// while the record's id is 2.
const Value& Row::operator[](std::string_view name) const {
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i] == name) return values_[i];
    }
    throw NotFound("Row has no column named " + std::string(name) + ".");
}

std::string_view RowValuesReader::text(std::size_t index) const {
    const Value& value = row_[index];
    if (value.type() != Value::Type::Text) return {};
    // The view points into the string held by the row, so no copy is made and the row must outlive
    // it.
    return std::get<std::string>(value.storage());
}

bool Row::has(std::string_view name) const noexcept {
    for (const auto& c : *columns_) {
        if (c == name) return true;
    }
    return false;
}

Record Row::to_record() const& {
    Record r = Record::object();
    fill_record<false>(r, *columns_, values_, detail::distinct_names(*columns_));
    return r;
}

Record Row::to_record() && {
    Record r = Record::object();
    fill_record<true>(r, *columns_, values_, detail::distinct_names(*columns_));
    return r;
}

std::optional<Row> Cursor::fetchone() {
    if (next_ >= rows_.size()) return std::nullopt;
    // The moved-from row stays in the vector, and advancing next_ keeps it from being handed out
    // again.
    return std::move(rows_[next_++]);
}

Record Cursor::to_records() {
    Record out = Record::array();
    auto& records = out.get_ref<Record::array_t&>();
    records.reserve(rows_.size() - next_);
    // Null at first, so the first row always has its names checked. The rows stay in place until
    // the clear below and keep their column lists alive, so an equal address really means the same
    // list.
    const std::vector<std::string>* names = nullptr;
    bool distinct = true;
    for (; next_ < rows_.size(); ++next_) {
        Row& row = rows_[next_];
        // Rows of one statement share their column list; check its names once.
        if (&row.columns() != names) {
            names = &row.columns();
            distinct = detail::distinct_names(*names);
        }
        Record& record = records.emplace_back(Record::value_t::object);
        fill_record<true>(record, *names, row.values_, distinct);
        // Freed at once, the row's memory serves the records that follow.
        std::vector<Value>().swap(row.values_);
    }
    // Dropping the emptied rows and resetting the position together makes begin() equal end() and
    // later fetches return nothing.
    rows_.clear();
    next_ = 0;
    return out;
}

std::vector<Row> Cursor::fetchall() {
    std::vector<Row> out;
    out.reserve(rows_.size() - next_);
    // Leaves next_ at the end, so a second call returns an empty vector.
    for (; next_ < rows_.size(); ++next_) out.push_back(std::move(rows_[next_]));
    return out;
}

}  // namespace quilvane::database
