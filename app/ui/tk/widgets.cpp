// Menus, tree views, notebooks and canvases: the widgets that show texts per entry,
// heading, cell, tab or item rather than one "text" option.
#include <algorithm>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {

using detail::from_obj;
using detail::run;
using detail::run_list;
using detail::to_obj;

namespace {

// The elements of a list option: the strings themselves when it was given as a list
// (no round trip through Tcl's list syntax, which a table fill pays per row), else
// its text split as a Tcl list.
std::vector<std::string> list_items(const Value& value) {
    // A list value is copied element by element, so {"a b", "c"} stays two items. Given as the
    // text "a b", the same option would be split at the space into two.
    if (const auto* list = std::get_if<std::vector<std::string>>(&value.storage())) return *list;
    return interp().split_list(value.text());
}

// Options as words; display texts in `texts` are shown transformed, options in `left_out`
// are the caller's to give.
std::vector<Tcl_Obj*> shown_words(const std::string& owner, const Options& options,
                                  std::initializer_list<std::string_view> texts,
                                  std::string_view left_out = {}) {
    // Each option becomes two words, "-name" and its value, in the order given. Only names listed
    // in `texts` pass through `shown`, so the caller must list each option that holds display text
    // and keep the logical text itself.
    std::vector<Tcl_Obj*> words;
    for (const auto& [k, v] : options) {
        // With no `left_out` nothing is skipped. The tree view leaves out "values" this way,
        // because its cells need `shown_cells` with the column state.
        if (!left_out.empty() && k == left_out) continue;
        words.push_back(to_obj("-" + k));
        if (std::find(texts.begin(), texts.end(), k) != texts.end()) {
            words.push_back(to_obj(detail::shown(v.text())));
        } else {
            words.push_back(detail::value_obj(v, owner, ""));
        }
    }
    return words;
}

// When a name is given twice the last one wins, as it does when Tk applies options from left to
// right. The pointer leads into `options` and must not outlive it; null means the option was not
// given.
const Value* find_option(const Options& options, std::string_view name) {
    const Value* found = nullptr;
    for (const auto& [k, v] : options) {
        if (k == name) found = &v;
    }
    return found;
}

// "index end" gives the last index, not a count: "4" means five entries. An empty menu answers
// "none", which `stoi` would throw on.
int menu_count(const std::string& path) {
    const std::string last = run({to_obj(path), to_obj("index"), to_obj("end")});
    return last == "none" ? 0 : std::stoi(last) + 1;
}

// Keeps the entry records aligned with the toolkit's entries (a tear-off entry counts
// as one). Records of entries that went behind the binding's back cannot be matched,
// so their commands wait for the menu to go.
std::vector<detail::MenuEntry>& menu_entries(const std::string& path) {
    // The reference returned is into the widget's state, so callers change the records in place.
    // Call this before changing the toolkit's menu: called after an add, it would count the new
    // entry as one without a record and put a blank one at the front.
    auto& st = detail::state(path);
    auto& entries = st.menu_entries;
    const auto count = static_cast<size_t>(menu_count(path));
    if (entries.size() < count) {
        // Missing records go in at the front, where a tear-off entry sits. With 3 entries and 1
        // record, two blanks are added and the known record becomes index 2. A blank has no label,
        // so `entrycget` asks Tk for it.
        entries.insert(entries.begin(), count - entries.size(), detail::MenuEntry{});
    } else if (entries.size() > count) {
        // The names must be moved out before `resize` destroys the surplus records, or nothing
        // could delete those commands later.
        for (size_t i = count; i < entries.size(); ++i) {
            for (auto& [option, name] : entries[i].commands) st.other_commands.push_back(name);
        }
        entries.resize(count);
    }
    return entries;
}

// Deletes the commands but leaves the names in the map, so the caller must drop or replace the
// record afterwards to avoid deleting a name twice.
void delete_commands(const std::map<std::string, std::string>& commands) {
    for (const auto& [option, name] : commands) detail::delete_command(name);
}

// Option words of one entry: the label shown, each callback made into a command that
// `made` collects (option -> name) for the entry to own.
std::vector<Tcl_Obj*> menu_words(const std::string& path, const Options& options,
                                 std::map<std::string, std::string>& made) {
    std::vector<Tcl_Obj*> words;
    for (const auto& [k, v] : options) {
        words.push_back(to_obj("-" + k));
        // Only a callback that holds a function gets a command of its own; an empty one takes the
        // general way through `value_obj`.
        const auto* cb = std::get_if<Callback>(&v.storage());
        if (k == "label") {
            words.push_back(to_obj(detail::shown(v.text())));
        } else if (cb && *cb) {
            // `made` holds one name per option. If an option is given twice, the first command is
            // deleted here, since its name is about to be overwritten and the later value is the
            // one Tk keeps.
            if (auto it = made.find(k); it != made.end()) detail::delete_command(it->second);
            made[k] = detail::make_callback_command(*cb);
            words.push_back(to_obj(made[k]));
        } else {
            words.push_back(detail::value_obj(v, path, ""));
        }
    }
    return words;
}

// Runs an entry change; when Tk refuses it, the commands made for it go again.
void run_entry_change(std::vector<Tcl_Obj*> words, const std::map<std::string, std::string>& made) {
    // The exception is passed on, so the callers' code after this call runs only for a change Tk
    // accepted. That keeps their records in step with the menu after a refusal.
    try {
        run(std::move(words));
    } catch (...) {
        delete_commands(made);
        throw;
    }
}

// Gives the logical label. "No label given" stays distinct from an empty label, so
// `entryconfigure` can leave the recorded one alone.
std::optional<std::string> label_of(const Options& options) {
    const Value* label = find_option(options, "label");
    return label ? std::optional<std::string>(label->text()) : std::nullopt;
}

}  // namespace

