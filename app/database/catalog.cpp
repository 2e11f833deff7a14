/*
 * Finds products for a chat message, either by an exact reference or by scored text search, and
 * reads store and product details. A reference passes through product_reference_candidate(), which
 * is pure text parsing, then a SKU lookup unless it is a public code, and then
 * get_product_details(), which checks store and active flag. Search runs the message and the
 * catalogue text through the same normalize_text(), so spelling variants meet in one form. An
 * allowed-id list, when present, narrows the resolver, the list and the search alike. Nothing here
 * writes to the database or keeps state between calls.
 */
#include "app/database/catalog.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <tuple>

#include "app/common/text.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::catalog {
namespace {

// Compared with words from normalize_text(), so entries must be lower case and free of
// punctuation.
constexpr std::array<std::string_view, 26> kStopWords = {
    "a",    "i",    "an",   "do",   "is",   "me",   "my",   "no",    "ok",
    "are",  "can",  "get",  "how",  "the",  "yes",  "you",  "fine",  "give",
    "have", "more", "much", "need", "some", "want", "your", "please"};

// Entry 4 is the form normalize_text() puts in place of the others, so reordering the list changes
// the canonical spelling. Entries are matched after letter folding and must be written in folded
// form.
constexpr std::array<std::u32string_view, 8> kTShirtSpellings = {
    U"تيشيرتات", U"تشيرتات", U"تيشرتات", U"تشرتات", U"تيشيرت", U"تشيرت", U"تيشرت", U"تشرت"};

bool ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool code_char(char32_t c) { return ascii_alnum(c) || c == '_' || c == '-'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// Covers decimal digits beyond ASCII, such as Arabic-Indic ones, which u_charDigitValue() later
// turns into numbers.
bool unicode_digit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }

// True when s[at..] begins with `word`, Latin letters in any case.
bool starts_with_ci(const std::u32string& s, std::size_t at, std::u32string_view word) {
    // `at` must not exceed s.size(), or the unsigned subtraction wraps to a huge value. `word`
    // must be given in lower case, as just the text side is lowered.
    if (s.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(s[at + i]) != word[i]) return false;
    }
    return true;
}

// Rule 1: "QVN-P" and digits of any script, no Latin letter or digit around it.
std::optional<ReferenceCandidate> public_code(const std::u32string& s) {
    for (std::size_t at = 0; at < s.size(); ++at) {
        // The letter before matters: "XQVN-P12" holds no code, while "(qvn-p12)" does.
        if (!starts_with_ci(s, at, U"qvn-p") || (at > 0 && ascii_alnum(s[at - 1]))) continue;
        // 5 is the length of "qvn-p".
        std::size_t end = at + 5;
        while (end < s.size() && unicode_digit(s[end])) ++end;
        // Fewer digits may still end the code when the next one is not an ASCII digit.
        for (std::size_t stop = end; stop > at + 5; --stop) {
            // In "QVN-P12x" the x blocks the full length and the ASCII 2 blocks the shorter one,
            // so there is no code. With Arabic-Indic digits for 1 and 2 before the x, the code
            // ends after the first digit and the id is 1.
            if (stop < s.size() && ascii_alnum(s[stop])) continue;
            std::u32string digits = s.substr(at + 5, stop - at - 5);
            std::optional<std::int64_t> id = 0;
            for (char32_t d : digits) {
                const int value = u_charDigitValue(static_cast<UChar32>(d));
                // Tests before multiplying, as signed overflow is undefined. For
                // 922337203685477580 a further 7 just fits the 64-bit maximum, while an 8 exceeds
                // it.
                if (*id > (std::numeric_limits<std::int64_t>::max() - value) / 10) {
                    id.reset();  // too long for an id: no product
                    break;
                }
                *id = *id * 10 + value;
            }
            // A code whose number is too long is still returned, with its text and no id. The
            // public-code flag keeps the resolver from trying that text as a SKU.
            return ReferenceCandidate{text::upper(text::from_u32(s.substr(at, stop - at))), id,
                                      true};
        }
    }
    return std::nullopt;
}

