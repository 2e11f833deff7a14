#pragma once
// Request records: a write that carries the caller's request id is applied at
// most once, and the same id with the same payload is answered again from the
// record. Every repository with request ids runs its writes through here and
// passes its own table, key, bounds, conflict error and stored result:
//
//   1. The id is trimmed and bounded (clean_request_id), before any read.
//   2. In the write's transaction the record of the key is read. A record that
//      differs in one of the `match` columns (operation, payload digest...)
//      raises the repository's conflict; a matching one is replayed from its
//      `stored` columns and nothing changes.
//   3. Otherwise the change runs, and the record is inserted in the same
//      transaction, so a change that fails stores nothing and frees the id.
//   4. Race: SQLite's immediate transaction serialises two first calls, so the
//      second replays. On PostgreSQL both pass step 2; the second fails on the
//      record's unique key once the first has committed and rolls back. A
//      loser whose payload matches gets that unique-key DatabaseError as it is
//      (a retry replays); only a loser whose payload differs gets the conflict.
//      A Spec with `lock_key` makes first calls queue on an advisory lock
//      instead, and the second replays.
//
// Example (a status move of orders):
//   request_record::Spec spec{
//       .table = "order_status_mutation_requests",
//       .key = {{"store_id", store_id}, {"request_id", id}},
//       .match = {{"operation", "update_order_status"}, {"payload_hash", digest}},
//       .stored = {"order_id", "old_status", "new_status", "changed"},
//       .raise_conflict = [] { throw OrderMutationConflict("..."); }};
//   return request_record::apply_once<Record>(
//       spec, [](DatabaseConnection&, const Row& row) { return view_of(row); },
//       [&](DatabaseConnection& c) { ...; return request_record::Applied<Record>{view, {...}}; });
//
// Table and column names are the repository's constants, never input; every
// value is bound. Free functions, safe on any thread; one connection per write.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/record.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::request_record {

// Bounds and wording of a request id; each repository passes its own.
struct IdRule {
    std::size_t max_length = 200;  // code points after trimming
    std::string_view required = "request_id is required.";
    std::string_view too_long = "request_id is too long.";
};
// The trimmed id. Raises InvalidValue(rule.required) when it is empty and
// InvalidValue(rule.too_long) when it is longer than rule.max_length.
std::string clean_request_id(std::string_view raw, const IdRule& rule = {});

// A column of the record and the value bound for it.
struct Column {
    std::string_view name;
    Value value;
};

struct Spec {
    std::string_view table;                // the record table, or a domain table with a request id
    std::vector<Column> key;               // the record's unique key, e.g. store_id and request_id
    std::vector<Column> match;             // what a replay must equal; empty: any record replays
    std::vector<std::string_view> stored;  // written with the record, read back on a replay
    std::function<void()> raise_conflict;  // throws the repository's conflict error
    std::optional<std::string> lock_key;   // PostgreSQL: first calls queue on this key
    // The change inserts the record row itself (a domain row that carries the
    // request id, such as an expense); apply_once then inserts nothing more.
    bool written_by_change = false;
};

// What a change answers its caller, and the values of Spec::stored in order.
template <class T>
struct Applied {
    T answer;
    Params stored;
};

// Step 2 inside the caller's transaction: takes the advisory lock that `spec` names
// (when it has one) and reads the record with the row lock. Raises the
// conflict for a record that differs; the matching record's row (its match and
// stored columns by name), or nothing.
std::optional<Row> find(DatabaseConnection& connection, const Spec& spec);
// The same read without any lock and outside a write (a replay look-up).
std::optional<Row> peek(DatabaseConnection& connection, const Spec& spec);
// Inserts the record: key, match and the stored values (in Spec::stored order).
void insert(DatabaseConnection& connection, const Spec& spec, const Params& stored);
// Step 4, after a write under `spec` failed and rolled back: raises the
// conflict when the failure is a unique-key violation and the record now
// stored differs from this request. Otherwise returns; the caller re-raises.
void settle_failure(const Spec& spec, const DatabaseError& failure);

// Serialises the first writes of a key that no row holds yet: a
// transaction-scoped advisory lock on PostgreSQL (a row lock guards nothing
// that does not exist), nothing on SQLite, whose immediate transaction already
// holds the write lock. With fold_case the database lower-cases the key, the
// same way its LOWER() compares names.
void lock_key(DatabaseConnection& connection, std::string_view key, bool fold_case = false);

// Steps 2 to 4 in one immediate transaction on a new connection.
// `replay(c, row)` answers from a matching record (and may still refuse);
// `change(c)` makes the change and returns an Applied<T> (whose stored values
// go unused when the change writes the record itself). Without a spec (no
// request id was sent) the change runs alone and nothing is recorded.
template <class T, class Replay, class Change>
T apply_once(const std::optional<Spec>& spec, Replay&& replay, Change&& change) {
    if (!spec) {
        Connection connection = get_connection();
        Transaction transaction(*connection);
        T answer = std::move(change(*connection).answer);
        transaction.commit();
        return answer;
    }
    try {
        Connection connection = get_connection();
        Transaction transaction(*connection);
        if (std::optional<Row> recorded = find(*connection, *spec)) {
            T answer = replay(*connection, *recorded);
            transaction.commit();
            return answer;
        }
        Applied<T> applied = change(*connection);
        if (!spec->written_by_change) insert(*connection, *spec, applied.stored);
        transaction.commit();
        return std::move(applied.answer);
    } catch (const DatabaseError& failure) {
        settle_failure(*spec, failure);
        throw;
    }
}

// A result stored as JSON, decoded with its keys laid out in `order` (other
// keys follow in stored order).
Record decode_result(std::string_view json, std::initializer_list<std::string_view> order);

}  // namespace quilvane::database::request_record