Menu Menu::create(const Widget& parent, const Options& options) {
    return Menu(Widget::create(parent, "menu", options));
}

void Menu::add(std::string_view type, const Options& options) {
    // The records are aligned before Tk adds the entry, so the single `push_back` at the end
    // matches the one new entry.
    auto& entries = menu_entries(path());
    detail::MenuEntry entry{label_of(options), {}};
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("add"), to_obj(type)};
    // `menu_words` fills `entry.commands` while building the words, so the record already owns its
    // commands when it is moved into the list.
    for (auto* w : menu_words(path(), options, entry.commands)) words.push_back(w);
    run_entry_change(std::move(words), entry.commands);
    entries.push_back(std::move(entry));
}

void Menu::insert(int index, std::string_view type, const Options& options) {
    auto& entries = menu_entries(path());
    detail::MenuEntry entry{label_of(options), {}};
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("insert"), Tcl_NewIntObj(index),
                                to_obj(type)};
    for (auto* w : menu_words(path(), options, entry.commands)) words.push_back(w);
    run_entry_change(std::move(words), entry.commands);
    // `entries` still has its size from before the insertion, so the clamp allows every gap
    // between the old entries. With 3 records, index 9 becomes 3 (append) and -2 becomes 0.
    auto at = std::clamp<size_t>(static_cast<size_t>(std::max(index, 0)), 0, entries.size());
    // Tk puts an entry asked for before a tear-off entry after it.
    if (at == 0 && !entries.empty() && entry_type(0) == "tearoff") at = 1;
    // Records from `at` onwards move up by one, as the entries behind the new one do in the menu.
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

void Menu::delete_entries(int first, int last) {
    auto& entries = menu_entries(path());
    // Tk keeps a tear-off entry whatever the range says.
    if (first <= 0 && !entries.empty() && entry_type(0) == "tearoff") first = 1;
    // Tk drops the entries before their commands are deleted, so no entry still in the menu names
    // a command that is gone. If Tk throws, the records stay as they were.
    run({to_obj(path()), to_obj("delete"), Tcl_NewIntObj(first), Tcl_NewIntObj(last)});
    const auto n = static_cast<int>(entries.size());
    // `last` is inclusive for Tk, while the erased range is half open. With 5 records, first 1 and
    // last 2 give a = 1 and b = 3, removing records 1 and 2. A `last` below `first` gives b = a,
    // and nothing is removed.
    const int a = std::clamp(first, 0, n);
    const int b = std::clamp(last + 1, a, n);
    for (int i = a; i < b; ++i) delete_commands(entries[static_cast<size_t>(i)].commands);
    entries.erase(entries.begin() + a, entries.begin() + b);
}

// Asks the toolkit rather than counting records, and includes a tear-off entry.
int Menu::entry_count() const { return menu_count(path()); }

std::string Menu::entry_type(int index) const {
    return run({to_obj(path()), to_obj("type"), Tcl_NewIntObj(index)});
}

std::string Menu::entrycget(int index, std::string_view option) const {
    // Tk holds the label in its shown form, so the logical one comes from the record. Other
    // options, and entries whose record has no label, are read from Tk.
    if (option == "label") {
        // Aligning first makes `index` mean the same entry in both lists; this may add or drop
        // records even though the method is const.
        auto& entries = menu_entries(path());
        if (index >= 0 && static_cast<size_t>(index) < entries.size() && entries[index].label) {
            return *entries[index].label;
        }
    }
    return run({to_obj(path()), to_obj("entrycget"), Tcl_NewIntObj(index),
                to_obj("-" + std::string(option))});
}