// Rule 2: "/start", an optional "@bot", whitespace and a payload of 1..64 code characters.
std::optional<std::string> start_payload(const std::u32string& s) {
    if (!starts_with_ci(s, 0, U"/start")) return std::nullopt;
    // 6 is the length of "/start".
    std::size_t i = 6;
    if (i < s.size() && s[i] == '@') {
        const std::size_t name = ++i;
        while (i < s.size() && (ascii_alnum(s[i]) || s[i] == '_')) ++i;
        // An "@" must be followed by at least one name character.
        if (i == name) return std::nullopt;
    }
    const std::size_t blanks = i;
    while (i < s.size() && text::is_space(s[i])) ++i;
    // Whitespace is required, so "/startAB" is not a command with a payload.
    if (i == blanks) return std::nullopt;
    const std::size_t payload = i;
    while (i < s.size() && code_char(s[i])) ++i;
    // The payload must reach the end of the message; "/start AB-1 please" is rejected because of
    // the blank after it.
    if (i != s.size() || i - payload < 1 || i - payload > 64) return std::nullopt;
    return text::from_u32(s.substr(payload));
}

// The end of a label starting at `at`, or nothing.
std::optional<std::size_t> label_end(const std::u32string& s, std::size_t at) {
    const auto two_words = [&](std::u32string_view first,
                               std::u32string_view second) -> std::optional<std::size_t> {
        if (!starts_with_ci(s, at, first)) return std::nullopt;
        std::size_t i = at + first.size();
        const std::size_t blanks = i;
        while (i < s.size() && text::is_space(s[i])) ++i;
        if (i == blanks || !starts_with_ci(s, i, second)) return std::nullopt;
        return i + second.size();
    };
    if (auto end = two_words(U"product", U"code")) return end;
    if (starts_with_ci(s, at, U"code")) return at + 4;
    // Must be tried before the single word below, which is its beginning. Otherwise the label
    // would end too early and its second word would stand where the code is expected.
    if (auto end = two_words(U"كود", U"المنتج")) return end;
    if (starts_with_ci(s, at, U"كود")) return at + 3;
    return std::nullopt;
}

// A token of 2..64 code characters from `at` that ends at whitespace or the end.
std::optional<std::string> code_token(const std::u32string& s, std::size_t at) {
    std::size_t i = at;
    while (i < s.size() && code_char(s[i])) ++i;
    // The token must be followed by whitespace or the end: "AB-12" is accepted, "AB-12," is not,
    // and a longer run is refused instead of being cut at 64.
    if (i - at < 2 || i - at > 64 || (i < s.size() && !text::is_space(s[i]))) return std::nullopt;
    return text::from_u32(s.substr(at, i - at));
}

// Rule 3: a label at the start or after whitespace, an optional ":", "#" or "-", a token.
std::optional<std::string> labelled_code(const std::u32string& s) {
    for (std::size_t at = 0; at < s.size(); ++at) {
        // Keeps a label from matching inside a word, as in "barcode 123".
        if (at > 0 && !text::is_space(s[at - 1])) continue;
        const std::optional<std::size_t> end = label_end(s, at);
        if (!end) continue;
        std::size_t i = *end;
        while (i < s.size() && text::is_space(s[i])) ++i;
        // A "-" can be a separator or the first character of the code. It is tried as a separator
        // first: "code - AB1" gives "AB1". For "code -1" the remaining "1" is too short, so the
        // attempt below reads "-1" as the token.
        if (i < s.size() && (s[i] == ':' || s[i] == '#' || s[i] == '-')) {
            std::size_t j = i + 1;
            while (j < s.size() && text::is_space(s[j])) ++j;
            if (auto token = code_token(s, j)) return token;
        }
        if (auto token = code_token(s, i)) return token;
    }
    return std::nullopt;
}

// Rule 4: the whole message looks like a SKU.
bool sku_like(const std::u32string& s) {
    if (s.size() < 2 || s.size() > 64) return false;
    bool separator = false, digit = false, lower = false;
    for (char32_t c : s) {
        if (!code_char(c)) return false;
        separator |= c == '_' || c == '-';
        digit |= c >= '0' && c <= '9';
        lower |= c >= 'a' && c <= 'z';
    }
    // A separator alone is not enough, since ordinary words have hyphens: "t-shirt" fails, while
    // "tee-01" passes by its digit and "TEE-RED" by having no lower-case letter.
    return separator && (digit || !lower);
}

