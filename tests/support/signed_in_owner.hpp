#pragma once
// A new merchant owning a store, signed in through the authentication service. The
// merchant is stored with a light hash (light_dummy_hash.hpp): the sign-in is the
// service's own, at almost none of the hashing work.
#include <cstdint>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/record.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "tests/support/light_dummy_hash.hpp"

namespace quilvane::testing {

struct SignedInOwner {
    std::int64_t merchant_id = 0;
    std::string token;
};

inline SignedInOwner sign_in_owner(
    const auth::MerchantAuthService& auth, std::int64_t store, const std::string& email,
    const std::string& password,
    std::int64_t ttl = auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS) {
    const Record merchant = database::merchant_account_repository::create_merchant(
        email, light_password_hash(password));
    const std::int64_t id = merchant.at("id").get<std::int64_t>();
    auth.grant_store_access(id, store);
    return {id, auth.authenticate(email, password, ttl).token};
}

}  // namespace quilvane::testing
