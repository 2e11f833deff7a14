#pragma once
// Typed handles over the toolkit's input and list widgets. Like Widget, a handle names a
// widget by path; every call on a destroyed widget throws TclError. UI thread only.
//
// Editable texts (entry, text, spinbox) hold logical text as the toolkit's own. The
// choices of a combobox and the rows of a listbox are shown through `display_text` and
// read back logical. Indices are the toolkit's ("end", "insert", "1.0", "@x,y", ...);
// character positions count UTF-16 units, as Tcl 8.6 does (an emoji counts two).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::tk {

// ttk::entry or entry.
class Entry : public Widget {
  public:
    Entry() = default;
    explicit Entry(const Widget& w) : Widget(w) {}
    std::string get() const;
    void insert(std::string_view index, std::string_view text);
    void delete_text(std::string_view first, std::optional<std::string_view> last = {});
    void icursor(std::string_view index);
    // The position of an index as a number.
    int index(std::string_view index) const;
    void selection_range(std::string_view first, std::string_view last);
    void selection_clear();
    bool selection_present() const;
    // The selected text, or nothing when none is selected.
    std::optional<std::string> selected_text() const;
    // Replaces the whole text.
    void set(std::string_view text);
};

// ttk::spinbox (or spinbox): an entry with up and down arrows.
class Spinbox : public Entry {
  public:
    Spinbox() = default;
    explicit Spinbox(const Widget& w) : Entry(w) {}
};

// ttk::combobox. Choices are shown through the display layer; `get` maps a shown choice
// back to its logical text (free text typed by the user is returned as typed).
class Combobox : public Widget {
  public:
    Combobox() = default;
    explicit Combobox(const Widget& w) : Widget(w) {}
    void values(const std::vector<std::string>& logical);
    std::vector<std::string> values() const;
    // Index of the chosen value, or -1 when the text is not one of them.
    int current() const;
    // Chooses value `index`; TclError when out of range.
    void current(int index);
    std::string get() const;
    // Sets the text: a value among the choices is shown in its display form.
    void set(std::string_view logical);
};

// listbox. Rows are shown through the display layer and read back logical.
class Listbox : public Widget {
  public:
    Listbox() = default;
    explicit Listbox(const Widget& w) : Widget(w) {}
    // Replaces all rows.
    void values(const std::vector<std::string>& logical);
    std::vector<std::string> values() const;
    // Inserts rows before row `index` (or at the end when `index` is past it).
    void insert(int index, const std::vector<std::string>& logical);
    void append(const std::vector<std::string>& logical);
    // Deletes rows first..last, both included.
    void delete_rows(int first, int last);
    int size() const;
    std::string get(int index) const;
    std::vector<int> curselection() const;
    void selection_set(int first, std::optional<int> last = {});
    void selection_clear(int first, std::optional<int> last = {});
    void see(int index);
    void activate(int index);
    // The row nearest to y (widget coordinates).
    int nearest(int y) const;
};

// scrollbar or ttk::scrollbar.
class Scrollbar : public Widget {
  public:
    Scrollbar() = default;
    explicit Scrollbar(const Widget& w) : Widget(w) {}
    void set(double first, double last);
    // The fractions shown, (first, last).
    std::pair<double, double> get() const;
    // Wires the scrollbar and `target` both ways: the scrollbar drives the target's view
    // ("xview" or "yview" by the scrollbar's orient) and the target's scroll command
    // moves the scrollbar.
    void attach(const Widget& target);
};

// A tag range of a text widget, (first, last) as "line.char" indices.
using TextRange = std::pair<std::string, std::string>;

// text (editable; read-only areas of display text use show_readonly_text instead).
class Text : public Widget {
  public:
    Text() = default;
    explicit Text(const Widget& w) : Widget(w) {}
    // Text from `first` to `last` (the whole text without Tk's closing newline when
    // called with no arguments).
    std::string get(std::string_view first = "1.0", std::string_view last = "end-1c") const;
    void insert(std::string_view index, std::string_view text,
                const std::vector<std::string>& tags = {});
    void delete_text(std::string_view first, std::optional<std::string_view> last = {});
    // Replaces the whole text.
    void set(std::string_view text);
    // The index in "line.char" form.
    std::string index(std::string_view index) const;
    // Count of `what` ("chars", "lines", "displaylines", "indices", ...) between two
    // indices; negative when `last` is before `first`.
    int count(std::string_view first, std::string_view last, std::string_view what = "chars") const;
    void see(std::string_view index);
    void mark_set(std::string_view mark, std::string_view index);
    void tag_add(std::string_view tag, std::string_view first,
                 std::optional<std::string_view> last = {});
    void tag_remove(std::string_view tag, std::string_view first,
                    std::optional<std::string_view> last = {});
    void tag_configure(std::string_view tag, const Options& options);
    std::vector<TextRange> tag_ranges(std::string_view tag) const;
    // Tag names at an index.
    std::vector<std::string> tag_names(std::string_view index) const;
    // Binds an event on the characters of a tag; again replaces unless `add`.
    void tag_bind(std::string_view tag, std::string_view sequence, EventCallback callback,
                  bool add = false);
    // Undo and redo (with option undo on): false when there was nothing to undo or redo.
    bool edit_undo();
    bool edit_redo();
    void edit_separator();
    void edit_reset();
    bool edit_modified() const;
    void edit_modified(bool modified);
};

}  // namespace quilvane::ui::tk
