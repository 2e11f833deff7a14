#include "app/database/value.hpp"

#include <charconv>
#include <cmath>

#include "app/common/error.hpp"

namespace quilvane::database {
namespace {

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

std::string format_real(double v) {
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, ptr);
}

}  // namespace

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
            return std::get<Blob>(v_).bytes;
    }
    return nullptr;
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
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                throw InvalidValue("Number is too large.");
            return Value(static_cast<long long>(u));
        }
        case Json::value_t::number_float: {
            double d = j.get<double>();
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

const Value& Row::operator[](std::string_view name) const {
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i] == name) return values_[i];
    }
    throw NotFound("Row has no column named " + std::string(name) + ".");
}

bool Row::has(std::string_view name) const noexcept {
    for (const auto& c : *columns_) {
        if (c == name) return true;
    }
    return false;
}

Record Row::to_record() const {
    Record r = Record::object();
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size(); ++i) r[cols[i]] = values_[i].to_json();
    return r;
}

std::optional<Row> Cursor::fetchone() {
    if (next_ >= rows_.size()) return std::nullopt;
    return std::move(rows_[next_++]);
}

std::vector<Row> Cursor::fetchall() {
    std::vector<Row> out;
    out.reserve(rows_.size() - next_);
    for (; next_ < rows_.size(); ++next_) out.push_back(std::move(rows_[next_]));
    return out;
}

}  // namespace quilvane::database
