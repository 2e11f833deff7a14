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

// Options as words; display texts in `texts` are shown transformed, lists in `lists`
// have each element transformed.
std::vector<Tcl_Obj*> shown_words(const std::string& owner, const Options& options,
                                  std::initializer_list<std::string_view> texts,
                                  std::initializer_list<std::string_view> lists = {}) {
    std::vector<Tcl_Obj*> words;
    for (const auto& [k, v] : options) {
        words.push_back(to_obj("-" + k));
        if (std::find(texts.begin(), texts.end(), k) != texts.end()) {
            words.push_back(to_obj(detail::shown(v.text())));
        } else if (std::find(lists.begin(), lists.end(), k) != lists.end()) {
            Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
            for (const auto& item : interp().split_list(v.text())) {
                Tcl_ListObjAppendElement(nullptr, l, to_obj(detail::shown(item)));
            }
            words.push_back(l);
        } else {
            words.push_back(detail::value_obj(v, owner, ""));
        }
    }
    return words;
}

const Value* find_option(const Options& options, std::string_view name) {
    const Value* found = nullptr;
    for (const auto& [k, v] : options) {
        if (k == name) found = &v;
    }
    return found;
}

int menu_count(const std::string& path) {
    const std::string last = run({to_obj(path), to_obj("index"), to_obj("end")});
    return last == "none" ? 0 : std::stoi(last) + 1;
}

// Keeps the logical labels aligned with the toolkit's entries (a tear-off entry
// counts as one).
std::vector<std::optional<std::string>>& menu_labels(const std::string& path) {
    auto& labels = detail::state(path).menu_labels;
    const auto count = static_cast<size_t>(menu_count(path));
    if (labels.size() < count) {
        labels.insert(labels.begin(), count - labels.size(), std::nullopt);
    } else if (labels.size() > count) {
        labels.resize(count);
    }
    return labels;
}

}  // namespace

Menu Menu::create(const Widget& parent, const Options& options) {
    return Menu(Widget::create(parent, "menu", options));
}

void Menu::add(std::string_view type, const Options& options) {
    auto& labels = menu_labels(path());
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("add"), to_obj(type)};
    for (auto* w : shown_words(path(), options, {"label"})) words.push_back(w);
    run(std::move(words));
    const Value* label = find_option(options, "label");
    labels.push_back(label ? std::optional<std::string>(label->text()) : std::nullopt);
}

void Menu::insert(int index, std::string_view type, const Options& options) {
    auto& labels = menu_labels(path());
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("insert"), Tcl_NewIntObj(index),
                                to_obj(type)};
    for (auto* w : shown_words(path(), options, {"label"})) words.push_back(w);
    run(std::move(words));
    const Value* label = find_option(options, "label");
    const auto at = std::clamp<size_t>(static_cast<size_t>(std::max(index, 0)), 0, labels.size());
    labels.insert(labels.begin() + static_cast<std::ptrdiff_t>(at),
                  label ? std::optional<std::string>(label->text()) : std::nullopt);
}

void Menu::delete_entries(int first, int last) {
    auto& labels = menu_labels(path());
    run({to_obj(path()), to_obj("delete"), Tcl_NewIntObj(first), Tcl_NewIntObj(last)});
    const auto n = static_cast<int>(labels.size());
    const int a = std::clamp(first, 0, n);
    const int b = std::clamp(last + 1, a, n);
    labels.erase(labels.begin() + a, labels.begin() + b);
}

int Menu::entry_count() const { return menu_count(path()); }

std::string Menu::entry_type(int index) const {
    return run({to_obj(path()), to_obj("type"), Tcl_NewIntObj(index)});
}

std::string Menu::entrycget(int index, std::string_view option) const {
    if (option == "label") {
        auto& labels = menu_labels(path());
        if (index >= 0 && static_cast<size_t>(index) < labels.size() && labels[index]) {
            return *labels[index];
        }
    }
    return run({to_obj(path()), to_obj("entrycget"), Tcl_NewIntObj(index),
                to_obj("-" + std::string(option))});
}

void Menu::entryconfigure(int index, const Options& options) {
    auto& labels = menu_labels(path());
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("entryconfigure"), Tcl_NewIntObj(index)};
    for (auto* w : shown_words(path(), options, {"label"})) words.push_back(w);
    run(std::move(words));
    if (const Value* label = find_option(options, "label");
        label && index >= 0 && static_cast<size_t>(index) < labels.size()) {
        labels[index] = label->text();
    }
}