// An absent list allows any id; a present but empty list allows none.
bool allows(const AllowedIds& allowed, std::int64_t id) {
    return !allowed || std::find(allowed->begin(), allowed->end(), id) != allowed->end();
}

std::vector<std::string> words(const std::string& normalised) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < normalised.size()) {
        std::size_t end = normalised.find(' ', start);
        if (end == std::string::npos) end = normalised.size();
        if (end > start) out.push_back(normalised.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

// The first rule that matches wins, from the most specific form to the loosest. "/start QVN-P12"
// is therefore read as public code 12 and not as a payload to look up by SKU.
std::optional<ReferenceCandidate> product_reference_candidate(std::string_view message) {
    const std::u32string s = text::to_u32(text::trim(message));
    if (s.empty()) return std::nullopt;
    if (auto code = public_code(s)) return code;
    if (auto payload = start_payload(s)) return ReferenceCandidate{*payload, std::nullopt};
    if (auto token = labelled_code(s)) return ReferenceCandidate{*token, std::nullopt};
    if (sku_like(s)) return ReferenceCandidate{text::from_u32(s), std::nullopt};
    return std::nullopt;
}

Record resolve_product_reference(std::string_view message, std::int64_t store_id,
                                 const AllowedIds& allowed) {
    // The three keys are present in every result. A candidate with a null product tells the caller
    // that a code was given but led to no product it may show.
    Record reference{{"candidate", nullptr}, {"product", nullptr}, {"variant_id", nullptr}};
    const std::optional<ReferenceCandidate> candidate = product_reference_candidate(message);
    if (!candidate) return reference;
    reference["candidate"] = candidate->text;
    std::optional<std::int64_t> product_id = candidate->product_id;
    std::optional<std::int64_t> variant_id;
    // A public code already carries its product id; other candidates are matched as SKUs, ignoring
    // case. If several active options share the SKU, the lowest option id is taken.
    if (!candidate->public_code) {
        Connection c = get_connection();
        if (std::optional<Row> row =
                c->execute("SELECT v.id, v.product_id FROM product_variants v"
                           " JOIN products p ON p.id = v.product_id WHERE p.store_id = ?"
                           " AND p.active = 1 AND v.active = 1 AND LOWER(v.sku) = LOWER(?)"
                           " ORDER BY v.id LIMIT 1",
                           {store_id, candidate->text})
                    .fetchone()) {
            variant_id = (*row)[0].as_int();
            product_id = (*row)[1].as_int();
        }
    }
    if (!product_id || !allows(allowed, *product_id)) return reference;
    // The id of a public code comes straight from the message, so this call is what confirms that
    // the product is active and belongs to this store.
    if (std::optional<Record> product = get_product_details(*product_id, store_id)) {
        reference["product"] = std::move(*product);
        if (variant_id) reference["variant_id"] = *variant_id;
    }
    return reference;
}

// Lists products that have at least one active option, by lower-cased name and then id. The limit
// is applied after filtering and sorting, since a LIMIT in the SQL could cut off allowed products
// that sort early.
Record list_catalog_products(std::int64_t store_id, std::int64_t limit, const AllowedIds& allowed) {
    Record index = Record::array();
    if (allowed && allowed->empty()) return index;
    // A limit of 0 or less becomes 1, and 500 becomes 20.
    limit = std::clamp<std::int64_t>(limit, 1, 20);
    Connection c = get_connection();
    struct Entry {
        std::string key;
        std::int64_t id;
        std::string name;
    };
    std::vector<Entry> entries;
    for (const Row& row :
         c->execute("SELECT p.id, p.name FROM products p WHERE p.store_id = ? AND p.active = 1"
                    " AND EXISTS (SELECT 1 FROM product_variants v WHERE v.product_id = p.id"
                    " AND v.active = 1)",
                    {store_id})) {
        const std::int64_t id = row[0].as_int();
        if (!allows(allowed, id)) continue;
        std::string name = row[1].as_text();
        // The sort key is made before the name is moved, because a braced list is evaluated left
        // to right.
        entries.push_back({text::lower(name), id, std::move(name)});
    }
    // Sorted here, so both backends lower-case names the same way.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.key, a.id) < std::tie(b.key, b.id);
    });
    for (const Entry& e : entries) {
        if (static_cast<std::int64_t>(index.size()) == limit) break;
        index.push_back(
            Record{{"product_id", e.id}, {"name", e.name}, {"code", product_public_code(e.id)}});
    }
    return index;
}

