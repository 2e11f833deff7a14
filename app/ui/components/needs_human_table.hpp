#pragma once
// The Needs Human queue table: one row per open handoff case in the kit's data table
// (headings only, one selected row, the scrollbar at the right, columns in the same
// order in both languages). Item ids are the case
// ids in decimal. A selection the merchant makes calls `on_select`; one made through
// select_handoff does not (Tk still reports it as a selection event, which the table
// swallows), so the page's own detail load is the only one. Interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

struct NeedsHumanColumn {
    const char* key;
    const char* heading;  // English; translated by the shell's pass over headings
    int width;
    int minwidth;
    const char* anchor;
    bool stretch;
};
inline constexpr NeedsHumanColumn NEEDS_HUMAN_COLUMN_LAYOUT[] = {
    {"handoff_id", "CASE", 70, 65, "w", false},
    {"customer", "CUSTOMER", 120, 90, "w", true},
    {"reason", "REASON", 140, 110, "w", true},
    {"updated", "UPDATED", 120, 110, "center", false},
};

// What a row shows: "#" and the six-digit id, the customer (or "Customer"), the reason
// (reason_label, else the code title-cased, through tr), the update time cut to 16.
struct NeedsHumanRow {
    std::int64_t id = 0;
    std::string case_number, customer, reason, updated;
};
// Nothing for a row without an integer handoff_id.
std::optional<NeedsHumanRow> needs_human_row(const Record& row);
// "#000042".
std::string case_number(std::int64_t id);

class NeedsHumanTable : public tk::Widget {
  public:
    NeedsHumanTable() = default;
    NeedsHumanTable(const tk::Widget& parent, std::function<void()> on_select = {});

    void clear();
    // Replaces every item by the rows (HandoffCaseView records), in order; takes them over.
    void set_rows(Record rows);
    std::optional<std::int64_t> selected_handoff_id() const;
    // Selects, focuses and shows the case's item without calling on_select; false when
    // the table has no such item.
    bool select_handoff(std::int64_t id);

    tk::Treeview tree() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
