#include "app/ui/components/dialog_keys.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/ui/components/check_list.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/reading_order.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

constexpr std::string_view KEPT_STATE = "_quilvane_dialog_keys";
constexpr const char* DISCARD_QUESTION = "Discard your changes?";

constexpr std::string_view LOADED_FIELDS = "_quilvane_loaded_fields";

struct DialogState {
    tk::Callback cancel;
    std::shared_ptr<tk::MessageBoxes> boxes;
    bool appeared = false;
    bool asking = false;
};

// What a form's fields held when it opened or last loaded.
struct LoadedFields {
    std::vector<std::string> values;
};

// Paths of the forms that keep what they loaded; a form that went drops out when asked.
std::set<std::string>& forms_with_loaded_fields() {
    static std::set<std::string> paths;
    return paths;
}

std::shared_ptr<DialogState> state_of(const tk::Widget& dialog) {
    if (!dialog.valid() || !dialog.exists()) return nullptr;
    return std::static_pointer_cast<DialogState>(dialog.kept(KEPT_STATE));
}

const std::set<std::string>& text_classes() {
    static const std::set<std::string> classes{"Entry", "TEntry", "Spinbox", "TSpinbox",
                                               "TCombobox"};
    return classes;
}

const std::set<std::string>& choice_classes() {
    static const std::set<std::string> classes{"Checkbutton", "TCheckbutton", "Radiobutton",
                                               "TRadiobutton"};
    return classes;
}

std::string safe_call(std::initializer_list<tk::Value> words) {
    try {
        return tk::interp().call(words);
    } catch (const tk::TclError&) {
        return "";
    }
}

bool is_off(const tk::Widget& w) {
    if (!w.has_option("state")) return false;
    const std::string state = w.cget("state");
    return state == "disabled";
}

// Walks `w` and its children in widget order, leaving out windows opened over the dialog.
// `visit` answers whether to go on into the children.
template <class Visit>
void walk(const tk::Widget& w, Visit& visit) {
    for (const tk::Widget& child : w.children()) {
        const std::string klass = child.widget_class();
        if (klass == "Toplevel" || klass == "Menu") continue;
        if (!visit(child, klass)) continue;
        walk(child, visit);
    }
}

// The value of one field as text, or none when `w` holds no value of its own.
std::optional<std::string> field_value(const tk::Widget& w, const std::string& klass) {
    if (klass == "Frame") {
        if (std::optional<CheckList> list = CheckList::at(w)) {
            std::string ticks;
            for (std::int64_t id : list->ticked()) ticks += std::to_string(id) + ",";
            return ticks;
        }
    }
    if (RtlTextInput* input = rtl_text_input_at(w)) {
        if (!input->editable()) return std::nullopt;  // a read-only display, not a field
        try {
            return input->get();
        } catch (const tk::TclError&) {
            return "";
        }
    }
    if (text_classes().count(klass) != 0) return safe_call({w.path(), "get"});
    if (klass == "Text") {
        if (is_off(w)) return std::nullopt;  // a read-only display, not a field
        return safe_call({w.path(), "get", "1.0", "end-1c"});
    }
    if (choice_classes().count(klass) != 0) {
        const std::string variable = w.cget("variable");
        if (variable.empty()) return std::nullopt;
        return safe_call({"set", variable});
    }
    return std::nullopt;
}

bool takes_keys(const tk::Widget& w, const std::string& klass) {
    if (w.manager().empty() || is_off(w)) return false;
    if (rtl_text_input_at(w) != nullptr) return true;
    if (klass == "Frame" && CheckList::at(w)) return true;
    if (w.has_option("takefocus") && w.cget("takefocus") == "0") return false;
    return text_classes().count(klass) != 0 || klass == "Text" ||
           choice_classes().count(klass) != 0;
}

bool is_button(const std::string& klass) { return klass == "Button" || klass == "TButton"; }

