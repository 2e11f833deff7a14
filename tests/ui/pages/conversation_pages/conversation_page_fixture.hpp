#pragma once
// The conversation pages on the page test fixture: the harness's store seeded through
// the data layer (channel accounts, conversations, messages, open handoffs), its
// forwarding client that records the page's calls and can hold, fail or edit them, a
// manual clock, and boxes that answer questions from a queue (no when it is empty).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/order_seeding.hpp"

namespace quilvane::testing {

// Parameterised on the backend only to keep its suites' names; the harness's store is
// SQLite.
class ConversationPageTest : public PageTest<::testing::TestWithParam<Backend>> {
  protected:
    ConversationPageTest() { harness_options.geometry = "1280x800+0+0"; }

    // A conversation of the store; answers its id. Its session id is "<channel>:<customer>".
    std::int64_t add_conversation(const std::string& customer_id, const std::string& name,
                                  const std::string& channel = "telegram",
                                  const std::string& type = "direct",
                                  const std::string& account_name = "Layla Shop Bot") {
        const SeededConversation made =
            seed_conversation(h().store_id(), {.customer = customer_id,
                                               .channel = channel,
                                               .type = type,
                                               .display_name = name,
                                               .account = channel + "-shop",
                                               .account_name = account_name,
                                               .session_id = channel + ":" + customer_id});
        sessions_[made.id] = made.session_id;
        return made.id;
    }
    void add_message(std::int64_t conversation, const std::string& direction,
                     const std::string& text, const std::string& status = "RECEIVED") {
        seed_message(sessions_.at(conversation), direction, text, status,
                     "m-" + std::to_string(++messages_));
    }
    std::int64_t open_handoff(std::int64_t conversation, const std::string& reason,
                              const std::string& message,
                              const std::optional<std::string>& name = std::nullopt,
                              const std::optional<std::string>& phone = std::nullopt) {
        return database::handoff_repository::upsert_open_handoff(
            h().store_id(), sessions_.at(conversation), reason, message, name, phone);
    }

  private:
    std::map<std::int64_t, std::string> sessions_;
    int messages_ = 0;
};

}  // namespace quilvane::testing
