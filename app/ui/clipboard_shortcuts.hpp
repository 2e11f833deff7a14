#pragma once
// One application-wide text-editing support: Ctrl shortcuts recognised by the physical
// key whatever the keyboard layout, one context menu with a text-direction choice, Tab
// focus order, and alignment by the first strong character. It serves the toolkit's own
// fields (Entry, Text, Spinbox, TEntry, TCombobox, TSpinbox) directly and every
// RtlTextInput (a frame marked "_quilvane_text_input") through the input's operations.
// Nothing here reports an error: a toolkit error leaves the field as it was.
//
// Threads: interface thread only. Lifetime: installed once on the root window, which
// keeps it (as "_text_editing_support") until it is destroyed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

// Renders an English label in the interface language (tr by default).
using TranslateFn = std::function<std::string(std::string_view)>;

// Where the root keeps the support, and where a toolkit field keeps its direction mode.
inline constexpr std::string_view SUPPORT_KEY = "_text_editing_support";
inline constexpr std::string_view DIRECTION_MODE_KEY = "_quilvane_direction_mode";
// The text tag that carries a Text widget's alignment.
inline constexpr std::string_view DIRECTION_TAG = "quilvane_direction";

// What a shortcut or menu entry does.
enum class EditAction { select_all, copy, paste, cut, redo, undo };

// The action of a Ctrl key by its physical key code (the Windows virtual key on
// Windows, the X key code of the evdev layout elsewhere), or nothing.
std::optional<EditAction> action_for_key_code(int key_code);
// True for the key symbols a c v x y z (any case): a Latin layout, whose shortcuts the
// fields' own bindings already handle.
bool is_latin_shortcut_symbol(std::string_view keysym);

class TextEditingSupport : public components::TextInputSupport,
                           public std::enable_shared_from_this<TextEditingSupport> {
  public:
    // Creates the support for `root`, keeps it there (and registers it for the inputs of
    // that window) and installs its bindings beside the application-wide ones, replacing
    // the class Tab bindings of the six classes. One installed earlier there stops acting.
    static std::shared_ptr<TextEditingSupport> install(const tk::Widget& root,
                                                       TranslateFn translate = {});
    ~TextEditingSupport() override;

    // Gives the input show_for_native as its context-menu handler.
    void attach(components::RtlTextInput& input) override;
    // Moves the focus on from a native input with forced focus (a marked input gets its
    // own focus_set); disabled fields are passed over.
    void focus_from_native(components::RtlTextInput& input, bool backwards) override;
    void focus_from_native(const tk::Widget& widget, bool backwards = false);
    // The native menu with the eleven translated labels when the input has a native
    // editor; the toolkit menu at that screen position otherwise.
    void show_for_native(components::RtlTextInput& input, int screen_x, int screen_y);

    // The event handlers the bindings run; each sets `event.stop` when it consumes the
    // event. Public so that a key of another layout can be fed in as its event.
    void handle_control_key(tk::Event& event);
    void handle_mouse_menu(tk::Event& event);
    void handle_keyboard_menu(tk::Event& event);
    void handle_key_release(tk::Event& event);
    void handle_tab(tk::Event& event, bool backwards);

    // Opens the menu for `field` (a toolkit field or a marked frame) at a screen
    // position; nothing for any other widget.
    void open_menu(const tk::Widget& field, int screen_x, int screen_y);
    // The menu built last (empty before the first), the field menus act on, and the
    // direction choice the menu shows.
    tk::Menu last_menu() const { return menu_; }
    tk::Widget target() const { return target_; }
    std::string direction_choice() const { return direction_var_.get(); }
    // Applies "auto", "rtl" or "ltr" to `field` as the menu does.
    void apply_direction(const tk::Widget& field, std::string_view mode);
    // The interface default: right to left when "Text direction" translates to a
    // right-to-left text.
    bool default_rtl() const;

  private:
    TextEditingSupport(tk::Widget root, TranslateFn translate);
    void install_bindings();
    void focus_relative(const tk::Widget& start, bool backwards, bool forced);

    tk::Widget root_;
    TranslateFn translate_;
    tk::Widget target_;
    tk::Menu menu_;
    tk::Variable direction_var_{"auto"};
};

// Creates and returns the support for the root window (`translate` defaults to tr).
std::shared_ptr<TextEditingSupport> install_text_editing_support(const tk::Widget& root,
                                                                 TranslateFn translate = {});
// The same with the default translator.
std::shared_ptr<TextEditingSupport> install_layout_independent_clipboard(const tk::Widget& root);
// The support the top-level window carries, or nullptr (a dialog window carries none).
TextEditingSupport* text_editing_support_of(const tk::Widget& toplevel);

}  // namespace quilvane::ui
