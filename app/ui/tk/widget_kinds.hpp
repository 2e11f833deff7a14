#pragma once
// Widgets with calls of their own: classic menus, tree views, notebooks and canvases.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/tk/widget.hpp"

namespace quilvane::ui::tk {

// A classic menu; entries are addressed by index from 0. Labels are kept logical. The
// commands made for an entry's callbacks are deleted with the entry.
class Menu : public Widget {
  public:
    Menu() = default;
    explicit Menu(const Widget& w) : Widget(w) {}
    static Menu create(const Widget& parent, const Options& options = {});

    // type: "command", "cascade", "checkbutton", "radiobutton", "separator".
    void add(std::string_view type, const Options& options = {});
    void insert(int index, std::string_view type, const Options& options = {});
    void delete_entries(int first, int last);
    int entry_count() const;
    std::string entry_type(int index) const;
    std::string entrycget(int index, std::string_view option) const;
    void entryconfigure(int index, const Options& options);
    void invoke(int index);
    void post(int x_root, int y_root);
    void unpost();
};

// ttk::treeview. Headings and cells are shown through `display_text`, read back logical.
// A cell wider than its column is shown cut at its logical end with the mark (so its start
// stays in view in either direction), and fitted again when the column's width changes.
// Cells are data unless their column says otherwise ("textkind" in `column`).
class Treeview : public Widget {
  public:
    Treeview() = default;
    explicit Treeview(const Widget& w) : Widget(w) {}

    std::vector<std::string> columns() const;
    // Heading option ("text", "anchor", ...) of a column ("#0" or a column name).
    std::string heading(std::string_view column, std::string_view option) const;
    void heading(std::string_view column, const Options& options);
    void column(std::string_view column, const Options& options);
    // Inserts an item ("text", "values", "iid" or "id" for a chosen id, "tags", "open");
    // returns its id.
    std::string insert(std::string_view parent, std::string_view index, const Options& options);
    void item(std::string_view iid, const Options& options);
    std::string item(std::string_view iid, std::string_view option) const;
    std::vector<std::string> values(std::string_view iid) const;
    void set(std::string_view iid, std::string_view column, std::string_view value);
    std::string set(std::string_view iid, std::string_view column) const;
    bool exists_item(std::string_view iid) const;
    void delete_items(const std::vector<std::string>& iids);
    void clear();
    std::vector<std::string> item_children(std::string_view iid = "") const;
    std::vector<std::string> selection() const;
    void selection_set(const std::vector<std::string>& iids);
    std::string focus_item() const;
    void focus_item(std::string_view iid);
    void see(std::string_view iid);
    void tag_configure(std::string_view tag, const Options& options);
    std::string identify_row(int y) const;
    std::string identify_column(int x) const;
    int index(std::string_view iid) const;
};

// ttk::notebook. Tab texts are shown through `display_text`, read back logical.
class Notebook : public Widget {
  public:
    Notebook() = default;
    explicit Notebook(const Widget& w) : Widget(w) {}
    void add(const Widget& child, const Options& options = {});
    // Puts `child` at tab position `position` (0 first), or moves it there when managed.
    void insert(int position, const Widget& child, const Options& options = {});
    void forget(const Widget& child);
    std::vector<Widget> tabs() const;
    std::string tab(const Widget& child, std::string_view option) const;
    void tab(const Widget& child, const Options& options);
    void select(const Widget& child);
    Widget selected() const;
};

// Canvas items. Text items are shown through `display_text`, read back logical.
class Canvas : public Widget {
  public:
    Canvas() = default;
    explicit Canvas(const Widget& w) : Widget(w) {}
    // type: "text", "rectangle", "oval", "line", "window", "image", ...; returns the id.
    int create(std::string_view type, const std::vector<double>& coords,
               const Options& options = {});
    void itemconfigure(int id, const Options& options);
    std::string itemcget(int id, std::string_view option) const;
    void coords(int id, const std::vector<double>& coords);
    void delete_item(int id);
    void delete_all();
    void move(int id, double dx, double dy);
    // Bounding box of all items (x1, y1, x2, y2), or nothing when there are none.
    std::optional<std::vector<int>> bbox_all() const;
    // Binds an event on the items of a tag or id ("current" is the one under the pointer);
    // binding the same tag and sequence again replaces the earlier one unless `add`.
    void tag_bind(std::string_view tag_or_id, std::string_view sequence, EventCallback callback,
                  bool add = false);
    void tag_unbind(std::string_view tag_or_id, std::string_view sequence);
    // Items of a tag or id ("current", "all", a number).
    std::vector<int> find_withtag(std::string_view tag_or_id) const;
};

}  // namespace quilvane::ui::tk
