/*
 * Ties customers, sessions and messages together through one id format, telegram:bot:customer.
 * open() stores a conversation under the id that conversation_in() builds, and say() finds it
 * again by the id that session_of() returns, so a test has to open a customer before recording
 * messages. The accounts from SetUp() come first, as a conversation is refused without a
 * registered account.
 */
#pragma once
// Shared set-up of the conversation, handoff and inbox suites: two stores, each
// with an active Telegram bot account, and short helpers to open conversations
// and record messages.
#include <cstdint>
#include <string>

#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "tests/database/channel_repository_fixture.hpp"

namespace quilvane::testing {

class ConversationTest : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::unified_inbox_repository::ensure_unified_inbox_tables();
        database::channel_account_repository::register_channel_account(store_a, "telegram", "bot-a",
                                                                       "Bot A", "bot");
        database::channel_account_repository::register_channel_account(store_b, "telegram", "bot-b",
                                                                       "Bot B", "bot");
    }

    // Store and bot are separate arguments so that a test can pair a store with the other store's
    // bot and expect a refusal.
    static database::conversation_repository::ConversationInput conversation_in(
        std::int64_t store, const std::string& bot, const std::string& customer) {
        return {.store_id = store,
                .channel = "telegram",
                .channel_account_id = bot,
                .external_customer_id = customer,
                .session_id = "telegram:" + bot + ":" + customer};
    }
    // Opens the conversation of a customer of store A; returns its id.
    std::int64_t open(const std::string& customer) {
        return database::conversation_repository::upsert_conversation(
            conversation_in(store_a, "bot-a", customer))["id"];
    }
    // Repeating a key within a session replays the stored message, so each new message needs its
    // own key.
    static Record say(const std::string& session, const std::string& key, const std::string& text,
                      const std::string& direction = "INBOUND") {
        return database::conversation_message_repository::record_conversation_message(
            {.session_id = session,
             .direction = direction,
             .message_key = key,
             .message_text = text});
    }
    // Must match the session_id built in conversation_in(); it covers customers of bot-a only.
    static std::string session_of(const std::string& customer) {
        return "telegram:bot-a:" + customer;
    }
};

}  // namespace quilvane::testing
