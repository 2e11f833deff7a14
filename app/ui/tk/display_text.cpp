#include "app/ui/tk/display_text.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/ui/tk/arabic_shaping.hpp"
#include "app/ui/tk/display_text_detail.hpp"

namespace quilvane::ui::tk {
namespace {

bool is_rtl_class(UCharDirection d) {
    switch (d) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        // Controls are taken out of the shown form, which only the transform does.
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_POP_DIRECTIONAL_FORMAT:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE:
        case U_POP_DIRECTIONAL_ISOLATE:
            return true;
        default:
            return false;
    }
}

bool to_utf16(std::string_view in, std::u16string& out) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(nullptr, 0, &len, in.data(), static_cast<int32_t>(in.size()), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(len));
    err = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), len, &len, in.data(), static_cast<int32_t>(in.size()), &err);
    return U_SUCCESS(err);
}

std::string to_utf8(const char16_t* s, int32_t n) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8WithSub(nullptr, 0, &len, s, n, 0xFFFD, nullptr, &err);
    std::string out(static_cast<size_t>(len), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), len, &len, s, n, 0xFFFD, nullptr, &err);
    return out;
}

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

}  // namespace

std::u16string detail::shape_line(std::u16string logical) {
    std::vector<bool> freed;
    shape_arabic(logical, freed);
    std::u16string shaped;
    shaped.reserve(logical.size());
    for (std::size_t i = 0; i < logical.size(); ++i) {
        char16_t c = logical[i];
        if (freed[i]) continue;  // the alef of a lam-alef ligature
        // Spacing forms of harakat (U+FE70..U+FE7F) draw beside the letter; the
        // combining marks they stand for sit on it.
        if (c >= 0xFE70 && c <= 0xFE7F) c = static_cast<char16_t>(0x064B + (c - 0xFE70) / 2);
        shaped.push_back(c);
    }
    return shaped;
}

namespace {

// Lines of one paragraph (a text without line breaks), each [first, second) in bytes, in
// visual order: the paragraph is shaped in logical order and its levels resolved whole, as
// the bidi algorithm resolves a paragraph, and each line then reordered on its own. A line
// that starts inside an isolate or after a number keeps the reading it has in the whole
// text, as a line of a wrapped paragraph must. Each line is shaped apart, so a word cut
// between two lines joins nothing across the cut.
std::vector<std::string> transform_lines(std::string_view paragraph,
                                         const std::vector<std::pair<size_t, size_t>>& lines,
                                         BaseDirection base) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    const auto as_given = [&] {
        out.clear();
        for (const auto& [from, to] : lines) out.emplace_back(paragraph.substr(from, to - from));
        return out;
    };
    if (!needs_display_transform(paragraph)) return as_given();
    // The paragraph's own direction, read before the Latin runs are isolated: the isolates
    // are ours, and a paragraph's direction skips what is isolated.
    if (base == BaseDirection::Auto) base = first_strong_direction(paragraph, BaseDirection::Ltr);
    // Shaped units of the paragraph and, for each line, where it starts and ends in them.
    std::u16string shaped;
    shaped.reserve(paragraph.size());
    std::vector<std::pair<int32_t, int32_t>> spans;
    spans.reserve(lines.size());
    size_t at = 0;
    std::u16string logical;
    const auto shape_up_to = [&](size_t end) {
        if (end <= at) return true;
        if (!to_utf16(paragraph.substr(at, end - at), logical)) return false;
        shaped += detail::shape_line(std::move(logical));
        at = end;
        return true;
    };
    for (const auto& [from, to] : lines) {
        if (from < at || to < from || to > paragraph.size()) return as_given();
        if (!shape_up_to(from)) return as_given();
        const auto first = static_cast<int32_t>(shaped.size());
        if (!shape_up_to(to)) return as_given();
        spans.emplace_back(first, static_cast<int32_t>(shaped.size()));
    }
    if (!shape_up_to(paragraph.size())) return as_given();
    std::vector<int32_t> map;
    if (std::u16string isolated; isolate_latin_codes(shaped, isolated, &map, base)) {
        shaped = std::move(isolated);
        for (auto& [first, last] : spans) {
            first = map[static_cast<size_t>(first)];
            last = map[static_cast<size_t>(last)];
        }
    }
    const auto shaped_len = static_cast<int32_t>(shaped.size());

    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_openSized(shaped_len, 0, &err));
    std::unique_ptr<UBiDi, BidiCloser> line(ubidi_openSized(shaped_len, 0, &err));
    if (U_FAILURE(err)) return as_given();
    const UBiDiLevel level = base == BaseDirection::Rtl ? UBIDI_RTL : UBIDI_LTR;
    ubidi_setPara(bidi.get(), shaped.data(), shaped_len, level, nullptr, &err);
    if (U_FAILURE(err)) return as_given();
    std::u16string visual;
    for (const auto& [first, last] : spans) {
        if (first >= last) {
            out.emplace_back();
            continue;
        }
        ubidi_setLine(bidi.get(), first, last, line.get(), &err);
        visual.assign(static_cast<size_t>(last - first) + 8, u'\0');
        const int32_t visual_len =
            U_FAILURE(err) ? 0
                           : ubidi_writeReordered(
                                 line.get(), visual.data(), static_cast<int32_t>(visual.size()),
                                 UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &err);
        if (U_FAILURE(err)) return as_given();
        // The bidi pass keeps ALM; once the line is in visual order it has done its work,
        // and Tk would draw it as a blank.
        const auto end = std::remove(visual.begin(), visual.begin() + visual_len, u'\u061C');
        out.push_back(to_utf8(visual.data(), static_cast<int32_t>(end - visual.begin())));
    }
    return out;
}

