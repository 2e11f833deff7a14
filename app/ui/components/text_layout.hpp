#pragma once
// The pure half of the Linux text editor: the logical text with its caret, selection and
// undo history, and the layout that turns it into shaped, visually ordered lines (Tk on
// X11 neither shapes Arabic nor reorders mixed text in an editable widget). No toolkit
// here: widths come from a measuring function, so every rule is testable without a
// display. Offsets are code points into the logical text; single-threaded.
#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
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

// What a line, or a stretch of one, shows grapheme by grapheme.
struct LineDetail {
    std::size_t start = 0, end = 0;
    bool paragraph_end = false;
    int width = 0;
    std::vector<Cluster> clusters;  // logical order
    std::vector<int> visual;        // cluster indices from left to right
    std::vector<VisualRun> runs;    // left to right
};

// A stretch of a long unbroken line, shown as a block of its own: its graphemes are only
// laid out while it is looked at.
struct LinePiece {
    std::size_t start = 0;  // the piece ends where the next one starts, the last at the line's end
    int x = 0, width = 0;   // its left edge and width
    // The level the piece stands at as a block: no letter of it is lower, and at each cut
    // the lower side is at the lower of the two pieces' levels, so the pieces reorder as
    // blocks of these levels and each within itself.
    unsigned char level = 0;
};

// A line as the layout keeps it: its extent and width; the graphemes come from detail().
struct LayoutLine {
    std::size_t start = 0, end = 0;  // logical range, without the line break
    bool paragraph_end = false;      // the line ends at a line break or the text's end
    // Whether its text holds an Arabic letter, and a bracket or an explicit direction mark
    // (whose bidi rules reach past the strong letters around them).
    bool holds_arabic = false, holds_far_bidi = false;
    int width = 0;
    int left = 0;  // the x of its left edge
    // A long line that does not wrap is kept as pieces of bounded length, cut between
    // graphemes where no reordering reaches across (empty: one piece), in logical order;
    // shaping looks across a cut. `piece_order` lists them from left to right.
    std::vector<LinePiece> pieces;
    std::vector<std::size_t> piece_order;
};

struct CaretMove {
    std::size_t offset = 0;
    int x = 0;  // where the caret shows, from the box's left
};

struct SelectionRect {
    int line = 0;
    int x = 0, width = 0;
};

// Lays a text out into lines, keeping per line only its extent; what a line shows (its
// shaped graphemes, their levels and places) is worked out when asked for and kept for a
// few lines, so a long text costs little more than itself. The layout reads the text it
// was given until the next edit(): a text passed as a view must outlive it unchanged;
// one passed by value is kept. The measure is kept too and must give the same widths at
// every edit. Single-threaded; const calls may fill the kept details.
class TextLayout {
  public:
    TextLayout(std::u32string_view text, const LayoutOptions& options,
               const MeasureFunction& measure);
    TextLayout(std::u32string&& text, const LayoutOptions& options, const MeasureFunction& measure);
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // Follows an edit that replaced `removed` code points at `at` by `inserted` ones, now
    // giving `text`: only the paragraphs the edit touched are broken into lines again
    // (inside a long wrapped paragraph, only the lines between the quiet edges around the
    // change), the lines after them move by the change in length. The result equals a
    // layout made afresh from `text` with the same options and measure.
    void edit(std::u32string_view text, std::size_t at, std::size_t removed, std::size_t inserted,
              const MeasureFunction& measure);

    const std::vector<LayoutLine>& lines() const { return lines_; }
    // Everything line `line` shows; for a long line prefer the calls below, which lay out
    // only the pieces they need.
    LineDetail detail(int line) const;
    // Calls `visit` for the graphemes of `line` that reach into [x_from, x_to], left to right.
    void visit_visual(int line, int x_from, int x_to,
                      const std::function<void(const Cluster&)>& visit) const;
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
    // The selection [start, end) as rectangles behind the text, on lines
    // [first_line, last_line) and within [x_from, x_to] (a long line's other pieces are
    // not laid out for it).
    std::vector<SelectionRect> selection_rects(std::size_t start, std::size_t end,
                                               int first_line = 0, int last_line = INT_MAX,
                                               int x_from = INT_MIN, int x_to = INT_MAX) const;
    int widest_line() const;

  private:
    // A paragraph shorter than this is laid out whole after an edit.
    static constexpr std::size_t kWindowMinimum = 128;
    struct State;
    // Follows an edit inside one wrapped paragraph that stays one, breaking again only
    // the lines around it; false when it cannot (the caller lays the paragraphs out).
    bool edit_within_paragraph(std::size_t at, std::size_t removed, std::size_t inserted,
                               std::size_t first, std::size_t last);
    // Follows an edit inside one piece of a long unwrapped line, measuring only that
    // piece again; false when it cannot.
    bool edit_within_piece(std::size_t at, std::size_t removed, std::size_t inserted,
                           std::size_t line);
    // Puts `fresh` in place of lines [first, end) and moves the lines after by `delta`.
    void replace_lines(std::size_t first, std::size_t end, std::vector<LayoutLine> fresh,
                       std::size_t delta);
    // Breaks the whole paragraphs of the text from `from` to `to` (the start of the first,
    // the end of the last) into `out`.
    void lay_out(std::size_t from, std::size_t to, std::vector<LayoutLine>& out) const;
    // An unwrapped paragraph [start, end) as its line.
    LayoutLine unwrapped_line(std::size_t start, std::size_t end, bool arabic) const;
    // The level of each code point of the unwrapped line [start, end).
    std::vector<unsigned char> line_levels(std::size_t start, std::size_t end, bool far_bidi) const;
    // The detail of piece `piece` of `line` (the whole line when it has no pieces), kept
    // until the next edit or until many others were made.
    const LineDetail& piece(std::size_t line, std::size_t piece) const;
    // The details of the pieces of `line` shown [first, last] from the left, joined.
    LineDetail window(std::size_t line, std::size_t first, std::size_t last) const;
    // The window of piece `piece` and the pieces shown beside it.
    LineDetail beside(std::size_t line, std::size_t piece) const;
    // The piece of `line` that holds the grapheme ending at `offset` (or the first).
    std::size_t piece_of(const LayoutLine& line, std::size_t offset) const;
    // The window of the piece that shows `offset` and its neighbours.
    LineDetail around(std::size_t line, std::size_t offset) const;
    // The width of [a, b) of the unwrapped line [ps, pe), shaped with the letters around.
    int stretch_width(std::size_t a, std::size_t b, std::size_t ps, std::size_t pe,
                      bool arabic) const;
    // The start of the last grapheme of `line`.
    std::size_t last_cluster_start(std::size_t line) const;
    int leading_x(const LineDetail& line) const;
    std::size_t hit_in(const LineDetail& shown, const LayoutLine& line, int x) const;
    int caret_in(const LineDetail& shown, std::size_t offset) const;
    std::u32string owned_;
    std::u32string_view text_;
    LayoutOptions options_;
    MeasureFunction measure_;
    std::vector<LayoutLine> lines_;
    std::string mask_;  // the one grapheme every grapheme shows as, if masked
    int mask_width_ = 0;
    std::unique_ptr<State> state_;  // the details and widths kept
};

}  // namespace quilvane::ui::components
