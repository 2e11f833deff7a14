/*
 * Gives text fields editing shortcuts that work in any keyboard layout, a context menu, Tab
 * traversal and a text direction setting. Events enter through bindings made once by install; each
 * handler turns the event's widget into a Field, which hides whether it is a toolkit widget or a
 * marked RtlTextInput, and the small helpers act on that. The open menu remembers only its target
 * widget, and each command resolves it again when chosen. Widgets can vanish at any moment, so
 * toolkit errors in the helpers mean "nothing to do" rather than a failure. The support must be
 * owned by a shared_ptr, because bindings and menu commands hold it weakly.
 */
#include "app/ui/clipboard_shortcuts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

#include "app/ui/i18n.hpp"

namespace quilvane::ui {
namespace {

using components::RtlTextInput;
using tk::TclError;
using tk::Widget;

// Ctrl shortcuts by the physical key, so that they work in any keyboard layout.
#ifdef _WIN32
// Windows virtual-key codes, which Tk reports as the key code there.
constexpr std::array<std::pair<int, EditAction>, 6> KEY_CODE_ACTIONS{{
    {65, EditAction::select_all},
    {67, EditAction::copy},
    {86, EditAction::paste},
    {88, EditAction::cut},
    {89, EditAction::redo},
    {90, EditAction::undo},
}};
#else
// X11 reports the X key code: the evdev codes of the same keys (A, C, V, X, Y, Z).
constexpr std::array<std::pair<int, EditAction>, 6> KEY_CODE_ACTIONS{{
    {38, EditAction::select_all},
    {54, EditAction::copy},
    {55, EditAction::paste},
    {53, EditAction::cut},
    {29, EditAction::redo},
    {52, EditAction::undo},
}};
#endif

constexpr std::array<std::string_view, 6> TEXT_WIDGET_CLASSES{"Entry",  "Text",      "Spinbox",
                                                              "TEntry", "TCombobox", "TSpinbox"};

// The eleven labels a native menu is handed, in menu order.
constexpr std::array<std::string_view, 11> MENU_LABELS{
    "Undo",          "Redo",           "Cut",
    "Copy",          "Paste",          "Select all",
    "Clear field",   "Text direction", "Automatic direction",
    "Right to left", "Left to right"};

// Private virtual events that serve only to obtain a callable Tcl script for the Tab handlers; see
// install_bindings.
constexpr std::string_view FOCUS_NEXT_EVENT = "<<QuilvaneTextFocusNext>>";
constexpr std::string_view FOCUS_PREV_EVENT = "<<QuilvaneTextFocusPrev>>";

bool is_text_class(std::string_view klass) {
    return std::find(TEXT_WIDGET_CLASSES.begin(), TEXT_WIDGET_CLASSES.end(), klass) !=
           TEXT_WIDGET_CLASSES.end();
}

// A field the support acts on: a toolkit field, or a marked input (also when the event
// came from the input's toolkit fallback).
struct Field {
    Widget widget;  // the toolkit field, or the input's frame
    // When set, klass is empty and the calls go to the input. It is a bare pointer, so a Field is
    // used at once and not stored.
    RtlTextInput* input = nullptr;
    std::string klass;
    bool is_text() const { return input == nullptr && klass == "Text"; }
};

std::string class_of(const Widget& w) {
    try {
        // An unreadable class becomes "", which is_text_class rejects.
        return w.widget_class();
    } catch (const TclError&) {
        return "";
    }
}

// Decides whether the support handles a widget at all: handlers leave the event alone when this
// gives nothing. Inputs are tested before toolkit classes, because an input's frame is not of a
// text class itself.
std::optional<Field> resolve_field(const Widget& w) {
    if (!w.valid() || w.path() == "all") return std::nullopt;
    try {
        if (!w.exists()) return std::nullopt;
        if (w.marker(components::TEXT_INPUT_MARKER)) {
            // A marked frame whose input cannot be found is not treated as a plain field.
            if (RtlTextInput* input = components::rtl_text_input_at(w)) return Field{w, input, ""};
            return std::nullopt;
        }
        const std::string klass = class_of(w);
        if (!is_text_class(klass)) return std::nullopt;
        // The fallback widget inside an input is a toolkit field too. It must resolve to the
        // input, or edits would bypass the input's own undo, direction and secrecy handling.
        const Widget parent = w.parent();
        if (parent.valid() && parent.marker(components::TEXT_INPUT_MARKER)) {
            RtlTextInput* input = components::rtl_text_input_at(parent);
            if (input != nullptr && input->fallback_widget() == w) return Field{parent, input, ""};
        }
        return Field{w, nullptr, klass};
    } catch (const TclError&) {
        return std::nullopt;
    }
}

// The marked input that holds `w` (itself or an ancestor frame), for focus walks: the
// Linux editor's canvas stands for its input.
RtlTextInput* enclosing_input(const Widget& w) {
    try {
        // Climbs to the nearest marked frame and stops before the root window ".", so a widget
        // outside any input gives null.
        for (Widget cur = w; cur.valid() && cur.path() != "." && cur.exists(); cur = cur.parent()) {
            if (cur.marker(components::TEXT_INPUT_MARKER))
                return components::rtl_text_input_at(cur);
        }
    } catch (const TclError&) {
    }
    return nullptr;
}

std::string state_of(const Field& f) {
    // An empty or unreadable state counts as "normal", here and for toolkit fields below.
    if (f.input != nullptr) return f.input->state().empty() ? "normal" : f.input->state();
    try {
        std::string s = f.widget.cget("state");
        return s.empty() ? "normal" : s;
    } catch (const TclError&) {
        return "normal";
    }
}

bool is_editable_state(std::string_view state) {
    return state != "disabled" && state != "readonly";
}

// A field that masks its characters is secret: it may be pasted into but not copied or cut. A Text
// has no show option, so the query fails and it counts as not secret.
bool is_secret(const Field& f) {
    if (f.input != nullptr) return !f.input->show().empty();
    try {
        return !f.widget.cget("show").empty();
    } catch (const TclError&) {
        return false;
    }
}

std::optional<std::string> selected_text(const Field& f) {
    try {
        if (f.input != nullptr) return f.input->selected_text();
        // A Text without a selection raises an error here, which becomes "nothing selected".
        if (f.is_text()) return f.widget.call({"get", "sel.first", "sel.last"});
        if (f.widget.call({"selection", "present"}) != "1") return std::nullopt;
        const int first = std::stoi(f.widget.call({"index", "sel.first"}));
        const int last = std::stoi(f.widget.call({"index", "sel.last"}));
        // Tcl's own indices, so characters outside the BMP slice as the widget counts them.
        return tk::interp().call({"string", "range", f.widget.call({"get"}), first, last - 1});
    } catch (const TclError&) {
        return std::nullopt;
    } catch (const std::logic_error&) {  // an index that is not a number
        return std::nullopt;
    }
}

void delete_selection(const Field& f) {
    try {
        // Does not look at the field's state; cut and paste check that before they come here.
        if (f.input != nullptr) {
            f.input->delete_selection();
        } else if (f.is_text() || f.widget.call({"selection", "present"}) == "1") {
            f.widget.call({"delete", "sel.first", "sel.last"});
        }
    } catch (const TclError&) {
    }
}

// Puts the selection on the clipboard without asking whether the field is secret; both the
// shortcut and the menu test is_secret first.
void copy(const Field& f) {
    try {
        if (f.input != nullptr) {
            f.input->copy_selection();
            return;
        }
        const auto text = selected_text(f);
        // Returns before the clipboard is cleared, so copying with no selection keeps what was
        // there.
        if (!text) return;
        tk::interp().clipboard_clear();
        tk::interp().clipboard_append(*text);
        // Claims the selection now, not at the next idle moment.
        tk::interp().update_idletasks();
    } catch (const TclError&) {
    }
}

// Makes clipboard text fit a single-line field by turning each line break into one blank. A CR LF
// pair counts as one break, so "a\r\nb\nc" becomes "a b c", while two LFs give two blanks.
std::string one_line(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += ' ';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

void paste(const Field& f) {
    // Checked again here because the menu command may run after the field's state has changed.
    if (!is_editable_state(state_of(f))) return;
    try {
        if (f.input != nullptr) {
            f.input->paste_clipboard();
            return;
        }
        auto text = tk::interp().clipboard_get();
        // The clipboard is read before the selection is deleted, so a clipboard without text does
        // not cost the user the selected text.
        if (!text) return;
        delete_selection(f);
        f.widget.call({"insert", "insert", f.is_text() ? *text : one_line(*text)});
    } catch (const TclError&) {
    }
}

void select_all(const Field& f) {
    try {
        if (f.input != nullptr) {
            f.input->select_all();
        } else if (f.is_text()) {
            // end-1c leaves out the newline that a Text keeps after its content.
            f.widget.call({"tag", "add", "sel", "1.0", "end-1c"});
            f.widget.call({"mark", "set", "insert", "end-1c"});
            f.widget.call({"see", "insert"});
        } else {
            f.widget.call({"selection", "range", 0, "end"});
            f.widget.call({"icursor", "end"});
        }
    } catch (const TclError&) {
    }
}

void clear(const Field& f) {
    try {
        if (f.input != nullptr) {
            f.input->clear();
        } else {
            f.widget.call({"delete", f.is_text() ? "1.0" : "0", "end"});
        }
    } catch (const TclError&) {
    }
}

std::string text_of(const Field& f) {
    try {
        if (f.input != nullptr) return f.input->get();
        // Without end-1c an empty Text would read as a newline, and the menu would offer "Select
        // all" and "Clear field" for it.
        if (f.is_text()) return f.widget.call({"get", "1.0", "end-1c"});
        return f.widget.call({"get"});
    } catch (const TclError&) {
        return "";
    }
}

bool can_undo(const Field& f) {
    if (f.input != nullptr) {
        try {
            return f.input->can_undo();
        } catch (const TclError&) {
            return false;
        }
    }
    // Single-line toolkit fields have no undo command. For a Text this says only that it accepts
    // edits, not that its stack holds anything; undo_or_redo ignores the error of an empty stack.
    return f.is_text() && state_of(f) == "normal";
}

bool can_redo(const Field& f) {
    if (f.input != nullptr) {
        try {
            return f.input->can_redo();
        } catch (const TclError&) {
            return false;
        }
    }
    return f.is_text() && state_of(f) == "normal";
}

void undo_or_redo(const Field& f, bool redo) {
    try {
        if (f.input != nullptr) {
            redo ? f.input->redo() : f.input->undo();
        } else {
            // A toolkit field that does not know the edit command raises an error, which is
            // swallowed, so the shortcut does nothing there.
            f.widget.call({"edit", redo ? "redo" : "undo"});
        }
    } catch (const TclError&) {
    }
}

// Nothing means that no direction was ever applied to this field, which differs from a stored
// "auto": handle_key_release realigns only the latter.
std::optional<std::string> stored_mode(const Widget& w) {
    auto held = std::static_pointer_cast<std::string>(w.kept(DIRECTION_MODE_KEY));
    if (!held) return std::nullopt;
    return *held;
}

std::string direction_mode(const Field& f) {
    if (f.input != nullptr) {
        try {
            return f.input->text_direction();
        } catch (const TclError&) {
            return "auto";
        }
    }
    // For the menu's radio mark a field without a stored mode counts as automatic.
    return stored_mode(f.widget).value_or("auto");
}

// Runs a handler of the support that `weak` names while it is still the root's support.
template <typename Method>
tk::EventCallback guarded(std::weak_ptr<TextEditingSupport> weak, tk::Widget root, Method method) {
    // The weak pointer keeps a binding from extending the support's life. The comparison with the
    // root's current support silences an earlier one after a second install: bindings are added
    // and not replaced, so both would otherwise act on the same key.
    return [weak = std::move(weak), root = std::move(root), method](tk::Event& e) {
        auto self = weak.lock();
        if (!self || text_editing_support_of(root) != self.get()) return;
        ((*self).*method)(e);
    };
}

}  // namespace

std::optional<EditAction> action_for_key_code(int key_code) {
    for (const auto& [code, action] : KEY_CODE_ACTIONS)
        if (code == key_code) return action;
    return std::nullopt;
}

// True for a single Latin letter among the shortcut keys, in either case, so Caps Lock makes no
// difference. Longer names such as "Control_L" fail the length test.
bool is_latin_shortcut_symbol(std::string_view keysym) {
    if (keysym.size() != 1) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(keysym[0])));
    return std::string_view("acvxyz").find(c) != std::string_view::npos;
}