// One line without line breaks: shape in logical order, then reorder to visual order.
std::string transform_line(std::string_view line, BaseDirection base) {
    if (!needs_display_transform(line)) return std::string(line);
    return std::move(transform_lines(line, {{0, line.size()}}, base).front());
}

// Code point at `i` when it is one of the explicit directional controls: embeddings and
// overrides U+202A..U+202E (PDF is U+202C), isolates U+2066..U+2069 (PDI is U+2069). All
// are three bytes in UTF-8.
char32_t directional_control(std::string_view s, size_t i) {
    if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xE2) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 0x2000 + (b2 - 0x80);
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 0x2040 + (b2 - 0x80);
    return 0;
}

// A control that data opens and never closes (a lone U+202E in a customer name) would
// reorder the rest of the line the binding composed around it, and a lone closer would end
// an embedding it does not own. Those are dropped from the shown form; pairs closed within
// the line keep their effect. Matching follows the bidi algorithm: a PDF closes the newest
// embedding inside the current isolate, a PDI closes the newest isolate and every
// embedding opened within it.
std::string drop_unpaired_controls(std::string_view line) {
    struct Open {
        size_t at;
        bool isolate;
    };
    std::vector<Open> open;
    std::vector<size_t> isolates;  // where in `open` each open isolate is, newest last
    std::vector<size_t> drop;
    for (size_t i = 0; i < line.size(); ++i) {
        const char32_t c = directional_control(line, i);
        if (c == 0) continue;
        if (c == 0x2066 || c == 0x2067 || c == 0x2068) {
            isolates.push_back(open.size());
            open.push_back({i, true});
        } else if (c == 0x2069) {
            // Kept apart from the embeddings, the newest isolate is found without a search
            // back through them, so the pass stays linear in the line.
            if (isolates.empty()) {
                drop.push_back(i);
            } else {
                open.resize(isolates.back());
                isolates.pop_back();
            }
        } else if (c == 0x202C) {
            if (!open.empty() && !open.back().isolate) {
                open.pop_back();
            } else {
                drop.push_back(i);
            }
        } else {
            open.push_back({i, false});
        }
        i += 2;
    }
    for (const Open& o : open) drop.push_back(o.at);
    if (drop.empty()) return std::string(line);
    std::sort(drop.begin(), drop.end());
    std::string out;
    out.reserve(line.size());
    size_t from = 0;
    for (size_t at : drop) {
        out.append(line.substr(from, at - from));
        from = at + 3;
    }
    out.append(line.substr(from));
    return out;
}

