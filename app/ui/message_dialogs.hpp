#pragma once
// Our own message boxes, drawn with the binding so that Arabic is shaped and laid
// out right to left (Tk's own box on X11 can do neither). Each box is a modal
// toplevel, transient for its parent's window, holding the input grab; it runs a
// nested event loop until a button, Return, Escape or the close box ends it, then
// gives the grab and focus back. Layout follows the interface language: in Arabic
// the icon sits on the right and the buttons read right to left. Captions pass
// through tr; title and message are shown as given. Interface thread only.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

class MessageDialogs : public tk::MessageBoxes {
  public:
    void show_info(const std::string& title, const std::string& message,
                   const tk::Widget& parent) override;
    void show_warning(const std::string& title, const std::string& message,
                      const tk::Widget& parent) override;
    void show_error(const std::string& title, const std::string& message,
                    const tk::Widget& parent) override;
    bool ask_yes_no(const std::string& title, const std::string& message,
                    const tk::Widget& parent) override;
    bool ask_ok_cancel(const std::string& title, const std::string& message,
                       const tk::Widget& parent) override;
    std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message,
                                          const tk::Widget& parent) override;
};

// What an open box shows; the parts are destroyed with the box.
struct MessageDialogView {
    tk::Widget window;
    std::string icon;  // "info", "warning", "error" or "question"
    tk::Widget icon_canvas;
    // The message label (logical text through cget); for a message too big for a label,
    // the scrolling text that holds it whole (logical text through tk::readonly_text).
    tk::Widget message;
    // Answers ("ok", "cancel", "yes", "no") with their buttons, in reading order of
    // the interface language.
    std::vector<std::pair<std::string, tk::Widget>> buttons;
    // The answer whose button has the focus at opening and that Return gives when no
    // button has it: "no" in a yes/no box (the safe answer), else the first.
    std::string default_answer;
    // The answer that Escape and the close box give.
    std::string escape_answer;
    bool scrolls = false;
    // Puts the whole message on the clipboard; made only when the message scrolls.
    tk::Widget copy_button;
};

// The innermost box on show, if any (tests drive it; a caller may close it).
std::optional<MessageDialogView> open_message_dialog();

// Pixel width at which a message breaks into lines.
inline constexpr int MESSAGE_WRAP_PIXELS = 420;

// Makes our boxes those of tk::message_boxes(); returns the boxes in use before.
std::shared_ptr<tk::MessageBoxes> install_message_dialogs();

// The box of a second start of the program: the fixed Arabic notice with its
// caption and one OK button, without an owner window (the root is withdrawn).
void show_already_running_notice(tk::MessageBoxes& boxes);

}  // namespace quilvane::ui
