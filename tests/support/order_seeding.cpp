/*
 * Turns short descriptions of test data into rows by calling the repositories and the order
 * intake. The session id ties the rows together: seed_conversation builds or takes one and answers
 * it, and seed_message and seed_order pass it on to name the conversation they belong to.
 */
#include "tests/support/order_seeding.hpp"

#include "app/common/record.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/order_creation.hpp"

namespace quilvane::testing {

SeededConversation seed_conversation(std::int64_t store_id, const ConversationSeed& seed) {
    // Channel "telegram" and customer "42" with nothing else set give the account "telegram-bot"
    // and the session id "telegram:telegram-bot:42".
    const std::string account = seed.account.empty() ? seed.channel + "-bot" : seed.account;
    // The lookup goes by channel and account, without the store. An account that is already
    // registered is left alone, so store_id and account_name have no effect on it here.
    if (!database::channel_account_repository::get_channel_account(seed.channel, account)) {
        database::channel_account_repository::register_channel_account(
            store_id, seed.channel, account, seed.account_name, "bot");
    }
    const std::string session_id = seed.session_id.empty()
                                       ? seed.channel + ":" + account + ":" + seed.customer
                                       : seed.session_id;
    const Record made = database::conversation_repository::upsert_conversation(
        {.store_id = store_id,
         .channel = seed.channel,
         .channel_account_id = account,
         .external_customer_id = seed.customer,
         .session_id = session_id,
         .conversation_type = seed.type,
         .customer_display_name = seed.display_name});
    return {made["id"].get<std::int64_t>(), session_id};
}

std::string seed_conversation(std::int64_t store_id, const std::string& customer,
                              const std::string& channel, const std::string& type) {
    // The account and session id stay empty and so take their defaults. The type is not part of
    // the session id: one customer on one channel gets the same id for every type.
    return seed_conversation(store_id, {.customer = customer, .channel = channel, .type = type})
        .session_id;
}

void seed_message(const std::string& session_id, const std::string& direction,
                  const std::string& text, const std::string& status,
                  const std::string& message_key) {
    database::conversation_message_repository::record_conversation_message(
        {.session_id = session_id,
         .direction = direction,
         .message_key = message_key,
         .message_text = text,
         .status = status});
}

std::int64_t seed_order(const SeededShirt& shirt, const std::string& session_id, double price,
                        std::int64_t quantity, int serial) {
    // Only the ids, quantity and price come from the caller. The name, SKU and size are fixed
    // texts, not read from the variant, so they can differ from the catalogue row behind
    // variant_id. The price is for one unit: quantity 3 at 100.0 asks for three shirts at 100.0
    // each. Serial 7 gives the event "evt-7", which must be new for each order that is meant to be
    // a separate one.
    const Record created =
        database::orders::create_order(shirt.store_id, session_id, {"Mona", "0100", "Cairo"},
                                       {{.product_id = shirt.product_id,
                                         .variant_id = shirt.variant_id,
                                         .product_name = "Shirt",
                                         .sku = "SKU-1",
                                         .size = "M",
                                         .quantity = quantity,
                                         .unit_price = price}},
                                       "EGP", "evt-" + std::to_string(serial));
    return created["order_id"].get<std::int64_t>();
}

}  // namespace quilvane::testing