TextEditingSupport::TextEditingSupport(tk::Widget root, TranslateFn translate)
    : root_(std::move(root)), translate_(std::move(translate)) {
    // Looks the text up on each call, so a menu opened after a language change shows the new
    // language.
    if (!translate_) translate_ = [](std::string_view text) { return tr(text); };
}

TextEditingSupport::~TextEditingSupport() = default;

std::shared_ptr<TextEditingSupport> TextEditingSupport::install(const tk::Widget& root,
                                                                TranslateFn translate) {
    // The shared_ptr must exist before install_bindings runs, because weak_from_this yields an
    // empty pointer for an object that nobody owns yet.
    std::shared_ptr<TextEditingSupport> support(new TextEditingSupport(root, std::move(translate)));
    // Kept by the root as "_text_editing_support", where the inputs look for it.
    components::set_text_input_support(root, support);
    support->install_bindings();
    return support;
}

// Binds shortcuts and menus on the "all" tag, next to what is already bound there, and Tab on the
// text classes themselves. By default Tk runs class bindings before the "all" bindings, so a
// field's own Ctrl+C has already acted when handle_control_key sees the key.
void TextEditingSupport::install_bindings() {
    auto& in = tk::interp();
    const auto weak = weak_from_this();
    const auto bind_all = [&](std::string_view sequence, tk::EventCallback callback) {
        try {
            in.bind_all(sequence, std::move(callback), /*add=*/true);
        } catch (const TclError&) {  // a key this platform does not know
        }
    };
    bind_all("<Control-KeyPress>", guarded(weak, root_, &TextEditingSupport::handle_control_key));
    bind_all("<Button-3>", guarded(weak, root_, &TextEditingSupport::handle_mouse_menu));
    bind_all("<KeyRelease>", guarded(weak, root_, &TextEditingSupport::handle_key_release));
    for (const char* sequence : {"<Shift-F10>", "<KeyPress-App>", "<KeyPress-Menu>"})
        bind_all(sequence, guarded(weak, root_, &TextEditingSupport::handle_keyboard_menu));

    // Class bindings: the binding's event command is made on the root under a virtual
    // event of our own, and its script (which breaks when the handler consumes the key)
    // is then given to each class.
    const auto next = [weak, root = root_](tk::Event& e) {
        auto self = weak.lock();
        if (self && text_editing_support_of(root) == self.get()) self->handle_tab(e, false);
    };
    const auto prev = [weak, root = root_](tk::Event& e) {
        auto self = weak.lock();
        if (self && text_editing_support_of(root) == self.get()) self->handle_tab(e, true);
    };
    Widget(root_).bind(FOCUS_NEXT_EVENT, next);
    Widget(root_).bind(FOCUS_PREV_EVENT, prev);
    // Reading a binding back gives its Tcl script, which can be attached to a class by name.
    const std::string next_script = in.call({"bind", root_.path(), FOCUS_NEXT_EVENT});
    const std::string prev_script = in.call({"bind", root_.path(), FOCUS_PREV_EVENT});
    for (std::string_view klass : TEXT_WIDGET_CLASSES) {
        // Bound on the class so that the script's break comes before Tk's general Tab binding on
        // "all", which would move the focus a second time.
        in.call({"bind", klass, "<Tab>", next_script});
        in.call({"bind", klass, "<Shift-Tab>", prev_script});
        try {
            // X11 reports Shift+Tab under this name; a platform that does not know the key rejects
            // it, and the binding above is enough there.
            in.call({"bind", klass, "<ISO_Left_Tab>", prev_script});
        } catch (const TclError&) {
        }
    }
}

