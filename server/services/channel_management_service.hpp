#pragma once
// ChannelManagementService: the boundary of the Channels page. Shows a store's
// four channels as sanitized views (no provider ids, account record ids or
// credential references ever leave it), starts a Facebook page connection,
// connects a Telegram bot and disconnects Facebook or Telegram once per request
// id, retiring the credential a disconnect detaches.
//
// Holds only its settings, so calls may run in parallel. Every operation
// authorizes the session for the store first; AuthenticationError and
// AuthorizationError pass unchanged, as do InvalidValue errors; every other
// failure becomes one of the four kinds below.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::services {

class FacebookOnboardingService;
class TelegramOnboardingService;
class ProviderCredentialService;

QUILVANE_ERROR_KIND(MerchantChannelNotFound, Error);
QUILVANE_ERROR_KIND(MerchantChannelConnectUnavailable, Error);
QUILVANE_ERROR_KIND(MerchantChannelRequestConflict, Error);
QUILVANE_ERROR_KIND(MerchantChannelActionRejected, Error);

inline constexpr std::string_view CHANNEL_NOT_AVAILABLE = "Channel is not available.";
inline constexpr std::string_view CONNECT_UNAVAILABLE =
    "Secure connection setup is not available yet.";
inline constexpr std::string_view DISCONNECT_REQUEST_CONFLICT =
    "Channel disconnect conflicts with an earlier request.";
inline constexpr std::string_view CONNECTION_NOT_STARTED =
    "Channel connection could not be started.";
inline constexpr std::string_view TELEGRAM_CONNECT_UNSAFE =
    "Telegram bot connection could not be completed safely.";
inline constexpr std::string_view DISCONNECT_UNSAFE = "Channel could not be disconnected safely.";

struct ChannelManagementOptions {
    std::shared_ptr<FacebookOnboardingService> onboarding_service{};
    std::shared_ptr<TelegramOnboardingService> telegram_onboarding_service{};
    bool connect_enabled = false;
    // Each takes connect_enabled when absent.
    std::optional<bool> facebook_connect_enabled{};
    std::optional<bool> telegram_connect_enabled{};
    // Retires a detached credential when no onboarding service handles the channel.
    std::shared_ptr<ProviderCredentialService> credential_service{};
};

class ChannelManagementService {
  public:
    explicit ChannelManagementService(std::shared_ptr<const auth::MerchantAuthService> auth_service,
                                      ChannelManagementOptions options = {});

    // The four ChannelViews, in card order: channel, display_name, description,
    // connection_status, account_display_name, account_kind, credential_status,
    // needs_attention, connect_available, connect_unavailable_reason,
    // disconnect_available. A failing credential check shows NEEDS_ATTENTION.
    Record list_channels(std::string_view session_token, std::int64_t store_id) const;

    // One ChannelView; the channel is trimmed and lower-cased.
    // MerchantChannelNotFound for a code outside the four.
    Record get_channel(std::string_view session_token, std::int64_t store_id,
                       std::string_view channel) const;

    // {authorization_url} of a Facebook authorization (the state is not passed on).
    Record begin_connection(std::string_view session_token, std::int64_t store_id,
                            std::string_view channel, std::string_view redirect_uri) const;

    // {channel: ChannelView of "telegram", changed}.
    Record connect_telegram(std::string_view session_token, std::int64_t store_id,
                            std::string_view bot_token, std::string_view request_id) const;

    // {channel: ChannelView after the disconnect, changed}; idempotent by request id.
    Record disconnect(std::string_view session_token, std::int64_t store_id,
                      std::string_view channel, std::string_view request_id) const;

  private:
    Record view(std::string_view session_token, std::int64_t store_id, const Record& card) const;
    void credential_check(std::string_view session_token, std::int64_t store_id,
                          std::string_view channel, std::string& status, bool& attention) const;
    void retire_detached(std::string_view session_token, std::int64_t store_id,
                         std::string_view channel, const Record& result) const;
    bool connectable(std::string_view channel) const;
    std::int64_t authorize(std::string_view session_token, std::int64_t store_id) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
    ChannelManagementOptions options_;
    bool facebook_enabled_;
    bool telegram_enabled_;
};

// The store's four ChannelCards {channel, description, status, credential_status,
// accounts: [{external_account_id, display_name, account_kind, active}],
// production_connect_available: false}, with no authorization of its own.
Record list_channel_cards(std::int64_t store_id);

// The ChannelCard of one of the four channels (a code outside them: nothing).
std::optional<Record> channel_card(std::int64_t store_id, std::string_view channel);

}  // namespace quilvane::services
