#pragma once
// Merchant accounts, store memberships, registrations, bearer sessions and the
// one-time codes of e-mail verification and password reset.
//
// No secret is stored: a session token is kept as its SHA-256 digest, a code as
// the keyed digest its caller computes, a password as its caller's hash. The raw
// token leaves this module once, as the result of create_auth_session.
//
// Every function runs ensure_merchant_auth_tables first, opens its own
// connection and closes it on every path; writes of several statements run in
// one immediate transaction. Safe to call from several threads at once. Times
// named `now` and every *_at column of sessions and codes are whole epoch
// seconds; an absent `now` is the process clock truncated to seconds.
//
// A text that is stored is refused with InvalidValue when it holds a NUL; one
// that is only looked up (an address, a purpose, a token) then matches nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/database/ensured_schemas.hpp"

namespace quilvane::database::merchant_account_repository {

// Registration met an address that already has an account.
QUILVANE_ERROR_KIND(MerchantEmailExists, Error);

inline constexpr std::array<std::string_view, 3> MEMBERSHIP_ROLES{"ADMIN", "OWNER", "STAFF"};

// Outcomes of consume_account_code.
inline constexpr std::string_view CODE_CONSUMED = "CONSUMED";
inline constexpr std::string_view CODE_INVALID = "INVALID";
inline constexpr std::string_view CODE_EXPIRED = "EXPIRED";
inline constexpr std::string_view CODE_LOCKED = "LOCKED";

inline constexpr std::int64_t DEFAULT_SESSION_TTL_SECONDS = 28800;
inline constexpr std::int64_t MIN_SESSION_TTL_SECONDS = 60;
inline constexpr std::int64_t MAX_SESSION_TTL_SECONDS = 2592000;

// Creates merchants, store_memberships, merchant_auth_sessions,
// merchant_registrations and merchant_account_codes with their indexes, when the
// schema gate allows; otherwise does nothing. Expects `stores` (init_db).
// Once the tables are known on an SQLite file it skips its work.
void ensure_merchant_auth_tables();

// The name these tables are remembered under (ensured_schemas.hpp).
inline constexpr std::string_view MERCHANT_AUTH_SCHEMA = "merchant_auth";

// Runs `operation` after ensure_merchant_auth_tables; should the tables
// remembered on the file be gone (a file emptied or made anew), ensures them
// again and runs it once more. For every read or write, here or in another
// repository, that names these tables.
template <class F>
decltype(auto) with_merchant_auth_tables(F&& operation) {
    return retry_after_missing_table(MERCHANT_AUTH_SCHEMA, ensure_merchant_auth_tables,
                                     std::forward<F>(operation));
}

// Inserts an account without registration; returns MerchantAccount
// {id, email, active, created_at, updated_at}. A taken address raises the
// database's uniqueness error.
Record create_merchant(std::string_view email, std::string_view password_hash);

struct MerchantStoreRegistration {
    std::string email{};
    std::string password_hash{};
    std::string full_name{};
    std::string phone{};
    std::string store_name{};
    std::string country_code{};
    std::string currency{};
    std::string terms_version{};
};

// Creates account, store, OWNER membership and registration in one transaction;
// returns StoreRegistration {merchant, store {id, name, currency, role},
// registration}. A known address (ASCII case ignored) raises MerchantEmailExists
// and nothing is written.
Record register_merchant_store(const MerchantStoreRegistration& input);

// The whole merchants row (MerchantCredentials), or nothing.
std::optional<Record> get_merchant_credentials(std::string_view email);

// The whole merchant_registrations row, or nothing.
std::optional<Record> get_merchant_registration(std::int64_t merchant_id);

struct CodeIssue {
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> now{};
};

// Stores a new open code and voids the merchant's older open codes of that
// purpose. Raises "Active merchant not found." for a missing or inactive merchant,
// the database's uniqueness error when the digest is already stored.
void create_account_code(std::int64_t merchant_id, std::string_view purpose,
                         std::string_view code_hash, const CodeIssue& issue);

struct CodeCheck {
    int max_attempts = 5;  // below 1 counts as 1
    std::optional<std::int64_t> now{};
};

// Checks a code against the newest open code of the purpose and answers one of
// CODE_CONSUMED, CODE_INVALID, CODE_EXPIRED, CODE_LOCKED; every outcome is
// committed. The code row is locked on PostgreSQL, so concurrent guesses count
// exactly once each.
std::string consume_account_code(std::int64_t merchant_id, std::string_view purpose,
                                 std::string_view code_hash, const CodeCheck& check = {});

// Sets email_verified on the registration and voids open VERIFY_EMAIL codes.
void mark_email_verified(std::int64_t merchant_id, std::optional<std::int64_t> now = {});

// Sets a new hash on an active account, revokes all its sessions and voids all
// its open codes, in one transaction.
void replace_merchant_password(std::int64_t merchant_id, std::string_view password_hash,
                               std::optional<std::int64_t> now = {});

// Raises "Merchant not found." when no row changed.
void set_merchant_active(std::int64_t merchant_id, bool active);

// Inserts or replaces the membership (role upper-cased, one of MEMBERSHIP_ROLES).
void set_store_membership(std::int64_t merchant_id, std::int64_t store_id,
                          std::string_view role = "OWNER", bool active = true);

// AuthorizedStore records {id, name, currency, role, country_code?} of the active
// merchant's active memberships in active stores, by lower-cased name then id.
Record list_authorized_stores(std::int64_t merchant_id);

// Issues a session and returns its raw 64-character token. The lifetime must lie
// within 60 .. 2,592,000 seconds.
std::string create_auth_session(std::int64_t merchant_id,
                                std::int64_t ttl_seconds = DEFAULT_SESSION_TTL_SECONDS,
                                std::optional<std::int64_t> now = {});

// SessionCheck {id, email, active, expires_at} of a live session of an active
// merchant, or nothing (also for a token that is not UTF-8). A blank token
// raises "session token is required.".
std::optional<Record> validate_auth_session(std::string_view token,
                                            std::optional<std::int64_t> now = {});

// True when this call revoked the session (expired ones included); false for a
// token that matches none, one that is not UTF-8 included.
bool revoke_auth_session(std::string_view token, std::optional<std::int64_t> now = {});

// The stored digest of a session token (trimmed; lower-case hex SHA-256), or
// nothing for a token that is not UTF-8: no issued token (URL-safe Base64)
// can be one, so it names no session, as in the lookups. A blank token raises
// "session token is required.".
std::optional<std::string> session_token_digest(std::string_view token);

}  // namespace quilvane::database::merchant_account_repository
