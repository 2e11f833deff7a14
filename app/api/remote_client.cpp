/*
 * Carries out merchant operations as HTTP calls to the central API. A method turns its arguments
 * into a path and body, then request attaches the token, sends through the transport and returns
 * the payload of a 2xx answer, from which the method usually picks one member. Other statuses go
 * to raise_failure, which turns them into typed errors. The mutex guards the current token and the
 * expiry handler: a sign-in sets the token, and a 401 for it clears it and runs the handler.
 */
#include "app/api/remote_client.hpp"

#include "app/api/client_values.hpp"
#include "app/api/remote_answers.hpp"
#include "app/common/peer_json.hpp"

namespace quilvane::api {

using remote::member;

namespace {

bool success(int status) { return status >= 200 && status < 300; }

// Compares without regard to case, as HTTP header names require. The cast matters: tolower on a
// negative char is undefined.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Cuts parameters at the semicolon and trims blanks, so " image/png ; charset=x" gives
// "image/png". Without a semicolon find returns npos, and substr keeps the whole value.
std::string media_type(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (!same_name(name, "Content-Type")) continue;
        std::string_view type(value);
        type = type.substr(0, type.find(';'));
        while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
            type.remove_prefix(1);
        }
        while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
        // An empty type ends the search too: later headers of the same name are not tried, and the
        // generic binary type is returned.
        if (!type.empty()) return std::string(type);
        break;
    }
    return "application/octet-stream";
}

// Starts out with the generic code and message, so an error can still be reported when the body
// lacks them.
struct Envelope {
    std::string code = REQUEST_FAILED_CODE;
    std::string message = REQUEST_FAILED_MESSAGE;
    Record request_id = nullptr;
};

// Expects request_id beside the error object, not inside it. The parts are read independently: a
// body with just a message keeps the default code, and a null code or message counts as absent.
Envelope read_envelope(const Record& payload) {
    Envelope envelope;
    if (!payload.is_object()) return envelope;
    if (const auto error = payload.find("error"); error != payload.end() && error->is_object()) {
        if (const auto code = error->find("code"); code != error->end() && !code->is_null()) {
            envelope.code = to_text(*code);
        }
        if (const auto text = error->find("message"); text != error->end() && !text->is_null()) {
            envelope.message = to_text(*text);
        }
    }
    if (const auto id = payload.find("request_id"); id != payload.end()) envelope.request_id = *id;
    return envelope;
}

// Throws NotFound when the answer lacks one of the three members, so login and verify_email never
// record a token from an incomplete answer.
AuthenticatedSession signed_in_session(const Record& answer) {
    AuthenticatedSession session;
    session.token = to_text(member(answer, "session_token"));
    session.merchant = member(answer, "merchant");
    session.stores = member(answer, "stores");
    return session;
}

// Anything but an object, null included, becomes {}, so the body sent is always a JSON object.
Record fields_object(const Record& fields) {
    return fields.is_object() ? fields : Record::object();
}

}  // namespace

// A transport passed in the options wins, and base_url and timeout_seconds then go unused;
// otherwise an HTTPS transport is built from them. The handler goes through the setter, so an
// empty one is treated the same here as later.
RemoteMerchantApiClient::RemoteMerchantApiClient(const Record& base_url,
                                                 RemoteClientOptions options)
    : transport_(options.transport ? std::move(options.transport)
                                   : std::make_shared<const HttpsJsonTransport>(
                                         base_url, options.timeout_seconds)) {
    set_session_expired_handler(std::move(options.on_session_expired));
}

// The callable sits in a shared_ptr so that expire_if_current can take its own reference and call
// it outside the lock, even if another thread replaces it meanwhile. An empty function is stored
// as null, which switches the callback off.
void RemoteMerchantApiClient::set_session_expired_handler(std::function<void()> handler) {
    auto shared =
        handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    handler_ = std::move(shared);
}

// Adopts a request's token when none is on record, as with a session that was not opened by a
// login on this object. A request with a different token does not displace the recorded one; a
// sign-in does.
void RemoteMerchantApiClient::note_token_sent(Token token) {
    if (token.empty()) return;
    std::lock_guard lock(mutex_);
    if (!current_token_) current_token_ = std::string(token);
}

// Replaces whatever token was on record, so a late 401 for the previous session no longer counts
// as the current one expiring.
void RemoteMerchantApiClient::note_signed_in(const std::string& token) {
    std::lock_guard lock(mutex_);
    current_token_ = token;
}

