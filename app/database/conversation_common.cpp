/*
 * Cleans optional text for the repositories, reads the database clock as text, and builds LIKE
 * patterns and statement strings. The helpers keep no state, and the trimming rules themselves
 * come from channel_common.
 */
#include "app/database/conversation_common.hpp"

#include "app/common/text.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/orders.hpp"

namespace quilvane::database::conversation_common {

std::string required(const std::optional<std::string>& value, std::string_view name) {
    return channel_common::required_text(value.value_or(""), name);
}

std::optional<std::string> optional_text(const std::optional<std::string>& value) {
    return channel_common::optional_text(value);
}

std::string database_now(DatabaseConnection& connection) {
    return connection.execute("SELECT " + std::string(orders::database_now_sql(connection)))
        .fetchone()
        ->
        operator[](0)
        .as_text();
}

std::optional<std::string> like_pattern(const std::optional<std::string>& search) {
    if (!search) return std::nullopt;
    const std::string trimmed = text::trim(*search);
    if (trimmed.empty()) return std::nullopt;
    std::string pattern = "%";
    for (char ch : trimmed) {
        // The backslash goes in before the character it escapes, so a search for 50%_a becomes
        // %50\%\_a% and both signs match only themselves.
        if (ch == '\\' || ch == '%' || ch == '_') pattern += '\\';
        pattern += ch;
    }
    pattern += '%';
    return pattern;
}

// Summing the sizes first lets one reservation hold the whole statement before the pieces are
// appended.
std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::string_view piece : pieces) out.append(piece);
    return out;
}

}  // namespace quilvane::database::conversation_common