void TextEditingSupport::attach(components::RtlTextInput& input) {
    std::weak_ptr<TextEditingSupport> weak = weak_from_this();
    // Held weakly, since the input can outlive the support; its handler then does nothing.
    input.set_context_menu_handler([weak](components::RtlTextInput& in, int x, int y) {
        if (auto self = weak.lock()) self->show_for_native(in, x, y);
    });
}

void TextEditingSupport::focus_from_native(components::RtlTextInput& input, bool backwards) {
    // Forced, because Tk gives up a plain focus request when the application does not hold the
    // keyboard focus from its point of view.
    focus_relative(input.widget(), backwards, /*forced=*/true);
}

void TextEditingSupport::focus_from_native(const tk::Widget& widget, bool backwards) {
    focus_relative(widget, backwards, /*forced=*/true);
}

void TextEditingSupport::show_for_native(components::RtlTextInput& input, int screen_x,
                                         int screen_y) {
    // An input with a native control shows its own menu and only needs the captions, keyed by
    // their English text. Other inputs get the toolkit menu.
    if (input.has_native_control()) {
        std::map<std::string, std::string> labels;
        for (std::string_view label : MENU_LABELS)
            labels.emplace(std::string(label), translate_(label));
        input.show_native_context_menu(screen_x, screen_y, labels);
        return;
    }
    open_menu(input.widget(), screen_x, screen_y);
}

