#include "app/api/in_process_support.hpp"

#include "app/api/client_errors.hpp"
#include "app/api/client_values.hpp"
#include "app/auth/account_records.hpp"
#include "app/integrations/telegram_formats.hpp"
#include "server/services/channel_management_service.hpp"
#include "server/services/handoff_management_service.hpp"
#include "server/services/inbox_management_service.hpp"
#include "server/services/order_management_service.hpp"
#include "server/services/product_management_service.hpp"
#include "server/services/sales_policy_management_service.hpp"
#include "server/services/sales_source_management_service.hpp"

namespace quilvane::api::in_process {
namespace {

using namespace quilvane::services;
using integrations::WrongTypeError;
using JsonTypeError = nlohmann::json::type_error;

[[noreturn]] void fail(int status, const char* code, const std::string& message) {
    throw MerchantApiError(status, code, message);
}

[[noreturn]] void product() {
    try {
        throw;
    } catch (const ProductVariantNotFound&) {
        fail(404, "product_not_found", "Product variant is not available.");
    } catch (const ProductRequestConflict&) {
        fail(400, "idempotency_conflict",
             "This product request conflicts with an earlier request.");
    } catch (const InvalidValue& error) {
        fail(400, "invalid_product", error.what());
    }
}

[[noreturn]] void order() {
    try {
        throw;
    } catch (const MerchantOrderNotFound&) {
        fail(404, "order_not_found", "Order is not available.");
    } catch (const MerchantOrderRequestConflict&) {
        fail(400, "idempotency_conflict", "This order request conflicts with an earlier request.");
    } catch (const MerchantOrderTransitionRejected& error) {
        fail(400, "invalid_order_transition", error.what());
    } catch (const InvalidValue& error) {
        fail(400, "invalid_order", error.what());
    }
}

[[noreturn]] void inbox() {
    try {
        throw;
    } catch (const MerchantConversationNotFound&) {
        fail(404, "conversation_not_found", "Conversation is not available.");
    } catch (const MerchantConversationRequestConflict&) {
        fail(400, "idempotency_conflict", "This manual reply conflicts with an earlier request.");
    } catch (const MerchantConversationActionRejected& error) {
        fail(400, "conversation_action_rejected", error.what());
    } catch (const InvalidValue& error) {
        fail(400, "invalid_conversation_request", error.what());
    }
}

[[noreturn]] void handoff() {
    try {
        throw;
    } catch (const MerchantHandoffNotFound&) {
        fail(404, "handoff_not_found", "Handoff is not available.");
    } catch (const MerchantHandoffRequestConflict&) {
        fail(400, "idempotency_conflict",
             "This handoff request conflicts with an earlier request.");
    } catch (const MerchantHandoffActionRejected& error) {
        fail(400, "handoff_action_rejected", error.what());
    } catch (const InvalidValue& error) {
        fail(400, "invalid_handoff_request", error.what());
    }
}

// Wrong-type errors are ours (WrongTypeError) or the JSON library's type errors.
[[noreturn]] void sales_source() {
    constexpr const char* invalid = "invalid_sales_source_request";
    try {
        throw;
    } catch (const MerchantSalesSourceNotFound&) {
        fail(404, "sales_source_not_found", "Sales Source is not available.");
    } catch (const MerchantSalesSourceAccountNotFound&) {
        fail(400, "channel_account_unavailable", "Channel account is not available.");
    } catch (const MerchantSalesSourceRequestConflict&) {
        fail(400, "idempotency_conflict",
             "This Sales Source request conflicts with an earlier request.");
    } catch (const MerchantSalesSourceActionRejected& error) {
        fail(400, "sales_source_action_rejected", error.what());
    } catch (const InvalidValue& error) {
        fail(400, invalid, error.what());
    } catch (const WrongTypeError& error) {
        fail(400, invalid, error.what());
    } catch (const JsonTypeError& error) {
        fail(400, invalid, error.what());
    }
}

[[noreturn]] void channel() {
    constexpr const char* invalid = "invalid_channel_request";
    try {
        throw;
    } catch (const MerchantChannelNotFound&) {
        fail(404, "channel_not_found", "Channel is not available.");
    } catch (const MerchantChannelConnectUnavailable& error) {
        fail(409, "channel_connect_unavailable", error.what());
    } catch (const MerchantChannelRequestConflict&) {
        fail(400, "idempotency_conflict",
             "This Channel request conflicts with an earlier request.");
    } catch (const MerchantChannelActionRejected& error) {
        fail(400, "channel_action_rejected", error.what());
    } catch (const InvalidValue& error) {
        fail(400, invalid, error.what());
    } catch (const WrongTypeError& error) {
        fail(400, invalid, error.what());
    } catch (const JsonTypeError& error) {
        fail(400, invalid, error.what());
    }
}

[[noreturn]] void sales_policy() {
    constexpr const char* invalid = "invalid_sales_policy";
    try {
        throw;
    } catch (const MerchantPolicyVersionConflict& error) {
        fail(409, "policy_version_conflict", error.what());
    } catch (const MerchantPolicyRequestConflict& error) {
        fail(409, "idempotency_conflict", error.what());
    } catch (const InvalidValue& error) {
        fail(400, invalid, error.what());
    } catch (const WrongTypeError& error) {
        fail(400, invalid, error.what());
    } catch (const JsonTypeError& error) {
        fail(400, invalid, error.what());
    }
}

std::string text_of(const Record& value, std::string_view name) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return to_text(value);
    throw WrongTypeError(std::string(name) + " must be text.");
}

}  // namespace

void translate_current(Group group) {
    switch (group) {
        case Group::product:
            product();
        case Group::order:
            order();
        case Group::inbox:
            inbox();
        case Group::handoff:
            handoff();
        case Group::sales_source:
            sales_source();
        case Group::channel:
            channel();
        case Group::sales_policy:
            sales_policy();
    }
    throw;
}

Record field(const Record& fields, std::string_view name) {
    if (!fields.is_object()) return nullptr;
    const auto it = fields.find(name);
    return it == fields.end() ? Record(nullptr) : *it;
}

bool has_field(const Record& fields, std::string_view name) {
    return fields.is_object() && fields.contains(name);
}

std::optional<std::string> optional_text(const Record& value, std::string_view name) {
    if (value.is_null()) return std::nullopt;
    return text_of(value, name);
}

std::string required_text(const Record& value, std::string_view name) {
    if (value.is_null()) return {};
    return text_of(value, name);
}

std::int64_t whole_or(const Record& fields, std::string_view name, std::int64_t fallback) {
    const Record value = field(fields, name);
    return value.is_null() ? fallback : to_id(value, name);
}

}  // namespace quilvane::api::in_process
