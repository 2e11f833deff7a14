/*
 * Wraps a Tk tree as a table of records, keeping beside it an index from row id to record and to
 * the cells last written. The constructor fixes the column layout once, and cells() turns a record
 * into texts in that laid-out order. set_rows() checks the whole input first, then removes,
 * rewrites, adds and, if needed, reorders tree items, and last replaces the index. The lookups and
 * selection calls go through that index or ask the tree, so the two must change together.
 */
#include "app/ui/components/data_table.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/common/error.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/table_keys.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui::components {

DataTable::DataTable(const tk::Widget& parent, DataTableOptions options)
    : options_(std::move(options)),
      records_(std::make_shared<std::vector<std::pair<std::string, Record>>>()) {
    laid_out_ =
        options_.mirror_columns ? mirror::in_reading_order(options_.columns) : options_.columns;
    std::vector<std::string> keys;
    // Each laid-out column remembers its place in the options, because row_cells answers in the
    // options' order while the tree wants its values left to right. The inner search needs no end
    // test: every laid-out key comes from the same column list.
    for (const DataColumn& column : laid_out_) {
        keys.push_back(column.key);
        std::size_t from = 0;
        while (options_.columns[from].key != column.key) ++from;
        laid_out_from_.push_back(from);
    }

    frame_ = tk::Widget::create(parent, "ttk::frame");
    tree_ = tk::Treeview(tk::Widget::create(frame_, "ttk::treeview",
                                            {{"style", "Modern.Treeview"},
                                             {"show", "headings"},
                                             {"columns", keys},
                                             {"height", options_.height},
                                             {"selectmode", options_.selectmode}}));
    for (const DataColumn& column : laid_out_) {
        const std::string anchor = column.anchor == "start" ? mirror::anchor() : column.anchor;
        tree_.heading(column.key, {{"text", tr(column.heading)}, {"anchor", anchor}});
        tree_.column(column.key,
                     {{"width", column.width},
                      {"minwidth", column.minwidth},
                      {"anchor", anchor},
                      {"stretch", column.stretch ? 1 : 0},
                      {"textkind", column.kind == tk::TextKind::Technical   ? "technical"
                                   : column.kind == tk::TextKind::Interface ? "interface"
                                                                            : "data"}});
    }
    scrollbar_ = tk::Widget::create(frame_, "ttk::scrollbar", {{"orient", "vertical"}});
    tk::Scrollbar(scrollbar_).attach(tree_);
    // The tree is packed on the side opposite the scrollbar and takes what is left. The scrollbar
    // is packed first, so it keeps its width when the frame gets narrow.
    const std::string bar_side =
        options_.scrollbar == ScrollbarSide::Right ? "right" : mirror::end_side();
    scrollbar_.pack({{"side", bar_side}, {"fill", "y"}});
    tree_.pack({{"side", bar_side == "right" ? "left" : "right"}, {"fill", "both"}, {"expand", 1}});
    install_table_keys(tree_);
    // Tk leaves columns wider than the table as they are, and the ones at the far edge
    // (the first ones in Arabic) run out of sight: the stretching columns give up their
    // width above their minimum, in proportion, until all of them show.
    std::vector<DataColumn> widths = laid_out_;
    // The resize handler owns copies of the columns and of the tree handle, not a pointer to this
    // table, so it does not depend on where the DataTable object lives or on how long it lives.
    tk::Treeview tree = tree_;
    tree_.bind(
        "<Configure>",
        [widths, tree](tk::Event& e) mutable {
            if (e.width <= 1 || !tree.exists()) return;
            int total = 0, give = 0;
            for (const DataColumn& c : widths) {
                total += c.width;
                if (c.stretch) give += std::max(0, c.width - c.minwidth);
            }
            // The widths are worked out afresh from the configured ones at each resize, not from
            // the current ones, so columns grow back when the table widens again.
            const int over = std::max(0, total - e.width);
            for (const DataColumn& c : widths) {
                int width = c.width;
                if (over > 0 && c.stretch && give > 0) {
                    const int spare = std::max(0, c.width - c.minwidth);
                    // The share is rounded up so that the rounding never leaves the columns too
                    // wide, and is capped at the column's spare. Two stretching columns of 120
                    // with a minimum of 70 in a width of 199 give over 41 and give 100: each loses
                    // (41 * 50 + 99) / 100 = 21 and ends at 99, 198 together.
                    width -= std::min(spare, (over * spare + give - 1) / give);
                }
                // A width that already stands is not written again, so a resize that changes
                // nothing costs no column layout.
                if (tree.call({"column", c.key, "-width"}) != std::to_string(width)) {
                    tree.column(c.key, {{"width", width}});
                }
            }
        },
        true);
    if (options_.on_select) {
        auto on_select = options_.on_select;
        tree_.bind("<<TreeviewSelect>>", [on_select](tk::Event&) { on_select(); });
    }
    if (options_.on_open) {
        auto on_open = options_.on_open;
        tree_.bind(TABLE_OPEN_EVENT, [on_open](tk::Event&) { on_open(); });
    }
}

std::vector<std::string> DataTable::column_order() const { return tree_.columns(); }

