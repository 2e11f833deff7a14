#pragma once
// The editor a right-to-left input hosts on Linux: a Tk canvas that fills the input's
// frame and draws the logical text shaped and in visual order, with its own caret,
// selection, clipboard, undo and keys (Tk's entry and text widgets show typed Arabic
// reversed and unjoined). Like the Windows control it only fills the input's queues for
// Tab, Return and menu requests; the input's poll acts on them. UI thread only.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/components/native_text_control.hpp"
#include "app/ui/components/text_layout.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

class LinuxTextEditor : public NativeTextControl {
  public:
    // Builds the canvas in `frame_path`; throws tk::TclError when Tk refuses.
    LinuxTextEditor(const std::string& frame_path, const NativeTextOptions& options,
                    NativeTextQueues& queues, HasCallbacks has_callbacks);
    ~LinuxTextEditor() override;
    LinuxTextEditor(const LinuxTextEditor&) = delete;
    LinuxTextEditor& operator=(const LinuxTextEditor&) = delete;

    std::string text() const override;
    void set_text(std::string_view text) override;
    std::pair<std::size_t, std::size_t> selection() const override;
    void select_all() override;
    void copy_selection() override;
    void replace_selection(std::string_view text) override;
    bool can_undo() const override { return buffer_.can_undo(); }
    bool can_redo() const override { return buffer_.can_redo(); }
    void undo() override;
    void redo() override;
    void set_enabled(bool enabled) override;
    void apply_paragraph_format(bool rtl, std::string_view justify) override;
    void scroll_lines(int lines) override;
    void focus() override;
    void resize(int width, int height) override;
    std::array<int, 4> screen_rect() const override;
    void show_context_menu(int screen_x, int screen_y, const NativeContextMenu& menu,
                           std::function<void(NativeMenuChoice)> on_choice) override;
    std::uintptr_t handle() const override { return reinterpret_cast<std::uintptr_t>(this); }

    // For tests and the benchmark: the canvas, the strings drawn in the last redraw (left
    // to right, top to bottom), the caret's canvas x, and the last context menu.
    const tk::Canvas& canvas() const { return canvas_; }
    const std::vector<std::string>& drawn_texts() const { return drawn_; }
    int caret_canvas_x() const;
    // The caret's x in the layout (an arrow key may have put it at the other of two
    // places that show the same offset).
    int caret_x() const;
    const tk::Menu& last_menu() const { return menu_; }
    const TextBuffer& buffer() const { return buffer_; }
    const TextLayout& layout() const { return *layout_; }
    // A multi-line editor's first shown line and how many lines it shows, and the scroll bar
    // it places at its right edge while its lines overflow (an empty handle on one line).
    int first_line() const { return first_line_; }
    int shown_lines() const { return visible_lines(); }
    const tk::Widget& scrollbar() const { return bar_; }
    // Lays the whole text out again and draws every item anew: what an edit's partial
    // relayout and redraw must come to.
    void redraw_from_scratch();

  private:
    void bind_events();
    void show_focus_ring(bool on);
    void on_key(tk::Event& e);
    void on_press(tk::Event& e, bool extend);
    std::size_t offset_at(int x, int y) const;
    void paste();
    void cut();
    void edited();
    void relayout();
    // Brings the layout up to the buffer: only the paragraphs of a single change, else all.
    void follow_edit();
    void keep_caret_visible();
    // Takes a new size of the canvas.
    void resized(int width, int height);
    bool caret_in_view() const;
    void redraw();
    // Shows the scroll bar exactly while the lines overflow, set to the view.
    void follow_overflow();
    void scroll_to(const std::vector<std::string>& words);
    void restart_blink();
    int measure(const std::string& shown);
    int pad_x() const { return 4; }
    int top() const;
    int box_width() const;
    int visible_lines() const;

    NativeTextOptions options_;
    NativeTextQueues& queues_;
    HasCallbacks has_callbacks_;
    tk::Widget frame_;
    std::string resting_highlight_;
    std::optional<std::string> lit_highlight_;  // the colour set while focused
    tk::Canvas canvas_;
    tk::Menu menu_;
    tk::Widget bar_;
    bool bar_shown_ = false;
    std::string font_;
    int line_height_ = 16;
    int width_ = 1, height_ = 1;
    std::string background_ = "#FFFFFF";
    bool enabled_ = true;
    bool focused_ = false;
    bool caret_on_ = true;
    TextBuffer buffer_;
    std::optional<TextLayout> layout_;
    int scroll_x_ = 0;
    int first_line_ = 0;
    int goal_x_ = -1;  // kept across Up/Down
    std::optional<CaretMove> caret_place_;
    int caret_item_ = 0;
    std::size_t laid_revision_ = 0;  // the buffer revision the layout shows
    // One canvas item as drawn: a selection rectangle or a stretch of text.
    struct DrawnItem {
        bool rectangle = false;
        int x = 0, y = 0, width = 0;
        std::string text;
        const std::string* fill = nullptr;
        bool operator==(const DrawnItem& o) const {
            return rectangle == o.rectangle && x == o.x && y == o.y && width == o.width &&
                   text == o.text && (fill == o.fill || (fill && o.fill && *fill == *o.fill));
        }
    };
    // The items of one visible line, kept until that line shows something else.
    struct DrawnRow {
        std::vector<DrawnItem> items;
        std::vector<int> ids;
    };
    std::vector<DrawnRow> rows_;
    std::array<int, 3> caret_shown_{};  // x, y and whether shown, as last drawn
    std::vector<std::string> drawn_;
    std::unordered_map<std::string, int> widths_;
    tk::Timer blink_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quilvane::ui::components
