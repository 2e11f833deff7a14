#pragma once
// Conversations and orders made through the data layer, for suites that need real rows
// behind a service, a page or a benchmark: a conversation of the store and its messages,
// and a confirmed order of one shirt line made in it by the order intake.
#include <cstdint>
#include <optional>
#include <string>

namespace quilvane::testing {

// A conversation to open; empty fields take the defaults named.
struct ConversationSeed {
    std::string customer;  // the customer's id on the channel
    std::string channel = "telegram";
    std::string type = "direct";
    std::optional<std::string> display_name;
    std::string account;  // the channel account: "" is "<channel>-bot"
    std::string account_name = "Bot";
    std::string session_id;  // "" is "<channel>:<account>:<customer>"
};
struct SeededConversation {
    std::int64_t id = 0;
    std::string session_id;
};
// Opens the conversation in `store_id`, registering its channel account on first use.
SeededConversation seed_conversation(std::int64_t store_id, const ConversationSeed& seed);
// The same with the defaults; answers the session id.
std::string seed_conversation(std::int64_t store_id, const std::string& customer,
                              const std::string& channel = "telegram",
                              const std::string& type = "direct");
// Records a message of `session_id` under `message_key`.
void seed_message(const std::string& session_id, const std::string& direction,
                  const std::string& text, const std::string& status,
                  const std::string& message_key);

// The shirt a seeded order sells.
struct SeededShirt {
    std::int64_t store_id = 0;
    std::int64_t product_id = 0;
    std::int64_t variant_id = 0;
};

// A confirmed order of `quantity` x `price` of `shirt` (size M, "SKU-1", customer Mona
// of Cairo, EGP) taken in `session_id` for the source event "evt-<serial>"; answers its
// id. Callers count `serial` up so that no order replays an earlier one.
std::int64_t seed_order(const SeededShirt& shirt, const std::string& session_id, double price,
                        std::int64_t quantity, int serial);

}  // namespace quilvane::testing
