/*
 * Turns service exceptions into MerchantApiError and reads typed values out of loose JSON. Each
 * Group has a table of rungs; translate_current rethrows the exception being handled, walks the
 * group's table from the top and throws what the first matching rung says, or lets the original go
 * on. It needs an exception in flight, which guarded provides by calling it from its catch block.
 * On the reading side, field folds a missing member into null, has_field keeps the two apart, and
 * text_of holds the rule for what counts as text.
 */
#include "app/api/in_process_support.hpp"

#include <exception>
#include <span>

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

// One rung of a group's translation: the service error kind it catches and the
// MerchantApiError it becomes. A null message keeps the caught error's own sentence.
struct Rung {
    // A function pointer stands in for the exception type, so rungs for unrelated kinds fit into
    // one constexpr array.
    bool (*matches)(const std::exception& error);
    int status;
    const char* code;
    const char* message;
};

// The cast also succeeds for types derived from Kind. A derived kind must therefore stand above
// its base in a table, or the base's rung would take it. The pointer form yields null on a
// mismatch instead of throwing.
template <class Kind>
bool is(const std::exception& error) {
    return dynamic_cast<const Kind*>(&error) != nullptr;
}

// The first two rungs replace the service's wording with a fixed sentence, while InvalidValue
// passes its own sentence on, so the text of that exception is visible to the client's caller.
constexpr Rung kProduct[] = {
    {is<ProductVariantNotFound>, 404, "product_not_found", "Product variant is not available."},
    {is<ProductRequestConflict>, 400, "idempotency_conflict",
     "This product request conflicts with an earlier request."},
    {is<InvalidValue>, 400, "invalid_product", nullptr},
};
constexpr Rung kOrder[] = {
    {is<MerchantOrderNotFound>, 404, "order_not_found", "Order is not available."},
    {is<MerchantOrderRequestConflict>, 400, "idempotency_conflict",
     "This order request conflicts with an earlier request."},
    {is<MerchantOrderTransitionRejected>, 400, "invalid_order_transition", nullptr},
    {is<InvalidValue>, 400, "invalid_order", nullptr},
};
constexpr Rung kInbox[] = {
    {is<MerchantConversationNotFound>, 404, "conversation_not_found",
     "Conversation is not available."},
    {is<MerchantConversationRequestConflict>, 400, "idempotency_conflict",
     "This manual reply conflicts with an earlier request."},
    {is<MerchantConversationActionRejected>, 400, "conversation_action_rejected", nullptr},
    {is<InvalidValue>, 400, "invalid_conversation_request", nullptr},
};
constexpr Rung kHandoff[] = {
    {is<MerchantHandoffNotFound>, 404, "handoff_not_found", "Handoff is not available."},
    {is<MerchantHandoffRequestConflict>, 400, "idempotency_conflict",
     "This handoff request conflicts with an earlier request."},
    {is<MerchantHandoffActionRejected>, 400, "handoff_action_rejected", nullptr},
    {is<InvalidValue>, 400, "invalid_handoff_request", nullptr},
};
// Wrong-type errors are ours (WrongTypeError) or the JSON library's type errors.
constexpr Rung kSalesSource[] = {
    {is<MerchantSalesSourceNotFound>, 404, "sales_source_not_found",
     "Sales Source is not available."},
    {is<MerchantSalesSourceAccountNotFound>, 400, "channel_account_unavailable",
     "Channel account is not available."},
    {is<MerchantSalesSourceRequestConflict>, 400, "idempotency_conflict",
     "This Sales Source request conflicts with an earlier request."},
    {is<MerchantSalesSourceActionRejected>, 400, "sales_source_action_rejected", nullptr},
    {is<InvalidValue>, 400, "invalid_sales_source_request", nullptr},
    {is<WrongTypeError>, 400, "invalid_sales_source_request", nullptr},
    {is<JsonTypeError>, 400, "invalid_sales_source_request", nullptr},
};
// An unavailable connection answers 409 and keeps the service's sentence. The last three rungs
// give one code, so callers cannot tell a bad value from a wrong JSON type except by the message.
constexpr Rung kChannel[] = {
    {is<MerchantChannelNotFound>, 404, "channel_not_found", "Channel is not available."},
    {is<MerchantChannelConnectUnavailable>, 409, "channel_connect_unavailable", nullptr},
    {is<MerchantChannelRequestConflict>, 400, "idempotency_conflict",
     "This Channel request conflicts with an earlier request."},
    {is<MerchantChannelActionRejected>, 400, "channel_action_rejected", nullptr},
    {is<InvalidValue>, 400, "invalid_channel_request", nullptr},
    {is<WrongTypeError>, 400, "invalid_channel_request", nullptr},
    {is<JsonTypeError>, 400, "invalid_channel_request", nullptr},
};
// A request conflict is a 409 here, whereas the other groups answer it with 400. There is no rung
// for a missing store or policy.
constexpr Rung kSalesPolicy[] = {
    {is<MerchantPolicyVersionConflict>, 409, "policy_version_conflict", nullptr},
    {is<MerchantPolicyRequestConflict>, 409, "idempotency_conflict", nullptr},
    {is<InvalidValue>, 400, "invalid_sales_policy", nullptr},
    {is<WrongTypeError>, 400, "invalid_sales_policy", nullptr},
    {is<JsonTypeError>, 400, "invalid_sales_policy", nullptr},
};