// Example: token A is sent, a login records B, then A's answer arrives as 401. The tokens differ,
// so B stays and the handler does not run, though raise_failure still throws to A's caller.
void RemoteMerchantApiClient::expire_if_current(Token token) {
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard lock(mutex_);
        // A refusal of an older session's token must not end the newer one.
        if (current_token_ && *current_token_ != token) return;
        // Clearing the token lets the next one sent or signed in become current. The handler is
        // copied under the same lock, so the call below can run without it.
        current_token_.reset();
        handler = handler_;
    }
    // The mutex is released by now, so the handler may call back into this client, for example to
    // sign in again, without blocking on a lock its own thread holds.
    if (!handler) return;
    try {
        (*handler)();
    } catch (...) {
        // The handler's own failure must not hide the session expiry.
    }
}

// Every path throws. A 401 for a request that carried a token means the session ended; without
// one, as on login, it means refused credentials. The expiry handler has already run when the
// caller receives MerchantSessionExpired.
void RemoteMerchantApiClient::raise_failure(int status, const Record& payload, Token token,
                                            bool byte_request) {
    const Envelope envelope = read_envelope(payload);
    if (status == 401 && (byte_request || !token.empty())) {
        expire_if_current(token);
        throw MerchantSessionExpired(envelope.message, envelope.request_id);
    }
    if (status == 401) throw auth::AuthenticationError(envelope.message);
    // On a JSON call, email_verification_required falls through to MerchantApiError, which carries
    // the code, so a caller can tell it from a plain refusal; AuthorizationError gets just the
    // message. Byte requests make no such exception.
    if (status == 403 && (byte_request || envelope.code != "email_verification_required")) {
        throw auth::AuthorizationError(envelope.message);
    }
    throw MerchantApiError(status, envelope.code, envelope.message, envelope.request_id);
}

// No body means no Content-Type header, while an empty object still counts as a body and gets one.
Record RemoteMerchantApiClient::request(std::string_view method, const std::string& path,
                                        Token token, const std::optional<Record>& body) {
    HeaderList headers{{"Accept", "application/json"}};
    if (body) headers.emplace_back("Content-Type", "application/json");
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(token));
    // Recorded before sending, so that a 401 to the very first request finds its token current.
    note_token_sent(token);
    JsonAnswer answer;
    // The try covers the transport alone: a std::exception from it becomes MerchantApiUnavailable,
    // while errors raised from an answered status keep their own type.
    try {
        answer = transport_->send(method, path, headers, body);
    } catch (const std::exception&) {
        throw MerchantApiUnavailable();
    }
    if (success(answer.status)) return std::move(answer.payload);
    raise_failure(answer.status, answer.payload, token, false);
}

// Unlike request, this sends Authorization unconditionally and passes byte_request as true, so a
// 401 counts as an expired session whatever the token.
ImageContent RemoteMerchantApiClient::request_bytes(const std::string& path, Token token) {
    const HeaderList headers{{"Accept", "image/jpeg, image/png"},
                             {"Authorization", "Bearer " + std::string(token)}};
    note_token_sent(token);
    ByteAnswer answer;
    try {
        answer = transport_->send_bytes("GET", path, headers);
    } catch (const std::exception&) {
        throw MerchantApiUnavailable();
    }
    if (success(answer.status)) {
        return ImageContent{std::move(answer.body), media_type(answer.headers), ""};
    }
    // A failed image request delivers its error as bytes. A body that does not parse becomes an
    // empty object, and read_envelope then keeps its defaults.
    const Record payload = parse_peer_record(answer.body).value_or(Record::object());
    raise_failure(answer.status, payload, token, true);
}

// ---- account and session ----

AuthenticatedSession RemoteMerchantApiClient::login(Value email, Value password,
                                                    Value remember_me) {
    Record body{{"email", text_or_empty(email)},
                {"password", text_or_empty(password)},
                {"remember_me", truthy(remember_me)}};
    // The token argument is empty, so wrong credentials answered with 401 give AuthenticationError
    // and leave the recorded session alone. The new token is recorded after the whole answer has
    // been read.
    AuthenticatedSession session = signed_in_session(request("POST", "/api/auth/login", {}, body));
    note_signed_in(session.token);
    return session;
}

Record RemoteMerchantApiClient::register_merchant(Value fields) {
    // The answer goes back as received and no token is taken from it, unlike in login and
    // verify_email.
    return request("POST", "/api/auth/register", {}, fields_object(fields));
}