// Splits at "\n", keeping empty lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

}  // namespace

std::string hold_latin_codes(std::string_view logical) {
    if (!needs_display_transform(logical)) return std::string(logical);
    std::u16string units, held;
    // The value stands in an isolate of its own, which takes its first strong letter's
    // direction.
    const BaseDirection own = first_strong_direction(logical, BaseDirection::Ltr);
    if (!to_utf16(logical, units) || !isolate_latin_codes(units, held, nullptr, own)) {
        return std::string(logical);
    }
    return to_utf8(held.data(), static_cast<int32_t>(held.size()));
}

bool needs_display_transform(std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
    if (i == utf8.size()) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    auto pos = static_cast<int32_t>(i);
    while (pos < n) {
        UChar32 c = 0;
        U8_NEXT(s, pos, n, c);
        if (c >= 0x80 && (c == 0x200E || is_rtl_class(u_charDirection(c)))) return true;
    }
    return false;
}

BaseDirection first_strong_direction(std::string_view logical, BaseDirection fallback) {
    const auto* s = reinterpret_cast<const uint8_t*>(logical.data());
    const auto n = static_cast<int32_t>(logical.size());
    int32_t pos = 0;
    int isolates = 0;
    while (pos < n) {
        UChar32 c = s[pos];
        if (c < 0x80) {
            ++pos;
            if (isolates == 0 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
                return BaseDirection::Ltr;
            // An unclosed isolate ends with its paragraph.
            if (c == '\n' || c == '\r' || (c >= 0x1C && c <= 0x1E)) isolates = 0;
            continue;
        }
        U8_NEXT(s, pos, n, c);
        if (c < 0) continue;
        switch (u_charDirection(c)) {
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
                ++isolates;
                break;
            case U_POP_DIRECTIONAL_ISOLATE:
                if (isolates > 0) --isolates;
                break;
            case U_BLOCK_SEPARATOR:
                isolates = 0;
                break;
            case U_LEFT_TO_RIGHT:
                if (isolates == 0) return BaseDirection::Ltr;
                break;
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
                if (isolates == 0) return BaseDirection::Rtl;
                break;
            default:
                break;
        }
    }
    return fallback;
}

BaseDirection direction_for(TextKind kind, std::string_view logical,
                            BaseDirection interface_direction) {
    switch (kind) {
        case TextKind::Technical:
            return BaseDirection::Ltr;
        case TextKind::Data:
            return first_strong_direction(logical, interface_direction == BaseDirection::Auto
                                                       ? BaseDirection::Ltr
                                                       : interface_direction);
        case TextKind::Interface:
            break;
    }
    return interface_direction;
}

std::string isolate_ltr(std::string_view value) {
    if (value.empty()) return {};
    return "\u2066" + std::string(value) + "\u2069";
}

std::string isolate_data(std::string_view value) {
    if (value.empty()) return {};
    return "\u2068" + std::string(value) + "\u2069";
}

std::string join_isolated(std::initializer_list<std::string_view> values,
                          std::string_view separator) {
    std::string out;
    for (const std::string_view value : values) {
        if (value.empty()) continue;
        if (!out.empty()) out += separator;
        out += isolate_data(value);
    }
    return out;
}

std::string isolate_parts(std::string_view composed, std::string_view separator) {
    if (separator.empty() || composed.find(separator) == std::string_view::npos) {
        return isolate_data(composed);
    }
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = composed.find(separator, start);
        out += isolate_data(composed.substr(start, at - start));
        if (at == std::string_view::npos) break;
        out += separator;
        start = at + separator.size();
    }
    return out;
}

