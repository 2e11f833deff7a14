// Entries, spinboxes, comboboxes, listboxes, scrollbars and editable text widgets.
#include <algorithm>

#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {

using detail::run;
using detail::run_list;
using detail::to_obj;

namespace {

// Each argument becomes its own Tcl_Obj after the widget path, so text with spaces, braces or
// brackets stays one word and callers do no Tcl quoting. The views are read before this returns,
// so temporaries built in the call expression are fine as arguments.
std::vector<Tcl_Obj*> words_of(const std::string& path,
                               std::initializer_list<std::string_view> rest) {
    std::vector<Tcl_Obj*> words{to_obj(path)};
    for (auto w : rest) words.push_back(to_obj(w));
    return words;
}

// Turns both std::stoi failures, no digits and out of range, into TclError, so callers of the
// numeric getters have one exception type to handle.
int to_int(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        throw TclError("expected an integer but got \"" + text + "\"");
    }
}

// Builds a real Tcl list instead of joined text, so an item containing a space remains one
// element.
Tcl_Obj* list_obj(const std::vector<std::string>& items) {
    Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
    for (const auto& item : items) Tcl_ListObjAppendElement(nullptr, l, to_obj(item));
    return l;
}

}  // namespace

std::string Entry::get() const { return run(words_of(path(), {"get"})); }

void Entry::insert(std::string_view index, std::string_view text) {
    run(words_of(path(), {"insert", index, text}));
}

// Without last, Tk deletes just the character at first. The word is left out altogether, because
// an empty string would be parsed as an index.
void Entry::delete_text(std::string_view first, std::optional<std::string_view> last) {
    auto words = words_of(path(), {"delete", first});
    if (last) words.push_back(to_obj(*last));
    run(std::move(words));
}

void Entry::icursor(std::string_view index) { run(words_of(path(), {"icursor", index})); }

int Entry::index(std::string_view index) const {
    return to_int(run(words_of(path(), {"index", index})));
}

void Entry::selection_range(std::string_view first, std::string_view last) {
    run(words_of(path(), {"selection", "range", first, last}));
}

void Entry::selection_clear() { run(words_of(path(), {"selection", "clear"})); }

bool Entry::selection_present() const {
    return run(words_of(path(), {"selection", "present"})) == "1";
}

// The presence test must come first: Tk raises an error for sel.first and sel.last when nothing is
// selected.
std::optional<std::string> Entry::selected_text() const {
    if (!selection_present()) return std::nullopt;
    const int first = index("sel.first");
    const int last = index("sel.last");
    // Indices count UTF-16 units; Tcl's own string range reads them the same way.
    Tcl_Obj* text = to_obj(get());
    detail::ObjRef hold(text);
    // sel.last is the position just after the selection, while Tcl_GetRange includes its end,
    // hence the minus one. With "abcdefg" and a selection from 2 to 5, the range is 2 to 4 and
    // gives "cde".
    Tcl_Obj* part = Tcl_GetRange(text, first, last - 1);
    detail::ObjRef hold_part(part);
    return detail::from_obj(part);
}

void Entry::set(std::string_view text) {
    delete_text("0", "end");
    insert("0", text);
}

void Combobox::values(const std::vector<std::string>& logical) { configure("values", logical); }

std::vector<std::string> Combobox::values() const {
    // The binding keeps the logical choices: no round trip through a list's text, which
    // for two dozen Arabic names cost more than the rest of a choice's handling.
    if (const detail::WidgetState* st = detail::find_state(path());
        st != nullptr && st->klass == "TCombobox" && detail::live_window(path()) != nullptr) {
        // These are the logical strings, as the caller's choices stand before detail::shown, which
        // is what get() and set() rely on when they match against them.
        return st->list_values;
    }
    return interp().split_list(cget("values"));
}

// The ttk combobox answers -1 when its text is not one of the choices, so check the sign before
// using this as a subscript.
int Combobox::current() const { return to_int(run(words_of(path(), {"current"}))); }

void Combobox::current(int index) {
    run({to_obj(path()), to_obj("current"), Tcl_NewIntObj(index)});
}

std::string Combobox::get() const {
    const std::string text = run(words_of(path(), {"get"}));
    const auto choices = values();
    // A chosen value is held in its display form; give back the logical one.
    const int at = current();
    // The index alone is not trusted: the choice at that position must also have a display form
    // equal to the text in the field. Otherwise, as with typed text or an index of -1, the field's
    // text is returned unchanged.
    if (at >= 0 && static_cast<size_t>(at) < choices.size() &&
        detail::shown(choices[static_cast<size_t>(at)]) == text) {
        return choices[static_cast<size_t>(at)];
    }
    return text;
}

// Only a value found among the choices is converted to its display form, since get() can map only
// those back. Other text goes in exactly as given.
void Combobox::set(std::string_view logical) {
    const auto choices = values();
    const bool listed = std::find(choices.begin(), choices.end(), logical) != choices.end();
    run(words_of(path(), {"set", listed ? detail::shown(logical) : std::string(logical)}));
}

