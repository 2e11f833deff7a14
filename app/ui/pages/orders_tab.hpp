#pragma once
// The Orders page: counters, the order list with status filters and a local search, the
// details of the selected order, its status moves and the order's invoice, and the entry
// points of the order dialogs. Lists are read on workers (a manual load, and a poll every
// 8000 ms while the page is on show that repaints only when the list changed); single
// actions call the session context on the interface thread. Interface thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/order_status_control.hpp"
#include "app/ui/components/orders_table.hpp"
#include "app/ui/components/page_poller.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

inline constexpr int ORDERS_AUTO_REFRESH_MS = 8000;

// The eight filter tabs (code, label key), in the order shown.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> ORDER_STATUS_FILTERS{
    {{"ALL", "All statuses"},
     {"CONFIRMED", "Confirmed"},
     {"PREPARING", "Preparing"},
     {"READY_TO_SHIP", "Ready To Ship"},
     {"SHIPPED", "Shipped"},
     {"DELIVERED_PENDING_COLLECTION", "Cash collection"},
     {"COMPLETED", "Completed"},
     {"CANCELLED", "Cancelled"}}};

// One run of the details text and its style (section, title, item_title, body, muted,
// item_total, grand_total, divider).
struct DetailSegment {
    std::string text;
    std::string style;
    bool operator==(const DetailSegment&) const = default;
};

// Money with two decimals, a blank and the currency code, isolated left to right so that
// it keeps its order inside an Arabic line.
std::string order_money(double value, std::string_view currency);
// "#" and the id padded to six digits.
std::string order_number(std::int64_t id);
// The field `key` of a record as the page shows it: a string itself, any other value its
// JSON text, "" when absent or null.
std::string order_text(const Record& record, const char* key);

// The details of an order record (the detail view of get_order) as styled runs.
std::vector<DetailSegment> build_order_detail_segments(
    const Record& order, const std::optional<std::string>& country_code = std::nullopt,
    const std::optional<std::string>& store_currency = std::nullopt);

// The order list answer itself when the page can show it: a list of records, each with
// a whole id (no two alike), a status text and a total that is a number;
// checked::MalformedAnswer otherwise.
Record checked_order_rows(Record rows);
// An order record the page may show and act on (a whole id, a status text, a numeric
// total, items as a list); checked::MalformedAnswer otherwise.
Record checked_order(Record order);

// What a poll compares: each row's id, status, total, customer name and phone, in order.
std::string order_list_signature(const Record& rows);

// Whether a summary row passes the filter code and the (trimmed, lower-cased) query.
bool order_matches(const Record& row, std::string_view filter_code, std::string_view query);

class OrdersTab : public Page {
  public:
    // Fails with the authorization error when the context has no active store. Starts one
    // load of the list.
    explicit OrdersTab(const PageContext& context);
    ~OrdersTab() override;
    OrdersTab(const OrdersTab&) = delete;
    OrdersTab& operator=(const OrdersTab&) = delete;

    tk::Widget frame() const override { return frame_; }
    void set_active(bool active) override;
    void refresh() override { refresh(std::nullopt); }
    // Reloads the list on a worker (dropped while a load runs); then shows `select`, else
    // the order current when the load started, when it is still listed.
    void refresh(std::optional<std::int64_t> select);
    // Shows the order selected in the table (the table's selection callback).
    void show_selected_order();
    void select_filter(std::string_view code);
    void set_search(std::string_view text);
    // The move chosen in the status control.
    void update_status(const std::string& target);
    // The current order read fresh, or none after telling the user why.
    std::optional<Record> require_order();
    void open_invoice();

    // Dialog entry points.
    void open_notification_manager();
    void edit_customer_details();
    void edit_fulfillment();
    void notify_customer();
    void edit_financials();
    void correct_product_costs();
    void record_return();

    // What dialogs use.
    const PageContext& context() const { return context_; }
    signin::MerchantAppContext& session() const { return *context_.session; }
    tk::MessageBoxes& boxes() const { return *context_.message_boxes; }
    components::LivenessToken token() const { return weak_.token(); }
    // The request id of an order dialog's save (`action` names the save and its order) for
    // `inputs`: the kept one while the same inputs go again, so a repeat after a lost or
    // failed answer writes nothing twice; other inputs take a new one. The page keeps it,
    // not the dialog, so it outlives a closed dialog; drop it once the save succeeded.
    std::string save_request_id(const std::string& action, const Record& inputs);
    void drop_save_request_id(const std::string& action) { save_request_ids_.erase(action); }

