/*
 * Turns a Spec into SQL: column names go into the statement text, while values are bound as
 * parameters. find, peek and settle_failure share one read and one comparison, and differ in the
 * locks they take and in which failure leads them to look. insert writes the same key, match and
 * stored columns that the read later selects or filters by. decode_result touches no database and
 * only lays out stored JSON.
 */
#include "app/database/request_record.hpp"

#include <fmt/format.h>

#include "app/common/error.hpp"
#include "app/common/text.hpp"

namespace quilvane::database::request_record {
namespace {

// Appends one value per placeholder in the same order, so two key columns give "store_id = ? AND
// request_id = ?" and two params. The key needs at least one column, or WHERE would have no
// condition.
std::string where_key(const Spec& spec, Params& params) {
    std::string sql;
    for (const Column& column : spec.key) {
        if (!sql.empty()) sql += " AND ";
        sql += fmt::format("{} = ?", column.name);
        params.push_back(column.value);
    }
    return sql;
}

std::optional<Row> read(DatabaseConnection& connection, const Spec& spec, bool lock) {
    std::string columns;
    const auto add = [&](std::string_view name) {
        if (!columns.empty()) columns += ", ";
        columns += name;
    };
    for (const Column& column : spec.match) add(column.name);
    for (std::string_view name : spec.stored) add(name);
    // With no match or stored columns the select list would be empty; the constant still returns a
    // row, which is all that tells a recorded request from a new one.
    if (columns.empty()) columns = "1 AS recorded";
    Params params;
    const std::string where = where_key(spec, params);
    return connection
        .execute(fmt::format("SELECT {} FROM {} WHERE {} {}", columns, spec.table, where,
                             lock ? row_lock_clause() : std::string()),
                 params)
        .fetchone();
}

bool matches(const Row& row, const Spec& spec) {
    for (const Column& column : spec.match) {
        const Value& stored = row[column.name];
        // Integers may come back from either backend as another numeric type.
        if (stored.is_null() || column.value.is_null()) {
            // Two nulls agree, but a null never equals a value, not even empty text.
            if (stored.is_null() != column.value.is_null()) return false;
        } else if (stored.as_text() != column.value.as_text()) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void conflict(const Spec& spec) {
    if (spec.raise_conflict) spec.raise_conflict();
    // Reached when no raise_conflict is set or when it returns, so a conflict can't fall through
    // as a match.
    throw Error("Request conflicts with an earlier request.");
}

}  // namespace

std::string clean_request_id(std::string_view raw, const IdRule& rule) {
    std::string id = text::trim(raw);
    if (id.empty()) throw InvalidValue(std::string(rule.required));
    if (text::length(id) > rule.max_length) throw InvalidValue(std::string(rule.too_long));
    return id;
}

std::optional<Row> find(DatabaseConnection& connection, const Spec& spec) {
    // The lock must come before the read: a call that read first could miss a record committed
    // while it waited.
    if (spec.lock_key) lock_key(connection, *spec.lock_key);
    std::optional<Row> row = read(connection, spec, true);
    if (row && !matches(*row, spec)) conflict(spec);
    return row;
}

std::optional<Row> peek(DatabaseConnection& connection, const Spec& spec) {
    std::optional<Row> row = read(connection, spec, false);
    if (row && !matches(*row, spec)) conflict(spec);
    return row;
}

void insert(DatabaseConnection& connection, const Spec& spec, const Params& stored) {
    // The loop below indexes spec.stored by position in `stored`, so the sizes must agree before
    // it runs.
    if (stored.size() != spec.stored.size()) {
        throw Error("A request record needs one value per stored column.");
    }
    std::string columns;
    std::string marks;
    Params params;
    const auto add = [&](std::string_view name, const Value& value) {
        if (!columns.empty()) {
            columns += ", ";
            marks += ", ";
        }
        columns += name;
        marks += "?";
        params.push_back(value);
    };
    for (const Column& column : spec.key) add(column.name, column.value);
    for (const Column& column : spec.match) add(column.name, column.value);
    for (std::size_t i = 0; i < stored.size(); ++i) add(spec.stored[i], stored[i]);
    connection.execute(fmt::format("INSERT INTO {} ({}) VALUES ({})", spec.table, columns, marks),
                       params);
}

void settle_failure(const Spec& spec, const DatabaseError& failure) {
    if (!failure.unique_violation()) return;
    Connection connection = get_connection();
    // Read on a new connection because apply_once has already closed the failed one. No row here
    // means that the violation came from some other unique key, and the caller rethrows it.
    std::optional<Row> winner = read(*connection, spec, false);
    if (winner && !matches(*winner, spec)) conflict(spec);
}

void lock_key(DatabaseConnection& connection, std::string_view key, bool fold_case) {
    if (connection.backend() != "postgresql") return;
    // The hash gives the 64-bit number that the lock function takes. Two keys with the same hash
    // merely wait for each other.
    connection.execute(fmt::format("SELECT 1 FROM (SELECT pg_advisory_xact_lock("
                                   "hashtextextended({}, 0))) AS held",
                                   fold_case ? "LOWER(?)" : "?"),
                       {Value(key)});
}

Record decode_result(std::string_view json, std::initializer_list<std::string_view> order) {
    const Record stored = Record::parse(json);
    Record result = Record::object();
    // Keys absent from the stored object are skipped, not filled with null. Order a, b over stored
    // c, b, a gives a, b, c.
    for (std::string_view key : order) {
        auto it = stored.find(std::string(key));
        if (it != stored.end()) result[std::string(key)] = *it;
    }
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!result.contains(it.key())) result[it.key()] = it.value();
    }
    return result;
}

}  // namespace quilvane::database::request_record