void Menu::invoke(int index) { run({to_obj(path()), to_obj("invoke"), Tcl_NewIntObj(index)}); }

void Menu::post(int x_root, int y_root) {
    run({to_obj("tk_popup"), to_obj(path()), Tcl_NewIntObj(x_root), Tcl_NewIntObj(y_root)});
}

void Menu::unpost() { run({to_obj(path()), to_obj("unpost")}); }

std::vector<std::string> Treeview::columns() const {
    return run_list({to_obj(path()), to_obj("cget"), to_obj("-columns")});
}

std::string Treeview::heading(std::string_view column, std::string_view option) const {
    if (option == "text") {
        if (auto* st = detail::find_state(path())) {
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
            words.push_back(detail::value_obj(v, path(), "heading " + std::string(column) + k));
        }
    }
    run(std::move(words));
    if (const Value* text = find_option(options, "text")) {
        st.headings[std::string(column)] = text->text();
    }
}

void Treeview::column(std::string_view column, const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("column"), to_obj(column)};
    for (auto* w : shown_words(path(), options, {})) words.push_back(w);
    run(std::move(words));
}

std::string Treeview::insert(std::string_view parent, std::string_view index,
                             const Options& options) {
    auto& st = detail::state(path());
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("insert"), to_obj(parent), to_obj(index)};
    for (auto* w : shown_words(path(), options, {"text"}, {"values"})) words.push_back(w);
    std::string iid = run(std::move(words));
    detail::ItemText item;
    if (const Value* t = find_option(options, "text")) item.text = t->text();
    if (const Value* v = find_option(options, "values")) {
        item.values = interp().split_list(v->text());
    }
    st.items[iid] = std::move(item);
    return iid;
}

void Treeview::item(std::string_view iid, const Options& options) {
    auto& st = detail::state(path());
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("item"), to_obj(iid)};
    for (auto* w : shown_words(path(), options, {"text"}, {"values"})) words.push_back(w);
    run(std::move(words));
    auto& item = st.items[std::string(iid)];
    if (const Value* t = find_option(options, "text")) item.text = t->text();
    if (const Value* v = find_option(options, "values")) {
        item.values = interp().split_list(v->text());
    }
}

std::string Treeview::item(std::string_view iid, std::string_view option) const {
    const std::string raw_value =
        run({to_obj(path()), to_obj("item"), to_obj(iid), to_obj("-" + std::string(option))});
    if (auto* st = detail::find_state(path())) {
        auto it = st->items.find(std::string(iid));
        if (it != st->items.end()) {
            if (option == "text" && it->second.text) return *it->second.text;
            if (option == "values" && it->second.values) {
                return interp().join_list(*it->second.values);
            }
        }
    }
    return raw_value;
}

std::vector<std::string> Treeview::values(std::string_view iid) const {
    return interp().split_list(item(iid, "values"));
}

void Treeview::set(std::string_view iid, std::string_view column, std::string_view value) {
    auto cols = columns();
    size_t index = cols.size();
    if (column.size() > 1 && column[0] == '#') {
        index = static_cast<size_t>(std::stoi(std::string(column.substr(1)))) - 1;
    } else {
        index = static_cast<size_t>(std::find(cols.begin(), cols.end(), column) - cols.begin());
    }
    if (index >= cols.size()) throw TclError("Invalid column index " + std::string(column));
    auto current = values(iid);
    if (current.size() <= index) current.resize(index + 1);
    current[index] = std::string(value);
    item(iid, {{"values", current}});
}

std::string Treeview::set(std::string_view iid, std::string_view column) const {
    auto cols = columns();
    size_t index = cols.size();
    if (column.size() > 1 && column[0] == '#') {
        index = static_cast<size_t>(std::stoi(std::string(column.substr(1)))) - 1;
    } else {
        index = static_cast<size_t>(std::find(cols.begin(), cols.end(), column) - cols.begin());
    }
    if (index >= cols.size()) throw TclError("Invalid column index " + std::string(column));
    auto current = values(iid);
    return index < current.size() ? current[index] : std::string();
}

bool Treeview::exists_item(std::string_view iid) const {
    return run({to_obj(path()), to_obj("exists"), to_obj(iid)}) == "1";
}

