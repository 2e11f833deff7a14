#pragma once
// Shared set-up of the inbox and handoff service suites: the two stores and bot
// accounts of the conversation suites, an owner signed in for each store, and a
// clock the tests move to let sessions expire.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/merchant_auth_service.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "tests/database/conversation_fixture.hpp"

namespace quilvane::testing {

class ServiceTest : public ConversationTest {
  protected:
    static constexpr std::int64_t kStart = 1'800'000'000;

    void SetUp() override {
        ConversationTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_account_repository::ensure_merchant_auth_tables();
        auth = std::make_shared<auth::MerchantAuthService>(
            auth::MerchantAuthOptions{.clock = [this] { return now.load(); }});
        token_a = owner_of(store_a, "north@example.com");
        token_b = owner_of(store_b, "south@example.com");
    }

    // A new merchant who owns the store, with a live session; answers its token.
    // The account is made in the repository, so no password hashing slows the suite.
    std::string owner_of(std::int64_t store, const std::string& email) {
        namespace accounts = database::merchant_account_repository;
        const Record merchant = accounts::create_merchant(email, "no password");
        const std::int64_t id = merchant["id"].get<std::int64_t>();
        accounts::set_store_membership(id, store);
        return accounts::create_auth_session(
            id, auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS, now.load());
    }
    // Moves the clock past the longest session.
    void expire_sessions() { now += auth::MerchantAuthService::REMEMBERED_SESSION_TTL_SECONDS + 1; }
    // Opens a case for the session as the AI side would; answers its id.
    static std::int64_t open_case(std::int64_t store, const std::string& session,
                                  const std::string& reason,
                                  const std::optional<std::string>& name = std::nullopt,
                                  const std::optional<std::string>& phone = std::nullopt) {
        return database::handoff_repository::upsert_open_handoff(store, session, reason,
                                                                 "Please call me", name, phone);
    }

    // Runs every call and expects each to raise E; the message is checked when given.
    template <class E>
    static void expect_each_raises(const std::vector<std::function<void()>>& calls,
                                   const std::string& message = {}) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            try {
                calls[i]();
                ADD_FAILURE() << "call " << i << " raised nothing";
            } catch (const E& error) {
                if (!message.empty()) {
                    EXPECT_EQ(error.what(), message) << "call " << i;
                }
            }
        }
    }

    std::atomic<std::int64_t> now{kStart};
    std::shared_ptr<auth::MerchantAuthService> auth;
    std::string token_a;
    std::string token_b;
};

}  // namespace quilvane::testing
