#pragma once
// The pieces the text layout is made of (text_layout.hpp): UTF-16 forms for ICU, shaping,
// grapheme and line-break boundaries, bidi levels and the greedy line breaker. Internal to
// the layout's files; single-threaded.
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/components/text_layout.hpp"

namespace quilvane::ui::components::layout_parts {

// UTF-16 form of a code-point range. Only a text with code points beyond the first plane
// keeps where each code point starts; otherwise unit and code point are one.
struct Utf16 {
    std::u16string units;
    std::vector<std::uint32_t> starts;  // code point i starts at unit starts[i]; one past the end
    std::size_t points = 0;
    std::int32_t at(std::size_t i) const {
        return static_cast<std::int32_t>(starts.empty() ? i : starts[i]);
    }
    // The code point unit `u` belongs to.
    std::size_t point(std::int32_t u) const;
};
Utf16 to_utf16(std::u32string_view text);

void append_utf8(std::string& out, char32_t c);

// Boundaries as code-point offsets within `utf16`, both ends included; with a range, of
// the code points [from, to) alone.
std::vector<std::size_t> boundaries(const Utf16& utf16, UBreakIteratorType type);
std::vector<std::size_t> boundaries(const Utf16& utf16, UBreakIteratorType type, std::size_t from,
                                    std::size_t to);

bool is_word_char(char32_t c);
bool is_blank(char32_t c);
bool holds_arabic(std::u32string_view text);
bool is_bracket(char32_t c);
bool is_strong(char32_t c);
// Whether `at` follows a blank that stands between two plain characters: shaping,
// graphemes and line breaks reach across no such blank.
bool quiet_edge(std::u32string_view text, std::size_t at);
// How far shaping looks around [from, to) within [lo, hi).
std::size_t shaping_context_start(std::u32string_view text, std::size_t lo, std::size_t from);
std::size_t shaping_context_end(std::u32string_view text, std::size_t hi, std::size_t to);

struct LineContent {
    bool arabic = false;    // a letter of the Arabic block
    bool far_bidi = false;  // a bracket or an explicit direction mark
};
LineContent content_of(std::u32string_view text);

// Shapes Arabic in logical order keeping one unit per input unit (see the .cpp).
std::u16string shape(const Utf16& utf16, bool arabic, std::vector<bool>& hidden);
std::string shown_form(const std::u16string& shaped, const std::vector<bool>& hidden,
                       std::int32_t from, std::int32_t to);

// One grapheme as the line breaker sees it.
struct Span {
    std::size_t start = 0, end = 0;
    int width = 0;
};

// The graphemes of a stretch of a paragraph with their widths (and, when asked, their
// logical shown forms), and its line-break opportunities when lines wrap, all as offsets
// into the whole text.
struct Stretch {
    std::vector<Span> spans;
    std::vector<std::string> shown;
    std::vector<std::size_t> breaks;
};

// Widths of shown forms, remembered for single characters of the first plane.
class Widths {
  public:
    int of(const std::string& shown, const MeasureFunction& measure);
    int of_unit(char16_t unit, const MeasureFunction& measure);

  private:
    std::vector<int> units_;
};

struct Painter {
    const LayoutOptions& options;
    const std::string& mask;
    int mask_width;
    const MeasureFunction& measure;
    Widths& widths;

    // The graphemes of `utf16` (the text from `from` on) with their widths, shaped as a
    // paragraph that does (`arabic`) or does not hold Arabic; with `keep`, only those of
    // the code points [keep_from, keep_to) of it, with their shown forms.
    Stretch analyse(std::size_t from, const Utf16& utf16, bool arabic, bool breaks) const;
    // The graphemes of the code points [keep_from, keep_to) of `utf16` alone, shaped with
    // the letters around them, with their widths.
    Stretch analyse_within(std::size_t from, const Utf16& utf16, bool arabic, std::size_t keep_from,
                           std::size_t keep_to) const;
    Stretch analyse_shown(std::size_t from, const Utf16& utf16, bool arabic, std::size_t keep_from,
                          std::size_t keep_to) const;
    // Lines as span index ranges, filled greedily from a line start. `stop` is asked at
    // each line that starts at a break opportunity; when it says so, the lines end there.
    std::vector<std::pair<std::size_t, std::size_t>> break_lines(
        std::u32string_view text, const Stretch& s, const std::function<bool(std::size_t)>& stop,
        bool& stopped) const;
};

// The bidi resolution of a stretch of a paragraph that starts at `start`; lines take
// their levels from it.
class ParagraphBidi {
  public:
    ParagraphBidi(Utf16 utf16, std::size_t start, UBiDiLevel level, bool masked);
    ~ParagraphBidi();
    ParagraphBidi(const ParagraphBidi&) = delete;
    ParagraphBidi& operator=(const ParagraphBidi&) = delete;
    // Gives `clusters` the levels they have on a line [from, to) (code points).
    void levels(std::size_t from, std::size_t to, std::vector<Cluster>& clusters) const;
    // The lowest level of a line [from, to) and the level of each of its units.
    std::vector<UBiDiLevel> unit_levels(std::size_t from, std::size_t to) const;
    std::int32_t unit(std::size_t offset) const { return utf16_.at(offset - start_); }
    std::size_t start() const { return start_; }
    std::size_t end() const { return start_ + utf16_.points; }
    UBiDiLevel paragraph_level() const { return level_; }

  private:
    Utf16 utf16_;
    std::size_t start_;
    UBiDiLevel level_;
    std::u16string isolated_;        // the units as resolved, Latin codes isolated
    std::vector<std::int32_t> map_;  // unit of utf16_ -> unit of isolated_
    UBiDi* para_ = nullptr;
    bool mixed_ = false;
};

}  // namespace quilvane::ui::components::layout_parts

namespace quilvane::ui::components {

struct TextLayout::State {
    layout_parts::Widths widths;
    // Details of pieces looked at, by line and piece; dropped at every edit.
    std::map<std::pair<std::size_t, std::size_t>, LineDetail> pieces;
    // The bidi of the last whole paragraph that needed it.
    std::unique_ptr<layout_parts::ParagraphBidi> bidi;
};

}  // namespace quilvane::ui::components
