/*
 * Shows one order's status as a pill and its allowed moves as buttons, or a message when there is
 * nothing to press. Data flows one way: set_order_record unpacks a record for set_order, which
 * normalises the status, filters the moves, recolours the pill and calls State::render; clear
 * empties the same state and renders too. A press travels back through on_update with the target
 * code, and the control changes nothing itself until its owner hands it a new status.
 */
#include "app/ui/components/order_status_control.hpp"

#include <algorithm>

#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view_parts.hpp"

namespace quilvane::ui::components {

namespace {

namespace parts = login_view_parts;

constexpr const char* kStateKey = "order_status_control";

// Each status maps to a background token and a text token. Both must be keys of COLORS, because
// set_order looks them up there with at().
constexpr std::array<std::pair<std::string_view, std::pair<const char*, const char*>>, 7>
    kPillTokens{{{"CONFIRMED", {"primary_soft", "primary"}},
                 {"PREPARING", {"warning_soft", "warning"}},
                 {"READY_TO_SHIP", {"success_soft", "success"}},
                 {"SHIPPED", {"primary_soft", "primary"}},
                 {"DELIVERED_PENDING_COLLECTION", {"warning_soft", "warning"}},
                 {"COMPLETED", {"success_soft", "success"}},
                 {"CANCELLED", {"danger_soft", "danger"}}}};

// Horizontal padding of `px` on the side that follows a widget packed from the reading
// side, so the gap comes after each button in reading order.
tk::Value gap_after(int px) { return mirror::pad(0, px); }

}  // namespace

std::string status_action_label(std::string_view current, std::string_view target) {
    // Without this case the button would read "Mark as delivered", the table's text for COMPLETED,
    // on an order already delivered and awaiting collection. The comparison is exact, so codes
    // must arrive upper-cased.
    if (target == "COMPLETED" && current == "DELIVERED_PENDING_COLLECTION") {
        return "Confirm collection and complete";
    }
    for (const auto& [code, label] : STATUS_ACTION_LABELS) {
        if (code == target) return std::string(label);
    }
    // A code without a label shows as itself, so its button still has text.
    return std::string(target);
}

std::pair<std::string, std::string> status_pill_tokens(std::string_view status) {
    for (const auto& [code, tokens] : kPillTokens) {
        if (code == status) return {tokens.first, tokens.second};
    }
    // An unknown or empty status gets neutral colours.
    return {"surface_alt", "muted"};
}

struct OrderStatusControl::State {
    UpdateCallback on_update;
    std::optional<std::string> current;
    std::vector<std::string> allowed;
    tk::Widget pill;
    tk::Widget actions;
    std::vector<LoadingButton> buttons;
    tk::Widget message;

    // Checked again at press time, against the moves held then and not those held when the button
    // was made.
    bool offers(const std::string& target) const {
        return std::find(allowed.begin(), allowed.end(), target) != allowed.end();
    }