std::string fit_with_ellipsis(const std::string& full, int width,
                              const std::function<int(const std::string&)>& measure) {
    // Every visible character takes at least a pixel, so no more than `width` of them
    // ever fit: a longer text is cut before anything is measured.
    const std::size_t most = static_cast<std::size_t>(std::max(width, 0)) + 1;
    std::size_t head_size = 0;
    std::vector<std::size_t> ends;  // ends[k]: the size of the first k + 1 code points
    for (std::size_t seen = 0; head_size < full.size(); ++head_size) {
        if ((static_cast<unsigned char>(full[head_size]) & 0xC0) != 0x80) {
            if (seen++ == most) break;
            if (head_size > 0) ends.push_back(head_size);
        }
    }
    if (head_size > 0) ends.push_back(head_size);
    const std::string_view head(full.data(), head_size);
    if (head.size() == full.size() && measure(full) <= width) return full;
    // A cut inside an isolate closes it before the mark, so the value keeps its own order
    // and the mark takes the whole text's direction, at its end side.
    const auto marked = [](std::string_view prefix) {
        std::size_t open = 0;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char32_t c = directional_control(prefix, i);
            if (c >= 0x2066 && c <= 0x2068) ++open;
            if (c == 0x2069 && open > 0) --open;
        }
        std::string out(prefix);
        for (; open > 0; --open) out += "\u2069";
        return out + std::string(TEXT_GOES_ON);
    };
    const std::string mark(TEXT_GOES_ON);
    // The longest prefix that fits with the mark, of at most `ends.size() - 1` code
    // points; widths grow with the prefix, so a binary search finds it.
    std::size_t low = 0, high = ends.empty() ? 0 : ends.size() - 1;
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (measure(marked(head.substr(0, ends[mid - 1]))) <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    if (low == 0) return mark;
    return marked(head.substr(0, ends[low - 1]));
}

std::string display_text(std::string_view logical, BaseDirection base) {
    if (!needs_display_transform(logical)) return std::string(logical);
    std::string out;
    bool first = true;
    for (auto line : split_lines(logical)) {
        if (!first) out += '\n';
        first = false;
        out += transform_line(drop_unpaired_controls(line), base);
    }
    return out;
}

namespace {

// Byte offsets of the user-perceived characters' ends in `text`, so a cut never parts a
// letter from its marks.
std::vector<std::size_t> grapheme_ends(std::string_view text) {
    std::vector<std::size_t> ends;
    UErrorCode err = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &err);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
    if (U_SUCCESS(err)) ubrk_setUText(it, ut, &err);
    if (U_SUCCESS(err)) {
        for (int32_t at = ubrk_next(it); at != UBRK_DONE; at = ubrk_next(it)) {
            ends.push_back(static_cast<std::size_t>(at));
        }
    }
    if (it != nullptr) ubrk_close(it);
    if (ut != nullptr) utext_close(ut);
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    return ends;
}

}  // namespace

