#pragma once
// The Inbox's local search: how text is normalised, which text of a conversation row is
// searched, and when a query matches it. Pure functions of their inputs (any thread);
// the page builds a SearchIndex once per list answer and filters on the interface thread
// without asking the server.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::ui::inbox_search {

// A token takes part in fuzzy matching from this many characters on,
inline constexpr std::size_t FUZZY_MIN_TOKEN_LENGTH = 4;
// against words whose length differs from it by at most this many characters,
inline constexpr std::size_t FUZZY_MAX_LENGTH_GAP = 2;
// when their similarity ratio reaches this.
inline constexpr double FUZZY_MIN_RATIO = 0.78;

// Full case folding, NFKD, non-spacing marks dropped, the Arabic letter folds (alef
// forms to alef, alef maqsura and yeh with hamza to yeh, waw with hamza to waw, teh
// marbuta to heh, tatweel removed), then the runs of letters, numbers and underscores
// joined by single blanks. Invalid UTF-8 counts as U+FFFD; never throws.
std::string normalize_search(std::string_view value);

// The index text of a row: every scalar of the record, depth first in the received key
// order (texts as they are, numbers in decimal, booleans "True"/"False", nulls skipped),
// joined by blanks and normalised.
std::string normalized_row_text(const Record& row);

// Characters in the Ratcliff-Obershelp matching blocks of `a` and `b`: the longest common
// block (on ties the one starting first in `a`, then first in `b`), then the same on the
// parts left and right of it.
std::size_t matching_characters(std::u32string_view a, std::u32string_view b);
// 2 * M / (|a| + |b|), in code points; 1.0 for two empty texts.
double similarity_ratio(std::u32string_view a, std::u32string_view b);

// Whether `token` matches one of `words` fuzzily: the token has at least 4 characters,
// the word's length is within 2 of it, and their ratio is at least 0.78.
bool fuzzy_token_match(std::u32string_view token, const std::vector<std::u32string>& words);

// A normalised index text with its words decoded once, so a search only scans.
struct IndexedText {
    std::string text;
    std::vector<std::u32string> words;
};
// `normalized` must already be normalised (normalize_search or normalized_row_text).
IndexedText indexed_text(std::string normalized);

// A normalised query and its blank-separated tokens.
struct Query {
    std::string text;
    std::vector<std::string> tokens;
    std::vector<std::u32string> tokens_u32;
    bool empty() const { return text.empty(); }
};
Query make_query(std::string_view search_text);

// An empty query matches; so does one that is a substring of the text; otherwise every
// token must be a substring of the text or match one of its words fuzzily.
bool text_matches(const IndexedText& indexed, const Query& query);

// The page's map from conversation id to index text, rebuilt per list answer.
class SearchIndex {
  public:
    // Indexes every row of `rows` (a list of ConversationView records) by its
    // `conversation_id`; a row without one is not indexed.
    void rebuild(const Record& rows);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    // The index text of a row's conversation id, or null when it has none.
    const IndexedText* find(const Record& row) const;
    // Whether a row matches `query`, looked up by its conversation id (a row that is not
    // indexed has an empty index text).
    bool row_matches(const Record& row, const Query& query) const;

  private:
    static std::optional<std::string> key_of(const Record& row);
    std::unordered_map<std::string, IndexedText> entries_;
};

}  // namespace quilvane::ui::inbox_search
