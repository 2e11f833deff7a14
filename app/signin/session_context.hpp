#pragma once
// MerchantAppContext: the signed-in session context the desktop keeps while a
// merchant works. It holds the session token, the merchant record, the stores
// the merchant may use and the active store, and forwards each store operation
// of the client contract with the token and the active store id, so pages
// never handle either. With a client whose requires_context_store_authorization
// is true (in-process) every forwarded store operation, and every read of
// store_id, first has the client authorize the active store.
//
// Threads: shared by the interface thread and workers. Every field is read and
// replaced under a short lock that is never held while the client runs; the
// accessors hand out copies. A forwarded operation reads the token and the
// active store once, at its start. Writes that follow a client call carry the
// epoch they started in: expire_session and select_store advance it, and a
// write that finds another epoch is dropped, so a late answer neither revives
// an expired context nor overwrites a newer store choice. The store-profile
// copy and the authorization writes also require the same active store.
//
// Failures: construction, select_store and refresh_authorization pass on the
// client's failures and then change nothing. Without an active store a store
// operation raises auth::AuthorizationError "An authorized Store must be selected."
// before any request.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/merchant_client.hpp"
#include "app/common/record.hpp"

namespace quilvane::auth {
class MerchantAuthService;
}  // namespace quilvane::auth

namespace quilvane::signin {

inline constexpr std::string_view STORE_SELECTION_REQUIRED_MESSAGE =
    "An authorized Store must be selected.";

struct MerchantAppContextOptions {
    // Seconds of a monotonic clock; empty: std::chrono::steady_clock.
    std::function<double()> monotonic_seconds;
};

struct RefreshOptions {
    bool force = false;
    double max_age_seconds = 60;
};

class MerchantAppContext {
  public:
    using Value = const Record&;
    using ImageContent = api::ImageContent;

    // Reads the session with the token; its failure fails the construction.
    // The only store of a one-store session becomes active.
    MerchantAppContext(std::shared_ptr<api::MerchantClient> client, std::string_view session_token,
                       MerchantAppContextOptions options = {});
    // Wraps the authentication service in an in-process client and uses that.
    MerchantAppContext(std::shared_ptr<const auth::MerchantAuthService> auth_service,
                       std::string_view session_token, MerchantAppContextOptions options = {});
    MerchantAppContext(const MerchantAppContext&) = delete;
    MerchantAppContext& operator=(const MerchantAppContext&) = delete;

    // The active store's id or none. An authentication or authorization
    // failure of the in-process re-authorization drops the active store and
    // gives none; other failures propagate. The remote client is not called.
    std::optional<std::int64_t> store_id();
    // The active store's id, re-authorized in-process (taking the merchant and
    // store records from that answer); auth::AuthorizationError without one.
    std::int64_t require_store_id();
    std::optional<Record> active_store() const;
    std::optional<std::string> session_token() const;
    Record merchant() const;
    Record authorized_stores() const;
    api::MerchantClient& client() const noexcept { return *client_; }

    // Forgets the token, the active store and the store list; merchant stays.
    void expire_session();
    // Re-reads the session and makes the listed store active; auth::AuthorizationError
    // "Merchant is not authorized for this Store." (nothing changed) otherwise.
    Record select_store(Value store_id);
    // Re-reads the session unless it was read less than max_age_seconds ago
    // (or force); drops an active store no longer listed. Answers the active store.
    std::optional<Record> refresh_authorization(RefreshOptions options = {});
    // A token is held and the last read is at least max_age_seconds old.
    bool authorization_refresh_due(double max_age_seconds = 60) const;
    // Ends the session through the client; the context keeps its fields.
    bool logout();

    // ---- forwarded with the token only ----
    Record get_platform_usage();

    // ---- forwarded with the token and require_store_id() ----
    Record get_store_summary();
    Record get_usage(Value currency = nullptr);
    Record set_billing_currency(Value currency);