namespace {

using LineRanges = std::vector<std::pair<size_t, size_t>>;

// Breaks each paragraph of `logical` (its unpaired controls dropped) into lines no wider
// than `width` and hands `take` the paragraph and its lines as byte ranges of it.
void break_paragraphs(std::string_view logical, int width,
                      const std::function<int(const std::string&)>& measure, BaseDirection base,
                      const std::function<void(std::string_view, const LineRanges&)>& take) {
    std::string_view paragraph;
    LineRanges ranges;
    auto emit = [&](std::string_view line) {
        const auto from = static_cast<size_t>(line.data() - paragraph.data());
        ranges.emplace_back(from, from + line.size());
    };
    auto flush = [&] {
        take(paragraph, ranges);
        ranges.clear();
    };
    // Each word is shaped and measured once (repeated words once in all), and a line's
    // width is the sum of its words and blanks: Arabic joining stops at a blank, so this
    // is what the whole line measures. Only a line that the sum says overflows is measured
    // whole, once, so the break falls where measuring every candidate line would put it.
    std::unordered_map<std::string, int> word_widths;
    auto word_width = [&](std::string_view word) {
        auto [it, fresh] = word_widths.try_emplace(std::string(word), 0);
        if (fresh) it->second = measure(transform_line(word, base));
        return it->second;
    };
    int blank = -1;
    for (auto raw_line : split_lines(logical)) {
        const std::string kept = drop_unpaired_controls(raw_line);
        const std::string_view line = kept;
        paragraph = line;
        size_t start = 0;
        while (start < line.size() && line[start] == ' ') ++start;
        if (start >= line.size()) {
            emit(line);
            flush();
            continue;
        }
        size_t accepted_end = std::string_view::npos;  // end of the accepted candidate
        long long accepted_width = 0;
        size_t pos = start;
        while (pos < line.size()) {
            size_t word_end = line.find(' ', pos);
            if (word_end == std::string_view::npos) word_end = line.size();
            const int w = word_width(line.substr(pos, word_end - pos));
            if (w > width) {
                // A word wider than the whole line (a long link, a run of letters) is cut
                // where it must be, so no line runs past the width.
                if (accepted_end != std::string_view::npos) {
                    emit(line.substr(start, accepted_end - start));
                }
                const std::string_view word = line.substr(pos, word_end - pos);
                const std::vector<std::size_t> ends = grapheme_ends(word);
                std::size_t from = 0;  // in `word`; ends[first] is the first end past it
                std::size_t first = 0;
                for (;;) {
                    const auto width_to = [&](std::size_t end) {
                        return measure(transform_line(word.substr(from, end - from), base));
                    };
                    // What is left fits, or is one character that nothing can cut.
                    if (first + 1 >= ends.size() || width_to(word.size()) <= width) break;
                    // Whole characters while they fit, one at least.
                    std::size_t lo = first;
                    while (lo + 1 < ends.size() && width_to(ends[lo + 1]) <= width) ++lo;
                    emit(word.substr(from, ends[lo] - from));
                    from = ends[lo];
                    first = lo + 1;
                }
                start = pos + from;
                accepted_end = word_end;
                accepted_width = measure(transform_line(word.substr(from), base));
                pos = word_end;
                while (pos < line.size() && line[pos] == ' ') ++pos;
                continue;
            }
            if (accepted_end == std::string_view::npos) {
                accepted_end = word_end;  // a line's first word
                accepted_width = w;
            } else {
                if (blank < 0) blank = measure(" ");
                long long candidate =
                    accepted_width + static_cast<long long>(pos - accepted_end) * blank + w;
                bool fits = candidate <= width;
                if (!fits) {
                    candidate = measure(transform_line(line.substr(start, word_end - start), base));
                    fits = candidate <= width;
                }
                if (fits) {
                    accepted_end = word_end;
                    accepted_width = candidate;
                } else {
                    emit(line.substr(start, accepted_end - start));
                    start = pos;
                    accepted_end = word_end;
                    accepted_width = w;
                }
            }
            pos = word_end;
            while (pos < line.size() && line[pos] == ' ') ++pos;
        }
        emit(line.substr(start, accepted_end - start));
        flush();
    }
}

}  // namespace

std::string display_text_wrapped(std::string_view logical, int width,
                                 const std::function<int(const std::string&)>& measure,
                                 BaseDirection base) {
    if (width <= 0) return display_text(logical, base);
    std::string out;
    bool first = true;
    // The lines of a paragraph are reordered together, each keeping the reading it has
    // in the whole paragraph.
    break_paragraphs(logical, width, measure, base,
                     [&](std::string_view paragraph, const LineRanges& ranges) {
                         for (std::string& shown : transform_lines(paragraph, ranges, base)) {
                             if (!first) out += '\n';
                             first = false;
                             out += shown;
                         }
                     });
    return out;
}

std::vector<std::string> wrapped_lines(std::string_view logical, int width,
                                       const std::function<int(const std::string&)>& measure,
                                       BaseDirection base) {
    std::vector<std::string> out;
    if (width <= 0) {
        for (auto line : split_lines(logical)) out.push_back(drop_unpaired_controls(line));
        return out;
    }
    break_paragraphs(logical, width, measure, base,
                     [&](std::string_view paragraph, const LineRanges& ranges) {
                         for (const auto& [from, to] : ranges) {
                             out.emplace_back(paragraph.substr(from, to - from));
                         }
                     });
    return out;
}

}  // namespace quilvane::ui::tk
