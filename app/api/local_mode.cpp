/*
 * Prepares the desktop client's local side: an auth service whose account mail can go to a
 * loopback mail catcher, and the tables of the local store. The sender is made only after the mode
 * and the catcher's address have been checked, and null stands for no catcher. Table setup is
 * separate and depends only on what the client object reports.
 */
#include "app/api/local_mode.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/text.hpp"
#include "app/database/db.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/schema_setup_transaction.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "app/integrations/smtp_account_email_sender.hpp"

namespace quilvane::api {

namespace {

constexpr const char* kCatcherSender = "no-reply@quilvane.local";

std::optional<std::string> setting(const Settings& env, const std::string& name) {
    // A given map is the whole environment: a name missing from it is not looked up in the process
    // environment.
    if (env) {
        auto it = env->find(name);
        if (it == env->end()) return std::nullopt;
        return it->second;
    }
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool local_mode(const Settings& env) {
    // Unset, blank and " Local " all count as local, because the value is trimmed and lowered
    // first.
    const std::string mode =
        text::lower(text::trim(setting(env, "MERCHANT_CLIENT_MODE").value_or("")));
    return mode.empty() || mode == "local";
}

// "host:port" or "[v6]:port" into its parts; nothing when malformed.
std::optional<std::pair<std::string, int>> host_and_port(std::string_view value) {
    std::string host;
    std::string_view port_text;
    if (value.starts_with("[")) {
        const auto close = value.find(']');
        if (close == std::string_view::npos || close + 1 >= value.size() ||
            value[close + 1] != ':') {
            return std::nullopt;
        }
        // For "[::1]:1025" the closing bracket is at index 4, so the host is the three characters
        // "::1" and the port text starts at index 6.
        host = std::string(value.substr(1, close - 1));
        port_text = value.substr(close + 2);
    } else {
        const auto colon = value.rfind(':');
        // Differing first and last colons mean more than one, so an unbracketed "::1:1025" is
        // refused as ambiguous.
        if (colon == std::string_view::npos || value.find(':') != colon) return std::nullopt;
        host = std::string(value.substr(0, colon));
        port_text = value.substr(colon + 1);
    }
    // Five digits allow at most 99999, so the sum below cannot overflow an int; the range check
    // then cuts it to 65535.
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return std::pair{host, port};
}

}  // namespace

std::shared_ptr<auth::AccountEmailSender> local_mail_catcher_sender(const Settings& environment) {
    if (!local_mode(environment)) return nullptr;
    const auto value = setting(environment, std::string(LOCAL_MAIL_CATCHER_SETTING));
    if (!value) return nullptr;
    const std::string trimmed = text::trim(*value);
    if (trimmed.empty()) return nullptr;
    const auto parts = host_and_port(trimmed);
    const std::string host = parts ? text::lower(parts->first) : "";
    if (!parts || (host != "127.0.0.1" && host != "::1" && host != "localhost")) {
        // Account codes must never leave the machine from a desktop in local mode.
        std::cerr << "Ignoring " << LOCAL_MAIL_CATCHER_SETTING
                  << ": it must name a loopback host and port.\n";
        return nullptr;
    }
    // The brackets that host_and_port removed are put back for the IPv6 address.
    return std::make_shared<integrations::SmtpAccountEmailSender>(
        integrations::SmtpAccountEmailSenderOptions{.host = host == "::1" ? "[::1]" : host,
                                                    .port = parts->second,
                                                    .sender_email = kCatcherSender,
                                                    .use_tls = false,
                                                    .use_ssl = false});
}

std::shared_ptr<const auth::MerchantAuthService> build_desktop_auth_service(
    const Settings& environment) {
    return std::make_shared<const auth::MerchantAuthService>(
        auth::MerchantAuthOptions{.account_email_sender = local_mail_catcher_sender(environment),
                                  .prepare_sign_in_at_start = false});
}

void prepare_local_store(const MerchantClient& client) {
    if (!client.requires_context_store_authorization()) return;
    // The transaction object must exist before the first table step, and commit comes last, so an
    // exception in any step leaves the function without committing.
    database::SchemaSetupTransaction setup;
    database::init_db();
    database::merchant_account_repository::ensure_merchant_auth_tables();
    database::orders::ensure_order_tables();
    database::handoff_repository::ensure_handoff_tables();
    database::unified_inbox_repository::ensure_unified_inbox_tables();
    setup.commit();
}

}  // namespace quilvane::api
