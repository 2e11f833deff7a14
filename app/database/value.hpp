#pragma once
// Values, rows and cursors of the connection contract, shared by both backends.
// Cursors hold their rows in memory: a repository operation reads pages, not streams.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::database {

struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// One SQL value: NULL, 64-bit integer, double, text or blob. Booleans bind as 0/1.
class Value {
  public:
    enum class Type { Null, Integer, Real, Text, Blob };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Blob v) : v_(std::move(v)) {}
    template <class T>
    Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    }

    Type type() const noexcept { return static_cast<Type>(v_.index()); }
    bool is_null() const noexcept { return type() == Type::Null; }

    // Integer (a real is truncated; text holding an integer is parsed). Raises Error otherwise.
    std::int64_t as_int() const;
    // Integer or real as double (text holding a number is parsed). Raises Error otherwise.
    double as_double() const;
    // Text or blob bytes; an integer or real is formatted. Raises Error on NULL.
    std::string as_text() const;
    // Integer read as a truth value.
    bool as_bool() const { return as_int() != 0; }

    std::optional<std::int64_t> optional_int() const;
    std::optional<double> optional_double() const;
    std::optional<std::string> optional_text() const;

    // NULL -> null, integer -> number, real -> float, text/blob -> string.
    Json to_json() const;
    // The same as a record member; the rvalue form moves text out instead of copying.
    Record to_record_value() const&;
    Record to_record_value() &&;
    // null, bool (0/1), integer, float and string; anything else raises InvalidValue.
    static Value from_json(const Json& j);

    bool operator==(const Value&) const = default;

    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
    const Storage& storage() const noexcept { return v_; }

  private:
    Storage v_;
};

using Params = std::vector<Value>;

// Raises InvalidValue "Text must not contain NUL characters." when a text value holds
// a NUL (blobs may). Both backends call it before a statement runs, so they agree:
// PostgreSQL cannot store NUL in text at all.
void refuse_nul_text(const Params& parameters);

// A result row, readable by position (column order) and by column name.
class Row {
  public:
    using Columns = std::shared_ptr<const std::vector<std::string>>;
    Row(Columns columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    std::size_t size() const noexcept { return values_.size(); }
    const std::vector<std::string>& columns() const noexcept { return *columns_; }
    const std::vector<Value>& values() const noexcept { return values_; }

    // By position; out of range raises NotFound.
    const Value& operator[](std::size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
    // By name (exact match); a missing name raises NotFound.
    const Value& operator[](std::string_view name) const;
    const Value& operator[](const char* name) const { return (*this)[std::string_view(name)]; }
    bool has(std::string_view name) const noexcept;

    // The columns as a record in column order; a repeated name keeps its first
    // place and its last value.
    Record to_record() const&;
    // The same, moving the values out of the row.
    Record to_record() &&;

  private:
    friend class Cursor;
    Columns columns_;
    std::vector<Value> values_;
};

// One result row while its statement runs, for callers that build their own shapes
// from the columns without a record of the row in between. Valid only inside the
// visit it is handed to; a position out of range raises NotFound.
class RowReader {
  public:
    virtual std::size_t size() const noexcept = 0;
    // The column as a record member holds it: null, integer, float or string.
    virtual Record record_value(std::size_t index) const = 0;
    // The column's text when it holds text, else empty; valid until the visit returns.
    virtual std::string_view text(std::size_t index) const = 0;

  protected:
    RowReader() = default;
    RowReader(const RowReader&) = default;
    RowReader& operator=(const RowReader&) = default;
    ~RowReader() = default;
};

// A RowReader over a row that was already read (the backends without a streaming form).
class RowValuesReader final : public RowReader {
  public:
    explicit RowValuesReader(const Row& row) : row_(row) {}
    std::size_t size() const noexcept override { return row_.size(); }
    Record record_value(std::size_t index) const override { return row_[index].to_record_value(); }
    std::string_view text(std::size_t index) const override;

  private:
    const Row& row_;
};

// The rows of an execute(), with the engine's counters.
class Cursor {
  public:
    Cursor() = default;
    Cursor(std::vector<Row> rows, std::int64_t rowcount, std::optional<std::int64_t> lastrowid)
        : rows_(std::move(rows)), rowcount_(rowcount), lastrowid_(lastrowid) {}

    // Rows changed by the last write (-1 for a statement that changes none).
    std::int64_t rowcount() const noexcept { return rowcount_; }
    // The id of the row an INSERT created; empty where the backend gives none.
    std::optional<std::int64_t> lastrowid() const noexcept { return lastrowid_; }

    std::optional<Row> fetchone();
    std::vector<Row> fetchall();
    // The remaining rows as an array of records in column order, each built once with
    // its values moved in; the cursor is left empty. A list read for handing out is
    // better read with DatabaseConnection::query_records.
    Record to_records();

    auto begin() { return rows_.begin() + static_cast<std::ptrdiff_t>(next_); }
    auto end() { return rows_.end(); }

  private:
    std::vector<Row> rows_;
    std::size_t next_ = 0;
    std::int64_t rowcount_ = -1;
    std::optional<std::int64_t> lastrowid_;
};

namespace detail {
// Whether no column name repeats; then a record takes the columns in order without
// looking each name up (a repeated name keeps its first place and its last value).
bool distinct_names(const std::vector<std::string>& names);
}  // namespace detail

// The PostgreSQL name of the same row type.
using HybridRow = Row;

}  // namespace quilvane::database