void Menu::entryconfigure(int index, const Options& options) {
    auto& entries = menu_entries(path());
    // New commands are collected apart from the entry's own, so when Tk refuses the change only
    // the new ones are deleted and the entry keeps working with the old.
    std::map<std::string, std::string> made;
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("entryconfigure"), Tcl_NewIntObj(index)};
    for (auto* w : menu_words(path(), options, made)) words.push_back(w);
    run_entry_change(std::move(words), made);
    // Tk reads an index past the end as the last entry.
    const auto n = static_cast<int>(entries.size());
    // Without an entry to own them, the new commands are handed to the menu's state, which keeps
    // their names until the menu goes.
    if (index < 0 || n == 0) {
        for (auto& [option, name] : made) detail::state(path()).other_commands.push_back(name);
        return;
    }
    // With 3 entries, index 7 changes record 2, the same entry Tk changed.
    auto& entry = entries[static_cast<size_t>(std::min(index, n - 1))];
    for (auto& [option, name] : made) {
        // Only the options given now are replaced: a new "command" deletes the old one, after Tk
        // has switched to the new name, and callbacks of the entry's other options stay. An option
        // without an earlier callback starts as an empty slot.
        auto& slot = entry.commands[option];
        if (!slot.empty()) detail::delete_command(slot);
        slot = name;
    }
    if (auto label = label_of(options)) entry.label = std::move(label);
}

// The entry's command runs inside this call, so the menu may have been changed or destroyed by the
// time it returns.
void Menu::invoke(int index) { run({to_obj(path()), to_obj("invoke"), Tcl_NewIntObj(index)}); }

void Menu::post(int x_root, int y_root) {
    // `tk_popup` is a Tk procedure that takes the menu as an argument, which is why the path is
    // the second word. Besides posting the menu it prepares mouse and keyboard traversal. The
    // coordinates are relative to the screen, not to a widget.
    run({to_obj("tk_popup"), to_obj(path()), Tcl_NewIntObj(x_root), Tcl_NewIntObj(y_root)});
}

void Menu::unpost() { run({to_obj(path()), to_obj("unpost")}); }

namespace detail {

// Takes the state rather than a path and asks the menu nothing. The commands go before `clear`,
// which destroys the only record of their names.
void drop_menu_entries(WidgetState& st) {
    for (auto& entry : st.menu_entries) delete_commands(entry.commands);
    st.menu_entries.clear();
}

// Entry changes given as plain words take the same way as the Menu calls, so the
// entries own their commands whichever way they were made.
std::optional<std::string> menu_call(const std::string& path, const std::vector<Value>& args) {
    // An empty optional means the call is not handled here and nothing was changed. A string, even
    // an empty one, means the change was made through `Menu`.
    if (args.empty()) return std::nullopt;
    const std::string sub = args[0].text();
    if (sub != "add" && sub != "insert" && sub != "delete" && sub != "entryconfigure") {
        return std::nullopt;
    }
    // Other widget classes also have "insert" and "delete", so the class decides. The recorded
    // class saves a Tcl call, and it is looked at only after the cheap check of the subcommand.
    const WidgetState* st = find_state(path);
    const std::string klass = st && !st->klass.empty()
                                  ? st->klass
                                  : run({to_obj("winfo"), to_obj("class"), to_obj(path)});
    if (klass != "Menu") return std::nullopt;
    auto options_from = [&](size_t from) -> std::optional<Options> {
        // The first test must come before the subtraction: with 1 argument and `from` 2, the
        // unsigned difference would wrap to a huge number. An odd rest cannot be name and value
        // pairs. No rest at all is valid and gives empty options.
        if (from > args.size() || (args.size() - from) % 2 != 0) return std::nullopt;
        Options options;
        for (size_t i = from; i < args.size(); i += 2) {
            const std::string name = args[i].text();
            // A name must be a dash and at least one more character; "-label" becomes "label", the
            // form `Menu` expects. One word that does not fit declines the whole call.
            if (name.size() < 2 || name[0] != '-') return std::nullopt;
            options.emplace_back(name.substr(1), args[i + 1]);
        }
        return options;
    };
    // Tk's own reading of an index; nothing for "none".
    auto resolve = [&](const Value& index) -> std::optional<int> {
        // Handles forms such as "active" or a label pattern, which only the toolkit can match to
        // an entry.
        const std::string at = run({to_obj(path), to_obj("index"), to_obj(index.text())});
        if (at == "none") return std::nullopt;
        return std::stoi(at);
    };
    Menu menu{Widget(path)};
    if (sub == "add") {
        auto options = options_from(2);
        // `options_from` gives nothing when there are fewer than two arguments, so `args[1]` is
        // read only when it exists.
        if (args.size() < 2 || !options) return std::nullopt;
        menu.add(args[1].text(), *options);
        return "";
    }
    if (sub == "insert") {
        auto options = options_from(3);
        if (args.size() < 3 || !options) return std::nullopt;
        const std::string at = args[1].text();
        std::optional<int> index;
        if (at == "end" || at == "last") {
            // "index end" names the last entry, and inserting there would put the new one before
            // it. With 3 entries `resolve` would give 2, while the count gives 3 and appends.
            index = menu.entry_count();
        } else if (!at.empty() && at.find_first_not_of("0123456789") == std::string::npos) {
            // A plain number skips `resolve` for the same reason: Tk would turn 9 into the last
            // index, 2 in a menu of three. Kept as 9, it reaches `Menu::insert`, which places the
            // record at the end.
            index = std::stoi(at);
        } else {
            index = resolve(args[1]);
        }
        if (!index) return std::nullopt;
        menu.insert(*index, args[2].text(), *options);
        return "";
    }
    if (sub == "delete") {
        if (args.size() != 2 && args.size() != 3) return std::nullopt;
        const auto first = resolve(args[1]);
        // A single index deletes just that entry, so it serves as both ends of the range.
        const auto last = args.size() == 3 ? resolve(args[2]) : first;
        // When either end names no entry nothing is deleted, yet the call counts as handled.
        if (first && last) menu.delete_entries(*first, *last);
        return "";
    }
    // Setting takes at least four words: the subcommand, the index, a name and a value. Shorter
    // forms such as "entryconfigure 1 -label" need Tk's answer, so they are declined.
    auto options = options_from(2);
    if (args.size() < 4 || !options) return std::nullopt;  // a query
    const auto index = resolve(args[1]);
    if (!index) return std::nullopt;
    menu.entryconfigure(*index, *options);
    return "";
}

}  // namespace detail

