/*
 * Runs the merchant account life cycle: registration, one-time codes, sign-in, sessions and store
 * access. Storage goes through the repository functions, mail through the sender, and time through
 * one injectable clock. Codes are stored only as keyed digests, so issuing and checking must build
 * the digest from the same merchant, purpose, digits and key. Both ways of signing in, by password
 * and by verification code, end in the same session-opening step. Store checks first turn the
 * token into an identity, then search that merchant's own store list.
 */
#include "app/auth/merchant_auth_service.hpp"

#include <unicode/uchar.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "app/auth/password_hash.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"

namespace quilvane::auth {
namespace repo = database::merchant_account_repository;

namespace {

constexpr std::string_view kVerifyEmail = "VERIFY_EMAIL";
constexpr std::string_view kResetPassword = "RESET_PASSWORD";
// A colliding digest means the merchant drew the same digits as one of its own
// earlier codes; a handful of fresh draws settles it.
constexpr int kCodeDraws = 8;

// Accepts decimal digits of any script and digit forms such as a superscript two, but not
// fractions such as one half, whose numeric type is neither of these.
bool is_unicode_digit(char32_t c) {
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

// Exactly six characters, all Unicode digits.
bool six_digits(std::string_view code) {
    // Malformed bytes are turned away before the conversion to code points. The count below is
    // then in characters, not bytes: six Arabic-Indic digits take twelve bytes and still pass.
    if (!text::is_valid_utf8(code)) return false;
    const std::u32string cps = text::to_u32(code);
    if (cps.size() != 6) return false;
    for (char32_t c : cps) {
        if (!is_unicode_digit(c)) return false;
    }
    return true;
}

std::int64_t as_id(const Record& record) { return record.at("id").get<std::int64_t>(); }

// A merchant without a registration record counts as needing no verification. With a record, only
// the integer 1 means verified; zero, null or a boolean true still leaves the address unverified.
bool needs_verification(std::int64_t merchant_id) {
    const auto registration = repo::get_merchant_registration(merchant_id);
    if (!registration) return false;
    const Json& verified = registration->at("email_verified");
    return !(verified.is_number_integer() && verified.get<std::int64_t>() == 1);
}

// Only the integer 1 is active, so an unexpected type or value shuts the account out instead of
// letting it in.
bool is_active(const Record& account) {
    const Json& active = account.at("active");
    return active.is_number_integer() && active.get<std::int64_t>() == 1;
}

// The account of a sign-up address, or nothing when the address fails the rule.
std::optional<Record> account_for_code_request(std::string_view email) {
    std::string address;
    try {
        address = normalize_email(email);
    } catch (const InvalidValue&) {
        // A malformed address ends up like an unknown one, so the two request methods answer
        // instead of throwing. Only InvalidValue is caught; database errors still reach the
        // caller.
        return std::nullopt;
    }
    return repo::get_merchant_credentials(address);
}

// Turns a loosely typed id into a 64-bit integer: 12, 12.0, "12" and "+12" all give 12, while
// 12.5, "12a", an empty string, null and booleans throw InvalidValue.
std::int64_t store_id_from_json(const Json& value) {
    constexpr const char* kMessage = "Store id must be a whole number.";
    if (value.is_number_integer()) {
        // The JSON library also reports unsigned values as integers, so one above the signed
        // maximum must be refused here before the conversion would wrap it negative.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw InvalidValue(kMessage);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The 9.0e15 bound lies below 2^53, where a double still holds every whole number exactly,
        // so the cast cannot pick a neighbouring id. The finite test rejects NaN and infinities.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) {
            throw InvalidValue(kMessage);
        }
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        const std::string digits = text::trim(value.get<std::string>());
        std::size_t start = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
        // At most 18 digits after the sign: any such number fits in 64 bits, so stoll below cannot
        // overflow. A lone sign is refused because no digit follows it.
        if (digits.size() == start || digits.size() - start > 18) throw InvalidValue(kMessage);
        for (std::size_t i = start; i < digits.size(); ++i) {
            if (digits[i] < '0' || digits[i] > '9') throw InvalidValue(kMessage);
        }
        return std::stoll(digits);
    }
    throw InvalidValue(kMessage);
}

}  // namespace

std::string random_account_code() {
    // Rejection sampling keeps the draw uniform: 4294000000 is the largest
    // multiple of 1,000,000 that fits in 32 bits.
    constexpr std::uint32_t kLimit = 4294000000u;
    while (true) {
        const std::string bytes = random_bytes(4);
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data(), sizeof value);
        // The padding keeps leading zeros: a draw of 42 gives "000042", and 1234567 gives
        // "234567". Values from 4294000000 up are drawn again. Byte order does not matter, since
        // the bytes are random.
        if (value < kLimit) return fmt::format("{:06d}", value % 1000000u);
    }
}

