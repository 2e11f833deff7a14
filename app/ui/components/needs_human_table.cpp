#include "app/ui/components/needs_human_table.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/common/text.hpp"
#include "app/ui/components/conversation_fields.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui::components {
namespace {

namespace fields = conversation_fields;
constexpr std::string_view kStateKey = "_needs_human_table";

// The table as a plain Treeview: columns, headings and rows keyed by id.
void fill_tree(tk::Treeview& tree, const std::vector<NeedsHumanRow>& rows) {
    tree.clear();
    for (const NeedsHumanRow& row : rows) {
        tree.insert("", "end",
                    {{"iid", std::to_string(row.id)},
                     {"values", std::vector<std::string>{row.case_number, row.customer, row.reason,
                                                         row.updated}}});
    }
}

}  // namespace

std::string case_number(std::int64_t id) { return fmt::format("#{:06d}", id); }

std::optional<NeedsHumanRow> needs_human_row(const Record& row) {
    const Record& id = fields::at(row, "handoff_id");
    if (!id.is_number_integer()) return std::nullopt;
    NeedsHumanRow out;
    out.id = id.get<std::int64_t>();
    out.case_number = case_number(out.id);
    out.customer = fields::text(fields::at(row, "customer", "display_name"));
    if (out.customer.empty()) out.customer = tr("Customer");
    out.reason = fields::text(fields::at(row, "reason_label"));
    if (out.reason.empty()) {
        std::string code = fields::text(fields::at(row, "reason"));
        for (char& c : code) {
            if (c == '_') c = ' ';
        }
        out.reason = tr(text::title(code));
    }
    out.updated = fields::text(fields::at(row, "updated_at"));
    if (out.updated.empty()) out.updated = fields::text(fields::at(row, "created_at"));
    if (text::length(out.updated) > 16) out.updated = text::cut(out.updated, 16);
    return out;
}

struct NeedsHumanTable::State {
    std::function<void()> on_select;
    tk::Treeview tree;
    // The selection the owner knows of: set by select_handoff and by each on_select.
    // Tk queues a selection event after every programmatic change too (and after a
    // delete of a selected item); an event that finds this selection is swallowed.
    std::vector<std::string> announced;
};

NeedsHumanTable::NeedsHumanTable(const tk::Widget& parent, std::function<void()> on_select)
    : tk::Widget(tk::Widget::create(parent, "ttk::frame")), state_(std::make_shared<State>()) {
    state_->on_select = std::move(on_select);
    keep(kStateKey, state_);
    std::vector<std::string> keys;
    for (const NeedsHumanColumn& column : NEEDS_HUMAN_COLUMN_LAYOUT) keys.emplace_back(column.key);
    state_->tree = tk::Treeview(tk::Widget::create(*this, "ttk::treeview",
                                                   {{"style", "Modern.Treeview"},
                                                    {"show", "headings"},
                                                    {"selectmode", "browse"},
                                                    {"columns", keys}}));
    for (const NeedsHumanColumn& column : NEEDS_HUMAN_COLUMN_LAYOUT) {
        state_->tree.heading(column.key, {{"text", column.heading}, {"anchor", column.anchor}});
        state_->tree.column(column.key, {{"width", column.width},
                                         {"minwidth", column.minwidth},
                                         {"anchor", column.anchor},
                                         {"stretch", tk::Value::boolean(column.stretch)}});
    }
    tk::Scrollbar bar(tk::Widget::create(*this, "ttk::scrollbar", {{"orient", "vertical"}}));
    bar.pack({{"side", "right"}, {"fill", "y"}});
    state_->tree.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    bar.attach(state_->tree);
    std::weak_ptr<State> weak = state_;
    state_->tree.bind("<<TreeviewSelect>>", [weak](tk::Event&) {
        auto st = weak.lock();
        if (!st) return;
        auto selection = st->tree.selection();
        if (selection == st->announced) return;
        st->announced = std::move(selection);
        if (st->on_select) st->on_select();
    });
}

void NeedsHumanTable::clear() {
    state_->tree.clear();
    state_->announced.clear();
}

void NeedsHumanTable::set_rows(const Record& rows) {
    std::vector<NeedsHumanRow> shown;
    if (rows.is_array()) {
        for (const Record& row : rows) {
            if (auto made = needs_human_row(row)) shown.push_back(std::move(*made));
        }
    }
    fill_tree(state_->tree, shown);
    state_->announced.clear();
}

std::optional<std::int64_t> NeedsHumanTable::selected_handoff_id() const {
    const auto selection = state_->tree.selection();
    if (selection.empty()) return std::nullopt;
    try {
        return std::stoll(selection.front());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool NeedsHumanTable::select_handoff(std::int64_t id) {
    const std::string iid = std::to_string(id);
    if (!state_->tree.exists_item(iid)) return false;
    state_->announced = {iid};
    state_->tree.selection_set({iid});
    state_->tree.focus_item(iid);
    state_->tree.see(iid);
    return true;
}

tk::Treeview NeedsHumanTable::tree() const { return state_->tree; }

}  // namespace quilvane::ui::components
