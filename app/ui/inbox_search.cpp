/*
 * Rows and queries are reduced to the same plain form by normalize_search, so matching is a
 * comparison of simple strings. A row's values are gathered by collect_scalars, normalised, split
 * into words and stored in `entries_` under the conversation id; a query takes the same
 * normalisation in make_query. text_matches then tries the cheap substring tests before the fuzzy
 * comparison of words. A row is looked up by its id alone, so changed rows are searched by their
 * old text until rebuild runs again.
 */
#include "app/ui/inbox_search.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>

#include "app/common/canonical_json.hpp"
#include "app/common/text.hpp"

namespace quilvane::ui::inbox_search {
namespace {

// Arabic letters that the search treats as one: hamza and madda forms that decomposition
// leaves whole, alef maqsura, teh marbuta. Tatweel is removed.
char32_t fold_arabic(char32_t c) {
    // NFKD already splits the hamza and madda forms into a base letter and a mark, which is
    // dropped. Their cases still matter when nfkd fails and hands back undecomposed text.
    switch (c) {
        case U'\u0623':  // alef with hamza above
        case U'\u0625':  // alef with hamza below
        case U'\u0622':  // alef with madda
        case U'\u0671':  // alef wasla
            return U'\u0627';
        case U'\u0649':  // alef maqsura
        case U'\u0626':  // yeh with hamza
            return U'\u064A';
        case U'\u0624':  // waw with hamza
            return U'\u0648';
        case U'\u0629':  // teh marbuta
            return U'\u0647';
        default:
            return c;
    }
}

constexpr char32_t kTatweel = U'\u0640';

bool is_word_char(char32_t c) {
    if (c == U'_') return true;
    // The test goes by Unicode category, so letters and numbers of every script count. Marks are
    // in neither group: one that is not dropped beforehand ends the word.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Text as valid UTF-8: invalid sequences become U+FFFD, as the toolkit shows them.
std::string valid_utf8(std::string_view value) {
    if (text::is_valid_utf8(value)) return std::string(value);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())))
        .toUTF8String(out);
    return out;
}

std::string nfkd(const std::string& folded) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
    // On failure the case-folded text is used as it is, so search goes on with less folding. The
    // same holds below, where `out` may be only partly written.
    if (U_FAILURE(status)) return folded;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(folded.size()));
    normalizer->normalizeUTF8(0, icu::StringPiece(folded), sink, nullptr, status);
    return U_FAILURE(status) ? folded : out;
}

void append_utf8(std::string& out, char32_t c) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    // A value that UTF-8 cannot encode, such as a surrogate, adds nothing.
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

// One `out` is passed through the whole recursion, so values from different depths are joined in
// reading order. Object keys are not collected, so a search never hits a field name.
void collect_scalars(const Record& value, std::string& out) {
    auto add = [&out](std::string_view piece) {
        // The blank keeps neighbouring values from fusing into one word.
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    };
    switch (value.type()) {
        case Record::value_t::object:
            for (const auto& item : value.items()) collect_scalars(item.value(), out);
            break;
        case Record::value_t::array:
            for (const auto& item : value) collect_scalars(item, out);
            break;
        case Record::value_t::string:
            add(value.get_ref<const std::string&>());
            break;
        case Record::value_t::boolean:
            add(value.get<bool>() ? "True" : "False");
            break;
        case Record::value_t::number_integer:
            add(std::to_string(value.get<std::int64_t>()));
            break;
        case Record::value_t::number_unsigned:
            add(std::to_string(value.get<std::uint64_t>()));
            break;
        case Record::value_t::number_float:
            add(format_json_float(value.get<double>()));
            break;
        default:  // null, discarded, binary
            break;
    }
}