AuthenticatedSession RemoteMerchantApiClient::verify_email(Value email, Value code,
                                                           Value remember_me) {
    Record body{{"email", text_or_empty(email)},
                {"code", text_or_empty(code)},
                {"remember_me", truthy(remember_me)}};
    AuthenticatedSession session =
        signed_in_session(request("POST", "/api/auth/email/verify", {}, body));
    note_signed_in(session.token);
    return session;
}

Record RemoteMerchantApiClient::resend_email_verification(Value email) {
    return request("POST", "/api/auth/email/resend", {}, Record{{"email", text_or_empty(email)}});
}

Record RemoteMerchantApiClient::forgot_password(Value email) {
    return request("POST", "/api/auth/password/forgot", {},
                   Record{{"email", text_or_empty(email)}});
}

Record RemoteMerchantApiClient::reset_password(Value email, Value code, Value new_password) {
    Record body{{"email", text_or_empty(email)},
                {"code", text_or_empty(code)},
                {"new_password", text_or_empty(new_password)}};
    return request("POST", "/api/auth/password/reset", {}, body);
}

bool RemoteMerchantApiClient::logout(Token token) {
    // A failure status throws, so true is returned only after a 2xx answer.
    request("POST", "/api/auth/logout", token);
    return true;
}

Record RemoteMerchantApiClient::get_session(Token token) {
    // Rebuilds the snapshot from two required members and drops other keys of the answer.
    const Record answer = request("GET", "/api/auth/session", token);
    return Record{{"merchant", member(answer, "merchant")}, {"stores", member(answer, "stores")}};
}

// ---- stores ----

Record RemoteMerchantApiClient::list_stores(Token token) {
    return member(request("GET", "/api/stores", token), "stores");
}

Record RemoteMerchantApiClient::get_store_summary(Token token, Value store_id) {
    return safe_store(member(request("GET", remote::store_path(store_id), token), "store"));
}

Record RemoteMerchantApiClient::authorize_store(Token token, Value store_id) {
    // The summary comes first: a bad id or a refused store throws before the second round trip.
    // get_session has either set merchant or thrown, so the move below takes a member that is
    // present.
    Record store = get_store_summary(token, store_id);
    Record session = get_session(token);
    return auth::store_authorization(std::move(session["merchant"]), std::move(store));
}

// ---- usage and billing ----

Record RemoteMerchantApiClient::get_usage(Token token, Value store_id, Value currency) {
    std::string path = remote::store_path(store_id) + "/usage";
    // An empty code leaves the query out; store 7 with "USD" asks for
    // /api/stores/7/usage?currency=USD.
    if (const std::string code = text_or_empty(currency); !code.empty()) {
        remote::Query query;
        query.add("currency", code);
        path += query.text();
    }
    return member(request("GET", path, token), "usage");
}

Record RemoteMerchantApiClient::set_billing_currency(Token token, Value store_id, Value currency) {
    return member(request("PUT", remote::store_path(store_id) + "/billing-settings", token,
                          Record{{"display_currency", to_text(currency)}}),
                  "usage");
}

Record RemoteMerchantApiClient::get_platform_usage(Token token) {
    const Record answer = request("GET", "/api/platform/usage", token);
    return Record{{"stores", member(answer, "stores")},
                  {"currencies", member(answer, "currencies")}};
}

Record RemoteMerchantApiClient::get_platform_billing(Token token) {
    const Record answer = request("GET", "/api/platform/billing", token);
    return Record{{"summary", member(answer, "summary")}, {"stores", member(answer, "stores")}};
}

Record RemoteMerchantApiClient::set_platform_store_discount(Token token, Value store_id,
                                                            Value percentage, Value duration_days,
                                                            Value request_id, Value note) {
    // Platform routes have their own prefix and do not use store_path: store 12 gives
    // /api/platform/stores/12/discount.
    const std::string path =
        "/api/platform/stores" + remote::id_segment(store_id, "store_id") + "/discount";
    // The conversions run before request, so a duration that to_id refuses, such as a fraction,
    // sends nothing. note is always part of the body, as empty text when there is none.
    Record body{{"percentage", to_number(percentage, "percentage")},
                {"duration_days", to_id(duration_days, "duration_days")},
                {"request_id", to_text(request_id)},
                {"note", text_or_empty(note)}};
    return member(request("PUT", path, token, body), "billing");
}

// ---- platform administration ----