// Missing options get working defaults: a sender that sends nothing, the system clock and the
// random code generator. A secret that is too short throws before any hash work is started.
MerchantAuthService::MerchantAuthService(MerchantAuthOptions options)
    : sender_(std::move(options.account_email_sender)),
      clock_(std::move(options.clock)),
      code_generator_(std::move(options.code_generator)),
      dummy_hash_(std::move(options.dummy_password_hash)) {
    // An empty secret counts as none. The length is measured in bytes, not characters.
    if (options.account_code_secret && !options.account_code_secret->empty()) {
        if (options.account_code_secret->size() < 32) {
            throw InvalidValue("Account-code secret must contain at least 32 bytes.");
        }
        code_key_ = std::move(*options.account_code_secret);
    } else {
        // This key lives only in this object, so codes issued under it cannot be matched by
        // another instance or after a restart. A configured secret is needed for that.
        code_key_ = random_bytes(32);
    }
    if (!sender_) sender_ = std::make_shared<DisabledAccountEmailSender>();
    if (!clock_) clock_ = [] { return now_epoch_seconds(); };
    if (!code_generator_) code_generator_ = random_account_code;
    // Computed once, never per request; nothing here waits for it.
    if (!dummy_hash_) dummy_hash_ = shared_dummy_password_hash();
    if (options.prepare_sign_in_at_start) dummy_hash_->start();
}

// Only the wait matters here; the hash itself is discarded.
void MerchantAuthService::wait_until_ready() const { (void)dummy_hash_->get(); }

void MerchantAuthService::prepare_sign_in() const { dummy_hash_->start(); }

std::int64_t MerchantAuthService::now() const { return clock_(); }

// Merchant and purpose are part of the signed text, for example "7:VERIFY_EMAIL:012345", so a code
// matches only for the merchant and purpose it was issued for. Changing this layout or the key
// invalidates the codes already stored.
std::string MerchantAuthService::code_digest(std::int64_t merchant_id, std::string_view purpose,
                                             std::string_view code) const {
    const std::string message =
        std::to_string(merchant_id) + ":" + text::upper(purpose) + ":" + std::string(code);
    return hmac_sha256_hex(code_key_, message);
}

// Stores the digest first and sends the code afterwards, so a code that reaches the merchant can
// already be redeemed. Returns what the sender answered, or false when it threw.
bool MerchantAuthService::issue_code(std::int64_t merchant_id, std::string_view email,
                                     std::string_view purpose, std::int64_t ttl_seconds) const {
    // Read once, so the creation time and the expiry belong to the same instant across redraws.
    const std::int64_t at = now();
    std::string code;
    for (int draw = 1;; ++draw) {
        // Trimmed as the typed code is later, so both sides hash the same text. A generator that
        // returns anything but six digits is an error at once, not a reason to draw again.
        code = text::trim(code_generator_());
        if (!six_digits(code)) throw Error("Account code generator returned an invalid code.");
        try {
            repo::create_account_code(merchant_id, purpose, code_digest(merchant_id, purpose, code),
                                      {.expires_at = at + ttl_seconds, .now = at});
            break;
        } catch (const database::DatabaseError& e) {
            // Only a unique violation leads to another draw. Any other database error, or an
            // eighth collision, goes to the caller.
            if (!e.unique_violation() || draw >= kCodeDraws) throw;
        }
    }
    // Whole minutes rounded down, but never zero: 900 seconds give 15, 90 give 1 and 30 also give
    // 1.
    const int minutes = static_cast<int>(std::max<std::int64_t>(1, ttl_seconds / 60));
    try {
        return purpose == kVerifyEmail ? sender_->send_verification_code(email, code, minutes)
                                       : sender_->send_password_reset_code(email, code, minutes);
    } catch (const std::exception&) {
        // An undelivered code stays valid; the caller only learns it was not sent.
        return false;
    }
}

