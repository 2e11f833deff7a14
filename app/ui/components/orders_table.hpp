#pragma once
// The Orders page's compact order list: a themed tree of order summaries whose status
// is drawn by one coloured label per row laid over its cell, so that each status keeps
// its own colour and stays inside its cell in right-to-left text. Rows are keyed by the
// order id as decimal text. The labels are laid out when the event loop is idle, after
// every fill, resize, scroll and selection change; labels of rows out of view are
// hidden. The handle is a cheap copy; the state lives as long as the frame.
// Interface thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// Text colour of each status in the list; any other status takes the `muted` token.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ORDER_STATUS_COLORS{
    {{"CONFIRMED", "#2563EB"},
     {"PREPARING", "#D97706"},
     {"READY_TO_SHIP", "#7C3AED"},
     {"SHIPPED", "#0891B2"},
     {"DELIVERED_PENDING_COLLECTION", "#C2410C"},
     {"COMPLETED", "#059669"},
     {"CANCELLED", "#DC2626"}}};

// The list colour of a status code (trimmed and upper-cased first).
std::string order_status_color(std::string_view status);

// The display layer's cut of a text to a width, kept under the name this table has
// always used for it.
using tk::fit_with_ellipsis;

class OrdersTable : public tk::Widget {
  public:
    struct Column {
        std::string_view key;
        std::string_view heading;  // a translation key
        int width;
        int minwidth;
        std::string_view anchor;
        bool stretch;
    };
    static constexpr std::array<Column, 5> COLUMN_LAYOUT{{
        {"order_id", "ORDER", 65, 60, "w", false},
        {"customer", "CUSTOMER", 85, 75, "w", true},
        {"total", "TOTAL", 90, 80, "e", false},
        {"status", "STATUS", 110, 105, "center", false},
        {"created", "CREATED", 165, 145, "center", false},
    }};

    OrdersTable() = default;
    // Builds the tree ("Modern.Treeview", headings only, single selection) and its
    // scrollbar in a themed frame on `parent`. `on_select` is called with no arguments
    // whenever the selection changes.
    explicit OrdersTable(const tk::Widget& parent, tk::Callback on_select = {});

    // Replaces every row by the order summaries of `rows` (a list of records with id,
    // customer_name, total, currency, status, created_at), in their order. The country
    // code and store currency only choose the time zone of the CREATED column (the
    // row's own currency when the store's is absent). Rows repeating an id are skipped.
    void set_rows(const Record& rows, const std::optional<std::string>& country_code = std::nullopt,
                  const std::optional<std::string>& store_currency = std::nullopt);
    // Removes every row and status label.
    void clear();
    // Selects the order's row, gives it the focus and scrolls it into view; false, and
    // nothing changed, when no row has that id.
    bool select_order(std::int64_t order_id);
    // The selected row's order id, or nothing.
    std::optional<std::int64_t> selected_order_id() const;

    tk::Treeview tree() const;
    tk::Widget scrollbar() const;
    // The status label of a row (an empty handle when there is no such row) and the
    // full text it stands for (it may show a shortened one).
    tk::Widget status_label(std::int64_t order_id) const;
    std::string status_full_text(std::int64_t order_id) const;
    // Whether a layout pass is waiting for the idle loop.
    bool layout_pending() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
