/*
 * Builds the small keyed records that sign-in, code requests and store checks hand back, and the
 * printed form of a session, which both the string and the stream version take from one function
 * so the token stays out of each.
 */
#include "app/auth/account_records.hpp"

#include <ostream>

namespace quilvane::auth {

std::string to_string(const AuthenticatedSession& session) {
    return "AuthenticatedSession(merchant=" + session.merchant.dump() +
           ", stores=" + session.stores.dump() + ")";
}

std::ostream& operator<<(std::ostream& out, const AuthenticatedSession& session) {
    return out << to_string(session);
}

Record merchant_identity(std::int64_t id, std::string_view email) {
    Record identity;
    identity["id"] = id;
    identity["email"] = email;
    return identity;
}

Record store_authorization(Record merchant, Record store) {
    Record authorization;
    authorization["merchant"] = std::move(merchant);
    authorization["store"] = std::move(store);
    return authorization;
}

// Accepted is fixed at true; only delivery_accepted varies with the outcome.
Record code_request_result(bool delivery_accepted) {
    Record result;
    result["accepted"] = true;
    result["delivery_accepted"] = delivery_accepted;
    return result;
}

}  // namespace quilvane::auth
