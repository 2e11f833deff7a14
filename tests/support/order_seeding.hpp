#pragma once
// Orders taken the way the sales assistant takes them, for suites that need real orders
// behind a service or a page: a Telegram-style conversation of the store, then a
// confirmed order of one shirt line made in it by the order intake.
#include <cstdint>
#include <string>

namespace quilvane::testing {

// Opens a conversation of `store_id` with `customer` on `channel` (its account
// "<channel>-bot" registered on first use) and answers its session id.
std::string seed_conversation(std::int64_t store_id, const std::string& customer,
                              const std::string& channel = "telegram",
                              const std::string& type = "direct");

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