    // Read by tests.
    std::optional<std::int64_t> current_order_id() const { return current_order_id_; }
    const Record& all_orders() const { return *all_orders_; }
    const std::string& filter_code() const { return status_filter_; }
    std::string count_text() const { return count_var_.get(); }
    std::string details_title() const { return title_var_.get(); }
    std::string details_meta() const { return meta_var_.get(); }
    tk::Widget details_text() const { return details_; }
    components::OrdersTable& table() { return table_; }
    components::OrderStatusControl& status_control() { return status_control_; }
    components::PagePoller& poller() { return poller_; }
    components::LoadingButton refresh_button() const { return refresh_button_; }
    components::LoadingButton costs_button() const { return costs_button_; }
    std::vector<components::MetricCard>& metric_cards() { return metrics_; }
    // Per filter: the tab frame, its button and its badge.
    struct FilterTab {
        std::string code;
        tk::Widget frame, button, badge;
    };
    const std::vector<FilterTab>& filter_tabs() const { return filter_tabs_; }
    const std::map<std::pair<std::int64_t, std::string>, std::string>& status_request_ids() const {
        return status_request_ids_;
    }
    // Per save action: its inputs (canonical text) and their kept request id.
    const std::map<std::string, std::pair<std::string, std::string>>& save_request_ids() const {
        return save_request_ids_;
    }
    tk::Widget action_button(std::string_view text) const;

  private:
    void build();
    void build_header(const tk::Widget& parent);
    void build_list_pane(tk::Widget pane);
    void build_details_pane(tk::Widget pane);
    void lay_out_actions(tk::Widget actions, int columns);
    void poll(components::PollDone done);
    // A poll's answer: the rows with their signature, or nothing when the list is the
    // one the page held as the poll began.
    struct PolledOrders {
        std::optional<Record> rows;
        std::shared_ptr<const std::string> signature;
    };
    // `signature` is that of `rows` when already known.
    void apply_rows(Record rows, std::optional<std::int64_t> select,
                    std::shared_ptr<const std::string> signature = nullptr);
    void update_counters();
    void paint_tabs();
    void layout_tabs(int width);
    void apply_filter(std::optional<std::int64_t> select = std::nullopt);
    void show_empty_details(const std::string& title, const std::string& meta,
                            const std::string& body);
    void fill_details(const std::vector<DetailSegment>& segments);
    std::optional<std::string> store_value(const char* key) const;

    PageContext context_;
    tk::Widget frame_;
    tk::Widget details_;
    components::OrdersTable table_;
    components::OrderStatusControl status_control_;
    components::LoadingButton refresh_button_;
    components::LoadingButton costs_button_;
    std::vector<components::MetricCard> metrics_;
    std::vector<FilterTab> filter_tabs_;
    std::vector<std::pair<std::string, tk::Widget>> actions_;  // the cost correction last
    int action_columns_ = 2;
    std::shared_ptr<components::RtlTextInput> search_input_;
    tk::Variable search_var_;
    tk::Variable count_var_{"0 orders"};
    tk::Variable title_var_;
    tk::Variable meta_var_;

    std::optional<std::int64_t> current_order_id_;
    std::map<std::pair<std::int64_t, std::string>, std::string> status_request_ids_;
    std::map<std::string, std::pair<std::string, std::string>> save_request_ids_;
    // The list and its signature, shared with the poll in flight, which compares them on
    // its worker: replaced together, never changed.
    std::shared_ptr<const Record> all_orders_ = std::make_shared<const Record>(Record::array());
    std::shared_ptr<const std::string> orders_signature_ = std::make_shared<const std::string>();
    std::string status_filter_ = "ALL";
    int tab_bar_height_ = 0;
    components::PagePoller poller_;
    components::WeakFactory<OrdersTab> weak_{this};
};

}  // namespace quilvane::ui
