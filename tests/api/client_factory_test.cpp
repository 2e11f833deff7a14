// The client factory's choice of client from the settings or the process
// environment, and its two refusals.
#include "app/api/client_factory.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/api/in_process_client.hpp"
#include "app/api/remote_client.hpp"
#include "app/auth/merchant_auth_service.hpp"

namespace quilvane::api {
namespace {

using Settings = std::map<std::string, std::string>;

TEST(ClientFactory, ModeIsTrimmedAndCaseFolded) {
    struct Case {
        Settings settings;
        bool local;
    };
    // A missing or empty mode selects the local client, whereas a mode made only of blanks is
    // refused in the next test. The first case carries an unrelated key because an entirely empty
    // map would make the factory read the process environment.
    const std::vector<Case> cases{
        {{{"OTHER", "x"}}, true},
        {{{"MERCHANT_CLIENT_MODE", ""}}, true},
        {{{"MERCHANT_CLIENT_MODE", " Local "}}, true},
        {{{"MERCHANT_CLIENT_MODE", "REMOTE"}, {"MERCHANT_API_BASE_URL", "https://localhost:9"}},
         false},
        {{{"MERCHANT_CLIENT_MODE", "\tRemote\n"},
          {"MERCHANT_API_BASE_URL", "https://api.example.com"}},
         false},
    };
    for (const Case& c : cases) {
        // The map is sorted by key, so MERCHANT_API_BASE_URL comes before MERCHANT_CLIENT_MODE and
        // a remote case is traced by its URL, a local one by its mode or other value.
        SCOPED_TRACE(c.settings.begin()->second);
        const auto client = build_merchant_api_client({.environment = c.settings});
        EXPECT_EQ(dynamic_cast<InProcessMerchantApiClient*>(client.get()) != nullptr, c.local);
        EXPECT_EQ(dynamic_cast<RemoteMerchantApiClient*>(client.get()) != nullptr, !c.local);
        EXPECT_EQ(client->requires_context_store_authorization(), c.local);
    }
}

TEST(ClientFactory, RefusesOtherModesAndATransportInLocalMode) {
    for (const char* mode : {"   ", "cloud", "locally"}) {
        SCOPED_TRACE(mode);
        try {
            build_merchant_api_client({.environment = Settings{{"MERCHANT_CLIENT_MODE", mode}}});
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValue& error) {
            EXPECT_STREQ(error.what(), "MERCHANT_CLIENT_MODE must be 'local' or 'remote'.");
        }
    }
    const auto transport = std::make_shared<HttpsJsonTransport>("https://localhost:9");
    try {
        build_merchant_api_client(
            {.environment = Settings{{"MERCHANT_CLIENT_MODE", "local"}}, .transport = transport});
        ADD_FAILURE() << "accepted";
    } catch (const InvalidValue& error) {
        EXPECT_STREQ(error.what(), "A transport cannot be supplied in local Merchant client mode.");
    }
    // The transport refused in local mode is accepted here, and no base URL setting is needed
    // because the transport was built with the address.
    const auto remote = build_merchant_api_client(
        {.environment = Settings{{"MERCHANT_CLIENT_MODE", "remote"}}, .transport = transport});
    EXPECT_NE(dynamic_cast<RemoteMerchantApiClient*>(remote.get()), nullptr);
}

TEST(ClientFactory, LocalModeUsesTheGivenAuthServiceAndAnEmptyMapReadsTheProcess) {
    const auto auth = std::make_shared<const auth::MerchantAuthService>();
    const auto local = build_merchant_api_client({.auth_service = auth});
    // Comparing the pointers shows that the client uses the given service itself and not another
    // one. The cast to a reference throws if the client is of a different class.
    EXPECT_EQ(dynamic_cast<InProcessMerchantApiClient&>(*local).auth_service(), auth);

    // The last argument makes setenv overwrite a value that is already present. Both variables are
    // unset before the expectation, so its outcome has no bearing on the cleanup.
    setenv("MERCHANT_CLIENT_MODE", " REMOTE ", 1);
    setenv("MERCHANT_API_BASE_URL", "https://localhost:9", 1);
    const auto remote = build_merchant_api_client({.environment = Settings{}});
    unsetenv("MERCHANT_CLIENT_MODE");
    unsetenv("MERCHANT_API_BASE_URL");
    EXPECT_NE(dynamic_cast<RemoteMerchantApiClient*>(remote.get()), nullptr);
}

}  // namespace
}  // namespace quilvane::api
