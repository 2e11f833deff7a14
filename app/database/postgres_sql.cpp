// The statement rewriting of the PostgreSQL adapter: one pass, no parser.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "app/common/text.hpp"
#include "app/database/postgres_backend.hpp"

namespace quilvane::database {
namespace {

// Tables whose id column is an identity; inserts into them report the new id.
constexpr std::array<std::string_view, 27> kIdentityTables = {
    "ai_usage_events",
    "business_expenses",
    "channel_accounts",
    "channel_connections",
    "channel_oauth_states",
    "channel_sources",
    "conversation_messages",
    "conversations",
    "facebook_pages",
    "human_handoffs",
    "inbound_messages",
    "integration_events",
    "invoices",
    "merchant_auth_sessions",
    "merchants",
    "order_items",
    "order_return_items",
    "order_returns",
    "orders",
    "outbound_messages",
    "platform_billing_invoices",
    "platform_billing_payments",
    "product_images",
    "product_variants",
    "products",
    "sales_cart_actions",
    "stores",
};

// Fixed ASCII list, so the result does not depend on the locale as std::isspace would.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Identifier characters; bytes of non-ASCII letters count too, as in PostgreSQL names.
bool is_word(char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0x80;
}

// Folds the 26 ASCII letters and leaves other bytes alone, so multi-byte UTF-8 text passes through
// unchanged.
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Matches `word` at `at`, ignoring ASCII case. `word` must be given in upper case because only `s`
// is folded, and `at` must not exceed s.size(): the subtraction is unsigned and would wrap round.
bool iequals_at(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (upper_ascii(s[at + k]) != word[k]) return false;
    }
    return true;
}

// Percent writes each "?" as "%s"; Dollar numbers them $1, $2 and so on.
enum class PlaceholderStyle { Percent, Dollar };
// Where the scan stands: plain text, a single-quoted string, a double-quoted name, a "--" comment
// or a block comment.
enum class State { Normal, Single, Double, Line, Block };

// One pass over the statement: quotes and comments are copied as they stand (only "%"
// is doubled for the percent style); in plain text the placeholders and the two
// SQLite spellings are rewritten. `end` receives the state the text ends in.
std::string rewrite(std::string_view s, PlaceholderStyle style, State* end = nullptr) {
    const bool percent = style == PlaceholderStyle::Percent;
    State state = State::Normal;
    std::string out;
    out.reserve(s.size() + 16);
    int placeholder = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // NUL stands in for the character after the last one, so the two-character tests below
        // need no bounds check of their own.
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (state == State::Normal) {
            if (iequals_at(s, i, "GROUP_CONCAT")) {
                out += "STRING_AGG";
                i += 12;
                continue;
            }
            // SQLite gives text here, PostgreSQL a timestamp with time zone, hence the cast. The
            // neighbours on both sides must not be identifier characters, so a column called
            // last_current_timestamp keeps its name. 17 is the length of the keyword.
            if (iequals_at(s, i, "CURRENT_TIMESTAMP") && (i == 0 || !is_word(s[i - 1])) &&
                (i + 17 == s.size() || !is_word(s[i + 17]))) {
                out += "CAST(CURRENT_TIMESTAMP AS TEXT)";
                i += 17;
                continue;
            }
            if (c == '\'') {
                state = State::Single;
            } else if (c == '"') {
                state = State::Double;
            } else if (c == '-' && next == '-') {
                out += "--";
                i += 2;
                state = State::Line;
                continue;
            } else if (c == '/' && next == '*') {
                out += "/*";
                i += 2;
                state = State::Block;
                continue;
            } else if (c == '?') {
                // The count runs over the whole statement and skips quoted text: "a = ? AND b =
                // '?' AND c = ?" becomes "a = $1 AND b = '?' AND c = $2".
                if (percent) {
                    out += "%s";
                } else {
                    out += '$';
                    out += std::to_string(++placeholder);
                }
                ++i;
                continue;
            } else if (c == '%') {
                out += percent ? "%%" : "%";
                ++i;
                continue;
            }
            out += c;
            ++i;
            continue;
        }
        if ((state == State::Single && c == '\'') || (state == State::Double && c == '"')) {
            // A doubled quote is an escaped quote inside the text, as in 'it''s', so both are
            // copied and the state stays.
            if (next == c) {
                out += c;
                out += c;
                i += 2;
                continue;
            }
            // The line break ends the comment and is then copied by the common code at the bottom
            // of the loop.
            state = State::Normal;
        } else if (state == State::Line && (c == '\r' || c == '\n')) {
            state = State::Normal;
        } else if (state == State::Block && c == '*' && next == '/') {
            out += "*/";
            i += 2;
            state = State::Normal;
            continue;
        } else if (c == '%' && percent) {
            out += "%%";
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    if (end) *end = state;
    return out;
}

// Compares without regard to case or to the amount of blank space between the words, so " begin \n
// immediate " matches.
bool is_begin_immediate(std::string_view statement) {
    std::string collapsed;
    // A run of blanks is only remembered here and becomes one space when the next visible
    // character arrives.
    bool pending_blank = false;
    for (char c : text::trim_ascii_blanks(statement)) {
        if (is_blank(c)) {
            pending_blank = true;
            continue;
        }
        if (pending_blank) collapsed += ' ';
        pending_blank = false;
        collapsed += upper_ascii(c);
        // "BEGIN IMMEDIATE" has 15 characters, so a longer text is given up early instead of
        // copying a whole statement.
        if (collapsed.size() > 15) return false;
    }
    return collapsed == "BEGIN IMMEDIATE";
}

// The table of "INSERT INTO name ..." in lower case, or empty for any other statement.
std::string insert_target(std::string_view s) {
    std::size_t i = 0;
    // Moves `i` past blanks and tells whether there were any, which lets the checks below insist
    // on a gap between the words.
    auto skip_blanks = [&] {
        std::size_t start = i;
        while (i < s.size() && is_blank(s[i])) ++i;
        return i > start;
    };
    skip_blanks();
    if (!iequals_at(s, i, "INSERT")) return {};
    i += 6;
    if (!skip_blanks() || !iequals_at(s, i, "INTO")) return {};
    i += 4;
    if (!skip_blanks() || i >= s.size()) return {};
    const char first = s[i];
    // A quoted table name starts with a quote character and therefore yields an empty result, like
    // a statement that is no insert.
    if (!(std::isalpha(static_cast<unsigned char>(first)) || first == '_')) return {};
    std::string name;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        ++i;
    }
    return name;
}

// Looks for RETURNING as a whole word, in either case; a name such as returning_id does not count.
bool mentions_returning(std::string_view s) {
    for (std::size_t i = 0; i + 9 <= s.size(); ++i) {
        if (iequals_at(s, i, "RETURNING") && (i == 0 || !is_word(s[i - 1])) &&
            (i + 9 == s.size() || !is_word(s[i + 9]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace detail {

// The form with "%s" placeholders, where a literal "%" has to be doubled: "a LIKE 'x%' AND b = ?"
// becomes "a LIKE 'x%%' AND b = %s".
std::string adapt_qmark_sql(std::string_view statement) {
    return rewrite(statement, PlaceholderStyle::Percent);
}

// The form with $1, $2 placeholders that libpq takes; "%" has no special meaning there and stays
// single.
std::string adapt_dollar_sql(std::string_view statement) {
    return rewrite(statement, PlaceholderStyle::Dollar);
}

// Trailing semicolons go first, because a clause placed after one would start a new statement.
// "INSERT INTO stores (name) VALUES ($1);" with "id" becomes "INSERT INTO stores (name) VALUES
// ($1) RETURNING id".
std::string append_returning(std::string_view statement, std::string_view column) {
    while (!statement.empty() && (is_blank(statement.back()) || statement.back() == ';')) {
        statement.remove_suffix(1);
    }
    State end = State::Normal;
    // Run only for the state the text ends in; the rewritten text is dropped and the statement
    // itself is used.
    rewrite(statement, PlaceholderStyle::Dollar, &end);
    std::string out(statement);
    // Appended to a trailing "--" comment the clause would be part of the comment.
    out += end == State::Line ? "\nRETURNING " : " RETURNING ";
    out += column;
    return out;
}

// Chooses among three outcomes: BEGIN IMMEDIATE, which PostgreSQL does not know, becomes a plain
// BEGIN; an insert into an identity table gains RETURNING id; other statements are only rewritten.
// `returns_id` is set only when the clause was added here, so an insert that brings its own
// RETURNING keeps its result as written.
AdaptedStatement adapt_postgres_statement(std::string_view statement) {
    if (is_begin_immediate(statement)) return {"BEGIN", false};
    AdaptedStatement adapted{adapt_dollar_sql(statement), false};
    // The name comes back in lower case, which the lookup needs because the table list is in lower
    // case.
    const std::string table = insert_target(adapted.sql);
    if (!table.empty() &&
        std::find(kIdentityTables.begin(), kIdentityTables.end(), table) != kIdentityTables.end() &&
        !mentions_returning(adapted.sql)) {
        adapted.sql = append_returning(adapted.sql, "id");
        adapted.returns_id = true;
    }
    return adapted;
}

}  // namespace detail
}  // namespace quilvane::database