std::vector<std::u32string> split_blanks(std::string_view normalized) {
    std::vector<std::u32string> words;
    std::size_t start = 0;
    while (start < normalized.size()) {
        std::size_t end = normalized.find(' ', start);
        if (end == std::string_view::npos) end = normalized.size();
        // Empty pieces are skipped, so repeated or outer blanks yield no empty words.
        if (end > start) words.push_back(text::to_u32(normalized.substr(start, end - start)));
        start = end + 1;
    }
    return words;
}

// Longest common block of a[alo, ahi) and b[blo, bhi): the earliest in `a`, then in `b`.
struct Block {
    std::size_t i = 0, j = 0, size = 0;
};

// row[k] is the length of the common run ending at a[i] and b[j], one more than the run ending
// just before both. Only the previous row is needed for that; the caller lends both buffers so
// they are reused between calls. For "abcd" and "bc" the run reaches 2 at 'c', giving the block
// {1, 0, 2}.
Block longest_block(std::u32string_view a, std::size_t alo, std::size_t ahi, std::u32string_view b,
                    std::size_t blo, std::size_t bhi, std::vector<std::size_t>& row,
                    std::vector<std::size_t>& prev) {
    Block best{alo, blo, 0};
    const std::size_t width = bhi - blo;
    prev.assign(width + 1, 0);
    row.assign(width + 1, 0);
    // Ends walked in order of `a`, then `b`: among blocks of the best length, the first
    // one met starts earliest in `a`, and for that start earliest in `b`.
    for (std::size_t i = alo; i < ahi; ++i) {
        for (std::size_t j = blo; j < bhi; ++j) {
            // Columns are shifted by one, so prev[0] stays 0 and the first column needs no special
            // case.
            const std::size_t k = j - blo + 1;
            row[k] = a[i] == b[j] ? prev[k - 1] + 1 : 0;
            if (row[k] > best.size) best = {i + 1 - row[k], j + 1 - row[k], row[k]};
        }
        std::swap(row, prev);
        std::fill(row.begin(), row.end(), 0);
    }
    return best;
}

}  // namespace

std::string normalize_search(std::string_view value) {
    if (value.empty()) return {};
    // Invalid bytes are replaced first, so that folding and decomposition get well-formed text.
    const std::string decomposed = nfkd(text::casefold(valid_utf8(value)));
    std::string out;
    out.reserve(decomposed.size());
    bool in_word = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(decomposed.data());
    const auto length = static_cast<int32_t>(decomposed.size());
    for (int32_t at = 0; at < length;) {
        UChar32 raw = 0;
        U8_NEXT(bytes, at, length, raw);
        if (raw < 0) raw = 0xFFFD;
        // A mark is skipped without ending the word, so "Café-12" becomes "cafe 12" and not "cafe"
        // cut in two.
        if (u_charType(raw) == U_NON_SPACING_MARK) continue;
        const char32_t c = fold_arabic(static_cast<char32_t>(raw));
        // Tatweel has a letter category, so without this test it would be kept as part of the
        // word.
        if (c == kTatweel) continue;
        if (is_word_char(c)) {
            // The blank is written only when the next word starts, which rules out leading,
            // trailing and double blanks.
            if (!in_word && !out.empty()) out.push_back(' ');
            append_utf8(out, c);
            in_word = true;
        } else {
            in_word = false;
        }
    }
    return out;
}

std::string normalized_row_text(const Record& row) {
    std::string joined;
    collect_scalars(row, joined);
    return normalize_search(joined);
}

