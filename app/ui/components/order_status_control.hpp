#pragma once
// The panel under an order's details: its current status as a coloured pill and one
// button per status move that the order record lists as allowed, in a fixed order.
// It talks to nothing: the page hands it statuses and receives the chosen target.
// The handle is a cheap copy; the state lives as long as the frame. Interface thread only.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// The order in which moves are offered; a move to CONFIRMED never is.
inline constexpr std::array<std::string_view, 6> STATUS_ORDER{
    "PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION",
    "COMPLETED", "CANCELLED"};

// The button text (a translation key) of each target status.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> STATUS_ACTION_LABELS{
    {{"PREPARING", "Start preparing order"},
     {"READY_TO_SHIP", "Mark ready to ship"},
     {"SHIPPED", "Mark as shipped"},
     {"DELIVERED_PENDING_COLLECTION", "Mark as delivered"},
     {"COMPLETED", "Mark as delivered"},
     {"CANCELLED", "Cancel order"}}};

// The English text of the button that moves an order from `current` to `target`:
// completing an order that awaits its cash collection reads "Confirm collection and
// complete", every other move its STATUS_ACTION_LABELS entry.
std::string status_action_label(std::string_view current, std::string_view target);

// The pill's colour tokens (background, text) for a current status.
std::pair<std::string, std::string> status_pill_tokens(std::string_view status);

class OrderStatusControl : public tk::Widget {
  public:
    using UpdateCallback = std::function<void(const std::string& target_status)>;

    OrderStatusControl() = default;
    // A frame on `surface` holding the "ORDER STATUS" heading, the pill and the move
    // row; it starts cleared. `on_update` receives the target of a pressed move.
    explicit OrderStatusControl(const tk::Widget& parent, UpdateCallback on_update = {});

    // Shows an order's status (trimmed, upper-cased) and its moves: the allowed targets
    // that STATUS_ORDER holds, in its order (CONFIRMED and unknown codes are dropped).
    void set_order(std::string_view current_status, const std::vector<std::string>& allowed);
    // The same for an order record: its `status` and its `allowed_statuses` list (of
    // strings; anything else is ignored).
    void set_order_record(const Record& order);
    // Shows that no order is selected.
    void clear();

    // The upper-cased current status, or nothing when no order is shown.
    std::optional<std::string> current_status() const;
    // The targets offered, in STATUS_ORDER order.
    std::vector<std::string> allowed_statuses() const;
    tk::Widget pill() const;
    // The move buttons in the order shown, and the message shown instead of them (an
    // empty handle while buttons are shown).
    std::vector<LoadingButton> buttons() const;
    tk::Widget message() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
