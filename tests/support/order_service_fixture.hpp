#pragma once
// Shared set-up of the order and accounting service suites (also under the in-process
// client's tests and the desktop's shell and activity tests): the order tables of
// either backend, one real authentication service on a test clock, a merchant
// signed in to the fixture's store and another merchant owning the other store,
// and helpers that take orders from a Telegram conversation.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/auth/merchant_auth_service.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "server/services/accounting_management_service.hpp"
#include "server/services/order_management_service.hpp"
#include "tests/database/order_fixture.hpp"
#include "tests/support/light_dummy_hash.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/support/signed_in_owner.hpp"

namespace quilvane::testing {

class OrderServiceTest : public OrderTest {
  protected:
    static constexpr std::int64_t kStart = 1'800'000'000;
    static constexpr const char* kPassword = "a long enough password";

    void SetUp() override {
        OrderTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_account_repository::ensure_merchant_auth_tables();
        database::unified_inbox_repository::ensure_unified_inbox_tables();
        auth = std::make_shared<auth::MerchantAuthService>(
            auth::MerchantAuthOptions{.clock = [this] { return now.load(); },
                                      .dummy_password_hash = light_dummy_password_hash()});
        token = sign_in("owner@example.com", store_id);
        other_token = sign_in("other@example.com", other_store_id);
        merchant_id = auth->validate_session(token)["id"].get<std::int64_t>();
        service = std::make_unique<services::OrderManagementService>(
            auth, services::OrderServiceOptions{
                      .log = [this](std::string_view line) { logged.emplace_back(line); }});
        accounting = std::make_unique<services::AccountingManagementService>(auth);
        variant = add_variant(product_id, 50);
    }

    std::string sign_in(const std::string& email, std::int64_t store) {
        return sign_in_owner(*auth, store, email, kPassword).token;
    }

    // Opens a conversation of the store on `channel` (its account registered
    // once) and answers its session id.
    std::string conversation(const std::string& customer, const std::string& channel = "telegram",
                             const std::string& type = "direct") {
        return seed_conversation(store_id, customer, channel, type);
    }

    // A confirmed order of `quantity` x `price` taken in that conversation.
    std::int64_t take_order(const std::string& session, double price = 100.0,
                            std::int64_t quantity = 1) {
        static int serial = 0;
        return seed_order({store_id, product_id, variant}, session, price, quantity, ++serial);
    }

    // Moves an order along with the repository alone (no service, no notice).
    static void move_to(std::int64_t order, const std::vector<std::string>& path) {
        for (const std::string& status : path) {
            database::orders::update_order_status(order, status, store_of(order));
        }
    }
    static std::int64_t store_of(std::int64_t order) {
        return scalar("SELECT store_id FROM orders WHERE id = ?", {order}).as_int();
    }

    std::shared_ptr<auth::MerchantAuthService> auth;
    std::unique_ptr<services::OrderManagementService> service;
    std::unique_ptr<services::AccountingManagementService> accounting;
    std::atomic<std::int64_t> now{kStart};
    std::mutex log_guard;
    std::vector<std::string> logged;
    std::string token;
    std::string other_token;
    std::int64_t merchant_id = 0;
    std::int64_t variant = 0;
};

}  // namespace quilvane::testing
