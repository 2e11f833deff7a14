// How much of a text one widget shows: the bounds, the cut that keeps to them and the shown
// form of a bounded text.
#include <algorithm>

#include "app/ui/tk/display_text.hpp"

namespace quilvane::ui::tk {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; skipping them makes the counts below code
// points, not bytes.
bool continuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

}  // namespace

// Line breaks count towards the lines but not towards `chars`. Text without a break is one line,
// even when empty.
bool fits_display_bounds(std::string_view logical, const DisplayBounds& bounds) {
    std::size_t lines = 1;
    std::size_t line = 0;
    std::size_t total = 0;
    for (const char ch : logical) {
        if (continuation(ch)) continue;
        if (ch == '\n') {
            if (++lines > bounds.lines) return false;
            line = 0;
        } else if (++line > bounds.line_chars || ++total > bounds.chars) {
            return false;
        }
    }
    return true;
}

std::string bound_display_text(std::string_view logical, const DisplayBounds& bounds) {
    if (fits_display_bounds(logical, bounds)) return std::string(logical);
    // Treats a bound of zero lines as one, so the test for the last allowed line can still be met.
    const std::size_t max_lines = std::max<std::size_t>(bounds.lines, 1);
    std::string out;
    // A code point takes at most four bytes in UTF-8.
    out.reserve(std::min(logical.size(), bounds.chars * 4 + bounds.lines) + 8);
    std::size_t total = 0;
    std::size_t lines = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t nl = logical.find('\n', pos);
        const bool last = nl == std::string_view::npos;
        const std::string_view line = logical.substr(pos, (last ? logical.size() : nl) - pos);
        // With three lines allowed and five given, two are shown and the mark stands in place of
        // the third. Exactly three lines pass, since the third is the last.
        if (lines + 1 == max_lines && !last) {
            out += TEXT_GOES_ON;  // the last line allowed says that more lines follow
            return out;
        }
        ++lines;
        // `total` never exceeds `bounds.chars`, so the subtraction can't wrap.
        const std::size_t limit = std::min(bounds.line_chars, bounds.chars - total);
        std::size_t at = 0;
        std::size_t before_last = 0;  // offset after limit - 1 code points
        std::size_t count = 0;
        while (at < line.size() && count < limit) {
            before_last = at;
            ++at;
            while (at < line.size() && continuation(line[at])) ++at;
            ++count;
        }
        if (at == line.size()) {
            out.append(line);
            total += count;
        } else {
            // The mark replaces the last code point allowed: with a limit of 5, "abcdefgh" keeps
            // "abcd" before it.
            out.append(line.substr(0, limit == 0 ? 0 : before_last));
            out += TEXT_GOES_ON;
            total += limit;
            // A line cut by its own limit alone lets later lines go on; a spent total ends the
            // text.
            if (total >= bounds.chars) return out;
        }
        if (last) return out;
        out += '\n';
        pos = nl + 1;
    }
}

// The counting must agree with fits_display_bounds, which bound_display_text asks again; otherwise
// `cut` could be set for text returned whole.
std::string bounded_display_text(std::string_view logical, BaseDirection base,
                                 const DisplayBounds& bounds, bool* cut) {
    // One pass for what most texts are: short, few lines, often plain ASCII.
    bool ascii = true;
    bool fits = true;
    std::size_t lines = 1;
    std::size_t line = 0;
    std::size_t total = 0;
    for (const char ch : logical) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            if (continuation(ch)) continue;
        }
        if (ch == '\n') {
            line = 0;
            if (++lines > bounds.lines) {
                fits = false;
                break;
            }
        } else if (++line > bounds.line_chars || ++total > bounds.chars) {
            fits = false;
            break;
        }
    }
    if (cut != nullptr) *cut = !fits;
    // `ascii` covers the whole text only if the loop ran to its end, which `fits` ensures.
    if (fits) return ascii ? std::string(logical) : display_text(logical, base);
    // Cuts in logical order before reordering, so what is dropped is the end of the text as read,
    // not one side of the display.
    return display_text(bound_display_text(logical, bounds), base);
}

// Works on text already in shown form and counts only lines. `cut` is set on a cut and otherwise
// left alone, so an earlier true survives.
std::string bound_shown_lines(std::string shown, std::size_t max_lines, bool* cut) {
    max_lines = std::max<std::size_t>(max_lines, 1);
    std::size_t at = 0;
    // Moves `at` to the start of the last allowed line: for "a\nb\nc\nd" and three lines it stops
    // at 4, and the result is "a\nb\n" plus the mark.
    for (std::size_t kept = 1; kept < max_lines; ++kept) {
        at = shown.find('\n', at);
        if (at == std::string::npos) return shown;
        ++at;
    }
    if (shown.find('\n', at) == std::string::npos) return shown;
    shown.erase(at);
    shown += TEXT_GOES_ON;
    if (cut != nullptr) *cut = true;
    return shown;
}

}  // namespace quilvane::ui::tk