std::size_t matching_characters(std::u32string_view a, std::u32string_view b) {
    std::vector<std::size_t> row, prev;
    std::size_t total = 0;
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    // A list of pending ranges replaces recursion; their order does not matter, as only the sum is
    // kept. For "abxcd" and "abcd" the block "ab" gives 2, then "xcd" against "cd" gives 2 more: 4
    // in all, a ratio of 8/9.
    std::vector<Range> todo{{0, a.size(), 0, b.size()}};
    while (!todo.empty()) {
        const Range r = todo.back();
        todo.pop_back();
        if (r.alo >= r.ahi || r.blo >= r.bhi) continue;
        const Block m = longest_block(a, r.alo, r.ahi, b, r.blo, r.bhi, row, prev);
        if (m.size == 0) continue;
        total += m.size;
        todo.push_back({r.alo, m.i, r.blo, m.j});
        todo.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
    }
    return total;
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
    const std::size_t length = a.size() + b.size();
    if (length == 0) return 1.0;
    return 2.0 * static_cast<double>(matching_characters(a, b)) / static_cast<double>(length);
}

bool fuzzy_token_match(std::u32string_view token, const std::vector<std::u32string>& words) {
    if (token.size() < FUZZY_MIN_TOKEN_LENGTH) return false;
    for (const std::u32string& word : words) {
        // The smaller size is subtracted from the larger because an unsigned difference would
        // wrap.
        const std::size_t gap =
            word.size() > token.size() ? word.size() - token.size() : token.size() - word.size();
        if (gap > FUZZY_MAX_LENGTH_GAP) continue;
        // "ahmad" and "ahmed" share "ahm" and "d": 8/10 = 0.8 passes. One changed letter in a word
        // of four gives at most 6/8 = 0.75 and fails.
        if (similarity_ratio(token, word) >= FUZZY_MIN_RATIO) return true;
    }
    return false;
}

IndexedText indexed_text(std::string normalized) {
    IndexedText out;
    // The words must be taken before the text is moved away.
    out.words = split_blanks(normalized);
    out.text = std::move(normalized);
    return out;
}

Query make_query(std::string_view search_text) {
    Query q;
    q.text = normalize_search(search_text);
    q.tokens_u32 = split_blanks(q.text);
    // Tokens are kept twice in the same order: UTF-8 for substring tests, code points for fuzzy
    // lengths. text_matches relies on the shared index.
    for (const std::u32string& token : q.tokens_u32) q.tokens.push_back(text::from_u32(token));
    return q;
}

bool text_matches(const IndexedText& indexed, const Query& query) {
    // A search text of punctuation alone normalises to nothing, so it also matches every row.
    if (query.empty()) return true;
    if (indexed.text.find(query.text) != std::string::npos) return true;
    for (std::size_t t = 0; t < query.tokens.size(); ++t) {
        if (indexed.text.find(query.tokens[t]) != std::string::npos) continue;
        if (!fuzzy_token_match(query.tokens_u32[t], indexed.words)) return false;
    }
    return true;
}

std::optional<std::string> SearchIndex::key_of(const Record& row) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find("conversation_id");
    if (it == row.end() || it->is_null()) return std::nullopt;
    // The JSON text is the key, so the number 12 and the string "12" stay different ids.
    return it->dump();
}

void SearchIndex::rebuild(const Record& rows) {
    // Cleared before the type check, so an answer that is not a list leaves an empty index rather
    // than the old one.
    entries_.clear();
    if (!rows.is_array()) return;
    entries_.reserve(rows.size());
    for (const Record& row : rows) {
        if (auto key = key_of(row)) {
            // When an id occurs twice, the later row replaces the earlier one.
            entries_.insert_or_assign(*key, indexed_text(normalized_row_text(row)));
        }
    }
}

// The pointer leads into `entries_` and must not be kept across rebuild or clear.
const IndexedText* SearchIndex::find(const Record& row) const {
    auto key = key_of(row);
    if (!key) return nullptr;
    auto it = entries_.find(*key);
    return it == entries_.end() ? nullptr : &it->second;
}

bool SearchIndex::row_matches(const Record& row, const Query& query) const {
    static const IndexedText kEmpty;
    const IndexedText* indexed = find(row);
    // With the empty text, a row that is not indexed matches only an empty query.
    return text_matches(indexed ? *indexed : kEmpty, query);
}

}  // namespace quilvane::ui::inbox_search
