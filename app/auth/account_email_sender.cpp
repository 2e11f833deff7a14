#include "app/auth/account_email_sender.hpp"

namespace quilvane::auth {
namespace {

Record delivery(std::string_view kind, std::string_view email, std::string_view code,
                int expires_minutes) {
    Record record;
    // The kind is what tells a verification entry from a reset entry in the one shared list.
    record["kind"] = kind;
    record["email"] = email;
    record["code"] = code;
    record["expires_minutes"] = expires_minutes;
    return record;
}

}  // namespace

// False is a normal answer, not an error: the service passes it on as delivery_accepted false.
bool DisabledAccountEmailSender::send_verification_code(std::string_view, std::string_view, int) {
    return false;
}

bool DisabledAccountEmailSender::send_password_reset_code(std::string_view, std::string_view, int) {
    return false;
}

bool MemoryAccountEmailSender::send_verification_code(std::string_view email, std::string_view code,
                                                      int expires_minutes) {
    deliveries.push_back(delivery("VERIFY_EMAIL", email, code, expires_minutes));
    return true;
}

bool MemoryAccountEmailSender::send_password_reset_code(std::string_view email,
                                                        std::string_view code,
                                                        int expires_minutes) {
    deliveries.push_back(delivery("RESET_PASSWORD", email, code, expires_minutes));
    return true;
}

}  // namespace quilvane::auth