Record RemoteMerchantApiClient::get_platform_stores(Token token) {
    return member(request("GET", "/api/platform/stores", token), "stores");
}

Record RemoteMerchantApiClient::set_platform_store_active(Token token, Value store_id, Value active,
                                                          Value request_id) {
    const std::string path =
        "/api/platform/stores" + remote::id_segment(store_id, "store_id") + "/status";
    Record body{{"active", truthy(active)}, {"request_id", to_text(request_id)}};
    // The store member is returned whole here, not narrowed by safe_store as in get_store_summary.
    return member(request("PUT", path, token, body), "store");
}

Record RemoteMerchantApiClient::get_platform_merchants(Token token) {
    return member(request("GET", "/api/platform/merchants", token), "merchants");
}

Record RemoteMerchantApiClient::set_platform_merchant_active(Token token, Value merchant_id,
                                                             Value active, Value request_id) {
    const std::string path =
        "/api/platform/merchants" + remote::id_segment(merchant_id, "merchant_id") + "/status";
    Record body{{"active", truthy(active)}, {"request_id", to_text(request_id)}};
    return member(request("PUT", path, token, body), "merchant");
}

Record RemoteMerchantApiClient::reset_platform_merchant_password(Token token, Value merchant_id,
                                                                 Value new_password,
                                                                 Value request_id) {
    // Merchant 5 gives /api/platform/merchants/5/reset-password. This route takes POST, where the
    // status route above takes PUT.
    const std::string path = "/api/platform/merchants" +
                             remote::id_segment(merchant_id, "merchant_id") + "/reset-password";
    Record body{{"new_password", to_text(new_password)}, {"request_id", to_text(request_id)}};
    return member(request("POST", path, token, body), "merchant");
}

namespace {
// Base paths of the three platform credentials, which share one pattern: GET reads the status, PUT
// saves, DELETE removes, and POST to /verify checks. They are plain char pointers, so adding a
// suffix needs a std::string first.
constexpr const char* AI = "/api/platform/ai-credential";
constexpr const char* BOT = "/api/platform/merchant-notification-bot";
constexpr const char* MAIL = "/api/platform/account-email-credential";
}  // namespace

Record RemoteMerchantApiClient::get_ai_credential_status(Token token) {
    return member(request("GET", AI, token), "credential");
}
Record RemoteMerchantApiClient::save_ai_credential(Token token, Value api_key, Value request_id) {
    Record body{{"api_key", to_text(api_key)}, {"request_id", to_text(request_id)}};
    return member(request("PUT", AI, token, body), "credential");
}
Record RemoteMerchantApiClient::verify_ai_credential(Token token) {
    // The empty object makes this a POST with a JSON body and a Content-Type header.
    return member(request("POST", std::string(AI) + "/verify", token, Record::object()),
                  "credential");
}
Record RemoteMerchantApiClient::delete_ai_credential(Token token) {
    return member(request("DELETE", AI, token), "credential");
}

Record RemoteMerchantApiClient::get_merchant_notification_bot_status(Token token) {
    return member(request("GET", BOT, token), "credential");
}
Record RemoteMerchantApiClient::save_merchant_notification_bot(Token token, Value bot_token,
                                                               Value request_id) {
    Record body{{"bot_token", bot_token}, {"request_id", request_id}};
    return member(request("PUT", BOT, token, body), "credential");
}
Record RemoteMerchantApiClient::verify_merchant_notification_bot(Token token) {
    return member(request("POST", std::string(BOT) + "/verify", token), "credential");
}
Record RemoteMerchantApiClient::delete_merchant_notification_bot(Token token) {
    return member(request("DELETE", BOT, token), "credential");
}

Record RemoteMerchantApiClient::get_account_email_credential_status(Token token) {
    return member(request("GET", MAIL, token), "credential");
}
Record RemoteMerchantApiClient::save_account_email_credential(Token token, Value app_password,
                                                              Value request_id) {
    Record body{{"app_password", to_text(app_password)}, {"request_id", to_text(request_id)}};
    return member(request("PUT", MAIL, token, body), "credential");
}
Record RemoteMerchantApiClient::verify_account_email_credential(Token token) {
    return member(request("POST", std::string(MAIL) + "/verify", token, Record::object()),
                  "credential");
}
Record RemoteMerchantApiClient::delete_account_email_credential(Token token) {
    // A 2xx answer must still carry credential; without it, member throws NotFound.
    return member(request("DELETE", MAIL, token), "credential");
}

}  // namespace quilvane::api
