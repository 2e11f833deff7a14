#pragma once
// The account error kinds and the sign-in records that every layer above the
// authentication service uses: the business services let the errors through,
// both clients raise them, the account screens tell them apart.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::auth {

// Wrong credentials, an inactive account or a bad session.
QUILVANE_ERROR_KIND(AuthenticationError, Error);
// Sign-in with the right password before the address is verified.
QUILVANE_ERROR_KIND(EmailVerificationRequired, AuthenticationError);
// A wrong, expired or locked one-time code (the three are not told apart).
QUILVANE_ERROR_KIND(InvalidAccountCode, AuthenticationError);
// A session acting on a store outside its merchant's list. Not an AuthenticationError.
QUILVANE_ERROR_KIND(AuthorizationError, Error);

inline constexpr std::string_view SIGN_IN_FAILED_MESSAGE = "Email or password is incorrect.";
inline constexpr std::string_view SESSION_INVALID_MESSAGE =
    "Authentication session is invalid or expired.";
inline constexpr std::string_view VERIFY_EMAIL_FIRST_MESSAGE =
    "Verify your email before signing in.";
inline constexpr std::string_view VERIFICATION_CODE_INVALID_MESSAGE =
    "The verification code is invalid or expired.";
inline constexpr std::string_view RESET_CODE_INVALID_MESSAGE =
    "The reset code is invalid or expired.";
inline constexpr std::string_view STORE_NOT_AUTHORIZED_MESSAGE =
    "Merchant is not authorized for this Store.";

// The answer of sign-in and e-mail verification. `merchant` is a MerchantIdentity
// {id, email}; `stores` an array of AuthorizedStore records in service order.
// Equal fields compare equal. The printed form shows merchant and stores only:
// the token never appears in it.
struct AuthenticatedSession {
    std::string token;
    Record merchant;
    Record stores = Record::array();

    bool operator==(const AuthenticatedSession&) const = default;
};

// "AuthenticatedSession(merchant={...}, stores=[...])", without the token.
std::string to_string(const AuthenticatedSession& session);
std::ostream& operator<<(std::ostream& out, const AuthenticatedSession& session);

// The records handed out as string-keyed maps:
//   MerchantIdentity   {id, email}
//   StoreAuthorization {merchant: MerchantIdentity, store: AuthorizedStore}
//   RegistrationResult {merchant {id, email}, store {id, name, currency, role},
//                       verification_required: true, delivery_accepted}
//   CodeRequestResult  {accepted: true, delivery_accepted}
Record merchant_identity(std::int64_t id, std::string_view email);
Record store_authorization(Record merchant, Record store);
Record code_request_result(bool delivery_accepted);

}  // namespace quilvane::auth
