#pragma once
// Shared set-up of the catalogue service suites: an empty database of either
// backend with two stores, each owned by its own signed-in merchant, and a
// clock the test moves to let a session run out.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/auth/account_records.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/light_dummy_hash.hpp"
#include "tests/support/signed_in_owner.hpp"

namespace quilvane::testing {

class ServiceTest : public StoreBackendTest {
  protected:
    static constexpr const char* kPassword = "Sup3rSecretPass";

    void SetUp() override {
        StoreBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_account_repository::ensure_merchant_auth_tables();
        auth = std::make_shared<auth::MerchantAuthService>(
            auth::MerchantAuthOptions{.clock = [this] { return now.load(); },
                                      .dummy_password_hash = light_dummy_password_hash()});
        store_id = add_store("Main Street");
        other_store_id = add_store("Elsewhere");
        token = owner_of(store_id, "owner@example.com");
        other_token = owner_of(other_store_id, "rival@example.com");
        const std::string short_lived = owner_of(store_id, "temp@example.com", 60);
        now += 61;
        expired_token = short_lived;
    }

    // A merchant owning the store, signed in; answers the session token.
    std::string owner_of(
        std::int64_t store, const std::string& email,
        std::int64_t ttl = auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS) {
        return sign_in_owner(*auth, store, email, kPassword, ttl).token;
    }

    // Runs `call` with another merchant's store and with a session that ran out,
    // and expects both to be refused by the authentication service.
    template <class F>
    void expect_refused_without_access(F&& call) {
        expect_error<auth::AuthorizationError>([&] { call(token, other_store_id); },
                                               auth::STORE_NOT_AUTHORIZED_MESSAGE);
        expect_error<auth::AuthenticationError>([&] { call(expired_token, store_id); },
                                                auth::SESSION_INVALID_MESSAGE);
    }

    std::atomic<std::int64_t> now{1'800'000'000};
    std::shared_ptr<auth::MerchantAuthService> auth;
    std::int64_t store_id = 0;
    std::int64_t other_store_id = 0;
    std::string token;
    std::string other_token;
    std::string expired_token;
};

}  // namespace quilvane::testing
