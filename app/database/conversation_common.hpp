#pragma once
// Small rules shared by the conversation, message, handoff and inbox
// repositories: input cleaning, the database clock and the LIKE pattern.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/database/db.hpp"

namespace quilvane::database::conversation_common {

// Trimmed text; absent or empty raises InvalidValue("<name> is required.").
std::string required(const std::optional<std::string>& value, std::string_view name);
// Trimmed text; absent stays absent, empty becomes absent.
std::optional<std::string> optional_text(const std::optional<std::string>& value);
// The database's current UTC time as "YYYY-MM-DD HH:MM:SS", read once so that
// every column a write sets carries the same text on both backends.
std::string database_now(DatabaseConnection& connection);
// The search text as a LIKE pattern for "... LIKE ? ESCAPE '\'": backslash,
// "%" and "_" escaped, enclosed in "%". Nothing for a blank search.
std::optional<std::string> like_pattern(const std::optional<std::string>& search);
// The pieces of a statement joined in order (kept out of line: g++ 12 warns
// falsely on inlined concatenations of long literals).
std::string concat(std::initializer_list<std::string_view> pieces);

}  // namespace quilvane::database::conversation_common