// Handles Ctrl shortcuts whose key does not produce a Latin letter. With an Arabic layout the
// physical C key gives a non-Latin symbol but still has key code 67 on Windows or 54 on X11, so it
// copies.
void TextEditingSupport::handle_control_key(tk::Event& event) {
    const auto field = resolve_field(Widget(event.widget));
    if (!field) return;
    // Returns without consuming the event. Acting here as well would do the work twice, for
    // example paste two times.
    if (is_latin_shortcut_symbol(event.keysym)) return;  // the field's own bindings act
    const auto action = action_for_key_code(event.keycode);
    if (!action) return;
    switch (*action) {
        case EditAction::copy:
            if (!is_secret(*field)) copy(*field);
            break;
        case EditAction::cut:
            // For a password neither half runs, so its text is not deleted without having reached
            // the clipboard.
            if (is_editable_state(state_of(*field)) && !is_secret(*field)) {
                copy(*field);
                delete_selection(*field);
            }
            break;
        case EditAction::paste:
            paste(*field);
            break;
        case EditAction::select_all:
            select_all(*field);
            break;
        case EditAction::undo:
        case EditAction::redo:
            // An input checks its own state; a toolkit field without an undo stack stays.
            target_ = field->widget;
            if (auto target = resolve_field(target_))
                undo_or_redo(*target, *action == EditAction::redo);
            break;
    }
    event.stop = true;  // consumed even when nothing was done (a password's copy)
}

