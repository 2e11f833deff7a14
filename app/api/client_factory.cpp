/*
 * Reads the client mode from the settings and builds the one matching client, moving the options
 * that client needs into it, while an unknown mode ends in an exception.
 */
#include "app/api/client_factory.hpp"

#include <cstdlib>

#include "app/api/in_process_client.hpp"
#include "app/api/remote_client.hpp"
#include "app/common/error.hpp"
#include "app/common/text.hpp"

namespace quilvane::api {
namespace {

std::optional<std::string> setting(const ClientFactoryOptions& options, const std::string& name) {
    // A non-empty map replaces the process environment completely: a name missing from it counts
    // as unset, with no second look through getenv.
    if (options.environment && !options.environment->empty()) {
        const auto it = options.environment->find(name);
        if (it == options.environment->end()) return std::nullopt;
        return it->second;
    }
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::shared_ptr<MerchantClient> build_merchant_api_client(ClientFactoryOptions options) {
    std::string mode = setting(options, "MERCHANT_CLIENT_MODE").value_or("");
    if (mode.empty()) mode = "local";
    // Normalised before the comparisons, so " Remote " selects the remote client.
    mode = text::lower(text::trim(mode));
    if (mode == "local") {
        if (options.transport) throw InvalidValue(LOCAL_TRANSPORT_MESSAGE);
        return std::make_shared<InProcessMerchantApiClient>(std::move(options.auth_service));
    }
    if (mode == "remote") {
        // An unset address is not refused here; it goes on to the remote client as a null record.
        const std::optional<std::string> base_url = setting(options, "MERCHANT_API_BASE_URL");
        return std::make_shared<RemoteMerchantApiClient>(
            base_url ? Record(*base_url) : Record(nullptr),
            RemoteClientOptions{.transport = std::move(options.transport),
                                .on_session_expired = std::move(options.on_session_expired)});
    }
    throw InvalidValue(MERCHANT_CLIENT_MODE_MESSAGE);
}

}  // namespace quilvane::api
