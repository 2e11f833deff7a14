#pragma once
// Connects one Facebook Page to a store through Facebook's authorization flow
// and disconnects it again. begin issues a single-use state and answers the
// provider's authorization address; handle_callback consumes the state, stores
// one page token per offered page and keeps the offer as a pending selection;
// select_page connects the chosen page and deletes the other tokens; disconnect
// is idempotent by request id and retires the page's token.
//
// Pending selections live in this object's memory, guarded by a mutex, so one
// instance serves many request threads. They expire after selection_ttl_seconds
// and each merchant holds at most max_pending_per_merchant (the oldest is
// dropped); a dropped or expired selection deletes the tokens it stored, and
// so does destroying the service. Choices for one store are serialised.
// Errors: the authentication service's, InvalidValue, and Error with the fixed
// sentences below. No error, event or printed form ever holds a page token.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "server/security/provider_secret_store.hpp"
#include "server/services/provider_credential_service.hpp"

namespace quilvane::services {

inline constexpr std::string_view OAUTH_STATE_INVALID =
    "OAuth state is invalid, expired, or already used.";
inline constexpr std::string_view FACEBOOK_ONBOARDING_FAILED =
    "Facebook onboarding could not be completed.";
inline constexpr std::string_view INVALID_PAGE_CHOICE = "Provider returned an invalid Page choice.";
inline constexpr std::string_view PAGE_SELECTION_INVALID = "Page selection is invalid or expired.";
inline constexpr std::string_view PAGE_NOT_OFFERED =
    "Selected Page was not offered for this connection.";
inline constexpr std::string_view FACEBOOK_DISCONNECT_UNSAFE =
    "Facebook connection could not be disconnected safely.";
inline constexpr std::string_view PAGE_TOKEN_PURPOSE = "page-access-token";

// One page the merchant manages. The printed form leaves the token out.
struct FacebookPageChoice {
    std::string page_id;
    std::string page_name;
    std::string page_access_token;
};
std::ostream& operator<<(std::ostream& out, const FacebookPageChoice& choice);

// Facebook itself, outside this system. Implementations may raise anything;
// the service turns every failure of exchange_code and discover_pages into
// its own callback failure.
class FacebookProvider {
  public:
    virtual ~FacebookProvider() = default;
    // The address of Facebook's authorization dialog carrying state and redirect.
    virtual std::string authorization_url(std::string_view state,
                                          std::string_view redirect_uri) = 0;
    // The merchant's user credential for an authorization code.
    virtual std::string exchange_code(std::string_view code, std::string_view redirect_uri) = 0;
    // The pages the user credential manages, in the provider's order.
    virtual std::vector<FacebookPageChoice> discover_pages(std::string_view user_credential) = 0;
};

// Who acts: "merchant:<id>" and the authorized store. A blank subject is
// refused with InvalidValue "merchant_subject is required.".
struct AuthenticatedMerchantContext {
    std::string merchant_subject;
    std::int64_t store_id = 0;

    static AuthenticatedMerchantContext make(std::string_view merchant_subject,
                                             std::int64_t store_id);
};

struct FacebookOnboardingOptions {
    // Current time; default the steady clock (only differences are used).
    std::function<std::chrono::steady_clock::time_point()> clock{};
    std::int64_t selection_ttl_seconds = 1800;
    std::size_t max_pending_per_merchant = 20;
};

struct CallbackRequest {
    std::string state;
    std::string code;
    std::string redirect_uri;
};

struct PageSelectionRequest {
    std::string selection_id;
    std::string page_id;
};

class FacebookOnboardingService {
  public:
    FacebookOnboardingService(std::shared_ptr<FacebookProvider> provider,
                              std::shared_ptr<security::ProviderSecretStore> secret_store,
                              std::shared_ptr<const auth::MerchantAuthService> auth_service,
                              FacebookOnboardingOptions options = {});
    ~FacebookOnboardingService();
    FacebookOnboardingService(const FacebookOnboardingService&) = delete;
    FacebookOnboardingService& operator=(const FacebookOnboardingService&) = delete;

    // {authorization_url, state}; emits "oauth_initiation_succeeded".
    Record begin(std::string_view session_token, std::int64_t store_id,
                 std::string_view redirect_uri);

    // {selection_id, pages: [{external_account_id, display_name, account_kind}]}.
    // A state of another merchant or channel, used or expired: Error
    // OAUTH_STATE_INVALID. Any later failure deletes the tokens stored so far,
    // marks the connection NEEDS_ATTENTION and raises FACEBOOK_ONBOARDING_FAILED.
    Record handle_callback(std::string_view session_token, const CallbackRequest& request);

    // {status, channel, external_account_id, display_name, account_kind}.
    // Error PAGE_SELECTION_INVALID or PAGE_NOT_OFFERED (the selection stays).
    Record select_page(std::string_view session_token, const PageSelectionRequest& request);

    // The repository's disconnect result. An absent or empty request id becomes
    // "internal-disconnect:" + 32 random URL-safe characters. A failed token
    // retirement only emits "provider_credential_retirement_failed".
    Record disconnect(std::string_view session_token, std::int64_t store_id,
                      const std::optional<std::string>& request_id = std::nullopt);

    // The service's own credential service over the same store and authentication.
    const std::shared_ptr<ProviderCredentialService>& credentials() const noexcept {
        return credentials_;
    }

    // Pending selections held now (expired ones not yet swept included).
    std::size_t pending_selection_count() const;

  private:
    struct OfferedPage {
        std::string page_name;
        std::string credential_reference;
        security::ProviderSecretScope scope;
    };
    struct Selection {
        std::string merchant_subject;
        std::int64_t store_id = 0;
        std::vector<std::string> page_order;
        std::map<std::string, OfferedPage> pages;
        std::chrono::steady_clock::time_point created;
        std::mutex choosing;  // serialises choices for this selection
        bool ended = false;   // guarded by choosing
    };
    using SelectionPtr = std::shared_ptr<Selection>;

    AuthenticatedMerchantContext authorize(std::string_view session_token,
                                           std::int64_t store_id) const;
    Record connect_page(std::string_view session_token, const std::string& selection_id,
                        const SelectionPtr& selection, const std::string& page_id);
    void add_selection(const std::string& selection_id, SelectionPtr selection);
    void drop_selection(const std::string& selection_id);
    // Removes expired selections that no choice is using and returns them.
    std::vector<SelectionPtr> take_expired_locked();
    void delete_tokens_quietly(const std::vector<SelectionPtr>& selections) const;
    void retire_disconnected(std::string_view session_token, std::int64_t store_id,
                             const Record& result) const;
    bool expired(const Selection& selection) const;
    std::chrono::steady_clock::time_point now() const;

    std::shared_ptr<FacebookProvider> provider_;
    std::shared_ptr<security::ProviderSecretStore> secret_store_;
    std::shared_ptr<const auth::MerchantAuthService> auth_;
    std::shared_ptr<ProviderCredentialService> credentials_;
    FacebookOnboardingOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, SelectionPtr, std::less<>> selections_;
};

}  // namespace quilvane::services
