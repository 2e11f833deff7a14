#pragma once
// The Windows Rich Edit 5 control that a native text input hosts (Win32 only, no
// toolkit): creation with its styles, font and paragraph format, the hooked window
// procedure that fills the input's queues, the native context menu and each editing
// operation. UI thread only; the window procedure appends to the queues and has the
// input handle them at once.
#ifdef _WIN32

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "app/ui/components/native_text_control.hpp"

namespace quilvane::ui::win32 {

using components::HasCallbacks;
using components::NativeContextMenu;
using components::NativeMenuChoice;
using components::NativeTextOptions;
using components::NativeTextQueues;

// Window style and extended style for a control built with `options`.
DWORD rich_edit_style(const NativeTextOptions& options);
DWORD rich_edit_extended_style(const NativeTextOptions& options);

// Character height for CreateFontW: -(points * dpi / 72) rounded half to even, with
// a dpi of 0 read as 96 and anything lower raised to 72.
int font_height(int points, unsigned dpi);

// Screen position of a context menu from a queued value: -1 puts it a quarter of the
// control's width (4 to 24 pixels) in from its left edge and 4 pixels above its
// bottom; anything else holds x and y as signed 16-bit halves.
std::pair<int, int> context_menu_position(std::int64_t packed, const std::array<int, 4>& rect);

// The popup menu for `menu` (ids as NativeMenuChoice); null when CreatePopupMenu fails.
// The caller owns it (DestroyMenu takes the submenu with it).
HMENU build_context_menu(const NativeContextMenu& menu, bool clipboard_has_text);

class RichEditControl : public components::NativeTextControl {
  public:
    // Builds the control as a child of `parent` at (0, 0) with the given size. Throws
    // std::runtime_error when the library will not load or the window is not made;
    // nothing made stays. `queues` and `has_callbacks` must outlive the control.
    RichEditControl(HWND parent, int width, int height, const NativeTextOptions& options,
                    NativeTextQueues& queues, HasCallbacks has_callbacks);
    ~RichEditControl() override;
    RichEditControl(const RichEditControl&) = delete;
    RichEditControl& operator=(const RichEditControl&) = delete;

    // Restores the previous window procedure, destroys the window and deletes the font;
    // later calls, and every operation after it, do nothing.
    void destroy();
    HWND hwnd() const { return hwnd_; }
    HFONT font() const { return font_; }

    std::string text() const override;
    void set_text(std::string_view text) override;
    std::pair<std::size_t, std::size_t> selection() const override;
    void select_all() override;
    void copy_selection() override;
    void replace_selection(std::string_view text) override;
    bool can_undo() const override;
    bool can_redo() const override;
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
    // show_context_menu touches no member once the menu's own loop has begun, so the
    // control may be destroyed while the menu is open; `on_choice` still runs once.
    std::uintptr_t handle() const override { return reinterpret_cast<std::uintptr_t>(hwnd_); }

  private:
    static LRESULT CALLBACK hooked_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    // Ends the handling of a message that queued something: drops the character message
    // `translated` (0: none) the key-down still produces, then has the input handle the
    // queue. Returns the message's result and must be returned at once: the input may
    // have destroyed this control.
    LRESULT queued(WPARAM translated);
    void set_font(const NativeTextOptions& options);

    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    WNDPROC previous_procedure_ = nullptr;
    bool multiline_ = false;
    // The paragraph format in force, applied again after every set_text.
    bool rtl_ = true;
    std::string justify_;
    NativeTextQueues& queues_;
    HasCallbacks has_callbacks_;
    // The character message a swallowed Tab or Return key-down still produces (0: none).
    WPARAM swallow_char_ = 0;
    // A keyboard menu request already queued from its key-down.
    bool keyboard_menu_queued_ = false;
};

}  // namespace quilvane::ui::win32

#endif  // _WIN32