void TextEditingSupport::handle_mouse_menu(tk::Event& event) {
    const auto field = resolve_field(Widget(event.widget));
    if (!field) return;
    // The field takes the focus before the menu opens, so keys typed afterwards go to the field
    // that was clicked. A failure here does not prevent the menu.
    try {
        if (field->input != nullptr)
            field->input->focus_set();
        else
            Widget(field->widget).focus_set();
    } catch (const TclError&) {
    }
    open_menu(field->widget, event.x_root, event.y_root);
    event.stop = true;
}

void TextEditingSupport::handle_keyboard_menu(tk::Event& event) {
    const auto field = resolve_field(Widget(event.widget));
    if (!field) return;
    // Consumed before the geometry is read, so the key does nothing further even if the widget has
    // just gone.
    event.stop = true;
    int left = 0, top = 0, width = 0, height = 0;
    try {
        left = field->widget.rootx();
        top = field->widget.rooty();
        width = field->widget.width();
        height = field->widget.height();
    } catch (const TclError&) {
        return;
    }
    // Opens near the reading of the field's lower left corner: at most 24 and at least 4 pixels
    // in, and 4 above the bottom edge. A field at (100, 50) of 200 by 30 gives 100 + 24 = 124 and
    // 50 + 26 = 76.
    open_menu(field->widget, left + std::min(24, std::max(4, width / 4)),
              top + std::max(4, height - 4));
}

void TextEditingSupport::handle_key_release(tk::Event& event) {
    const auto field = resolve_field(Widget(event.widget));
    if (!field || field->input != nullptr) return;  // an input aligns itself from its poll
    // Typing can change the first strong character, so automatic fields are aligned anew. Fields
    // with a fixed direction, or none ever applied, are left alone.
    if (stored_mode(field->widget) == std::optional<std::string>("auto"))
        apply_direction(field->widget, "auto");
}

void TextEditingSupport::handle_tab(tk::Event& event, bool backwards) {
    const Widget w(event.widget);
    if (!is_text_class(class_of(w))) return;
    focus_relative(w, backwards, /*forced=*/false);
    event.stop = true;  // a Text never gets a tab character from the keyboard
}

