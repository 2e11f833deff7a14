// The in-process client's error translation, rung by rung: each service error kind of
// a wrapped group becomes its MerchantApiError, and what a group does not list passes
// through unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/api/in_process_support.hpp"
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

// The text put into the raised errors. Where a row expects it back, the group keeps the service's
// message; where a row expects another sentence, the group replaces it with a fixed one.
constexpr const char* kSaid = "The service's own sentence.";

// One row of the translation table: the error to raise inside a group, and the status, code and
// message that must come out.
struct Rung {
    // Appears only in failure output, to tell which row went wrong.
    const char* what;
    Group group;
    // Throws when called, not when the row is built, so the whole table can be set up before the
    // first error is raised.
    std::function<void()> raise;
    int status;
    std::string code;
    std::string message;
};

// Returns a thrower for one error type. The type stays a template argument until the throw, so
// guarded meets the exact kind and not a base class. Kind must be constructible from a C string.
template <class Kind>
std::function<void()> raise() {
    return [] { throw Kind(kSaid); };
}
// The JSON library's own wrong-type error.
std::function<void()> json_type_error() {
    // The record holds a number, so asking it for a string makes the library throw its type_error.
    // The cast to void marks the result as deliberately unused.
    return [] { (void)Record(1).get<std::string>(); };
}

// Runs each row through guarded and compares all three parts of the resulting error. A new
// translated error kind needs a row here to be covered.
TEST(InProcessTranslation, EveryRungGivesItsStatusCodeAndMessage) {
    const std::string invalid_source = "invalid_sales_source_request";
    const std::string invalid_channel = "invalid_channel_request";
    // Missing records give 404, except a missing source account, which gives 400. Request
    // conflicts give 400, except in the sales policy group, where they give 409 and keep the
    // service's sentence. Rejected and invalid requests give 400 with the service's own text. For
    // example, InvalidValue in the order group becomes 400, invalid_order and kSaid.
    const std::vector<Rung> rungs = {
        {"product missing", Group::product, raise<ProductVariantNotFound>(), 404,
         "product_not_found", "Product variant is not available."},
        {"product conflict", Group::product, raise<ProductRequestConflict>(), 400,
         "idempotency_conflict", "This product request conflicts with an earlier request."},
        {"product invalid", Group::product, raise<InvalidValue>(), 400, "invalid_product", kSaid},
        {"order missing", Group::order, raise<MerchantOrderNotFound>(), 404, "order_not_found",
         "Order is not available."},
        {"order conflict", Group::order, raise<MerchantOrderRequestConflict>(), 400,
         "idempotency_conflict", "This order request conflicts with an earlier request."},
        {"order rejected", Group::order, raise<MerchantOrderTransitionRejected>(), 400,
         "invalid_order_transition", kSaid},
        {"order invalid", Group::order, raise<InvalidValue>(), 400, "invalid_order", kSaid},
        {"conversation missing", Group::inbox, raise<MerchantConversationNotFound>(), 404,
         "conversation_not_found", "Conversation is not available."},
        {"reply conflict", Group::inbox, raise<MerchantConversationRequestConflict>(), 400,
         "idempotency_conflict", "This manual reply conflicts with an earlier request."},
        {"conversation rejected", Group::inbox, raise<MerchantConversationActionRejected>(), 400,
         "conversation_action_rejected", kSaid},
        {"conversation invalid", Group::inbox, raise<InvalidValue>(), 400,
         "invalid_conversation_request", kSaid},
        {"handoff missing", Group::handoff, raise<MerchantHandoffNotFound>(), 404,
         "handoff_not_found", "Handoff is not available."},
        {"handoff conflict", Group::handoff, raise<MerchantHandoffRequestConflict>(), 400,
         "idempotency_conflict", "This handoff request conflicts with an earlier request."},
        {"handoff rejected", Group::handoff, raise<MerchantHandoffActionRejected>(), 400,
         "handoff_action_rejected", kSaid},
        {"handoff invalid", Group::handoff, raise<InvalidValue>(), 400, "invalid_handoff_request",
         kSaid},
        {"source missing", Group::sales_source, raise<MerchantSalesSourceNotFound>(), 404,
         "sales_source_not_found", "Sales Source is not available."},
        {"source account missing", Group::sales_source, raise<MerchantSalesSourceAccountNotFound>(),
         400, "channel_account_unavailable", "Channel account is not available."},
        {"source conflict", Group::sales_source, raise<MerchantSalesSourceRequestConflict>(), 400,
         "idempotency_conflict", "This Sales Source request conflicts with an earlier request."},
        {"source rejected", Group::sales_source, raise<MerchantSalesSourceActionRejected>(), 400,
         "sales_source_action_rejected", kSaid},
        {"source invalid", Group::sales_source, raise<InvalidValue>(), 400, invalid_source, kSaid},
        {"source wrong type", Group::sales_source, raise<integrations::WrongTypeError>(), 400,
         invalid_source, kSaid},
        {"channel missing", Group::channel, raise<MerchantChannelNotFound>(), 404,
         "channel_not_found", "Channel is not available."},
        {"channel unavailable", Group::channel, raise<MerchantChannelConnectUnavailable>(), 409,
         "channel_connect_unavailable", kSaid},
        {"channel conflict", Group::channel, raise<MerchantChannelRequestConflict>(), 400,
         "idempotency_conflict", "This Channel request conflicts with an earlier request."},
        {"channel rejected", Group::channel, raise<MerchantChannelActionRejected>(), 400,
         "channel_action_rejected", kSaid},
        {"channel invalid", Group::channel, raise<InvalidValue>(), 400, invalid_channel, kSaid},
        {"channel wrong type", Group::channel, raise<integrations::WrongTypeError>(), 400,
         invalid_channel, kSaid},
        {"policy version", Group::sales_policy, raise<MerchantPolicyVersionConflict>(), 409,
         "policy_version_conflict", kSaid},
        {"policy conflict", Group::sales_policy, raise<MerchantPolicyRequestConflict>(), 409,
         "idempotency_conflict", kSaid},
        {"policy invalid", Group::sales_policy, raise<InvalidValue>(), 400, "invalid_sales_policy",
         kSaid},
        {"policy wrong type", Group::sales_policy, raise<integrations::WrongTypeError>(), 400,
         "invalid_sales_policy", kSaid},
    };
    for (const Rung& rung : rungs) {
        try {
            // The wrapped callable returns a value, as a service call would. The return is reached
            // only if the row failed to throw, and then the failure below is recorded.
            guarded(rung.group, [&] {
                rung.raise();
                return 0;
            });
            // Non-fatal, so the remaining rows are still tried. An error that guarded leaves
            // untranslated is not caught below and ends the test at that row.
            ADD_FAILURE() << rung.what << ": nothing was raised";
        } catch (const MerchantApiError& error) {
            EXPECT_EQ(error.status_code(), rung.status) << rung.what;
            EXPECT_EQ(error.code(), rung.code) << rung.what;
            EXPECT_EQ(std::string(error.what()), rung.message) << rung.what;
        }
    }
}

