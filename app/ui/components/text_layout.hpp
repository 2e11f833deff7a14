#pragma once
// The pure half of the Linux text editor: the logical text with its caret, selection and
// undo history, and the layout that turns it into shaped, visually ordered lines (Tk on
// X11 neither shapes Arabic nor reorders mixed text in an editable widget). No toolkit
// here: widths come from a measuring function, so every rule is testable without a
// display. Offsets are code points into the logical text; single-threaded.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilvane::ui::components {

std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// Offsets of the grapheme boundaries of `text`, 0 and text.size() included.
std::vector<std::size_t> grapheme_boundaries(std::u32string_view text);
// The grapheme boundary before / after `offset` (clamped to the text).
std::size_t previous_grapheme(std::u32string_view text, std::size_t offset);
std::size_t next_grapheme(std::u32string_view text, std::size_t offset);
// The word (letters, digits and marks) around `offset`, or the single grapheme there
// when it is no word character; empty at the end of the text.
std::pair<std::size_t, std::size_t> word_at(std::u32string_view text, std::size_t offset);

// The logical text with caret and selection, and a bounded undo history. Typed
// characters merge into one step per word; any other edit is a step of its own.
class TextBuffer {
  public:
    static constexpr std::size_t kUndoSteps = 100;
    enum class Edit { typing, other };

    const std::u32string& text() const { return text_; }
    std::string utf8() const { return to_utf8(text_); }
    std::size_t caret() const { return caret_; }
    std::size_t anchor() const { return anchor_; }
    // Start <= end.
    std::pair<std::size_t, std::size_t> selection() const;
    bool has_selection() const { return caret_ != anchor_; }
    std::u32string selected_text() const;

    // Replaces everything and forgets the history; caret at the end, nothing selected.
    void set_text(std::u32string text);
    // Moves the caret; with `extend` the anchor stays, else the selection collapses.
    void set_caret(std::size_t offset, bool extend = false);
    void select(std::size_t anchor, std::size_t caret);
    void select_all() { select(0, text_.size()); }

    // Replaces the selection (or inserts at the caret); caret after the new text.
    void replace_selection(std::u32string_view text, Edit kind = Edit::other);
    // Removes the selection, else the grapheme before (after) the caret. False when
    // nothing changed.
    bool erase_backward();
    bool erase_forward();

    // The last change of the text: `removed` code points at `at` became `inserted` ones.
    // `revision` counts the changes, so a follower sees whether it missed one.
    struct Change {
        std::size_t at = 0, removed = 0, inserted = 0;
    };
    const Change& last_change() const { return last_change_; }
    std::size_t revision() const { return revision_; }

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    void undo();
    void redo();

  private:
    struct Step {
        std::size_t at = 0;
        std::u32string removed, inserted;
        std::size_t anchor_before = 0, caret_before = 0;
        bool typing = false;
    };
    void apply(std::size_t at, std::size_t removed_length, std::u32string_view inserted, Edit kind);
    void changed(std::size_t at, std::size_t removed, std::size_t inserted);
    std::u32string text_;
    Change last_change_;
    std::size_t revision_ = 0;
    std::size_t caret_ = 0, anchor_ = 0;
    std::vector<Step> undo_, redo_;
    bool merge_open_ = false;
};

struct LayoutOptions {
    bool rtl = false;              // paragraph direction
    std::string justify = "left";  // "left", "right" or "center"
    int box_width = 0;             // width that lines are aligned in
    bool wrap = false;             // break lines at words to fit box_width
    std::string mask;              // non-empty: every grapheme shows as this
};

// Width in pixels of a shown (shaped, visually ordered) string.
using MeasureFunction = std::function<int(const std::string& shown)>;

// One grapheme of a line as it is drawn.
struct Cluster {
    std::size_t start = 0, end = 0;  // logical code-point range
    int level = 0;                   // bidi embedding level (odd: right to left)
    int x = 0, width = 0;            // left edge, from the box's left
    std::string shown;               // shaped form in drawing order (left to right)
};

