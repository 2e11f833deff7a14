#pragma once
// What the desktop composes around its merchant client at start-up: the
// authentication service it shares with an in-process client, the loopback mail
// catcher of local mode, and the local tables the in-process client works on. The
// desktop layer reaches the database set-up only through here.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/merchant_client.hpp"

namespace quilvane::auth {
class AccountEmailSender;
class MerchantAuthService;
}  // namespace quilvane::auth

namespace quilvane::api {

inline constexpr std::string_view LOCAL_MAIL_CATCHER_SETTING = "QUILVANE_LOCAL_MAIL_CATCHER";

// Settings read in place of the process environment; absent reads the process
// environment (an empty map is read as it is: nothing set).
using Settings = std::optional<std::map<std::string, std::string>>;

// Local mode only: the SMTP sender aimed at QUILVANE_LOCAL_MAIL_CATCHER ("host:port" or
// "[::1]:port"), plain, without login, when the value is set and its host is loopback
// (127.0.0.1, ::1, localhost); else null (nothing is sent). A value naming another host
// is ignored with a line on standard error.
std::shared_ptr<auth::AccountEmailSender> local_mail_catcher_sender(
    const Settings& environment = std::nullopt);

// The desktop's own authentication service: the defaults, with account codes going to
// the local mail catcher when local mode names one. Its one-time password hash runs on
// a worker; the first sign-in waits for it.
std::shared_ptr<const auth::MerchantAuthService> build_desktop_auth_service(
    const Settings& environment = std::nullopt);

// When `client` works on the local database (requires_context_store_authorization,
// the in-process client): init_db, then the account, order, handoff and unified-inbox
// tables, in this order and in one schema-setup transaction, so a fresh file costs one
// durable commit and a failure on the way leaves no part of them behind. Nothing for
// the remote client. Raises what the set-up raises.
void prepare_local_store(const MerchantClient& client);

}  // namespace quilvane::api
