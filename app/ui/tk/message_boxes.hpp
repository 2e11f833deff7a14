#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/ui/tk/widget.hpp"

namespace quilvane::ui::tk {

// Message boxes; `parent` may be an empty handle.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual void show_info(const std::string& title, const std::string& message,
                           const Widget& parent) = 0;
    virtual void show_warning(const std::string& title, const std::string& message,
                              const Widget& parent) = 0;
    virtual void show_error(const std::string& title, const std::string& message,
                            const Widget& parent) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& message,
                            const Widget& parent) = 0;
    virtual bool ask_ok_cancel(const std::string& title, const std::string& message,
                               const Widget& parent) = 0;
    // Yes, No, or nothing for Cancel.
    virtual std::optional<bool> ask_yes_no_cancel(const std::string& title,
                                                  const std::string& message,
                                                  const Widget& parent) = 0;
};
// The boxes in use (Tk's own by default).
MessageBoxes& message_boxes();
// The boxes in use, shared (what a page keeps).
std::shared_ptr<MessageBoxes> shared_message_boxes();
// Replaces the boxes (tests); returns the previous ones.
std::shared_ptr<MessageBoxes> set_message_boxes(std::shared_ptr<MessageBoxes> boxes);
std::shared_ptr<MessageBoxes> tk_message_boxes();

}  // namespace quilvane::ui::tk
