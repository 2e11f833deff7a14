/*
 * Shows notices and questions through `tk_messageBox` and holds the current `MessageBoxes` object
 * for the program. The public methods pass an icon and a button set to `ask`, which returns the
 * pressed button's name for them to turn into their own result. The current object sits in one
 * static slot, which starts with the Tk boxes and can be replaced.
 */
#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {

using detail::run;
using detail::to_obj;

namespace {

// About 30 lines of the 3-inch wide message label.
constexpr DisplayBounds kBoxBounds{.lines = 30, .line_chars = 300, .chars = 1500};

// Tk's own dialog (tk_messageBox). Its message label wraps at 3 inches, so an Arabic
// message is broken into lines here first, in the dialog's font.
class TkMessageBoxes : public MessageBoxes {
  public:
    void show_info(const std::string& title, const std::string& message,
                   const Widget& parent) override {
        ask("info", "ok", title, message, parent);
    }
    void show_warning(const std::string& title, const std::string& message,
                      const Widget& parent) override {
        ask("warning", "ok", title, message, parent);
    }
    void show_error(const std::string& title, const std::string& message,
                    const Widget& parent) override {
        ask("error", "ok", title, message, parent);
    }
    bool ask_yes_no(const std::string& title, const std::string& message,
                    const Widget& parent) override {
        // "no" is the preselected button, so a stray Return does not confirm; an answer other than
        // "yes" counts as false.
        return ask("question", "yesno", title, message, parent, "no") == "yes";
    }
    bool ask_ok_cancel(const std::string& title, const std::string& message,
                       const Widget& parent) override {
        return ask("question", "okcancel", title, message, parent) == "ok";
    }
    std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message,
                                          const Widget& parent) override {
        const std::string answer = ask("question", "yesnocancel", title, message, parent);
        // Cancel is an empty optional, No is one holding false: callers must test for a value
        // before reading the answer.
        if (answer == "cancel") return std::nullopt;
        return answer == "yes";
    }

  private:
    static std::string ask(const char* icon, const char* type, const std::string& title,
                           const std::string& message, const Widget& parent,
                           const char* default_answer = nullptr) {
        // Tk refuses a `-parent` that no longer exists, so a destroyed or empty parent is replaced
        // by the root window.
        Widget anchor = parent.valid() && parent.exists() ? parent : Widget::root();
        // Tk's box cannot scroll: a long message is cut to what fits on a screen.
        std::string shown_message = detail::shown(message, nullptr, kBoxBounds);
        if (needs_display_transform(message)) {
            // Measuring needs Tk and can fail; the unwrapped text made above is then shown, so the
            // message is not lost.
            try {
                shown_message = detail::shown_wrapped(message, anchor.pixels("3i"), "TkCaptionFont",
                                                      nullptr, kBoxBounds);
            } catch (const TclError&) {
            }
        }
        std::vector<Tcl_Obj*> words{
            to_obj("tk_messageBox"), to_obj("-icon"),       to_obj(icon),
            to_obj("-type"),         to_obj(type),          to_obj("-title"),
            to_obj(title),  // the window manager draws it: logical
            to_obj("-message"),      to_obj(shown_message), to_obj("-parent"),
            to_obj(anchor.path())};
        if (default_answer != nullptr) {
            words.push_back(to_obj("-default"));
            words.push_back(to_obj(default_answer));
        }
        return run(std::move(words));
    }
};

// Returned by reference because `set_message_boxes` assigns through it.
std::shared_ptr<MessageBoxes>& current_boxes() {
    static std::shared_ptr<MessageBoxes> boxes = tk_message_boxes();
    return boxes;
}

}  // namespace

std::shared_ptr<MessageBoxes> tk_message_boxes() {
    static auto boxes = std::make_shared<TkMessageBoxes>();
    return boxes;
}

// The reference does not keep the object alive: once the slot is replaced it may dangle. Code that
// holds on to the boxes across a replacement needs `shared_message_boxes`.
MessageBoxes& message_boxes() { return *current_boxes(); }

std::shared_ptr<MessageBoxes> shared_message_boxes() { return current_boxes(); }

std::shared_ptr<MessageBoxes> set_message_boxes(std::shared_ptr<MessageBoxes> boxes) {
    // Copied before the slot changes, so the old boxes outlive the swap and can be passed back to
    // restore them. Null puts the Tk boxes back, so the slot is not left empty.
    auto previous = current_boxes();
    current_boxes() = boxes ? std::move(boxes) : tk_message_boxes();
    return previous;
}

}  // namespace quilvane::ui::tk