// Walks Tk's traversal order from `start` and focuses the first candidate that is not disabled and
// not part of the input being left. It gives up when the order returns to `start` or to its first
// candidate, as happens when the other fields are disabled. With `forced` a toolkit widget takes
// the focus even if the application does not hold it.
void TextEditingSupport::focus_relative(const tk::Widget& start, bool backwards, bool forced) {
    RtlTextInput* const start_input = enclosing_input(start);
    std::string first;
    std::string current = start.path();
    // Bounded: a traversal order that never comes back to its first candidate still ends.
    for (int step = 0; step < 10000; ++step) {
        std::string candidate;
        try {
            candidate = tk::interp().call({backwards ? "tk_focusPrev" : "tk_focusNext", current});
        } catch (const TclError&) {
            return;
        }
        if (candidate.empty()) return;
        if (first.empty())
            first = candidate;
        else if (candidate == first)
            return;
        current = candidate;
        const Widget w(candidate);
        RtlTextInput* input = enclosing_input(w);
        // An input can consist of several widgets; without this skip Tab could land on another
        // part of the same input.
        if (input != nullptr && input == start_input) continue;  // inside the input we left
        if (candidate == start.path()) return;
        Field as_field{w, input, ""};
        // Read-only fields still receive the focus, so their text can be selected and copied.
        if (state_of(as_field) == "disabled") continue;
        try {
            if (input != nullptr)
                input->focus_set();
            else if (forced)
                tk::interp().call({"focus", "-force", candidate});
            else
                Widget(w).focus_set();
        } catch (const TclError&) {
        }
        // One attempt is made; a refused focus does not move on to the next candidate.
        return;
    }
}

// Takes the interface direction from a translated caption: an Arabic translation starts with a
// right-to-left letter and gives true. Used for fields whose text has no direction of its own.
bool TextEditingSupport::default_rtl() const {
    return tk::first_strong_direction(translate_("Text direction"), tk::BaseDirection::Ltr) ==
           tk::BaseDirection::Rtl;
}

void TextEditingSupport::apply_direction(const tk::Widget& widget, std::string_view mode) {
    const auto field = resolve_field(widget);
    if (!field) return;
    try {
        if (field->input != nullptr) {
            // An input stores and applies its own mode, so nothing is kept on its frame.
            field->input->set_text_direction(mode);
            return;
        }
        Widget w = field->widget;
        // Kept so that handle_key_release and the menu's radio mark can find the mode later.
        w.keep(DIRECTION_MODE_KEY, std::make_shared<std::string>(mode));
        bool rtl = mode == "rtl";
        if (mode == "auto") {
            const tk::BaseDirection fallback =
                default_rtl() ? tk::BaseDirection::Rtl : tk::BaseDirection::Ltr;
            // The first strongly directional character decides. An empty field or "123" has none
            // and follows the interface language.
            rtl = tk::first_strong_direction(text_of(*field), fallback) == tk::BaseDirection::Rtl;
        }
        const char* justify = rtl ? "right" : "left";
        if (field->is_text()) {
            // A Text has no justify option for the whole widget, so a tag over all its content
            // carries the alignment.
            w.call({"tag", "configure", DIRECTION_TAG, "-justify", justify});
            w.call({"tag", "add", DIRECTION_TAG, "1.0", "end"});
        } else {
            w.configure("justify", justify);
        }
    } catch (const TclError&) {
    }
}

