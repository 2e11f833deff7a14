#pragma once
// Rules shared by the channel account, connection and sales-source repositories:
// input cleaning, the coalesced provider identity, the retired form and the
// fast schema checks their ensures use. Request ids live in request_record.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::channel_common {

// Trimmed text; empty raises InvalidValue("<name> is required.").
std::string required_text(std::string_view value, std::string_view name);
// Trimmed text; absent stays absent and empty becomes absent.
std::optional<std::string> optional_text(const std::optional<std::string>& value);

// True when `code` is 1 to 50 characters: [a-z0-9] then [a-z0-9_-].
bool matches_code_pattern(std::string_view code);
// Required, trimmed and lower-cased, then checked against the code pattern;
// a mismatch raises InvalidValue(pattern_message).
std::string clean_code(std::string_view value, std::string_view name,
                       std::string_view pattern_message);

// SQL predicate matching a channel_accounts row (aliased `alias`, may be empty)
// whose coalesced provider id equals a bound value. Binds the id twice.
std::string identity_predicate(std::string_view alias = "");
// The provider id of a row: provider_account_id when it is non-blank, else
// external_account_id (rows written before the provider column existed).
std::string provider_id_of(const Value& provider_account_id, const Value& external_account_id);
// SQL expression of the coalesced provider id (for SET clauses).
std::string provider_id_sql(std::string_view alias = "");
// The SET list that retires a channel_accounts row in place: the provider id is
// kept and the external id becomes "retired:<id>:<provider id>".
std::string_view retire_set_clause();

// A fresh merchant-safe account reference: "account_" and 32 hex digits.
std::string new_merchant_ref();

// A new channel_accounts row; the provider id goes into both identity columns. Absent
// `active` stores 1; absent `merchant_ref`, `created_at` and `updated_at` leave those
// columns to the table (a migrated row brings its own times).
struct NewChannelAccount {
    std::int64_t store_id = 0;
    std::string_view channel;
    std::string_view provider_id;
    Value account_kind;
    Value display_name;
    std::optional<Value> active{};
    std::optional<std::string> merchant_ref{};
    std::optional<Value> created_at{};
    std::optional<Value> updated_at{};
};
// Inserts the row (the only INSERT into channel_accounts) and answers its id.
std::int64_t insert_channel_account(DatabaseConnection& connection, const NewChannelAccount& row);

// True when every named table or index exists (SQLite catalogue).
bool schema_objects_present(DatabaseConnection& connection,
                            std::initializer_list<std::string_view> names);

// The same as request_record::decode_result, for callers that use this name.
Record stored_result(std::string_view json, std::initializer_list<std::string_view> order);

}  // namespace quilvane::database::channel_common