AuthenticatedSession MerchantAuthService::open_session(std::int64_t merchant_id,
                                                       std::string_view email,
                                                       std::int64_t ttl_seconds) const {
    AuthenticatedSession session;
    session.token = repo::create_auth_session(merchant_id, ttl_seconds, now());
    session.merchant = merchant_identity(merchant_id, email);
    session.stores = repo::list_authorized_stores(merchant_id);
    return session;
}

// The merchant and store are created before the code is issued, so a sender failure does not undo
// the registration; it only shows as delivery_accepted false, and request_email_verification can
// issue another code.
Record MerchantAuthService::register_merchant(const RegistrationForm& form) const {
    Record normalized = normalize_registration(form);
    const std::string password_hash = hash_password(normalized.at("password").get<std::string>());
    // Once hashed, the plain password is dropped from the record that supplies the remaining
    // fields.
    normalized.erase("password");
    const auto field = [&](const char* key) { return normalized.at(key).get<std::string>(); };
    const Record created = repo::register_merchant_store({
        .email = field("email"),
        .password_hash = password_hash,
        .full_name = field("full_name"),
        .phone = field("phone"),
        .store_name = field("store_name"),
        .country_code = field("country_code"),
        .currency = field("currency"),
        .terms_version = field("terms_version"),
    });
    const Record& merchant = created.at("merchant");
    const std::string email = merchant.at("email");
    const bool delivered = issue_code(as_id(merchant), email, kVerifyEmail, EMAIL_CODE_TTL_SECONDS);

    Record result;
    result["merchant"] = merchant_identity(as_id(merchant), email);
    result["store"] = created.at("store");
    result["verification_required"] = true;
    result["delivery_accepted"] = delivered;
    return result;
}

Record MerchantAuthService::request_email_verification(std::string_view email) const {
    const auto account = account_for_code_request(email);
    bool delivered = false;
    // Only active accounts still awaiting verification get a code. The password reset below has
    // the opposite verification test, so an account qualifies for one kind of code at a time.
    if (account && is_active(*account) && needs_verification(as_id(*account))) {
        delivered = issue_code(as_id(*account), account->at("email").get<std::string>(),
                               kVerifyEmail, EMAIL_CODE_TTL_SECONDS);
    }
    return code_request_result(delivered);
}

Record MerchantAuthService::request_password_reset(std::string_view email) const {
    const auto account = account_for_code_request(email);
    bool delivered = false;
    if (account && is_active(*account) && !needs_verification(as_id(*account))) {
        delivered = issue_code(as_id(*account), account->at("email").get<std::string>(),
                               kResetPassword, PASSWORD_CODE_TTL_SECONDS);
    }
    return code_request_result(delivered);
}

// A malformed address throws InvalidValue here, unlike in the request methods. A code that is not
// six digits is refused before the repository is asked to consume anything.
AuthenticatedSession MerchantAuthService::verify_email(std::string_view email,
                                                       std::string_view code,
                                                       std::int64_t session_ttl_seconds) const {
    const auto account = repo::get_merchant_credentials(normalize_email(email));
    const std::string typed = text::trim(code);
    if (!account || !six_digits(typed)) {
        throw InvalidAccountCode(std::string(VERIFICATION_CODE_INVALID_MESSAGE));
    }
    const std::int64_t id = as_id(*account);
    const std::string outcome = repo::consume_account_code(
        id, kVerifyEmail, code_digest(id, kVerifyEmail, typed), {.now = now()});
    if (outcome != repo::CODE_CONSUMED) {
        throw InvalidAccountCode(std::string(VERIFICATION_CODE_INVALID_MESSAGE));
    }
    // Reached only after the code has been consumed, and done before the session opens, so the
    // later password sign-in no longer stops at the verification check.
    repo::mark_email_verified(id, now());
    return open_session(id, account->at("email").get<std::string>(), session_ttl_seconds);
}

bool MerchantAuthService::reset_password(std::string_view email, std::string_view code,
                                         std::string_view new_password) const {
    const auto account = repo::get_merchant_credentials(normalize_email(email));
    const std::string typed = text::trim(code);
    // Checked before the code is consumed, so a password that breaks the rules does not use up the
    // code and the merchant can try again with it.
    validate_password(new_password);
    if (!account || !six_digits(typed)) {
        throw InvalidAccountCode(std::string(RESET_CODE_INVALID_MESSAGE));
    }
    const std::int64_t id = as_id(*account);
    const std::string outcome = repo::consume_account_code(
        id, kResetPassword, code_digest(id, kResetPassword, typed), {.now = now()});
    if (outcome != repo::CODE_CONSUMED) {
        throw InvalidAccountCode(std::string(RESET_CODE_INVALID_MESSAGE));
    }
    // The costly hash is computed only after the code has been accepted. No session is opened
    // here; the merchant signs in afterwards with the new password.
    repo::replace_merchant_password(id, hash_password(new_password), now());
    return true;
}