// Lists the data columns in their declared order, the order of an item's values. The tree column
// "#0" is not among them.
std::vector<std::string> Treeview::columns() const {
    return run_list({to_obj(path()), to_obj("cget"), to_obj("-columns")});
}

std::string Treeview::heading(std::string_view column, std::string_view option) const {
    if (option == "text") {
        if (auto* st = detail::find_state(path())) {
            // The record is looked up by the column word as given, the same key the setter writes.
            // Without a record the answer comes from Tk.
            auto it = st->headings.find(std::string(column));
            if (it != st->headings.end()) return it->second;
        }
    }
    return run(
        {to_obj(path()), to_obj("heading"), to_obj(column), to_obj("-" + std::string(option))});
}

void Treeview::heading(std::string_view column, const Options& options) {
    auto& st = detail::state(path());
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("heading"), to_obj(column)};
    for (const auto& [k, v] : options) {
        words.push_back(to_obj("-" + k));
        if (k == "text") {
            words.push_back(to_obj(detail::shown(v.text())));
        } else {
            // The last argument is built from the column and the option, for example "heading
            // sizecommand" for the command of column size, which sets the callbacks of different
            // headings apart.
            words.push_back(detail::value_obj(v, path(), "heading " + std::string(column) + k));
        }
    }
    run(std::move(words));
    if (const Value* text = find_option(options, "text")) {
        // The logical text is recorded only after `run` returned, so a refused change leaves the
        // earlier text to be read back.
        st.headings[std::string(column)] = text->text();
    }
}

void Treeview::column(std::string_view column, const Options& options) {
    auto& st = detail::state(path());
    Options plain;
    for (const auto& [k, v] : options) {
        // "textkind" is the binding's own option and unknown to Tk, so it is taken out here and
        // kept per column; the others go on in `plain`.
        if (k == "textkind") {
            st.column_kinds[std::string(column)] = detail::text_kind_named(v.text());
        } else {
            plain.emplace_back(k, v);
        }
    }
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("column"), to_obj(column)};
    for (auto* w : shown_words(path(), plain, {})) words.push_back(w);
    // Without options Tk would read "column name" as a query, so a call that sets only the kind
    // runs nothing.
    if (!plain.empty()) run(std::move(words));
    // Called after either sort of change, since both the width and the kind of a column decide how
    // its cells are shown.
    detail::tree_columns_changed(path(), st);
}

