#pragma once
// The kit's table: a "Modern.Treeview" of headings only with a vertical scrollbar, its
// columns in reading order (mirrored in Arabic unless the page keeps its order), its
// headings translated, and one row per record keyed by the record's id. Showing new
// records updates the rows in place, so the selection, the focus row and the scroll
// position of the rows that stay survive the repaint. The keyboard works it as the mouse
// does (table_keys.hpp). Interface thread only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

struct DataColumn {
    std::string key;      // the column's id, and the record field it shows by default
    std::string heading;  // English; shown through tr
    int width = 120;
    int minwidth = 70;
    // "start" aligns the cells on the reading side (right in Arabic); else a Tk anchor.
    std::string anchor = "start";
    bool stretch = true;
    // What the cells hold: data by default (each cell takes its own direction), technical
    // values (phones, ids, codes) read left to right. Either way a cell too wide for its
    // column is cut at its end with a mark and never translated.
    tk::TextKind kind = tk::TextKind::Data;
    // The cell's text for a record; empty: the field `key` as text (null gives "").
    std::function<std::string(const Record& record)> format;
};

// Where the scrollbar stands: at the end of the reading direction (left in Arabic,
// right in English), or at the right in both languages.
enum class ScrollbarSide { ReadingEnd, Right };

struct DataTableOptions {
    std::vector<DataColumn> columns;  // in English order, left to right
    std::string id_key = "id";        // the field that keys a row (numbers as decimals)
    int height = 10;                  // rows shown without scrolling
    std::string selectmode = "browse";
    bool mirror_columns = true;  // false: the same column order in both languages
    ScrollbarSide scrollbar = ScrollbarSide::ReadingEnd;
    // After every change of the selection, by the user or by a repaint.
    std::function<void()> on_select;
    // When the merchant opens the selected row: a double-click on a row, or Return.
    std::function<void()> on_open;
    // All the cells of a record at once, in the order of `columns`, for a table whose
    // cells share their work; when set it replaces the columns' own `format`.
    std::function<std::vector<std::string>(const Record& record)> row_cells;
};

class DataTable {
  public:
    DataTable(const tk::Widget& parent, DataTableOptions options);

    // The frame holding the tree and the scrollbar; the caller places it.
    tk::Widget frame() const { return frame_; }
    tk::Treeview tree() const { return tree_; }
    // Column keys as the tree lays them out, left to right.
    std::vector<std::string> column_order() const;

    // Shows `records` (an array of objects) in the order given. A row whose id is still
    // there keeps its item, selection and focus; rows whose id is gone are removed. Only
    // rows whose cells changed are written, so the table must stay the one writer of its
    // rows (change them through set_rows). New rows are added at the end and a changed
    // order is set in one step, so the work grows with the number of rows, not its square.
    // Throws InvalidValue for a record without an id or an id given twice (nothing
    // changes then). The records are taken over: pass a copy to keep them.
    void set_rows(Record records);
    void clear();

    // Ids of the rows in display order, and of the selected ones.
    std::vector<std::string> row_ids() const;
    std::vector<std::string> selected_ids() const;
    // The record of a row, or nothing when no row has that id.
    std::optional<Record> record(std::string_view id) const;
    // The first selected row's record, or nothing.
    std::optional<Record> selected_record() const;
    // Selects, focuses and shows the row of `id`; false (nothing changed) when absent.
    bool select(std::string_view id);

  private:
    std::vector<std::string> cells(const Record& record) const;

    DataTableOptions options_;
    std::vector<DataColumn> laid_out_;        // the columns left to right
    std::vector<std::size_t> laid_out_from_;  // each laid-out column's index in `columns`
    tk::Widget frame_;
    tk::Treeview tree_;
    tk::Widget scrollbar_;
    std::shared_ptr<std::vector<std::pair<std::string, Record>>> records_;
    // What each shown row is, by row id: its index in records_ and the cells written.
    struct Row {
        std::size_t position = 0;
        std::vector<std::string> cells;
    };
    std::unordered_map<std::string, Row> rows_;
};

}  // namespace quilvane::ui::components
