#pragma once
// build_merchant_api_client: picks the merchant client from the settings.
// MERCHANT_CLIENT_MODE (trimmed, lower-cased; unset or empty is "local")
// chooses the in-process client on the given (or a new default) auth service,
// or the remote client on MERCHANT_API_BASE_URL. Anything else, and a transport
// given in local mode, raises InvalidValue.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/api/https_transport.hpp"
#include "app/api/merchant_client.hpp"

namespace quilvane::auth {
class MerchantAuthService;
}  // namespace quilvane::auth

namespace quilvane::api {

inline constexpr const char* MERCHANT_CLIENT_MODE_MESSAGE =
    "MERCHANT_CLIENT_MODE must be 'local' or 'remote'.";
inline constexpr const char* LOCAL_TRANSPORT_MESSAGE =
    "A transport cannot be supplied in local Merchant client mode.";

struct ClientFactoryOptions {
    // The settings; absent or empty: the process environment, read now.
    std::optional<std::map<std::string, std::string>> environment{};
    std::shared_ptr<const auth::MerchantAuthService> auth_service{};
    std::shared_ptr<const MerchantTransport> transport{};
    // Remote mode only; ignored in local mode.
    std::function<void()> on_session_expired{};
};

std::shared_ptr<MerchantClient> build_merchant_api_client(ClientFactoryOptions options = {});

}  // namespace quilvane::api