std::string Treeview::insert(std::string_view parent, std::string_view index,
                             const Options& options) {
    auto& st = detail::state(path());
    // The caller's item id is Tk's "-id"; "iid" is the name the rest of the code uses.
    Options tk_options = options;
    for (auto& [k, v] : tk_options) {
        // Only the copy is renamed. The texts and values are still looked up in the caller's
        // `options`, where their names are the same.
        if (k == "iid") k = "id";
    }
    detail::ItemText item;
    if (const Value* v = find_option(options, "values")) item.values = list_items(*v);
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("insert"), to_obj(parent), to_obj(index)};
    for (auto* w : shown_words(path(), tk_options, {"text"}, "values")) words.push_back(w);
    // Tests whether values were given, not whether there are any: an empty list still sends
    // "-values".
    if (item.values) {
        words.push_back(to_obj("-values"));
        // Tk gets the cells as shown, while the record keeps the logical ones. `item.cut` is
        // filled in by the same call.
        words.push_back(detail::shown_cells(path(), st, *item.values, &item.cut));
    }
    // The id Tk returns is the key, so an item is recorded alike whether its id was chosen by the
    // caller or made up by Tk.
    std::string iid = run(std::move(words));
    if (const Value* t = find_option(options, "text")) item.text = t->text();
    st.items[iid] = std::move(item);
    return iid;
}

void Treeview::item(std::string_view iid, const Options& options) {
    auto& st = detail::state(path());
    std::optional<std::vector<std::string>> values;
    if (const Value* v = find_option(options, "values")) values = list_items(*v);
    // The new values and their cut flag wait in locals until Tk has accepted the change; a refused
    // one leaves the record as it was.
    bool cut = false;
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("item"), to_obj(iid)};
    for (auto* w : shown_words(path(), options, {"text"}, "values")) words.push_back(w);
    if (values) {
        words.push_back(to_obj("-values"));
        words.push_back(detail::shown_cells(path(), st, *values, &cut));
    }
    run(std::move(words));
    // An item without a record gets one here, after `run`, so an unknown id that Tk refuses leaves
    // none behind. Parts not given keep their recorded state: a call with only "tags" touches
    // neither text nor values.
    auto& item = st.items[std::string(iid)];
    if (const Value* t = find_option(options, "text")) item.text = t->text();
    if (values) {
        item.values = std::move(values);
        item.cut = cut;
    }
}

std::string Treeview::item(std::string_view iid, std::string_view option) const {
    // Tk is asked even when the record will answer, so an item it does not know fails here instead
    // of being answered from the records.
    const std::string raw_value =
        run({to_obj(path()), to_obj("item"), to_obj(iid), to_obj("-" + std::string(option))});
    if (auto* st = detail::find_state(path())) {
        auto it = st->items.find(std::string(iid));
        if (it != st->items.end()) {
            if (option == "text" && it->second.text) return *it->second.text;
            if (option == "values" && it->second.values) {
                // Joined in Tcl list syntax so that `values` can split it again: "a b" and "c"
                // become "{a b} c" and come back as two cells.
                return interp().join_list(*it->second.values);
            }
        }
    }
    return raw_value;
}

std::vector<std::string> Treeview::values(std::string_view iid) const {
    return interp().split_list(item(iid, "values"));
}

namespace {

// Position of a column given by name or as "#n" (from 1); TclError when there is none.
size_t column_index(const std::vector<std::string>& cols, std::string_view column) {
    // Starts at the invalid position `cols.size()`, so each path that finds no column ends in the
    // throw below. A name that is not found gives the same value through `find`.
    size_t index = cols.size();
    if (column.size() > 1 && column[0] == '#') {
        const std::string digits(column.substr(1));
        // The length limit keeps the number within the range of `int`, so `stoi` cannot overflow.
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 9) {
            // "#2" gives position 1. "#0" wraps round to the largest `size_t` and fails the range
            // check, so the tree column, which holds no cell value, is refused.
            index = static_cast<size_t>(std::stoi(digits)) - 1;
        }
    } else {
        index = static_cast<size_t>(std::find(cols.begin(), cols.end(), column) - cols.begin());
    }
    if (index >= cols.size()) throw TclError("Invalid column index " + std::string(column));
    return index;
}

}  // namespace

void Treeview::set(std::string_view iid, std::string_view column, std::string_view value) {
    const size_t index = column_index(columns(), column);
    auto current = values(iid);
    // Tk items may hold fewer values than there are columns. With one value and index 3 the row
    // grows to four, with empty cells between.
    if (current.size() <= index) current.resize(index + 1);
    current[index] = std::string(value);
    // The whole row is written back through `item`, so the record, the shown cells and the cut
    // flag are renewed together. `current` goes as a list and needs no splitting.
    item(iid, {{"values", current}});
}

std::string Treeview::set(std::string_view iid, std::string_view column) const {
    const size_t index = column_index(columns(), column);
    auto current = values(iid);
    // A row shorter than the column's position reads as an empty cell, while an unknown column has
    // already thrown.
    return index < current.size() ? current[index] : std::string();
}

bool Treeview::exists_item(std::string_view iid) const {
    return run({to_obj(path()), to_obj("exists"), to_obj(iid)}) == "1";
}