std::string normalize_text(std::string_view raw) {
    const std::u32string lowered = text::to_u32(text::lower(raw));
    std::u32string folded;
    for (char32_t c : lowered) {
        // The Arabic question mark, comma and semicolon lie inside the range kept below, so they
        // must become blanks here or they would stick to the word before them.
        if (c == '-' || c == 0x061F || c == 0x060C || c == 0x061B) c = ' ';
        // Vowel marks and the stretching character are dropped, not replaced by a blank, so a word
        // written with them stays whole and equals its plain spelling.
        if ((c >= 0x064B && c <= 0x065F) || c == 0x0670 || c == 0x0640) continue;
        // This line and the next two fold letter variants together: alef with hamza or madda to
        // plain alef, alef maksura and yeh with hamza to yeh, and waw with hamza to waw.
        if (c == 0x0623 || c == 0x0625 || c == 0x0622) c = 0x0627;
        if (c == 0x0649 || c == 0x0626) c = 0x064A;
        if (c == 0x0624) c = 0x0648;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          (c >= 0x0600 && c <= 0x06FF) || c == ' ';
        // Anything else becomes a blank, so "T-Shirt!" ends up as "t shirt".
        if (!kept) c = ' ';
        folded.push_back(c);
    }
    std::u32string out;
    std::size_t start = 0;
    // Splits on blanks and rejoins with single ones, which also drops blanks at both ends. When
    // start equals the size the word is empty and is skipped, so an empty input gives an empty
    // result.
    while (start <= folded.size()) {
        std::size_t end = folded.find(U' ', start);
        if (end == std::u32string::npos) end = folded.size();
        std::u32string_view word(folded.data() + start, end - start);
        if (!word.empty()) {
            // Compares whole words, so a spelling inside a longer word is left as it is.
            if (std::find(kTShirtSpellings.begin(), kTShirtSpellings.end(), word) !=
                kTShirtSpellings.end()) {
                word = kTShirtSpellings[4];
            }
            if (!out.empty()) out.push_back(' ');
            out.append(word);
        }
        start = end + 1;
    }
    return text::from_u32(out);
}

// Returns a set, so a word repeated in a message scores once. The input may already be normalised,
// as in search_products(); a second pass leaves it unchanged.
std::set<std::string> useful_tokens(std::string_view raw) {
    std::set<std::string> tokens;
    for (std::string& word : words(normalize_text(raw))) {
        if (text::length(word) < 2 ||
            std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) {
            continue;
        }
        tokens.insert(std::move(word));
    }
    return tokens;
}

std::optional<Record> get_store_info(std::int64_t store_id) {
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT id, name, currency FROM stores WHERE id = ? AND active = 1", {store_id})
            .fetchone();
    // An inactive store gives the same empty result as an unknown id.
    if (!row) return std::nullopt;
    return std::move(*row).to_record();
}