namespace {

// The logical rows, kept in step with the toolkit's (rows added behind the binding's
// back read back as Tk holds them).
std::vector<std::string>& rows_of(const std::string& path) {
    auto& st = detail::state(path);
    const int n = to_int(run(words_of(path, {"size"})));
    auto& rows = st.list_values;
    if (rows.size() != static_cast<size_t>(n)) {
        rows = run_list(words_of(path, {"get", "0", "end"}));
    }
    return rows;
}

}  // namespace

void Listbox::values(const std::vector<std::string>& logical) {
    auto& rows = rows_of(path());
    run(words_of(path(), {"delete", "0", "end"}));
    // Emptying the stored rows together with Tk's keeps both counts at 0, so the rows_of calls
    // inside append and insert find them in step and insertion starts at 0.
    rows.clear();
    append(logical);
}

std::vector<std::string> Listbox::values() const { return rows_of(path()); }

void Listbox::insert(int index, const std::vector<std::string>& logical) {
    if (logical.empty()) return;
    auto& rows = rows_of(path());
    // The position is clamped so that Tk and the stored rows use the same one: with 3 rows, 9
    // becomes 3 (append) and -1 becomes 0.
    const int at = std::clamp(index, 0, static_cast<int>(rows.size()));
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("insert"), Tcl_NewIntObj(at)};
    for (const auto& item : logical) words.push_back(to_obj(detail::shown(item)));
    run(std::move(words));
    // Tk received the display forms; the logical ones are kept here. This follows the Tk call so
    // that an exception from run leaves the stored rows untouched.
    rows.insert(rows.begin() + at, logical.begin(), logical.end());
}

void Listbox::append(const std::vector<std::string>& logical) {
    insert(static_cast<int>(rows_of(path()).size()), logical);
}

void Listbox::delete_rows(int first, int last) {
    auto& rows = rows_of(path());
    run({to_obj(path()), to_obj("delete"), Tcl_NewIntObj(first), Tcl_NewIntObj(last)});
    const int n = static_cast<int>(rows.size());
    const int a = std::clamp(first, 0, n);
    // last is inclusive for Tk but erase takes a half-open range, hence last + 1. With 5 rows,
    // deleting 1 to 2 gives a = 1, b = 3; deleting 3 to 9 gives a = 3, b = 5. Using a as the lower
    // bound makes a reversed range such as 3 to 1 erase nothing.
    const int b = std::clamp(last + 1, a, n);
    rows.erase(rows.begin() + a, rows.begin() + b);
}

int Listbox::size() const { return static_cast<int>(rows_of(path()).size()); }

// An index out of range gives an empty string, which the caller cannot tell from a row that is
// itself empty.
std::string Listbox::get(int index) const {
    const auto& rows = rows_of(path());
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) return "";
    return rows[static_cast<size_t>(index)];
}

std::vector<int> Listbox::curselection() const {
    std::vector<int> out;
    for (const auto& i : run_list(words_of(path(), {"curselection"}))) out.push_back(to_int(i));
    return out;
}

// Adds to the current selection without clearing other rows. Leaving last out selects the single
// row first.
void Listbox::selection_set(int first, std::optional<int> last) {
    run({to_obj(path()), to_obj("selection"), to_obj("set"), Tcl_NewIntObj(first),
         Tcl_NewIntObj(last.value_or(first))});
}

void Listbox::selection_clear(int first, std::optional<int> last) {
    run({to_obj(path()), to_obj("selection"), to_obj("clear"), Tcl_NewIntObj(first),
         Tcl_NewIntObj(last.value_or(first))});
}

void Listbox::see(int index) { run({to_obj(path()), to_obj("see"), Tcl_NewIntObj(index)}); }

void Listbox::activate(int index) {
    run({to_obj(path()), to_obj("activate"), Tcl_NewIntObj(index)});
}

int Listbox::nearest(int y) const {
    return to_int(run({to_obj(path()), to_obj("nearest"), Tcl_NewIntObj(y)}));
}

void Scrollbar::set(double first, double last) {
    run({to_obj(path()), to_obj("set"), Tcl_NewDoubleObj(first), Tcl_NewDoubleObj(last)});
}

std::pair<double, double> Scrollbar::get() const {
    const auto parts = run_list(words_of(path(), {"get"}));
    // Only the first two elements are used, so a longer answer is accepted and a shorter one is
    // refused before parts is subscripted.
    if (parts.size() < 2) throw TclError("scrollbar gave no fractions");
    return {std::stod(parts[0]), std::stod(parts[1])};
}

// Wires both directions: dragging the bar scrolls the target, and the target's scrolling moves the
// bar. For a vertical bar .s and a target .t, the bar's command is ".t yview" and the target's
// yscrollcommand is ".s set". Setting just one would leave the other side out of step.
void Scrollbar::attach(const Widget& target) {
    const bool horizontal = cget("orient") == "horizontal";
    // Both scripts hold only window paths the binding made, with a subcommand after them;
    // Tk appends its own words ("moveto 0.3", "0.1 0.4").
    configure("command", target.path() + (horizontal ? " xview" : " yview"));
    Widget(target).configure(horizontal ? "xscrollcommand" : "yscrollcommand", path() + " set");
}