// Tk deletes the descendants too, so their records are gathered first: one call per
// deleted item, whatever the size of the rest of the tree.
void Treeview::delete_items(const std::vector<std::string>& iids) {
    if (iids.empty()) return;
    std::vector<std::string> gone;
    // Walks down one level at a time. For A with child B and grandchild C, the levels are {A}, {B}
    // and {C}, and `gone` ends as A, B, C. It must run before the delete, because Tk cannot list
    // the children of items that are gone.
    for (std::vector<std::string> level = iids; !level.empty();) {
        std::vector<std::string> next;
        for (const auto& i : level) {
            for (auto& child : item_children(i)) next.push_back(std::move(child));
            gone.push_back(i);
        }
        level = std::move(next);
    }
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& i : iids) Tcl_ListObjAppendElement(nullptr, list, to_obj(i));
    // Only the ids asked for are passed, as one list word, since Tk takes their descendants along.
    run({to_obj(path()), to_obj("delete"), list});
    if (auto* st = detail::find_state(path())) {
        // An id may be in `gone` twice, when both a parent and its child were asked for; erasing
        // it again does nothing.
        for (const auto& i : gone) st->items.erase(i);
    }
}

void Treeview::clear() {
    // Only top-level items are named in the delete. As nothing remains in the tree, the records
    // can all be dropped without the walk `delete_items` makes.
    const auto top = item_children("");
    if (top.empty()) return;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& i : top) Tcl_ListObjAppendElement(nullptr, list, to_obj(i));
    run({to_obj(path()), to_obj("delete"), list});
    if (auto* st = detail::find_state(path())) st->items.clear();
}

std::vector<std::string> Treeview::item_children(std::string_view iid) const {
    // The empty id stands for the invisible root, so the default argument lists the top-level
    // items. Deeper descendants are not included.
    return run_list({to_obj(path()), to_obj("children"), to_obj(iid)});
}

std::vector<std::string> Treeview::selection() const {
    return run_list({to_obj(path()), to_obj("selection")});
}

void Treeview::selection_set(const std::vector<std::string>& iids) {
    // The ids go as one list word, so an id with a space stays whole. An empty list clears the
    // selection.
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& i : iids) Tcl_ListObjAppendElement(nullptr, list, to_obj(i));
    run({to_obj(path()), to_obj("selection"), to_obj("set"), list});
}

// Empty when no item has the focus. This is the item focus inside the tree, separate from the
// keyboard focus of the widget.
std::string Treeview::focus_item() const { return run({to_obj(path()), to_obj("focus")}); }
void Treeview::focus_item(std::string_view iid) {
    run({to_obj(path()), to_obj("focus"), to_obj(iid)});
}
// Tk also opens the item's closed ancestors, so this can change which rows are expanded.
void Treeview::see(std::string_view iid) { run({to_obj(path()), to_obj("see"), to_obj(iid)}); }

void Treeview::tag_configure(std::string_view tag, const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("tag"), to_obj("configure"), to_obj(tag)};
    // No name is listed as display text, so each value goes through `value_obj`.
    for (auto* w : shown_words(path(), options, {})) words.push_back(w);
    run(std::move(words));
}

std::string Treeview::identify_row(int y) const {
    // Tk wants both coordinates, but only y decides the row, so x is fixed at 0. The answer is
    // empty where there is no row.
    return run(
        {to_obj(path()), to_obj("identify"), to_obj("row"), Tcl_NewIntObj(0), Tcl_NewIntObj(y)});
}

std::string Treeview::identify_column(int x) const {
    // The answer is a display column such as "#1", not a name, with "#0" for the tree column.
    return run(
        {to_obj(path()), to_obj("identify"), to_obj("column"), Tcl_NewIntObj(x), Tcl_NewIntObj(0)});
}

int Treeview::index(std::string_view iid) const {
    // The position counts from 0 among the item's siblings, not over the whole tree.
    return std::stoi(run({to_obj(path()), to_obj("index"), to_obj(iid)}));
}

void Notebook::add(const Widget& child, const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("add"), to_obj(child.path())};
    for (auto* w : shown_words(path(), options, {"text"})) words.push_back(w);
    run(std::move(words));
    if (const Value* t = find_option(options, "text")) {
        // Records are keyed by the child's path rather than by position, so moving a tab needs no
        // change to them. They are written only once Tk has accepted the tab.
        detail::state(path()).tabs[child.path()] = t->text();
    }
}

void Notebook::insert(int position, const Widget& child, const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("insert"), Tcl_NewIntObj(position),
                                to_obj(child.path())};
    for (auto* w : shown_words(path(), options, {"text"})) words.push_back(w);
    run(std::move(words));
    // When a managed child is only moved and no text is given, its recorded text stays.
    if (const Value* t = find_option(options, "text")) {
        detail::state(path()).tabs[child.path()] = t->text();
    }
}