std::optional<Record> get_product_details(std::int64_t product_id, std::int64_t store_id) {
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute(
             "SELECT p.id, p.name, p.description, p.base_price, s.currency FROM products p"
             " JOIN stores s ON s.id = p.store_id WHERE p.id = ? AND p.store_id = ? AND p.active = "
             "1",
             {product_id, store_id})
            .fetchone();
    // A product of another store, an inactive one and an unknown id all end here, so callers
    // cannot tell them apart.
    if (!row) return std::nullopt;
    Record details = std::move(*row).to_record();
    // Reads the price as a double even if it arrived as an integer, and the added 0.0 turns -0.0
    // into 0.0. Option prices get the same treatment below.
    details["base_price"] = details["base_price"].get<double>() + 0.0;
    // Filters by product id alone, which is enough because the query above has confirmed the
    // store. An option without its own price takes the product's base price.
    details["variants"] = c->execute(
                               "SELECT v.id, v.sku, v.color, v.size, v.stock, COALESCE(v.price, "
                               "p.base_price) AS price"
                               " FROM product_variants v JOIN products p ON p.id = v.product_id"
                               " WHERE v.product_id = ? AND v.active = 1 ORDER BY v.id",
                               {product_id})
                              .to_records();
    for (Record& variant : details["variants"])
        variant["price"] = variant["price"].get<double>() + 0.0;
    return details;
}

// Scores the store's active products against the message in memory and returns the best ones. For
// "red cotton shirt", a product named "Cotton Shirt" with a red option gets 20 for its full name,
// 5 each for "cotton" and "shirt", and 1 for "red": 31.
Record search_products(std::string_view message, std::int64_t store_id, std::int64_t limit,
                       const AllowedIds& allowed) {
    Record hits = Record::array();
    if (allowed && allowed->empty()) return hits;
    const std::string query = normalize_text(message);
    const std::set<std::string> query_tokens = useful_tokens(query);
    Connection c = get_connection();
    std::map<std::int64_t, std::string> variant_text;
    for (const Row& row :
         c->execute("SELECT v.product_id, v.color, v.size, v.sku FROM product_variants v"
                    " JOIN products p ON p.id = v.product_id WHERE p.store_id = ? AND p.active = 1"
                    " AND v.active = 1 ORDER BY v.product_id, v.id",
                    {store_id})) {
        // Collects colour, size and SKU of a product's active options in one string; a missing
        // value leaves just extra blanks, which normalising removes.
        std::string& joined = variant_text[row[0].as_int()];
        if (!joined.empty()) joined += ' ';
        joined += row[1].optional_text().value_or("") + " " + row[2].optional_text().value_or("") +
                  " " + row[3].optional_text().value_or("");
    }
    struct Hit {
        std::int64_t score, id;
        std::string name;
    };
    std::vector<Hit> scored;
    for (const Row& row :
         c->execute("SELECT id, name, description FROM products WHERE store_id = ? AND active = 1"
                    " ORDER BY id",
                    {store_id})) {
        const std::int64_t id = row[0].as_int();
        if (!allows(allowed, id)) continue;
        const std::string name = row[1].as_text();
        const std::string name_text = normalize_text(name);
        // A product without active options gets an empty string from variant_text, so it can still
        // be found by name or description, unlike in list_catalog_products().
        const std::string searchable = name_text + " " +
                                       normalize_text(row[2].optional_text().value_or("")) + " " +
                                       normalize_text(variant_text[id]);
        const std::set<std::string> name_tokens = useful_tokens(name_text);
        // The test for an empty name is needed because find() reports an empty string as found in
        // any text, which would give such a product 20 points.
        std::int64_t score =
            !name_text.empty() && query.find(name_text) != std::string::npos ? 20 : 0;
        for (const std::string& token : query_tokens) {
            if (name_tokens.count(token)) {
                score += 5;
            } else if (searchable.find(token) != std::string::npos) {
                // Matches part of a word as well, so "shirt" finds "shirts" in a name or
                // description, for less than a whole word of the name.
                score += 1;
            }
        }
        if (score > 0) scored.push_back({score, id, name});
    }
    // Equal scores are ordered by the lower id, so the same message gives the same order each
    // time.
    std::stable_sort(scored.begin(), scored.end(), [](const Hit& a, const Hit& b) {
        return a.score != b.score ? a.score > b.score : a.id < b.id;
    });
    for (const Hit& hit : scored) {
        // The limit is not clamped as in list_catalog_products(); 0 or a negative number gives an
        // empty list.
        if (static_cast<std::int64_t>(hits.size()) >= limit) break;
        hits.push_back(Record{{"product_id", hit.id}, {"name", hit.name}, {"score", hit.score}});
    }
    return hits;
}

}  // namespace quilvane::database::catalog
