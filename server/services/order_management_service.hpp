#pragma once
// OrderManagementService: the merchant's operations on orders behind store
// authorization. Lists and reads orders, corrects customer details, manages the
// store's delivery agents and an order's shipment details, queues the status
// message to the customer and makes the two status moves, advance and cancel.
//
// Every operation authorizes the session for the store first (advance checks its
// target before that) and then works on the authorized store's id. The service
// holds only the authentication service and its log hook, so one instance may be
// called from many threads at once; each repository call runs its own
// connection and transaction.
//
// Errors: the authentication service's, InvalidValue (the service's and the
// repositories' sentences) and the three kinds below. Only the automatic notice
// after a move swallows failures; the move never fails because of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::services {

// The order, or the delivery agent, is not the store's.
QUILVANE_ERROR_KIND(MerchantOrderNotFound, Error);
// The move or the correction breaks a business rule.
QUILVANE_ERROR_KIND(MerchantOrderTransitionRejected, Error);
// A request id was reused with other data.
QUILVANE_ERROR_KIND(MerchantOrderRequestConflict, Error);

inline constexpr std::string_view ORDER_NOT_AVAILABLE = "Order is not available.";
inline constexpr std::string_view DELIVERY_AGENT_NOT_AVAILABLE = "Delivery agent is not available.";
inline constexpr std::string_view ADVANCE_NOT_ALLOWED =
    "The requested order advance is not allowed.";
inline constexpr std::string_view SHIPPING_NEEDS_CARRIER =
    "Choose a delivery person or enter a carrier before marking the order as shipped.";
inline constexpr std::string_view COLLECTION_FIRST =
    "Deliver the order into courier collection before completing an outstanding payment.";
inline constexpr std::string_view ORDER_REQUEST_CONFLICT =
    "Order request conflicts with an earlier request.";
inline constexpr std::string_view REQUEST_ID_REQUIRED = "A valid request_id is required.";
inline constexpr std::string_view NO_PRIVATE_CONVERSATION =
    "This order does not have a private Telegram or Facebook conversation.";
inline constexpr std::string_view NO_STATUS_EVENT =
    "This order does not have a status event to notify.";

struct OrderServiceOptions {
    // Receives each line the service logs (the failed automatic notice, with the
    // error's kind and message). Empty: one line on standard error.
    std::function<void(std::string_view line)> log{};
};

struct CustomerDetailsInput {
    std::optional<std::string> customer_name{};
    std::optional<std::string> phone{};
    std::optional<std::string> address{};
    std::optional<std::string> request_id{};
};

struct DeliveryAgentInput {
    std::optional<std::string> name{};
    std::optional<std::string> phone{};
    std::optional<std::string> email{};
};

struct FulfillmentInput {
    std::optional<std::string> request_id{};
    Record delivery_agent_id = nullptr;  // null or "": none; else a whole number
    std::optional<std::string> carrier_name{};
    std::optional<std::string> tracking_number{};
    std::optional<std::string> tracking_url{};
    std::optional<std::string> estimated_delivery_on{};
    std::optional<std::string> notes{};
};

class OrderManagementService {
  public:
    explicit OrderManagementService(std::shared_ptr<const auth::MerchantAuthService> auth,
                                    OrderServiceOptions options = {});

    // OrderSummaryView records, newest first, at most 500.
    Record list_orders(std::string_view token, std::int64_t store_id) const;

    // OrderDetailView: the summary keys, address, allowed_statuses, items,
    // fulfillment, status_timeline and financials. MerchantOrderNotFound otherwise.
    Record get_order(std::string_view token, std::int64_t store_id, std::int64_t order_id) const;

    // The repository's CustomerDetailsUpdate after checking the three texts.
    Record update_customer_details(std::string_view token, std::int64_t store_id,
                                   std::int64_t order_id, const CustomerDetailsInput& input) const;

    Record list_delivery_agents(std::string_view token, std::int64_t store_id,
                                bool include_inactive = false) const;
    Record create_delivery_agent(std::string_view token, std::int64_t store_id,
                                 const DeliveryAgentInput& input) const;
    // {id, active} as asked; MerchantOrderNotFound for another store's agent.
    Record set_delivery_agent_active(std::string_view token, std::int64_t store_id,
                                     std::int64_t agent_id, bool active) const;

    // The ShipmentView saved once per request id.
    Record update_fulfillment(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                              const FulfillmentInput& input) const;

    // Queues the status message of the order's latest event to the customer of
    // its private Telegram or Facebook conversation. CustomerNoticeResult
    // {state, outbound_message_id, created}; a notice already queued or sent
    // answers that one with created false. Reports every failure.
    Record notify_customer(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                           const std::optional<std::string>& request_id) const;

    // Moves the order forward (PREPARING .. COMPLETED) and then tells the
    // customer, best effort. OrderTransitionView {order_id, old_status,
    // new_status, stock_restored, changed}; a repeated request id replays.
    Record advance_order(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                         const std::optional<std::string>& target_status,
                         const std::optional<std::string>& request_id) const;
    Record cancel_order(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                        const std::optional<std::string>& request_id) const;

  private:
    std::int64_t authorized_store(std::string_view token, std::int64_t store_id) const;
    Record order_view(std::int64_t store_id, std::int64_t order_id) const;
    Record move(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                std::string_view target, std::string_view operation,
                const std::optional<std::string>& request_id) const;
    void notify_after_move(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                           const std::optional<std::string>& request_id) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
    std::function<void(std::string_view)> log_;
};

// The customer's status message for an order in `status` (upper case), with
// the shipment's lines for SHIPPED; without the invoice line.
std::string customer_status_message(std::int64_t order_id, std::string_view status,
                                    const Record& shipment);

// payable = total - discount + shipping income + tax; outstanding = payable -
// paid rounded to two places, never below 0. Missing values count as 0.
double outstanding_amount(const Record& total, const Record& financials);

}  // namespace quilvane::services