AuthenticatedSession MerchantAuthService::authenticate(std::string_view email,
                                                       std::string_view password,
                                                       std::int64_t session_ttl_seconds) const {
    // Every sign-in waits for the dummy hash, known address or not: the costs stay
    // alike, and no check runs its scrypt beside the one still computing.
    const std::string& dummy = dummy_hash_->get();
    const auto account = repo::get_merchant_credentials(email);
    // Always one scrypt check, so an unknown address costs what a known one does.
    const bool password_ok = verify_password(
        password, account ? account->at("password_hash").get<std::string>() : dummy);
    // The account test is needed even when the check passed, since an unknown address was compared
    // with the dummy hash. Unknown address, wrong password and inactive account share one message.
    if (!account || !password_ok || !is_active(*account)) {
        throw AuthenticationError(std::string(SIGN_IN_FAILED_MESSAGE));
    }
    const std::int64_t id = as_id(*account);
    // Comes after the password check, so only someone who knows the password is told that the
    // address is unverified.
    if (needs_verification(id))
        throw EmailVerificationRequired(std::string(VERIFY_EMAIL_FIRST_MESSAGE));
    return open_session(id, account->at("email").get<std::string>(), session_ttl_seconds);
}

// Turns a token into the merchant's identity, or throws AuthenticationError. The store methods
// below start with it, so the merchant id comes from the session and not from the caller.
Record MerchantAuthService::validate_session(std::string_view token) const {
    const auto check = repo::validate_auth_session(token, now());
    if (!check) throw AuthenticationError(std::string(SESSION_INVALID_MESSAGE));
    return merchant_identity(as_id(*check), check->at("email").get<std::string>());
}

bool MerchantAuthService::logout(std::string_view token) const {
    return repo::revoke_auth_session(token, now());
}

Record MerchantAuthService::list_authorized_stores(std::string_view token) const {
    const Record identity = validate_session(token);
    return repo::list_authorized_stores(as_id(identity));
}

Record MerchantAuthService::authorize_store(std::string_view token, std::int64_t store_id) const {
    return authorize_identity(validate_session(token), store_id);
}

Record MerchantAuthService::authorize_store(std::string_view token, const Json& store_id) const {
    // The session is checked before the id is parsed, so a bad token raises AuthenticationError
    // even when the store id is malformed too.
    Record identity = validate_session(token);
    return authorize_identity(std::move(identity), store_id_from_json(store_id));
}

// Searches only the merchant's own list, so a store that does not exist and one that belongs to
// someone else raise the same AuthorizationError.
Record MerchantAuthService::authorize_identity(Record identity, std::int64_t store_id) const {
    for (const auto& store : repo::list_authorized_stores(as_id(identity))) {
        if (store.at("id").get<std::int64_t>() == store_id) {
            // Moving the identity inside the loop is sound because the function returns at once.
            return store_authorization(std::move(identity), store);
        }
    }
    throw AuthorizationError(std::string(STORE_NOT_AUTHORIZED_MESSAGE));
}

// Creates an account directly, without issuing a code or calling the sender, unlike
// register_merchant.
Record MerchantAuthService::create_merchant(std::string_view email,
                                            std::string_view password) const {
    if (text::length(password) < 12) {
        throw InvalidValue("Password must contain at least 12 characters.");
    }
    // Refused before the hashing work; see validate_password for why a NUL matters.
    if (password.find('\0') != std::string_view::npos) {
        throw InvalidValue("Text must not contain NUL characters.");
    }
    if (email.find('\0') != std::string_view::npos) {
        throw InvalidValue("A valid email is required.");
    }
    return repo::create_merchant(email, hash_password(password));
}

// Works from a merchant id, not a token, so no session is looked up here.
void MerchantAuthService::grant_store_access(std::int64_t merchant_id, std::int64_t store_id,
                                             std::string_view role) const {
    repo::set_store_membership(merchant_id, store_id, role, true);
}

}  // namespace quilvane::auth
