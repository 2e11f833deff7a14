#include "tests/support/order_seeding.hpp"

#include "app/common/record.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/order_creation.hpp"

namespace quilvane::testing {

std::string seed_conversation(std::int64_t store_id, const std::string& customer,
                              const std::string& channel, const std::string& type) {
    const std::string account = channel + "-bot";
    if (!database::channel_account_repository::get_channel_account(channel, account)) {
        database::channel_account_repository::register_channel_account(store_id, channel, account,
                                                                       "Bot", "bot");
    }
    const std::string session_id = channel + ":" + account + ":" + customer;
    database::conversation_repository::upsert_conversation({.store_id = store_id,
                                                            .channel = channel,
                                                            .channel_account_id = account,
                                                            .external_customer_id = customer,
                                                            .session_id = session_id,
                                                            .conversation_type = type});
    return session_id;
}

std::int64_t seed_order(const SeededShirt& shirt, const std::string& session_id, double price,
                        std::int64_t quantity, int serial) {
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