void Notebook::forget(const Widget& child) {
    run({to_obj(path()), to_obj("forget"), to_obj(child.path())});
    // The child widget itself lives on. Dropping its record keeps a later `add` without a text
    // from reading back the old one.
    if (auto* st = detail::find_state(path())) st->tabs.erase(child.path());
}

std::vector<Widget> Notebook::tabs() const {
    std::vector<Widget> out;
    for (auto& p : run_list({to_obj(path()), to_obj("tabs")})) out.emplace_back(std::move(p));
    return out;
}

std::string Notebook::tab(const Widget& child, std::string_view option) const {
    if (option == "text") {
        // A tab that was never given a text through these calls has no record, and Tk answers for
        // it.
        if (auto* st = detail::find_state(path())) {
            auto it = st->tabs.find(child.path());
            if (it != st->tabs.end()) return it->second;
        }
    }
    return run(
        {to_obj(path()), to_obj("tab"), to_obj(child.path()), to_obj("-" + std::string(option))});
}

void Notebook::tab(const Widget& child, const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("tab"), to_obj(child.path())};
    for (auto* w : shown_words(path(), options, {"text"})) words.push_back(w);
    run(std::move(words));
    if (const Value* t = find_option(options, "text")) {
        detail::state(path()).tabs[child.path()] = t->text();
    }
}

void Notebook::select(const Widget& child) {
    run({to_obj(path()), to_obj("select"), to_obj(child.path())});
}

// With no tab selected Tk answers with an empty name, which makes a handle whose `valid()` is
// false.
Widget Notebook::selected() const { return Widget(run({to_obj(path()), to_obj("select")})); }

namespace {

// Text items with a wrap width are broken into lines here, as labels are.
std::vector<Tcl_Obj*> canvas_words(Canvas& c, int id, const Options& options, bool is_text) {
    auto& st = detail::state(c.path());
    std::vector<Tcl_Obj*> words;
    const Value* text = find_option(options, "text");
    const Value* width = find_option(options, "width");
    // The wrap width is kept here because Tk may be given 0 in its place. Negative widths count as
    // 0, meaning no wrapping.
    if (is_text && width) st.canvas_widths[id] = std::max(0, std::stoi(width->text()));
    const Value* kind = find_option(options, "textkind");
    if (is_text && kind) st.canvas_kinds[id] = detail::text_kind_named(kind->text());
    for (const auto& [k, v] : options) {
        // For text items these three are held back, as together they decide the "-text" and
        // "-width" words built below.
        if (is_text && (k == "text" || k == "width" || k == "textkind")) continue;
        words.push_back(to_obj("-" + k));
        words.push_back(detail::value_obj(v, c.path(), ""));
    }
    // A change to any one of the three rebuilds the shown text from the recorded values of the
    // others, so a new width alone breaks the same logical text again.
    if (is_text && (text || width || kind)) {
        const TextKind shown_as =
            st.canvas_kinds.count(id) ? st.canvas_kinds[id] : TextKind::Interface;
        if (text) st.canvas_texts[id] = text->text();
        const std::string logical = st.canvas_texts[id];
        const int wrap = st.canvas_widths.count(id) ? st.canvas_widths[id] : 0;
        // A font given in this call is not yet set on the item, so it is taken from the options
        // first; otherwise the lines would be measured with the old font.
        std::string font = find_option(options, "font") ? find_option(options, "font")->text()
                                                        : c.itemcget(id, "font");
        const bool transform = needs_display_transform(logical);
        words.push_back(to_obj("-text"));
        bool cut = false;
        words.push_back(to_obj(transform && wrap > 0
                                   ? detail::shown_wrapped(logical, wrap, font, &cut, {}, shown_as)
                                   : detail::shown(logical, &cut, {}, shown_as)));
        // Told on each rebuild, whether the text was cut or not, so the item's state follows its
        // present text.
        detail::offer_whole_item_text(c.path(), id, cut);
        words.push_back(to_obj("-width"));
        // Lines broken here must not be broken again by Tk, so it gets width 0. At a wrap of 120,
        // text that needs no transform is passed unbroken with width 120 and Tk wraps it.
        words.push_back(Tcl_NewIntObj(transform ? 0 : wrap));
    }
    return words;
}

}  // namespace

int Canvas::create(std::string_view type, const std::vector<double>& coords,
                   const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("create"), to_obj(type)};
    for (double d : coords) words.push_back(Tcl_NewDoubleObj(d));
    // The records are keyed by item id, which exists only after Tk has made the item. A text item
    // is therefore created without its text, width and kind, and gets them in a second step. For
    // other types "width" is the outline's and goes straight to Tk.
    Options plain;
    for (const auto& o : options) {
        const bool ours = o.first == "text" || o.first == "width" || o.first == "textkind";
        if (type != "text" || !ours) plain.push_back(o);
    }
    for (const auto& [k, v] : plain) {
        words.push_back(to_obj("-" + k));
        words.push_back(detail::value_obj(v, path(), ""));
    }
    const int id = std::stoi(run(std::move(words)));
    // Differing sizes mean at least one option was held back. The full options are passed again,
    // so a font among them is at hand for measuring the lines.
    if (type == "text" && plain.size() != options.size()) itemconfigure(id, options);
    return id;
}