    Record list_product_variants();
    bool delete_product(Value product_id);
    Record list_product_images(Value product_id);
    Record list_store_product_images();
    ImageContent get_product_image_content(Value product_id, Value image_id);
    Record add_product_image(Value product_id, Value fields);
    Record delete_product_image(Value product_id, Value image_id);
    Record update_product_image(Value product_id, Value image_id, Value fields);
    Record get_product_variant(Value variant_id);
    Record create_product_variant(Value request_id, Value fields);
    Record update_product_variant(Value variant_id, Value request_id, Value fields);
    Record save_product_catalog(Value request_id, Value fields);

    Record list_orders();
    Record get_order(Value order_id);
    Record update_order_customer_details(Value order_id, Value fields);
    Record advance_order(Value order_id, Value target_status, Value request_id);
    Record cancel_order(Value order_id, Value request_id);
    Record list_delivery_agents(Value include_inactive = false);
    Record create_delivery_agent(Value fields);
    Record set_delivery_agent_active(Value agent_id, Value active);
    Record update_order_fulfillment(Value order_id, Value fields);
    Record notify_order_customer(Value order_id, Value request_id);

    Record create_merchant_notification_invite();
    Record list_merchant_notification_destinations();
    bool deactivate_merchant_notification_destination(Value destination_id);

    Record get_store_profile();
    // Also copies the answer's store_name and currency into the active store,
    // while the store that was saved is still the active one.
    Record update_store_profile(Value fields);
    Record save_store_logo(Value fields);
    ImageContent get_store_logo_content();
    Record get_accounting();
    Record set_product_costs(Value costs);
    Record add_expense(Value fields);
    bool delete_expense(Value expense_id);
    Record get_order_financials(Value order_id);
    Record update_order_financials(Value order_id, Value fields);
    Record get_order_costs(Value order_id);
    Record correct_order_costs(Value order_id, Value fields);
    Record create_order_return(Value order_id, Value fields);
    Record get_order_invoice(Value order_id);

    Record list_conversations(Value filters = Record::object());
    Record get_conversation(Value conversation_id, Value history = Record::object());
    Record take_over_conversation(Value conversation_id);
    Record release_conversation_to_ai(Value conversation_id);
    Record send_manual_reply(Value conversation_id, Value message_text, Value request_id);

    Record list_handoffs(Value filters = Record::object());
    Record get_handoff(Value handoff_id);
    Record resolve_handoff(Value handoff_id, Value request_id);

    Record list_sales_sources(Value filters = Record::object());
    Record get_sales_source(Value source_id);
    Record list_sales_source_accounts();
    Record list_sales_source_products();
    Record register_sales_source(Value fields);
    Record set_sales_source_active(Value source_id, Value active, Value request_id);
    Record replace_sales_source_products(Value source_id, Value product_ids, Value request_id);
    Record add_sales_source_product(Value source_id, Value product_id, Value request_id);
    Record remove_sales_source_product(Value source_id, Value product_id, Value request_id);

    Record list_channels();
    Record get_channel_connection(Value channel);
    std::string begin_channel_connection(Value channel, Value redirect_uri);
    Record connect_telegram(Value bot_token, Value request_id);
    Record disconnect_channel(Value channel, Value request_id);

    Record get_sales_policy();
    Record update_sales_policy(Value policy, Value expected_version, Value request_id);

  private:
    // What a store operation captured at its start.
    struct StoreCall {
        std::string token;
        std::int64_t store_id;
        std::uint64_t epoch;
    };

    StoreCall begin_store_call();
    std::string current_token() const;
    double now() const;

    template <class F>
    decltype(auto) with_store(F&& call) {
        const StoreCall current = begin_store_call();
        return call(*client_, std::string_view(current.token), Record(current.store_id));
    }

    std::shared_ptr<api::MerchantClient> client_;
    std::function<double()> monotonic_seconds_;

    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    Record merchant_;
    Record stores_ = Record::array();
    std::optional<Record> active_;
    double last_refresh_ = 0;
    std::uint64_t epoch_ = 0;
    bool expired_ = false;
};

}  // namespace quilvane::signin