    static void render(const std::shared_ptr<State>& st);
};

// Rebuilds the whole action row from `current` and `allowed`, so both must be set before the call.
// It takes the shared pointer because the button callbacks need a weak one; the pill is left to
// the callers.
void OrderStatusControl::State::render(const std::shared_ptr<State>& st) {
    for (LoadingButton& b : st->buttons) b.destroy();
    st->buttons.clear();
    if (st->message.exists()) st->message.destroy();
    // An empty handle is what message() must return while buttons are shown.
    st->message = tk::Widget();

    // An empty status counts as no order, even if moves came with it. From here on `current` holds
    // a value, which the label lookup below relies on.
    const bool no_order = !st->current || st->current->empty();
    if (no_order || st->allowed.empty()) {
        st->message =
            tk::Widget::create(st->actions, "label",
                               {{"text", tr(no_order ? "Select an order to see available actions."
                                                     : "This order has no further actions.")},
                                {"background", color::surface},
                                {"foreground", color::muted},
                                {"font", font::small},
                                {"anchor", mirror::anchor()},
                                {"justify", mirror::justify()}});
        st->message.pack({{"side", mirror::start_side()}});
        return;
    }
    // State keeps the buttons, so a strong pointer in their callbacks could form a cycle that
    // never frees it.
    std::weak_ptr<State> weak = st;
    for (const std::string& target : st->allowed) {
        const std::string label = tr(status_action_label(*st->current, target));
        auto press = [weak, target] {
            auto s = weak.lock();
            // Only a move still on offer goes out: a redraw may have taken it away.
            if (s && s->offers(target) && s->on_update) s->on_update(target);
        };
        // Cancelling gets the secondary style with danger-coloured text, which sets it apart from
        // the moves that advance the order.
        LoadingButton button = target == "CANCELLED"
                                   ? secondary_button(st->actions, label, press,
                                                      {{"foreground", color::danger},
                                                       {"activeforeground", color::danger}})
                                   : primary_button(st->actions, label, press);
        button.pack({{"side", mirror::start_side()}, {"padx", gap_after(8)}});
        // Kept so that the next render can destroy the widget; dropping a handle alone is not
        // relied on for that.
        st->buttons.push_back(button);
    }
}

OrderStatusControl::OrderStatusControl(const tk::Widget& parent, UpdateCallback on_update)
    : state_(std::make_shared<State>()) {
    const std::string surface = color::surface;
    static_cast<tk::Widget&>(*this) =
        tk::Widget::create(parent, "frame", {{"background", surface}});
    // The frame has to exist by now, since the state is attached to it.
    keep(kStateKey, state_);
    State& st = *state_;
    st.on_update = std::move(on_update);

    tk::Widget heading = tk::Widget::create(*this, "frame", {{"background", surface}});
    heading.pack({{"side", "top"}, {"fill", "x"}});
    tk::Widget::create(heading, "label",
                       {{"text", tr("ORDER STATUS")},
                        {"background", surface},
                        {"foreground", color::muted},
                        {"font", font::small_semibold}})
        .pack({{"side", mirror::start_side()}});
    st.pill = tk::Widget::create(heading, "label",
                                 {{"text", tr("No order selected")},
                                  {"background", color::surface_alt},
                                  {"foreground", color::muted},
                                  {"font", font::small_semibold},
                                  {"padx", 10},
                                  {"pady", 5}});
    st.pill.pack({{"side", mirror::end_side()}});
    st.actions = tk::Widget::create(*this, "frame", {{"background", surface}});
    st.actions.pack({{"side", "top"}, {"fill", "x"}, {"pady", parts::pair(12, 0)}});
    // With no status set yet, this first render puts up the "Select an order" message.
    State::render(state_);
}

void OrderStatusControl::set_order(std::string_view current_status,
                                   const std::vector<std::string>& allowed) {
    State& st = *state_;
    // " shipped " becomes "SHIPPED". Only the current status is normalised; the allowed codes must
    // already match STATUS_ORDER exactly.
    st.current = text::upper(text::trim(current_status));
    st.allowed.clear();
    // Walking STATUS_ORDER instead of the input fixes the order and drops duplicates: CANCELLED,
    // PREPARING, CONFIRMED, PREPARING comes out as PREPARING, CANCELLED.
    for (std::string_view code : STATUS_ORDER) {
        if (std::find(allowed.begin(), allowed.end(), code) != allowed.end()) {
            st.allowed.emplace_back(code);
        }
    }
    const auto [background, foreground] = status_pill_tokens(*st.current);
    st.pill.configure({{"text", compact_status(*st.current)},
                       {"background", COLORS.at(background)},
                       {"foreground", COLORS.at(foreground)}});
    State::render(state_);
}

void OrderStatusControl::set_order_record(const Record& order) {
    std::vector<std::string> allowed;
    std::string status;
    // Anything but an object leaves the status and the list empty, which render shows as no order
    // selected.
    if (order.is_object()) {
        auto list = order.find("allowed_statuses");
        if (list != order.end() && list->is_array()) {
            for (const Record& code : *list) {
                if (code.is_string()) allowed.push_back(code.get<std::string>());
            }
        }
        auto code = order.find("status");
        if (code != order.end() && code->is_string()) status = code->get<std::string>();
    }
    set_order(status, allowed);
}

void OrderStatusControl::clear() {
    State& st = *state_;
    st.current.reset();
    st.allowed.clear();
    // Render does not touch the pill, so its text and both colours are put back here to what the
    // constructor gave it.
    st.pill.configure({{"text", tr("No order selected")},
                       {"background", color::surface_alt},
                       {"foreground", color::muted}});
    State::render(state_);
}

std::optional<std::string> OrderStatusControl::current_status() const { return state_->current; }
std::vector<std::string> OrderStatusControl::allowed_statuses() const { return state_->allowed; }
tk::Widget OrderStatusControl::pill() const { return state_->pill; }
// These are copies of handles, and the next set_order or clear destroys the buttons behind them,
// so fetch them again after either call.
std::vector<LoadingButton> OrderStatusControl::buttons() const { return state_->buttons; }
tk::Widget OrderStatusControl::message() const { return state_->message; }

}  // namespace quilvane::ui::components