// The JSON library's type_error is a different class from integrations::WrongTypeError, yet these
// three groups must give both the same code. The order group, which translates neither, is the
// counterexample at the end.
TEST(InProcessTranslation, TheJsonLibrarysTypeErrorsAreWrongTypeWhereAGroupSaysSo) {
    for (const auto& [group, code] : std::vector<std::pair<Group, std::string>>{
             {Group::sales_source, "invalid_sales_source_request"},
             {Group::channel, "invalid_channel_request"},
             {Group::sales_policy, "invalid_sales_policy"}}) {
        try {
            guarded(group, [] {
                // The first pair of brackets fetches the thrower, the second runs it.
                json_type_error()();
                return 0;
            });
            ADD_FAILURE() << code << ": nothing was raised";
        } catch (const MerchantApiError& error) {
            // The message is left unchecked because it comes from the JSON library and not from
            // this project.
            EXPECT_EQ(error.code(), code);
        }
    }
    // Outside those three groups the library's error must arrive with its own type, so a caller
    // sees type_error and not a MerchantApiError.
    EXPECT_THROW(guarded(Group::order,
                         [] {
                             json_type_error()();
                             return 0;
                         }),
                 nlohmann::json::type_error);
}

// What a group does not list passes unchanged: the account errors everywhere, a
// wrong-type error outside the three groups that translate it, any other error.
TEST(InProcessTranslation, UnlistedErrorsPassThroughUnchanged) {
    // The seven groups are each tried with three errors that none of them lists: an account error,
    // a standard exception and a thrown int.
    for (Group group : {Group::product, Group::order, Group::inbox, Group::handoff,
                        Group::sales_source, Group::channel, Group::sales_policy}) {
        EXPECT_THROW(guarded(group,
                             [] {
                                 throw auth::AuthenticationError("Session expired.");
                                 // Never reached; it gives the lambda an int return type, like the
                                 // other callables passed to guarded. Without it the type would be
                                 // void.
                                 return 0;
                             }),
                     auth::AuthenticationError);
        EXPECT_THROW(guarded(group,
                             [] {
                                 // A general failure must not be dressed up as a bad request, or a
                                 // server fault would look like the caller's mistake.
                                 throw std::runtime_error("disk full");
                                 return 0;
                             }),
                     std::runtime_error);
        EXPECT_THROW(guarded(group,
                             [] {
                                 // An int is not derived from std::exception, so this would expose
                                 // a catch-all handler that swallows or converts whatever it
                                 // meets.
                                 throw 7;
                                 return 0;
                             }),
                     int);
    }
    // Just the four groups without a wrong-type rung. Adding sales source, channel or sales policy
    // here would fail, since those turn the same error into a 400.
    for (Group group : {Group::product, Group::order, Group::inbox, Group::handoff}) {
        EXPECT_THROW(guarded(group,
                             [] {
                                 throw integrations::WrongTypeError("x must be text.");
                                 return 0;
                             }),
                     integrations::WrongTypeError);
    }
}

}  // namespace
}  // namespace quilvane::api::in_process
