// The editor's logical text with caret, selection and undo history (declared beside the
// layout).
#include "app/ui/components/text_layout.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace quilvane::ui::components {
namespace {

bool is_blank(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace

std::pair<std::size_t, std::size_t> TextBuffer::selection() const {
    return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

std::u32string TextBuffer::selected_text() const {
    const auto [a, b] = selection();
    return text_.substr(a, b - a);
}

// Keeps only the latest edit, so a reader that skipped a revision cannot rebuild the earlier ones
// from it.
void TextBuffer::changed(std::size_t at, std::size_t removed, std::size_t inserted) {
    last_change_ = Change{at, removed, inserted};
    ++revision_;
}

void TextBuffer::set_text(std::u32string text) {
    // Must come before the move: both old and new sizes are still readable here.
    changed(0, text_.size(), text.size());
    text_ = std::move(text);
    caret_ = anchor_ = text_.size();
    undo_.clear();
    redo_.clear();
    merge_open_ = false;
}

void TextBuffer::set_caret(std::size_t offset, bool extend) {
    caret_ = std::min(offset, text_.size());
    // Without `extend` the anchor joins the caret, which empties the selection.
    if (!extend) anchor_ = caret_;
    merge_open_ = false;
}

void TextBuffer::select(std::size_t anchor, std::size_t caret) {
    anchor_ = std::min(anchor, text_.size());
    caret_ = std::min(caret, text_.size());
    merge_open_ = false;
}

void TextBuffer::replace_selection(std::u32string_view text, Edit kind) {
    const auto [a, b] = selection();
    // Nothing to remove or insert: returning here keeps the redo history, which apply() would
    // clear.
    if (a == b && text.empty()) return;
    apply(a, b - a, text, kind);
}

bool TextBuffer::erase_backward() {
    auto [a, b] = selection();
    // With no selection, the grapheme before the caret is taken; the two stay equal only at offset
    // 0.
    if (a == b) a = previous_grapheme(text_, b);
    if (a == b) return false;
    apply(a, b - a, {}, Edit::other);
    return true;
}

bool TextBuffer::erase_forward() {
    auto [a, b] = selection();
    if (a == b) b = next_grapheme(text_, a);
    if (a == b) return false;
    apply(a, b - a, {}, Edit::other);
    return true;
}

void TextBuffer::apply(std::size_t at, std::size_t removed_length, std::u32string_view inserted,
                       Edit kind) {
    const bool typing = kind == Edit::typing;
    bool merged = false;
    // Typing over a selection starts its own step, since merging extends only `inserted` and would
    // lose the removed text.
    if (typing && merge_open_ && !undo_.empty() && removed_length == 0) {
        Step& last = undo_.back();
        // A step at 5 that holds "ab" is continued only by typing at 7.
        const bool continues = last.typing && last.at + last.inserted.size() == at;
        // A word character after a blank starts the next word's step.
        const bool new_word = !inserted.empty() && !last.inserted.empty() &&
                              is_blank(last.inserted.back()) && !is_blank(inserted.front());
        if (continues && !new_word) {
            last.inserted.append(inserted);
            merged = true;
        }
    }
    if (!merged) {
        // Recorded before the text changes: the removed characters, anchor and caret are still the
        // old ones.
        undo_.push_back(Step{at, text_.substr(at, removed_length), std::u32string(inserted),
                             anchor_, caret_, typing});
        if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
    }
    // Redo steps hold offsets into the text as it was before this edit, so they no longer apply.
    redo_.clear();
    text_.replace(at, removed_length, inserted);
    changed(at, removed_length, inserted.size());
    caret_ = anchor_ = at + inserted.size();
    merge_open_ = typing;
}

void TextBuffer::undo() {
    if (undo_.empty()) return;
    Step s = std::move(undo_.back());
    undo_.pop_back();
    // If "xyz" replaced "ab" at 4, the three characters at 4 become "ab" again.
    text_.replace(s.at, s.inserted.size(), s.removed);
    changed(s.at, s.inserted.size(), s.removed.size());
    anchor_ = std::min(s.anchor_before, text_.size());
    caret_ = std::min(s.caret_before, text_.size());
    redo_.push_back(std::move(s));
    // Otherwise typing next could be merged into the older step now on top.
    merge_open_ = false;
}

void TextBuffer::redo() {
    if (redo_.empty()) return;
    Step s = std::move(redo_.back());
    redo_.pop_back();
    text_.replace(s.at, s.removed.size(), s.inserted);
    changed(s.at, s.removed.size(), s.inserted.size());
    caret_ = anchor_ = s.at + s.inserted.size();
    // Needs no limit check: undo and redo only pass steps between the stacks, and apply() empties
    // `redo_`.
    undo_.push_back(std::move(s));
    merge_open_ = false;
}

}  // namespace quilvane::ui::components
