/*
 * Supplies the text cleaning and SQL fragments that keep channel account code consistent about
 * what a provider identity is. A blank provider_account_id means that external_account_id still
 * holds the plain id; the predicate, the SQL expression and the C++ helper each apply that
 * fallback. The fragments are spliced into larger statements, so callers must bind values in the
 * order of the placeholders.
 */
#include "app/database/channel_common.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/common/error.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::channel_common {

std::string required_text(std::string_view value, std::string_view name) {
    std::string cleaned = text::trim(value);
    if (cleaned.empty()) throw InvalidValue(fmt::format("{} is required.", name));
    return cleaned;
}

// Absent and blank input both become nothing, so a blank never reaches the database as an empty
// string.
std::optional<std::string> optional_text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string cleaned = text::trim(*value);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

// Checks bytes against ASCII ranges, so the result does not depend on the locale. The empty check
// must come first because front() and begin() + 1 need at least one character.
bool matches_code_pattern(std::string_view code) {
    if (code.empty() || code.size() > 50) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(code.front())) return false;
    return std::all_of(code.begin() + 1, code.end(),
                       [&](char c) { return alnum(c) || c == '_' || c == '-'; });
}

std::string clean_code(std::string_view value, std::string_view name,
                       std::string_view pattern_message) {
    // Trimming and lower-casing come before the pattern check, so " Web_Chat " is accepted as
    // "web_chat".
    std::string code = text::lower(required_text(value, name));
    if (!matches_code_pattern(code)) throw InvalidValue(std::string(pattern_message));
    return code;
}

namespace {
std::string column(std::string_view alias, std::string_view name) {
    return alias.empty() ? std::string(name) : fmt::format("{}.{}", alias, name);
}
}  // namespace

// Has two placeholders, both for the same provider id. The second branch matches only rows without
// a provider id, so a filled one is never overruled by the external id.
std::string identity_predicate(std::string_view alias) {
    const std::string provider = column(alias, "provider_account_id");
    return fmt::format("({0} = ? OR (COALESCE({0}, '') = '' AND {1} = ?))", provider,
                       column(alias, "external_account_id"));
}

// A provider id of only blanks counts as missing. With neither value present the result is an
// empty string.
std::string provider_id_of(const Value& provider_account_id, const Value& external_account_id) {
    if (!provider_account_id.is_null()) {
        std::string provider = text::trim(provider_account_id.as_text());
        if (!provider.empty()) return provider;
    }
    return external_account_id.is_null() ? std::string() : external_account_id.as_text();
}

// The SQL counterpart of provider_id_of, for use inside an UPDATE; it has no placeholders.
std::string provider_id_sql(std::string_view alias) {
    return fmt::format("COALESCE(NULLIF({}, ''), {})", column(alias, "provider_account_id"),
                       column(alias, "external_account_id"));
}

// Every right-hand side sees the old row, so the order of assignments does not matter. Row 7 with
// external id "123" and no provider id becomes "retired:7:123" and "123".
std::string_view retire_set_clause() {
    // Idempotent: a row already in the retired form keeps its external id.
    return R"(external_account_id = CASE
                  WHEN external_account_id = COALESCE(NULLIF(provider_account_id, ''), external_account_id)
                  THEN 'retired:' || CAST(id AS TEXT) || ':' || external_account_id
                  ELSE external_account_id END,
              provider_account_id = COALESCE(NULLIF(provider_account_id, ''), external_account_id),
              active = 0,
              updated_at = CURRENT_TIMESTAMP)";
}

std::string new_merchant_ref() { return "account_" + uuid4_hex(); }

// Builds the column list, the slots and the parameters side by side; all three must stay in step.
// Optional columns left unset are omitted, so the table's defaults apply.
std::int64_t insert_channel_account(DatabaseConnection& connection, const NewChannelAccount& row) {
    std::string columns =
        "store_id, channel, external_account_id, provider_account_id, account_kind, "
        "display_name, active";
    std::string slots = row.active ? "?, ?, ?, ?, ?, ?, ?" : "?, ?, ?, ?, ?, ?, 1";
    Params params{Value(row.store_id),
                  Value(std::string(row.channel)),
                  Value(std::string(row.provider_id)),
                  Value(std::string(row.provider_id)),
                  row.account_kind,
                  row.display_name};
    // Must be pushed before the optional columns, because its slot is the seventh.
    if (row.active) params.push_back(*row.active);
    const auto add = [&](std::string_view column, const Value& value) {
        columns += ", ";
        columns += column;
        slots += ", ?";
        params.push_back(value);
    };
    if (row.created_at) add("created_at", *row.created_at);
    if (row.updated_at) add("updated_at", *row.updated_at);
    if (row.merchant_ref) add("merchant_ref", Value(*row.merchant_ref));
    return insert_and_return_id(
        connection, fmt::format("INSERT INTO channel_accounts ({}) VALUES ({})", columns, slots),
        params);
}

// Reads SQLite's own catalogue table, so it only works on that backend. It stops at the first
// missing name.
bool schema_objects_present(DatabaseConnection& connection,
                            std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        auto row = connection
                       .execute(
                           "SELECT 1 FROM sqlite_master WHERE name = ? AND type IN "
                           "('table', 'index')",
                           {Value(name)})
                       .fetchone();
        if (!row) return false;
    }
    return true;
}

Record stored_result(std::string_view json, std::initializer_list<std::string_view> order) {
    return request_record::decode_result(json, order);
}

}  // namespace quilvane::database::channel_common