// Moves the focus to `target` inside its dialog; forced only when this program has the
// focus already, so no other program loses it (without a window manager nothing hands a
// new window the focus).
void give_focus(const tk::Widget& target) {
    if (RtlTextInput* input = rtl_text_input_at(target)) {
        input->focus_set();
    } else {
        tk::Widget(target).focus_set();
    }
    const std::string inner = safe_call({"focus", "-lastfor", target.path()});
    if (!safe_call({"focus"}).empty() && !inner.empty()) safe_call({"focus", "-force", inner});
}

// The first shown button in the primary look, or an empty handle.
tk::Widget primary_of(const tk::Widget& dialog) {
    tk::Widget primary;
    auto visit = [&](const tk::Widget& w, const std::string& klass) {
        if (primary.valid()) return false;
        if (klass == "Button" && !w.manager().empty() && !is_off(w) &&
            w.cget("background") == color::primary) {
            primary = w;
            return false;
        }
        return true;
    };
    walk(dialog, visit);
    return primary;
}

// Once the dialog is on screen: what its fields hold now is what it opened with, and the
// focus goes where the dialog asked, else to its first field or default button. Its
// fields are mapped in the idle pass after the window, and a focus asked for before that
// waits for its field's map: let both happen first.
void appeared(const tk::Widget& dialog) {
    auto state = state_of(dialog);
    if (!state || state->appeared) return;
    state->appeared = true;
    keep_as_opened(dialog);
    safe_call({"update", "idletasks"});
    if (!dialog.exists()) return;
    const std::string asked = safe_call({"focus", "-lastfor", dialog.path()});
    tk::Widget target;
    if (!asked.empty() && asked != dialog.path() && tk::Widget(asked).exists() &&
        tk::Widget(asked).toplevel().path() == dialog.path()) {
        target = tk::Widget(asked);
    } else {
        target = first_field(dialog);
    }
    if (target.valid() && target.exists()) give_focus(target);
    // Return on a field or check box presses the dialog's primary button, as in a form.
    if (!tk::default_button_of(dialog).valid()) {
        if (tk::Widget primary = primary_of(dialog); primary.valid()) {
            tk::set_default_button(dialog, primary);
        }
    }
}

// Escape and the close button: nothing during a save, a question before typed work goes.
void leave(const tk::Widget& dialog) {
    auto state = state_of(dialog);
    if (!state || state->asking) return;
    if (save_in_flight(dialog)) return;
    if (has_typed_changes(dialog)) {
        state->asking = true;
        tk::MessageBoxes& boxes = state->boxes ? *state->boxes : tk::message_boxes();
        const bool discard = ask_to_discard(boxes, dialog.title(), dialog);
        state->asking = false;
        // The box ran a nested loop: the dialog may have gone, or its save begun, meanwhile.
        if (!discard || !dialog.exists() || save_in_flight(dialog)) return;
    }
    const tk::Callback cancel = state->cancel;
    if (cancel) cancel();
}

}  // namespace

void close_on_escape(const tk::Widget& dialog, tk::Callback cancel,
                     std::shared_ptr<tk::MessageBoxes> boxes) {
    install_reading_order();
    auto state = state_of(dialog);
    const bool first = state == nullptr;
    if (first) {
        state = std::make_shared<DialogState>();
        tk::Widget(dialog).keep(KEPT_STATE, state);
    }
    state->cancel = std::move(cancel);
    state->boxes = std::move(boxes);
    if (!first) return;
    tk::Widget window = dialog;
    const std::string path = dialog.path();
    window.protocol("WM_DELETE_WINDOW", [path] { leave(tk::Widget(path)); });
    // Bound on the toplevel's own tag, which every widget inside it carries after its class.
    window.bind("<Escape>", [path](tk::Event& event) {
        tk::Widget target(event.widget);
        if (!target.exists() || target.toplevel().path() != path) return;
        event.stop = true;
        leave(tk::Widget(path));
    });
    window.bind(
        "<Map>",
        [path](tk::Event& event) {
            if (event.widget == path) appeared(tk::Widget(path));
        },
        true);
    if (dialog.viewable()) appeared(dialog);
}