void Treeview::delete_items(const std::vector<std::string>& iids) {
    if (iids.empty()) return;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& i : iids) Tcl_ListObjAppendElement(nullptr, list, to_obj(i));
    run({to_obj(path()), to_obj("delete"), list});
    if (auto* st = detail::find_state(path())) {
        for (auto it = st->items.begin(); it != st->items.end();) {
            it = exists_item(it->first) ? std::next(it) : st->items.erase(it);
        }
    }
}

void Treeview::clear() { delete_items(item_children("")); }

std::vector<std::string> Treeview::item_children(std::string_view iid) const {
    return run_list({to_obj(path()), to_obj("children"), to_obj(iid)});
}

std::vector<std::string> Treeview::selection() const {
    return run_list({to_obj(path()), to_obj("selection")});
}

void Treeview::selection_set(const std::vector<std::string>& iids) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& i : iids) Tcl_ListObjAppendElement(nullptr, list, to_obj(i));
    run({to_obj(path()), to_obj("selection"), to_obj("set"), list});
}

std::string Treeview::focus_item() const { return run({to_obj(path()), to_obj("focus")}); }
void Treeview::focus_item(std::string_view iid) {
    run({to_obj(path()), to_obj("focus"), to_obj(iid)});
}
void Treeview::see(std::string_view iid) { run({to_obj(path()), to_obj("see"), to_obj(iid)}); }

void Treeview::tag_configure(std::string_view tag, const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("tag"), to_obj("configure"), to_obj(tag)};
    for (auto* w : shown_words(path(), options, {})) words.push_back(w);
    run(std::move(words));
}

std::string Treeview::identify_row(int y) const {
    return run(
        {to_obj(path()), to_obj("identify"), to_obj("row"), Tcl_NewIntObj(0), Tcl_NewIntObj(y)});
}

std::string Treeview::identify_column(int x) const {
    return run(
        {to_obj(path()), to_obj("identify"), to_obj("column"), Tcl_NewIntObj(x), Tcl_NewIntObj(0)});
}

int Treeview::index(std::string_view iid) const {
    return std::stoi(run({to_obj(path()), to_obj("index"), to_obj(iid)}));
}

void Notebook::add(const Widget& child, const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("add"), to_obj(child.path())};
    for (auto* w : shown_words(path(), options, {"text"})) words.push_back(w);
    run(std::move(words));
    if (const Value* t = find_option(options, "text")) {
        detail::state(path()).tabs[child.path()] = t->text();
    }
}

void Notebook::forget(const Widget& child) {
    run({to_obj(path()), to_obj("forget"), to_obj(child.path())});
    if (auto* st = detail::find_state(path())) st->tabs.erase(child.path());
}

std::vector<Widget> Notebook::tabs() const {
    std::vector<Widget> out;
    for (auto& p : run_list({to_obj(path()), to_obj("tabs")})) out.emplace_back(std::move(p));
    return out;
}

