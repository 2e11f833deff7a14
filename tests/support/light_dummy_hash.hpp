#pragma once
// A stand-in for the process's dummy password hash, for fixtures that build an
// authentication service in every test. The real one is worked out at the full scrypt
// cost on a worker as soon as a service is built, and each test is a process of its
// own, so every such test paid one full hash whether or not it signed in with an
// unknown address. This one has the same form at the least cost: such a sign-in still
// checks a hash and fails. The equal cost of known and unknown addresses is checked in
// the service's own tests, with the real one.
#include <memory>
#include <string>
#include <string_view>

#include "app/auth/password_hash.hpp"

namespace quilvane::testing {

// The least scrypt cost a stored hash may have.
inline constexpr auth::ScryptParameters kLightScrypt{.n = 2, .r = 1, .p = 1};

// A stored hash of `password` at that cost, for fixtures that sign merchants in only to
// get a session: a check reads the cost back from the text, so signing in with it runs
// the service's whole path at almost none of the work.
inline std::string light_password_hash(std::string_view password) {
    return auth::hash_password(password, kLightScrypt);
}

inline std::shared_ptr<const auth::PendingPasswordHash> light_dummy_password_hash() {
    static const auto hash = std::make_shared<const auth::PendingPasswordHash>(
        [] { return light_password_hash("quilvane-no-account-has-this-password-1"); });
    return hash;
}

}  // namespace quilvane::testing