// A stretch of one direction, drawn as one string from its left edge.
struct VisualRun {
    int x = 0, width = 0;
    std::string shown;
};

struct LayoutLine {
    std::size_t start = 0, end = 0;  // logical range, without the line break
    bool paragraph_end = false;      // the line ends at a line break or the text's end
    // Whether its text holds an Arabic letter, and a bracket or an explicit direction mark
    // (whose bidi rules reach past the strong letters around them).
    bool holds_arabic = false, holds_far_bidi = false;
    int width = 0;
    std::vector<Cluster> clusters;  // logical order
    std::vector<int> visual;        // cluster indices from left to right
    std::vector<VisualRun> runs;    // left to right
};

struct CaretMove {
    std::size_t offset = 0;
    int x = 0;  // where the caret shows, from the box's left
};

struct SelectionRect {
    int line = 0;
    int x = 0, width = 0;
};

class TextLayout {
  public:
    TextLayout(std::u32string_view text, const LayoutOptions& options,
               const MeasureFunction& measure);

    // Follows an edit that replaced `removed` code points at `at` by `inserted` ones, now
    // giving `text`: only the paragraphs the edit touched are laid out again (inside a long
    // wrapped paragraph, only the lines between the quiet edges around the change), the
    // lines after them move by the change in length. The result equals a layout made
    // afresh from `text` with the same options and measure.
    void edit(std::u32string_view text, std::size_t at, std::size_t removed, std::size_t inserted,
              const MeasureFunction& measure);

    const std::vector<LayoutLine>& lines() const { return lines_; }
    // The line that shows the caret at `offset` (a wrap point belongs to the next line).
    int line_of(std::size_t offset) const;
    // The caret's x for `offset`: after the grapheme before it, in that grapheme's
    // direction; at a line's start, before its first grapheme.
    int caret_x(std::size_t offset) const;
    // The offset a click at `x` on `line` puts the caret at.
    std::size_t hit(int line, int x) const;
    // The caret one grapheme further left or right on screen from `offset` shown at `x`
    // (where two offsets meet at a direction change, the x tells which place is meant);
    // past a line's end it goes to the neighbouring line in reading order.
    CaretMove move_visual(std::size_t offset, int x, bool right) const;
    std::size_t line_home(std::size_t offset) const;
    std::size_t line_end(std::size_t offset) const;
    // The caret on the line above or below at about `x`; unchanged at the first/last.
    std::size_t move_line(std::size_t offset, int x, int delta) const;
    // The selection [start, end) as rectangles behind the text.
    std::vector<SelectionRect> selection_rects(std::size_t start, std::size_t end) const;
    int widest_line() const;

  private:
    // A paragraph shorter than this is laid out whole after an edit.
    static constexpr std::size_t kWindowMinimum = 128;
    // Follows an edit inside one wrapped paragraph that stays one, laying out again only
    // the lines around it; false when it cannot (the caller lays the paragraphs out).
    bool edit_within_paragraph(std::u32string_view text, std::size_t at, std::size_t removed,
                               std::size_t inserted, const MeasureFunction& measure,
                               std::size_t first, std::size_t last);
    // Puts `fresh` in place of lines [first, end) and moves the lines after by `delta`.
    void replace_lines(std::size_t first, std::size_t end, std::vector<LayoutLine> fresh,
                       std::size_t delta);
    // Lays out the whole paragraphs of `text` from `from` to `to` (the start of the first,
    // the end of the last) into `out`.
    void lay_out(std::u32string_view text, std::size_t from, std::size_t to,
                 const MeasureFunction& measure, std::vector<LayoutLine>& out) const;
    int leading_x(const LayoutLine& line) const;
    std::vector<LayoutLine> lines_;
    LayoutOptions options_;
    std::string mask_;  // the one grapheme every grapheme shows as, if masked
    int mask_width_ = 0;
};

}  // namespace quilvane::ui::components