std::span<const Rung> rungs(Group group) {
    switch (group) {
        case Group::product:
            return kProduct;
        case Group::order:
            return kOrder;
        case Group::inbox:
            return kInbox;
        case Group::handoff:
            return kHandoff;
        case Group::sales_source:
            return kSalesSource;
        case Group::channel:
            return kChannel;
        case Group::sales_policy:
            return kSalesPolicy;
    }
    // Reached only for a value outside the enumerators. The empty span matches nothing, so the
    // exception would pass unchanged.
    return {};
}

// The JSON library does not count booleans as numbers, so true is refused along with arrays and
// objects. Null would be refused too, which is why both callers deal with it first.
std::string text_of(const Record& value, std::string_view name) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return to_text(value);
    throw WrongTypeError(std::string(name) + " must be text.");
}

}  // namespace

void translate_current(Group group) {
    try {
        // Rethrowing is what makes the current exception available by type. Without one being
        // handled, a bare throw ends the program through std::terminate.
        throw;
    } catch (const std::exception& error) {
        // The first rung that matches decides, as a ladder of catch clauses would.
        for (const Rung& rung : rungs(group)) {
            if (rung.matches(error)) {
                throw MerchantApiError(rung.status, rung.code,
                                       rung.message != nullptr ? rung.message : error.what());
            }
        }
    }
    // Once the inner handler has ended, the exception caught in guarded is the current one again,
    // so this passes it on with its original type. Anything not derived from std::exception never
    // gets here: it leaves directly from the first throw.
    throw;
}

Record field(const Record& fields, std::string_view name) {
    if (!fields.is_object()) return nullptr;
    const auto it = fields.find(name);
    return it == fields.end() ? Record(nullptr) : *it;
}

bool has_field(const Record& fields, std::string_view name) {
    // A member that is present with a null value counts as present.
    return fields.is_object() && fields.contains(name);
}

std::optional<std::string> optional_text(const Record& value, std::string_view name) {
    if (value.is_null()) return std::nullopt;
    return text_of(value, name);
}

std::optional<std::string> text_field(const Record& fields, std::string_view name) {
    return optional_text(field(fields, name), name);
}

std::string required_text(const Record& value, std::string_view name) {
    if (value.is_null()) return {};
    return text_of(value, name);
}

std::int64_t whole_or(const Record& fields, std::string_view name, std::int64_t fallback) {
    const Record value = field(fields, name);
    // Only null selects the fallback. A given 0 goes to to_id and is not replaced.
    return value.is_null() ? fallback : to_id(value, name);
}

}  // namespace quilvane::api::in_process