std::string Notebook::tab(const Widget& child, std::string_view option) const {
    if (option == "text") {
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

Widget Notebook::selected() const { return Widget(run({to_obj(path()), to_obj("select")})); }

namespace {

// Text items with a wrap width are broken into lines here, as labels are.
std::vector<Tcl_Obj*> canvas_words(Canvas& c, int id, const Options& options, bool is_text) {
    auto& st = detail::state(c.path());
    std::vector<Tcl_Obj*> words;
    const Value* text = find_option(options, "text");
    const Value* width = find_option(options, "width");
    if (is_text && width) st.canvas_widths[id] = std::max(0, std::stoi(width->text()));
    for (const auto& [k, v] : options) {
        if (is_text && (k == "text" || k == "width")) continue;
        words.push_back(to_obj("-" + k));
        words.push_back(detail::value_obj(v, c.path(), ""));
    }
    if (is_text && (text || width)) {
        if (text) st.canvas_texts[id] = text->text();
        const std::string logical = st.canvas_texts[id];
        const int wrap = st.canvas_widths.count(id) ? st.canvas_widths[id] : 0;
        std::string font = find_option(options, "font") ? find_option(options, "font")->text()
                                                        : c.itemcget(id, "font");
        const bool transform = needs_display_transform(logical);
        words.push_back(to_obj("-text"));
        words.push_back(to_obj(transform && wrap > 0 ? detail::shown_wrapped(logical, wrap, font)
                                                     : detail::shown(logical)));
        words.push_back(to_obj("-width"));
        words.push_back(Tcl_NewIntObj(transform ? 0 : wrap));
    }
    return words;
}

}  // namespace

int Canvas::create(std::string_view type, const std::vector<double>& coords,
                   const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("create"), to_obj(type)};
    for (double d : coords) words.push_back(Tcl_NewDoubleObj(d));
    Options plain;
    for (const auto& o : options) {
        if (type != "text" || (o.first != "text" && o.first != "width")) plain.push_back(o);
    }
    for (const auto& [k, v] : plain) {
        words.push_back(to_obj("-" + k));
        words.push_back(detail::value_obj(v, path(), ""));
    }
    const int id = std::stoi(run(std::move(words)));
    if (type == "text" && plain.size() != options.size()) itemconfigure(id, options);
    return id;
}

void Canvas::itemconfigure(int id, const Options& options) {
    const bool is_text = run({to_obj(path()), to_obj("type"), Tcl_NewIntObj(id)}) == "text";
    std::vector<Tcl_Obj*> words{to_obj(path()), to_obj("itemconfigure"), Tcl_NewIntObj(id)};
    for (auto* w : canvas_words(*this, id, options, is_text)) words.push_back(w);
    run(std::move(words));
}

std::string Canvas::itemcget(int id, std::string_view option) const {
    if (auto* st = detail::find_state(path())) {
        if (option == "text" && st->canvas_texts.count(id)) return st->canvas_texts.at(id);
        if (option == "width" && st->canvas_widths.count(id)) {
            return std::to_string(st->canvas_widths.at(id));
        }
    }
    return run(
        {to_obj(path()), to_obj("itemcget"), Tcl_NewIntObj(id), to_obj("-" + std::string(option))});
}

void Canvas::coords(int id, const std::vector<double>& coords) {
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

std::optional<std::vector<int>> Canvas::bbox_all() const {
    auto parts = run_list({to_obj(path()), to_obj("bbox"), to_obj("all")});
    if (parts.size() != 4) return std::nullopt;
    std::vector<int> out;
    for (auto& p : parts) out.push_back(std::stoi(p));
    return out;
}

}  // namespace quilvane::ui::tk

namespace quilvane::ui::tk {
namespace {

int text_option_pixels(const Widget& w, const char* option) {
    try {
        return w.pixels(w.cget(option));
    } catch (const std::exception&) {
        return 0;
    }
}

// Width in pixels available to one line of the text widget.
int text_line_width(const Widget& w) {
    const int inner = 2 * (text_option_pixels(w, "padx") + text_option_pixels(w, "borderwidth") +
                           text_option_pixels(w, "highlightthickness"));
    int width = w.width();
    if (width <= 1) {
        const std::string font = w.cget("font");
        width = std::stoi(w.cget("width")) * font_measure(font, "0") + inner;
    }
    return std::max(1, width - inner - 2);
}

void layout_readonly(const Widget& w, detail::WidgetState& st) {
    const std::string& logical = st.logical["readonly"];
    std::string shown = logical;
    if (needs_display_transform(logical)) {
        shown = detail::shown_wrapped(logical, text_line_width(w), w.cget("font"));
    }
    const std::string state_before = w.cget("state");
    w.call({"configure", "-state", "normal"});
    w.call({"delete", "1.0", "end"});
    w.call({"insert", "1.0", shown});
    w.call({"configure", "-state", state_before});
}

}  // namespace

void show_readonly_text(const Widget& text_widget, std::string_view logical) {
    auto& st = detail::state(text_widget.path());
    const bool first = st.logical.count("readonly") == 0;
    st.logical["readonly"] = std::string(logical);
    layout_readonly(text_widget, st);
    if (first) {
        const std::string path = text_widget.path();
        auto last_width = std::make_shared<int>(-1);
        Widget(path).bind(
            "<Configure>",
            [path, last_width](Event& e) {
                auto* s = detail::find_state(path);
                if (s == nullptr || e.width == *last_width) return;
                *last_width = e.width;
                if (needs_display_transform(s->logical["readonly"])) {
                    layout_readonly(Widget(path), *s);
                }
            },
            true);
    }
}

std::string readonly_text(const Widget& text_widget) {
    if (auto* st = detail::find_state(text_widget.path())) {
        auto it = st->logical.find("readonly");
        if (it != st->logical.end()) return it->second;
    }
    return text_widget.call({"get", "1.0", "end-1c"});
}

}  // namespace quilvane::ui::tk
