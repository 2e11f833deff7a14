#pragma once
// MerchantAuthService: the one gate of the system. Registers a merchant with a
// first store, verifies the e-mail address with a six-digit code, signs merchants
// in, issues and checks bearer sessions, resets forgotten passwords and decides
// whether a session may act on a store.
//
// After construction the service holds only read-only settings, so one instance
// is shared by every service and called from many threads at once without locks;
// atomicity comes from the repository's transactions. Nothing is logged.
//
// Construction returns at once: the hash that unknown addresses are checked
// against is worked out on a worker, and the first sign-in waits for it.
//
// Errors: AuthenticationError (and its kinds EmailVerificationRequired and
// InvalidAccountCode), AuthorizationError; the form rules' and the repository's
// InvalidValue, MerchantEmailExists and runtime errors pass through unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/account_email_sender.hpp"
#include "app/auth/account_records.hpp"
#include "app/auth/password_hash.hpp"
#include "app/auth/registration_rules.hpp"
#include "app/common/record.hpp"

namespace quilvane::auth {

struct MerchantAuthOptions {
    // Sends the codes; nullptr means the disabled sender (nothing is sent).
    std::shared_ptr<AccountEmailSender> account_email_sender{};
    // Key of the code digests, at least 32 bytes. Absent or empty: 32 random
    // bytes for this instance, so its codes stop matching when the process ends.
    std::optional<std::string> account_code_secret{};
    // Current time in epoch seconds; default the process clock.
    std::function<std::int64_t()> clock{};
    // Draws a code; default six random decimal digits from a strong source.
    std::function<std::string()> code_generator{};
    // The hash a sign-in for an unknown address is checked against; default the
    // process's one (shared_dummy_password_hash).
    std::shared_ptr<const PendingPasswordHash> dummy_password_hash{};
    // False leaves that hash unstarted until prepare_sign_in() or the first sign-in: a
    // desktop resuming a remembered sign-in never needs it (and its tens of megabytes).
    bool prepare_sign_in_at_start = true;
};

class MerchantAuthService {
  public:
    static constexpr std::int64_t EMAIL_CODE_TTL_SECONDS = 900;
    static constexpr std::int64_t PASSWORD_CODE_TTL_SECONDS = 900;
    static constexpr std::int64_t DEFAULT_SESSION_TTL_SECONDS = 28800;
    static constexpr std::int64_t REMEMBERED_SESSION_TTL_SECONDS = 2592000;

    // Raises InvalidValue "Account-code secret must contain at least 32 bytes."
    explicit MerchantAuthService(MerchantAuthOptions options = {});

    // Creates merchant, store, owner membership and registration, then issues a
    // verification code. Answers RegistrationResult; opens no session.
    Record register_merchant(const RegistrationForm& form) const;

    // Issues a new verification code when the address has an active account that
    // still needs verification. Always answers CodeRequestResult {accepted: true}.
    Record request_email_verification(std::string_view email) const;

    // Consumes the verification code, marks the address verified and opens a session.
    AuthenticatedSession verify_email(
        std::string_view email, std::string_view code,
        std::int64_t session_ttl_seconds = DEFAULT_SESSION_TTL_SECONDS) const;

    // Issues a reset code when the address has an active, verified account.
    Record request_password_reset(std::string_view email) const;

    // Consumes the reset code and replaces the password, which revokes every
    // session of the merchant. Opens no session; answers true.
    bool reset_password(std::string_view email, std::string_view code,
                        std::string_view new_password) const;

    // Checks e-mail and password (one scrypt check whether or not the address has
    // an account) and opens a session.
    AuthenticatedSession authenticate(
        std::string_view email, std::string_view password,
        std::int64_t session_ttl_seconds = DEFAULT_SESSION_TTL_SECONDS) const;

    // Waits until the hash that sign-in needs is computed; for a caller that wants
    // that work finished before work of its own (authenticate waits by itself).
    void wait_until_ready() const;
    // Starts the hash that sign-in needs on a worker, when it has not started.
    void prepare_sign_in() const;

    // MerchantIdentity {id, email} of a live session, else AuthenticationError.
    Record validate_session(std::string_view token) const;

    // True when an unrevoked session was revoked; never raises for an unknown token.
    bool logout(std::string_view token) const;

    // The AuthorizedStore records of the session's merchant.
    Record list_authorized_stores(std::string_view token) const;

    // StoreAuthorization of a store in the session's list, else AuthorizationError.
    // The JSON form takes a number or text holding a whole number.
    Record authorize_store(std::string_view token, std::int64_t store_id) const;
    Record authorize_store(std::string_view token, const Json& store_id) const;

    // An account without registration, store or verification (administrative set-up).
    Record create_merchant(std::string_view email, std::string_view password) const;

    // Gives an existing merchant an active membership in an existing store.
    void grant_store_access(std::int64_t merchant_id, std::int64_t store_id,
                            std::string_view role = "OWNER") const;

    // The stored digest of a code: HMAC-SHA256 under the code key over
    // "<merchant id>:<PURPOSE>:<code>", as 64 lower-case hex digits.
    std::string code_digest(std::int64_t merchant_id, std::string_view purpose,
                            std::string_view code) const;

  private:
    bool issue_code(std::int64_t merchant_id, std::string_view email, std::string_view purpose,
                    std::int64_t ttl_seconds) const;
    AuthenticatedSession open_session(std::int64_t merchant_id, std::string_view email,
                                      std::int64_t ttl_seconds) const;
    Record authorize_identity(Record identity, std::int64_t store_id) const;
    std::int64_t now() const;

    std::shared_ptr<AccountEmailSender> sender_;
    std::string code_key_;
    std::function<std::int64_t()> clock_;
    std::function<std::string()> code_generator_;
    std::shared_ptr<const PendingPasswordHash> dummy_hash_;
};

// Six random decimal digits (leading zeros kept), uniform below 1,000,000.
std::string random_account_code();

}  // namespace quilvane::auth
