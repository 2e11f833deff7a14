#pragma once
// The editor that a right-to-left text input hosts when it wants native editing: on
// Windows the Rich Edit control, on Linux our own canvas editor (Tk's entry and text
// widgets neither shape Arabic nor reorder mixed text while it is edited). The input
// drives it through this interface and drains the queues it fills from its 60 ms poll,
// so the editor's own event handling never calls back into screens.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilvane::ui::components {

// What the editor is built with; fixed for its life except where a method changes it.
struct NativeTextOptions {
    bool multiline = false;
    bool rtl = true;                // current direction of the paragraph
    std::string justify = "right";  // "left", "right" or "center"
    std::string show;               // masking text; its first character masks a one-line input
    std::string font_family = "Segoe UI";
    int font_size = 10;  // points
    std::string initial_text;
};

// Filled by the editor while it handles its own input; emptied by the input's poll, or at
// once through `queued`.
struct NativeTextQueues {
    std::vector<std::string> sequences;  // "<Return>" or "<Control-Return>"
    std::vector<bool> focus_moves;       // true: backwards (Shift+Tab)
    // A screen position packed as x in the low 16 bits and y in the next 16 (each a
    // signed 16-bit number), or -1 when the keyboard asked for the menu.
    std::vector<std::int64_t> context_menu_positions;
    // Set by the input: handles what was queued now, so a Tab moves the focus before the
    // next key arrives and a Return acts in its place among the keys. The editor calls
    // it (through notify_queued) right after it queued something, from its own key or
    // mouse handling on the interface thread, and then touches nothing of its own: the
    // call may destroy the input and the editor with it.
    std::function<void()> queued;
};

// Calls `queues.queued` if set, through a copy: the call may destroy `queues`' owner.
inline void notify_queued(NativeTextQueues& queues) {
    if (!queues.queued) return;
    auto handle = queues.queued;
    handle();
}

// The state a context menu needs from the input, computed by the input when it opens.
struct NativeContextMenu {
    std::map<std::string, std::string> labels;  // the eleven English labels -> shown texts
    bool can_undo = false, can_redo = false;
    bool cut = false, copy = false, paste = false;
    bool select_all = false, clear = false;
    bool direction_submenu = true;  // false for a password input
    std::string direction_mode;     // "auto", "rtl" or "ltr": the checked entry
};

// Ids of the context-menu entries, as the native menu returns them.
enum class NativeMenuChoice : int {
    none = 0,
    undo = 1,
    redo = 2,
    cut = 3,
    copy = 4,
    paste = 5,
    select_all = 6,
    clear = 7,
    direction_auto = 8,
    direction_rtl = 9,
    direction_ltr = 10,
};

class NativeTextControl {
  public:
    virtual ~NativeTextControl() = default;

    // The whole text, line breaks as LF.
    virtual std::string text() const = 0;
    // Replaces the text (not undoable as a typed edit), then the paragraph format again:
    // caret at the end, nothing selected.
    virtual void set_text(std::string_view text) = 0;
    // Selection bounds as character (code point) offsets, start <= end.
    virtual std::pair<std::size_t, std::size_t> selection() const = 0;
    virtual void select_all() = 0;
    // Puts the selection on the clipboard (nothing without one).
    virtual void copy_selection() = 0;
    // Replaces the selection (or inserts at the caret) as one undoable edit.
    virtual void replace_selection(std::string_view text) = 0;
    virtual bool can_undo() const = 0;
    virtual bool can_redo() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    // Disabled: takes no keyboard or mouse input.
    virtual void set_enabled(bool enabled) = 0;
    // Direction and alignment of the paragraph(s); caret at the end, nothing selected.
    virtual void apply_paragraph_format(bool rtl, std::string_view justify) = 0;
    // Scrolls by whole lines (negative: up).
    virtual void scroll_lines(int lines) = 0;
    virtual void focus() = 0;
    // Sizes the editor to its frame (pixels, at least 1 each).
    virtual void resize(int width, int height) = 0;
    // The editor's rectangle on screen: left, top, right, bottom.
    virtual std::array<int, 4> screen_rect() const = 0;
    // Opens the editor's own context menu at a screen position; `on_choice` is called
    // once with the entry chosen (or `none`), possibly after this returns.
    virtual void show_context_menu(int screen_x, int screen_y, const NativeContextMenu& menu,
                                   std::function<void(NativeMenuChoice)> on_choice) = 0;
    // Handle by which the text-editing support tells a native input (non-zero).
    virtual std::uintptr_t handle() const = 0;
};

// Whether callbacks are bound for a sequence ("<Return>", "<Control-Return>").
using HasCallbacks = std::function<bool(std::string_view sequence)>;

// Builds the platform's editor inside `frame_path` (a Tk frame). Throws on any failure;
// the caller then builds the toolkit fallback. `queues` and `has_callbacks` outlive it.
std::unique_ptr<NativeTextControl> create_native_text_control(const std::string& frame_path,
                                                              const NativeTextOptions& options,
                                                              NativeTextQueues& queues,
                                                              HasCallbacks has_callbacks);

}  // namespace quilvane::ui::components