void Canvas::itemconfigure(int id, const Options& options) {
    // The type is asked for because "width" and "text" take the special way only on text items.
    const bool is_text = run({to_obj(path()), to_obj("type"), Tcl_NewIntObj(id)}) == "text";
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("itemconfigure"), Tcl_NewIntObj(id)};
    for (auto* w : canvas_words(*this, id, options, is_text)) words.push_back(w);
    run(std::move(words));
}

std::string Canvas::itemcget(int id, std::string_view option) const {
    if (auto* st = detail::find_state(path())) {
        if (option == "text" && st->canvas_texts.count(id)) return st->canvas_texts.at(id);
        // The recorded width is what the caller set; Tk's own reads 0 when the lines were broken
        // here. Other item types have no record, so their outline width comes from Tk.
        if (option == "width" && st->canvas_widths.count(id)) {
            return std::to_string(st->canvas_widths.at(id));
        }
    }
    return run(
        {to_obj(path()), to_obj("itemcget"), Tcl_NewIntObj(id), to_obj("-" + std::string(option))});
}

void Canvas::coords(int id, const std::vector<double>& coords) {
    // The list replaces the item's coordinates as a whole; to shift an item by an offset there is
    // `move`.
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("coords"), Tcl_NewIntObj(id)};
    for (double d : coords) words.push_back(Tcl_NewDoubleObj(d));
    run(std::move(words));
}

void Canvas::delete_item(int id) {
    run({to_obj(path()), to_obj("delete"), Tcl_NewIntObj(id)});
    if (auto* st = detail::find_state(path())) {
        st->canvas_texts.erase(id);
        st->canvas_widths.erase(id);
    }
}

void Canvas::delete_all() {
    run({to_obj(path()), to_obj("delete"), to_obj("all")});
    if (auto* st = detail::find_state(path())) {
        st->canvas_texts.clear();
        st->canvas_widths.clear();
    }
}

void Canvas::move(int id, double dx, double dy) {
    run({to_obj(path()), to_obj("move"), Tcl_NewIntObj(id), Tcl_NewDoubleObj(dx),
         Tcl_NewDoubleObj(dy)});
}

void Canvas::tag_bind(std::string_view tag_or_id, std::string_view sequence, EventCallback callback,
                      bool add) {
    // `tag_unbind` finds the commands by this same key, so the two must build it alike: "tag
    // current <Enter>", for instance.
    const std::string key = "tag " + std::string(tag_or_id) + " " + std::string(sequence);
    const std::string script = detail::bind_script(path(), key, std::move(callback), add);
    run({to_obj(path()), to_obj("bind"), to_obj(tag_or_id), to_obj(sequence), to_obj(script)});
}

void Canvas::tag_unbind(std::string_view tag_or_id, std::string_view sequence) {
    run({to_obj(path()), to_obj("bind"), to_obj(tag_or_id), to_obj(sequence), to_obj("")});
    if (auto* st = detail::find_state(path())) {
        const std::string key = "tag " + std::string(tag_or_id) + " " + std::string(sequence);
        auto it = st->binding_commands.find(key);
        if (it != st->binding_commands.end()) {
            // One key may hold several commands, which is why all in the list are deleted before
            // the record is erased.
            for (auto& c : it->second) detail::delete_command(c);
            st->binding_commands.erase(it);
        }
    }
}

std::vector<int> Canvas::find_withtag(std::string_view tag_or_id) const {
    std::vector<int> out;
    for (auto& id :
         run_list({to_obj(path()), to_obj("find"), to_obj("withtag"), to_obj(tag_or_id)})) {
        // Tk lists the ids from the lowest item in the stacking order to the highest; the result
        // keeps that order.
        out.push_back(std::stoi(id));
    }
    return out;
}

std::optional<std::vector<int>> Canvas::bbox_all() const {
    auto parts = run_list({to_obj(path()), to_obj("bbox"), to_obj("all")});
    // An empty canvas gives an empty answer, not four zeros, so the count of parts tells the cases
    // apart. "10 20 110 60" becomes {10, 20, 110, 60}.
    if (parts.size() != 4) return std::nullopt;
    std::vector<int> out;
    for (auto& p : parts) out.push_back(std::stoi(p));
    return out;
}

}  // namespace quilvane::ui::tk