// Builds a fresh menu for one field. Which entries are enabled is decided now, from the field's
// state, secrecy, selection, text and the clipboard; the commands themselves run later against
// target_.
void TextEditingSupport::open_menu(const tk::Widget& widget, int screen_x, int screen_y) {
    const auto field = resolve_field(widget);
    if (!field) return;
    target_ = field->widget;
    const bool editable = is_editable_state(state_of(*field));
    const bool secret = is_secret(*field);
    const bool selected = selected_text(*field).has_value();
    const bool has_text = !text_of(*field).empty();
    bool clipboard_text = false;
    try {
        clipboard_text = tk::interp().clipboard_get().has_value();
    } catch (const TclError&) {
    }
    const std::string klass = field->input != nullptr ? "" : field->klass;
    // Spin boxes, combo boxes and secret fields get no direction submenu.
    const bool direction_cascade =
        !secret && klass != "Spinbox" && klass != "TSpinbox" && klass != "TCombobox";

    try {
        // Replaces the previous menu, so at most one exists and old commands cannot be chosen
        // against the new target_.
        if (menu_.valid() && menu_.exists()) menu_.destroy();
        menu_ = tk::Menu::create(root_, {{"tearoff", 0}});
        const std::weak_ptr<TextEditingSupport> weak = weak_from_this();
        // Menu commands act on the target as it is when chosen.
        const auto on_target = [weak](void (*op)(const Field&)) {
            return [weak, op] {
                auto self = weak.lock();
                if (!self) return;
                // Only the operation is captured, not the Field, whose input pointer may no longer
                // be valid by now. A target that has gone resolves to nothing and the command does
                // nothing.
                if (auto target = resolve_field(self->target_)) op(*target);
            };
        };
        const auto state = [](bool enabled) { return enabled ? "normal" : "disabled"; };
        const auto command = [&](std::string_view label, std::string_view accelerator, bool enabled,
                                 tk::Callback action) {
            tk::Options options{{"label", translate_(label)},
                                {"state", state(enabled)},
                                {"command", tk::Value(std::move(action))}};
            if (!accelerator.empty()) options.emplace_back("accelerator", accelerator);
            menu_.add("command", options);
        };
        command("Undo", "Ctrl+Z", editable && can_undo(*field),
                on_target([](const Field& f) { undo_or_redo(f, false); }));
        command("Redo", "Ctrl+Y", editable && can_redo(*field),
                on_target([](const Field& f) { undo_or_redo(f, true); }));
        menu_.add("separator");
        command("Cut", "Ctrl+X", editable && selected && !secret, on_target([](const Field& f) {
                    // Copied first, since deleting removes the selection that copy reads.
                    copy(f);
                    delete_selection(f);
                }));
        command("Copy", "Ctrl+C", selected && !secret, on_target(&copy));
        command("Paste", "Ctrl+V", editable && clipboard_text, on_target(&paste));
        menu_.add("separator");
        command("Select all", "Ctrl+A", has_text, on_target(&select_all));
        command("Clear field", "", editable && has_text, on_target(&clear));
        if (direction_cascade) {
            menu_.add("separator");
            // Made as a child of menu_, so it is destroyed together with it.
            tk::Menu directions = tk::Menu::create(menu_, {{"tearoff", 0}});
            for (const auto& [label, mode] :
                 std::array<std::pair<std::string_view, std::string_view>, 3>{
                     {{"Automatic direction", "auto"},
                      {"Right to left", "rtl"},
                      {"Left to right", "ltr"}}}) {
                // The three entries share direction_var_, which is what makes them exclude each
                // other.
                directions.add("radiobutton",
                               {{"label", translate_(label)},
                                {"variable", direction_var_},
                                {"value", mode},
                                {"command", tk::Value([weak, mode = std::string(mode)] {
                                     if (auto self = weak.lock())
                                         self->apply_direction(self->target_, mode);
                                 })}});
            }
            menu_.add("cascade",
                      {{"label", translate_("Text direction")}, {"menu", directions.path()}});
        }
        // Set before the menu is posted, so the mark shows the mode of this field and not the one
        // chosen for an earlier field.
        direction_var_.set(direction_mode(*field));
    } catch (const TclError&) {
        return;
    }
    try {
        menu_.post(screen_x, screen_y);
    } catch (const TclError&) {
    }
    try {
        // Runs even when posting failed, so a grab held by the menu does not keep input from the
        // rest of the window.
        menu_.grab_release();
    } catch (const TclError&) {
    }
}

std::shared_ptr<TextEditingSupport> install_text_editing_support(const tk::Widget& root,
                                                                 TranslateFn translate) {
    return TextEditingSupport::install(root, std::move(translate));
}

std::shared_ptr<TextEditingSupport> install_layout_independent_clipboard(const tk::Widget& root) {
    return TextEditingSupport::install(root);
}

TextEditingSupport* text_editing_support_of(const tk::Widget& toplevel) {
    // Null when the window has no support or one of another kind; guarded handlers then fail their
    // comparison and do nothing.
    return dynamic_cast<TextEditingSupport*>(components::text_input_support(toplevel));
}

}  // namespace quilvane::ui