std::vector<std::string> DataTable::cells(const Record& record) const {
    std::vector<std::string> values;
    if (options_.row_cells) {
        std::vector<std::string> given = options_.row_cells(record);
        // A short answer is filled up with empty cells and a long one is cut, so every index in
        // laid_out_from_ is valid for the moves below.
        given.resize(options_.columns.size());
        values.reserve(laid_out_from_.size());
        for (std::size_t from : laid_out_from_) values.push_back(std::move(given[from]));
        return values;
    }
    values.reserve(laid_out_.size());
    for (const DataColumn& column : laid_out_) {
        values.push_back(column.format ? column.format(record)
                                       : loose::text_at(record, column.key));
    }
    return values;
}

// Anything but an array counts as no rows and empties the table. The first loop only fills local
// variables, so a throw in it leaves the tree, rows_ and records_ as they were.
void DataTable::set_rows(Record records) {
    std::vector<std::pair<std::string, Record>> next;
    std::unordered_map<std::string, Row> rows;
    std::vector<Row*> slots;  // each row's entry in `rows` (a rehash keeps them in place)
    if (records.is_array()) {
        next.reserve(records.size());
        rows.reserve(records.size());
        slots.reserve(records.size());
        for (Record& record : records) {
            std::string id = loose::text_at(record, options_.id_key);
            if (id.empty()) throw InvalidValue("A table row needs its " + options_.id_key + ".");
            // The position is taken before the record is appended, so it is the index the record
            // is about to get. The map copies the id, which leaves the original free to be moved
            // into `next`.
            const auto [slot, added] = rows.try_emplace(id, Row{next.size(), {}});
            if (!added) throw InvalidValue("Table row given twice: " + id);
            slots.push_back(&slot->second);
            next.emplace_back(std::move(id), std::move(record));
        }
    }
    // Rows that stay keep their items and are written only where their cells changed
    // (the table is the one writer of its cells). New rows go at the end: an insert or
    // move at a numeric position walks the tree's list, which made a long fill quadratic.
    std::vector<std::string> order;
    std::vector<std::string> gone;
    std::vector<bool> present(next.size(), false);
    // `order` follows what the tree holds: first the surviving items in their present order, then
    // the inserted ones as they are appended below.
    for (std::string& id : tree_.item_children()) {
        const auto it = rows.find(id);
        if (it == rows.end()) {
            gone.push_back(std::move(id));
        } else {
            present[it->second.position] = true;
            order.push_back(std::move(id));
        }
    }
    if (!gone.empty()) tree_.delete_items(gone);
    for (std::size_t i = 0; i < next.size(); ++i) {
        const auto& [id, record] = next[i];
        std::vector<std::string> values = cells(record);
        if (present[i]) {
            // An item the index does not know is written too, since nothing tells what its cells
            // hold.
            auto before = rows_.find(id);
            if (before == rows_.end() || before->second.cells != values) {
                tk::Options changed;
                changed.emplace_back("values", tk::Value(values));
                tree_.item(id, changed);
            }
        } else {
            tk::Options added;
            added.emplace_back("iid", tk::Value(id));
            added.emplace_back("values", tk::Value(values));
            tree_.insert("", "end", added);
            order.push_back(id);
        }
        slots[i]->cells = std::move(values);
    }
    // One relink of the whole list puts the rows in the given order; it keeps the
    // selection, the focus row and the scrolled-to position as moving each row would.
    bool in_order = true;
    // Here `order` and `next` hold the same ids, so they have equal length and only the sequence
    // can differ. With a, b, c on show and c, a, d given, b is deleted and `order` is a, c, d: the
    // first comparison fails and the list is relinked as c, a, d.
    for (std::size_t i = 0; i < next.size() && in_order; ++i) in_order = order[i] == next[i].first;
    if (!in_order) {
        std::vector<std::string> wanted;
        wanted.reserve(next.size());
        for (const auto& row : next) wanted.push_back(row.first);
        tree_.call({"children", "", tk::Value(wanted)});
    }
    // The positions in `rows` are indexes into `next`, so both are replaced together after the
    // tree has taken the new rows.
    rows_ = std::move(rows);
    *records_ = std::move(next);
}

void DataTable::clear() { set_rows(Record::array()); }

std::vector<std::string> DataTable::row_ids() const { return tree_.item_children(); }

std::vector<std::string> DataTable::selected_ids() const { return tree_.selection(); }

// Returns a copy, so the caller may change it or keep it past the next set_rows().
std::optional<Record> DataTable::record(std::string_view id) const {
    const auto it = rows_.find(std::string(id));
    if (it == rows_.end()) return std::nullopt;
    return (*records_)[it->second.position].second;
}

std::optional<Record> DataTable::selected_record() const {
    const std::vector<std::string> chosen = selected_ids();
    if (chosen.empty()) return std::nullopt;
    return record(chosen.front());
}

bool DataTable::select(std::string_view id) {
    // Tk raises an error when asked to select or show an unknown item, so absence is settled
    // before anything is touched.
    if (!tree_.exists_item(id)) return false;
    tree_.selection_set({std::string(id)});
    tree_.focus_item(id);
    tree_.see(id);
    return true;
}

}  // namespace quilvane::ui::components