// Tk keeps a final newline in every text widget, so a range running to "end" includes it; "end-1c"
// stops before it.
std::string Text::get(std::string_view first, std::string_view last) const {
    return run(words_of(path(), {"get", first, last}));
}

void Text::insert(std::string_view index, std::string_view text,
                  const std::vector<std::string>& tags) {
    auto words = words_of(path(), {"insert", index, text});
    // The tags travel as one list word. With no tags the word is omitted, which Tk treats
    // differently from an empty list: the new text then takes on tags present on both sides of the
    // insertion point.
    if (!tags.empty()) words.push_back(list_obj(tags));
    run(std::move(words));
}

void Text::delete_text(std::string_view first, std::optional<std::string_view> last) {
    auto words = words_of(path(), {"delete", first});
    if (last) words.push_back(to_obj(*last));
    run(std::move(words));
}

void Text::set(std::string_view text) {
    delete_text("1.0", "end");
    insert("1.0", text);
}

std::string Text::index(std::string_view index) const {
    return run(words_of(path(), {"index", index}));
}

// what is the bare unit name, so "chars" is sent as "-chars". Tk may answer a zero count with an
// empty string, which is read as 0 here because to_int would throw on it.
int Text::count(std::string_view first, std::string_view last, std::string_view what) const {
    const std::string n = run(words_of(path(), {"count", "-" + std::string(what), first, last}));
    return n.empty() ? 0 : to_int(n);
}

void Text::see(std::string_view index) { run(words_of(path(), {"see", index})); }

void Text::mark_set(std::string_view mark, std::string_view index) {
    run(words_of(path(), {"mark", "set", mark, index}));
}

void Text::tag_add(std::string_view tag, std::string_view first,
                   std::optional<std::string_view> last) {
    auto words = words_of(path(), {"tag", "add", tag, first});
    if (last) words.push_back(to_obj(*last));
    run(std::move(words));
}

void Text::tag_remove(std::string_view tag, std::string_view first,
                      std::optional<std::string_view> last) {
    auto words = words_of(path(), {"tag", "remove", tag, first});
    if (last) words.push_back(to_obj(*last));
    run(std::move(words));
}

// Option names come without their dash, which is added here. The label passed with each value
// names both tag and option, for example "tag link foreground", so equal options on different tags
// stay distinct.
void Text::tag_configure(std::string_view tag, const Options& options) {
    auto words = words_of(path(), {"tag", "configure", tag});
    for (const auto& [k, v] : options) {
        words.push_back(to_obj("-" + k));
        words.push_back(detail::value_obj(v, path(), "tag " + std::string(tag) + " " + k));
    }
    run(std::move(words));
}

std::vector<TextRange> Text::tag_ranges(std::string_view tag) const {
    const auto parts = run_list(words_of(path(), {"tag", "ranges", tag}));
    std::vector<TextRange> out;
    // Tk returns a flat list of alternating starts and ends: "1.0 1.4 2.0 2.3" becomes the pairs
    // (1.0, 1.4) and (2.0, 2.3). Testing i + 1 also copes with an empty list, where size() - 1
    // would wrap around.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
    return out;
}

std::vector<std::string> Text::tag_names(std::string_view index) const {
    return run_list(words_of(path(), {"tag", "names", index}));
}

void Text::tag_bind(std::string_view tag, std::string_view sequence, EventCallback callback,
                    bool add) {
    // The tag is part of the key, so the same sequence bound on two tags gets two separate
    // entries.
    const std::string key = "tag " + std::string(tag) + " " + std::string(sequence);
    // add is dealt with in bind_script; the Tk command below has the same form either way.
    const std::string script = detail::bind_script(path(), key, std::move(callback), add);
    run(words_of(path(), {"tag", "bind", tag, sequence, script}));
}

// Tk raises an error when there is nothing to undo, so canundo is asked first and that case
// becomes a plain false. edit_redo follows the same pattern.
bool Text::edit_undo() {
    if (run(words_of(path(), {"edit", "canundo"})) != "1") return false;
    run(words_of(path(), {"edit", "undo"}));
    return true;
}

bool Text::edit_redo() {
    if (run(words_of(path(), {"edit", "canredo"})) != "1") return false;
    run(words_of(path(), {"edit", "redo"}));
    return true;
}

void Text::edit_separator() { run(words_of(path(), {"edit", "separator"})); }
void Text::edit_reset() { run(words_of(path(), {"edit", "reset"})); }

bool Text::edit_modified() const { return run(words_of(path(), {"edit", "modified"})) == "1"; }

// The same Tk subcommand reads the flag when given no value and sets it when given one, which is
// all that separates the two overloads.
void Text::edit_modified(bool modified) {
    run({to_obj(path()), to_obj("edit"), to_obj("modified"), Tcl_NewBooleanObj(modified)});
}

}  // namespace quilvane::ui::tk