std::vector<std::string> dialog_field_values(const tk::Widget& dialog) {
    std::vector<std::string> values;
    if (!dialog.valid() || !dialog.exists()) return values;
    auto visit = [&](const tk::Widget& w, const std::string& klass) {
        if (std::optional<std::string> value = field_value(w, klass)) {
            values.push_back(std::move(*value));
            return false;  // an input's own parts are not fields of their own
        }
        return true;
    };
    walk(dialog, visit);
    return values;
}

bool has_typed_changes(const tk::Widget& form) {
    if (!form.valid() || !form.exists()) return false;
    auto loaded = std::static_pointer_cast<LoadedFields>(form.kept(LOADED_FIELDS));
    return loaded && dialog_field_values(form) != loaded->values;
}

void keep_as_opened(const tk::Widget& form) {
    if (!form.valid() || !form.exists()) return;
    auto loaded = std::make_shared<LoadedFields>();
    loaded->values = dialog_field_values(form);
    tk::Widget(form).keep(LOADED_FIELDS, std::move(loaded));
    auto& paths = forms_with_loaded_fields();
    // Dialogs come and go all session long: the ones gone leave the list as it grows.
    if (paths.size() >= 64)
        std::erase_if(paths, [](const std::string& p) { return !tk::Widget(p).exists(); });
    paths.insert(form.path());
}

std::vector<tk::Widget> forms_with_typed_changes() {
    std::vector<tk::Widget> changed;
    auto& paths = forms_with_loaded_fields();
    for (auto it = paths.begin(); it != paths.end();) {
        const tk::Widget form(*it);
        if (!form.exists()) {
            it = paths.erase(it);
            continue;
        }
        if (has_typed_changes(form)) changed.push_back(form);
        ++it;
    }
    return changed;
}

bool ask_to_discard(tk::MessageBoxes& boxes, const std::string& title, const tk::Widget& owner) {
    // The box takes the keyboard and gives it to nobody when it goes: on No the merchant
    // goes on where he was, so Escape and typing answer again at once.
    const std::string before = safe_call({"focus"});
    const bool discard = boxes.ask_yes_no(title, tr(DISCARD_QUESTION), owner);
    if (!discard && !before.empty() && tk::Widget(before).exists() &&
        safe_call({"focus"}) != before) {
        safe_call({"focus", "-force", before});
    }
    return discard;
}

bool may_drop_typed_changes(tk::MessageBoxes& boxes, const tk::Widget& form) {
    if (!has_typed_changes(form)) return true;
    return ask_to_discard(boxes, form.toplevel().title(), form);
}

bool save_in_flight(const tk::Widget& dialog) {
    if (!dialog.valid() || !dialog.exists()) return false;
    bool busy = false;
    auto visit = [&](const tk::Widget& w, const std::string& klass) {
        if (busy) return false;
        if (klass == "Button" && LoadingButton::from(w).is_loading()) busy = true;
        return !busy;
    };
    walk(dialog, visit);
    return busy;
}

tk::Widget first_field(const tk::Widget& dialog) {
    if (!dialog.valid() || !dialog.exists()) return {};
    tk::Widget field, button;
    auto visit = [&](const tk::Widget& w, const std::string& klass) {
        if (field.valid()) return false;
        if (takes_keys(w, klass)) {
            field = w;
            return false;
        }
        if (!button.valid() && is_button(klass) && !w.manager().empty() && !is_off(w)) button = w;
        return true;
    };
    walk(dialog, visit);
    if (field.valid()) return field;
    const tk::Widget primary = primary_of(dialog);
    return primary.valid() ? primary : button;
}

}  // namespace quilvane::ui::components
