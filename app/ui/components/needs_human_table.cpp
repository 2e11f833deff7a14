/*
 * Turns handoff records into four text cells per row and keeps the table's selection in step with
 * its owner. Records enter through set_rows, which keeps those with an integer handoff_id;
 * row_cells then derives each row's cells through needs_human_row. The selection callback shares
 * State::announced with clear, set_rows and select_handoff: these note the selection they leave
 * behind, so the Tk event that follows finds nothing new and on_select stays quiet.
 */
#include "app/ui/components/needs_human_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/ui/components/data_table.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

constexpr std::string_view kStateKey = "_needs_human_table";

// "CUSTOMER_REQUEST" -> "Customer Request". A queue holds a handful of reasons, each
// title-cased once per thread instead of once per case.
const std::string& reason_title(const std::string& code) {
    // The returned reference points into this map and ends when a later call clears it, so use it
    // at once, as needs_human_row does.
    thread_local std::unordered_map<std::string, std::string> titles;
    auto it = titles.find(code);
    if (it != titles.end()) return it->second;
    // Clearing comes before the insert, so the entry returned below survives: the 257th distinct
    // code empties the map and becomes its only entry.
    if (titles.size() >= 256) titles.clear();
    std::string spaced = code;
    for (char& c : spaced) {
        if (c == '_') c = ' ';
    }
    return titles.emplace(code, text::title(spaced)).first->second;
}

}  // namespace

// Six is a minimum width, not a limit: 42 gives "#000042" and 1234567 gives "#1234567".
std::string case_number(std::int64_t id) { return fmt::format("#{:06d}", id); }

std::optional<NeedsHumanRow> needs_human_row(const Record& row) {
    const Record& id = checked::member_or_null(row, "handoff_id");
    if (!id.is_number_integer()) return std::nullopt;
    NeedsHumanRow out;
    out.id = id.get<std::int64_t>();
    out.case_number = case_number(out.id);
    out.customer = loose::to_text(checked::member_or_null(row, "customer", "display_name"));
    if (out.customer.empty()) out.customer = tr("Customer");
    out.reason = loose::to_text(checked::member_or_null(row, "reason_label"));
    if (!out.reason.empty()) {
        out.reason = tr(out.reason);
    } else {
        // The translation key is the title-cased form, such as "Customer Request", not the raw
        // code.
        out.reason = tr(reason_title(loose::to_text(checked::member_or_null(row, "reason"))));
    }
    out.updated = loose::to_text(checked::member_or_null(row, "updated_at"));
    if (out.updated.empty())
        out.updated = loose::to_text(checked::member_or_null(row, "created_at"));
    // In ISO-style text, 16 characters run from the year through the minutes.
    out.updated = text::cut(out.updated, 16);  // the whole text when shorter
    return out;
}

struct NeedsHumanTable::State {
    std::function<void()> on_select;
    std::optional<DataTable> table;
    // The selection the owner knows of: set by select_handoff and by each on_select.
    // Tk queues a selection event after every programmatic change too (and after a
    // delete of a selected item); an event that finds this selection is swallowed.
    std::vector<std::string> announced;
};

namespace {

DataColumn column_of(const NeedsHumanColumn& column) {
    return DataColumn{.key = column.key,
                      .heading = column.heading,
                      .width = column.width,
                      .minwidth = column.minwidth,
                      .anchor = column.anchor,
                      .stretch = column.stretch};
}

// A row's four cells from one reading of the record (in the layout's column order).
std::vector<std::string> row_cells(const Record& record) {
    std::optional<NeedsHumanRow> row = needs_human_row(record);
    // Blank cells, one per layout column, keep the row's width right for a record without an id;
    // set_rows filters such records out beforehand.
    if (!row) return std::vector<std::string>(std::size(NEEDS_HUMAN_COLUMN_LAYOUT));
    return {std::move(row->case_number), std::move(row->customer), std::move(row->reason),
            std::move(row->updated)};
}

}  // namespace

NeedsHumanTable::NeedsHumanTable(const tk::Widget& parent, std::function<void()> on_select)
    : tk::Widget(tk::Widget::create(parent, "frame", {{"bd", 0}})),
      state_(std::make_shared<State>()) {
    state_->on_select = std::move(on_select);
    keep(kStateKey, state_);
    DataTableOptions options{.id_key = "handoff_id",
                             .mirror_columns = false,
                             .scrollbar = ScrollbarSide::Right,
                             .row_cells = row_cells};
    for (const NeedsHumanColumn& column : NEEDS_HUMAN_COLUMN_LAYOUT) {
        options.columns.push_back(column_of(column));
    }
    // State owns the table that receives this callback, so a strong pointer here could keep State
    // alive through itself.
    std::weak_ptr<State> weak = state_;
    options.on_select = [weak] {
        auto st = weak.lock();
        if (!st || !st->table) return;
        std::vector<std::string> selection = st->table->selected_ids();
        if (selection == st->announced) return;
        // Noted before the call, so a select_handoff made inside on_select has the last word on
        // `announced`. A selection that becomes empty by itself is reported too, and the owner
        // then reads no id.
        st->announced = std::move(selection);
        if (st->on_select) st->on_select();
    };
    state_->table.emplace(*this, std::move(options));
    state_->table->frame().pack({{"fill", "both"}, {"expand", 1}});
}

void NeedsHumanTable::clear() {
    state_->table->clear();
    state_->announced.clear();
}

void NeedsHumanTable::set_rows(Record rows) {
    const auto usable = [](const Record& row) {
        return checked::member_or_null(row, "handoff_id").is_number_integer();
    };
    // Every applied answer starts with nothing selected; the page selects again itself.
    state_->table->clear();
    // An empty array passes this test as well; anything that is not an array ends as an empty
    // table.
    if (rows.is_array() && std::all_of(rows.begin(), rows.end(), usable)) {
        state_->table->set_rows(std::move(rows));  // the usual answer, taken over whole
    } else {
        Record shown = Record::array();
        if (rows.is_array()) {
            for (Record& row : rows) {
                if (usable(row)) shown.push_back(std::move(row));
            }
        }
        state_->table->set_rows(std::move(shown));
    }
    state_->announced.clear();
}

std::optional<std::int64_t> NeedsHumanTable::selected_handoff_id() const {
    const auto selection = state_->table->selected_ids();
    if (selection.empty()) return std::nullopt;
    try {
        // Item ids are decimal text; one that does not parse or overflows 64 bits throws and reads
        // as no selection.
        return std::stoll(selection.front());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool NeedsHumanTable::select_handoff(std::int64_t id) {
    const std::string iid = std::to_string(id);
    if (!state_->table->record(iid)) return false;
    // Set ahead of the select so that its event matches, and only after the lookup, so an unknown
    // id leaves the noted selection as it was.
    state_->announced = {iid};
    return state_->table->select(iid);
}

tk::Treeview NeedsHumanTable::tree() const { return state_->table->tree(); }

}  // namespace quilvane::ui::components
