#pragma once
// The words that cross into Tcl: option and argument values, callbacks, the fields of
// an event, and the binding's errors. Interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/common/error.hpp"
#include "app/ui/tk/display_text.hpp"

namespace quilvane::ui::tk {

// A Tcl command that failed; what() holds the interpreter's UTF-8 result.
QUILVANE_ERROR_KIND(TclError, Error);
// No display could be opened (no DISPLAY, Xvfb down).
QUILVANE_ERROR_KIND(NoDisplayError, TclError);

class Variable;
class Photo;

// Fields of an event as Tk reports them; unset fields are 0 or empty.
struct Event {
    std::string widget;  // %W
    std::string type;    // %T as a number in text form
    int x = 0, y = 0;    // %x %y
    int x_root = 0, y_root = 0;
    int delta = 0;  // %D (mouse wheel)
    int width = 0, height = 0;
    int button = 0;      // %b
    int keycode = 0;     // %k
    unsigned state = 0;  // %s
    std::string keysym;  // %K
    std::string chars;   // %A
    std::string data;    // %d (virtual event data)
    // Set to true to stop the remaining bindings of this event ("break").
    bool stop = false;
};

using Callback = std::function<void()>;
using EventCallback = std::function<void(Event&)>;

// What an entry or spinbox's validatecommand is told (Tk's %d %i %P %s %S %v %V %W).
struct Validation {
    int action = -1;       // %d: 1 insert, 0 delete, -1 forced or focus validation
    int index = -1;        // %i: where the change starts, or -1
    std::string proposed;  // %P: the text if the change is allowed
    std::string prior;     // %s: the text before it
    std::string change;    // %S: the text inserted or deleted
    std::string validate;  // %v: the validate option in force
    std::string reason;    // %V: "key", "focusin", "focusout" or "forced"
    std::string widget;    // %W
};

// A command Tk calls with words of its own after the command name (scroll fractions,
// %-substitutions); what it returns is the command's result.
using WordsCallback = std::function<std::string(const std::vector<std::string>& words)>;
struct WordsCommand {
    WordsCallback fn;
    std::string suffix;  // %-fields Tk substitutes, appended to the command name
};

// A font as the design tokens name it. The family is mapped to an installed one when
// used ("Segoe UI" -> "Noto Sans" or "DejaVu Sans"; "... Semibold" -> weight bold).
struct FontToken {
    std::string family;
    int size = 10;  // points
    std::string weight = "normal";
    std::string slant = "roman";
    bool operator==(const FontToken&) const = default;
};

// One option or command argument.
class Value {
  public:
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::string text) : v_(std::move(text)) {}
    Value(int number) : v_(static_cast<long long>(number)) {}
    Value(long number) : v_(static_cast<long long>(number)) {}
    Value(long long number) : v_(number) {}
    Value(double number) : v_(number) {}
    Value(std::vector<std::string> list) : v_(std::move(list)) {}
    Value(const FontToken& font) : v_(font) {}
    Value(const Variable& variable);
    // An image by name; the caller keeps the photo alive (e.g. with Widget::keep).
    Value(const Photo& photo);
    Value(const std::shared_ptr<Photo>& photo);
    // A callable with no arguments becomes a Tcl command owned by the widget it is set on.
    template <typename F, typename = std::enable_if_t<std::is_invocable_v<F&> &&
                                                      !std::is_convertible_v<F, std::string_view>>>
    Value(F callback) : v_(Callback(std::move(callback))) {}
    static Value boolean(bool b) { return Value(b ? 1 : 0); }
    // A command that receives the words Tk appends when it calls it (a scrollbar's
    // "moveto 0.4" or "scroll 1 units", say).
    static Value words(std::function<void(const std::vector<std::string>&)> callback);
    // An xscrollcommand or yscrollcommand: the visible fractions of the view.
    static Value scroll(std::function<void(double first, double last)> callback);
    // A validatecommand (use with validate "key", "all", ...): allows the change when
    // `callback` answers true. Tk turns validation off if the callback throws or changes
    // the widget's text itself.
    static Value validate(std::function<bool(const Validation&)> callback);

    using Storage = std::variant<std::string, long long, double, std::vector<std::string>,
                                 FontToken, Callback, WordsCommand>;
    const Storage& storage() const { return v_; }
    // True for a callback or a words command (made into a Tcl command when used).
    bool is_command() const {
        return std::holds_alternative<Callback>(v_) || std::holds_alternative<WordsCommand>(v_);
    }
    // The text form (a list in Tcl list syntax, a callback as "" until bound).
    std::string text() const;

  private:
    explicit Value(WordsCommand command) : v_(std::move(command)) {}
    Storage v_;
};

using Options = std::vector<std::pair<std::string, Value>>;

}  // namespace quilvane::ui::tk
