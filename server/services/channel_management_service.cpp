/*
 * Builds the merchant's view of a store's channels and carries out connect and disconnect requests
 * on them. The service's operations authorize the session first and go on with the store id from
 * that answer. Reading takes two steps: channel_card gathers the accounts and the saved connection
 * from the database, then view adds a fresh credential check and leaves out the provider ids.
 * Changes go to the Facebook or Telegram onboarding service, or straight to the connection
 * repository when neither applies to a disconnect. The reply to a connected bot or a disconnect is
 * then read back through get_channel.
 */
#include "server/services/channel_management_service.hpp"

#include <array>
#include <utility>

#include "app/auth/account_records.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "server/security/security_events.hpp"
#include "server/services/facebook_onboarding_service.hpp"
#include "server/services/provider_credential_service.hpp"
#include "server/services/telegram_onboarding_service.hpp"

namespace quilvane::services {
namespace {

using loose::trimmed_text_of;
namespace accounts = database::channel_account_repository;
namespace connections = database::channel_connection_repository;

// Both views point at string literals in kChannels, so an entry can be held by pointer or copied
// without owning any text.
struct ChannelEntry {
    std::string_view channel;
    std::string_view description;
};

// The order here is the order of the cards and views handed out. A code must be written trimmed
// and in lower case, because clean_channel reduces a caller's text to that form and find_channel
// compares exactly.
constexpr std::array<ChannelEntry, 4> kChannels{{
    {"facebook", "Receive Messenger conversations and comments from your Facebook Page."},
    {"instagram", "Prepare Instagram as a future customer and source channel."},
    {"telegram", "Receive private customer conversations through your Telegram bot."},
    {"whatsapp", "Prepare WhatsApp as a future customer channel."},
}};

// The pointer refers into the static table and stays valid for the whole run; null means the code
// has no entry. There is no trimming or case folding here, so " Facebook" finds nothing until
// clean_channel has made it "facebook".
const ChannelEntry* find_channel(std::string_view code) {
    for (const ChannelEntry& entry : kChannels)
        if (entry.channel == code) return &entry;
    return nullptr;
}

std::string clean_channel(std::string_view channel) { return text::lower(text::trim(channel)); }

// Decides both whether disconnect accepts a code at all and whether view may offer the action.
// Instagram and WhatsApp have cards, yet disconnect refuses them as not available.
bool disconnectable(std::string_view channel) {
    return channel == "facebook" || channel == "telegram";
}

// Part of the scope under which a credential is looked up or deleted. A code other than telegram
// falls to the page token purpose, so a further channel with its own kind of credential needs a
// branch here.
std::string_view purpose_of(std::string_view channel) {
    return channel == "telegram" ? "bot-credentials" : "page-access-token";
}

// Underscores become spaces before the casing, so that the parts of a code such as "live_chat"
// would be treated as separate words.
std::string display_name_of(std::string_view code) {
    std::string spaced(code);
    for (char& c : spaced)
        if (c == '_') c = ' ';
    return text::title(spaced);
}

// The kinds that reach the caller unchanged from every operation.
[[noreturn]] void rethrow_passing_or(std::string_view message, bool pass_rejections) {
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type. The
        // function must therefore be called from inside a catch block: with no exception in
        // flight, a bare throw ends the program. Something thrown that does not derive from
        // std::exception matches no handler and leaves unchanged.
        throw;
    } catch (const auth::AuthenticationError&) {
        throw;
    } catch (const auth::AuthorizationError&) {
        throw;
    } catch (const InvalidValue&) {
        throw;
    } catch (const MerchantChannelConnectUnavailable&) {
        throw;
    } catch (const MerchantChannelActionRejected&) {
        // Disconnect lets an earlier rejection keep its own text, while the Telegram connection
        // replaces it with the general message.
        if (pass_rejections) throw;
        throw MerchantChannelActionRejected(std::string(message));
    } catch (const std::exception&) {
        throw MerchantChannelActionRejected(std::string(message));
    }
}

}  // namespace

// Joins two sources, the store's accounts with the inactive ones included and its saved
// connection. External account ids stay in the card, which is why view copies chosen fields and
// does not pass a card on. The code must already be clean.
std::optional<Record> channel_card(std::int64_t store_id, std::string_view channel) {
    const ChannelEntry* entry = find_channel(channel);
    if (!entry) return std::nullopt;
    Record listed = accounts::list_store_channel_accounts(store_id, std::string(entry->channel),
                                                          /*include_inactive=*/true);
    Record shown = Record::array();
    bool any_active = false;
    for (const Record& account : listed) {
        bool active = account.at("active").get<std::int64_t>() != 0;
        any_active = any_active || active;
        shown.push_back({{"external_account_id", account.at("external_account_id")},
                         {"display_name", account.at("display_name")},
                         {"account_kind", account.at("account_kind")},
                         {"active", account.at("active")}});
    }
    std::optional<Record> record = connections::get_channel_connection(store_id, entry->channel);
    std::string status = "DISCONNECTED";
    // A saved NEEDS_ATTENTION wins over active accounts; otherwise the accounts decide and the
    // saved status text does not. With a saved CONNECTED but no active account, the card says
    // DISCONNECTED.
    if (record && trimmed_text_of(*record, "status") == "NEEDS_ATTENTION")
        status = "NEEDS_ATTENTION";
    else if (any_active)
        status = "CONNECTED";
    // A missing record and a blank value both end as NOT_STORED. This is just the saved word; view
    // replaces it with what credential_check finds.
    std::string credential = record ? trimmed_text_of(*record, "credential_status") : "NOT_STORED";
    return Record{{"channel", entry->channel},
                  {"description", entry->description},
                  {"status", status},
                  {"credential_status", credential.empty() ? "NOT_STORED" : credential},
                  {"accounts", std::move(shown)},
                  {"production_connect_available", false}};
}

Record list_channel_cards(std::int64_t store_id) {
    Record cards = Record::array();
    // The result is dereferenced without a test because the codes come from kChannels, and
    // channel_card returns nothing only for a code outside that table.
    for (const ChannelEntry& entry : kChannels)
        cards.push_back(*channel_card(store_id, entry.channel));
    return cards;
}

// options_ is declared ahead of the two flags and so is initialized first, which lets them read it
// after the move. A channel's own setting wins over connect_enabled: with connect_enabled true,
// facebook_connect_enabled false and the Telegram setting absent, Facebook is off and Telegram is
// on.
ChannelManagementService::ChannelManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth_service, ChannelManagementOptions options)
    : auth_(std::move(auth_service)),
      options_(std::move(options)),
      facebook_enabled_(options_.facebook_connect_enabled.value_or(options_.connect_enabled)),
      telegram_enabled_(options_.telegram_connect_enabled.value_or(options_.connect_enabled)) {
    if (!auth_) throw InvalidValue("An authentication service is required.");
}

std::int64_t ChannelManagementService::authorize(std::string_view session_token,
                                                 std::int64_t store_id) const {
    return auth_->authorize_store(session_token, store_id).at("store").at("id").get<std::int64_t>();
}

// Requires the flag and the service together, so begin_connection and connect_telegram may
// dereference their service pointer once this has returned true.
bool ChannelManagementService::connectable(std::string_view channel) const {
    if (channel == "facebook") return facebook_enabled_ && options_.onboarding_service;
    if (channel == "telegram") return telegram_enabled_ && options_.telegram_onboarding_service;
    return false;
}

// Has three outcomes. No reference gives NOT_STORED without attention; a reference that is
// confirmed, or has no service to check it, gives STORED; one that cannot be confirmed gives
// NOT_STORED with attention. Authentication and authorization errors are rethrown and so fail the
// whole view instead of marking the channel.
void ChannelManagementService::credential_check(std::string_view session_token,
                                                std::int64_t store_id, std::string_view channel,
                                                std::string& status, bool& attention) const {
    status = "NOT_STORED";
    attention = false;
    std::optional<Record> record = connections::get_channel_connection(store_id, channel, true);
    std::string reference = record ? trimmed_text_of(*record, "credential_reference") : "";
    if (reference.empty()) return;
    std::shared_ptr<ProviderCredentialService> checker;
    if (channel == "telegram") {
        if (options_.telegram_onboarding_service)
            checker = options_.telegram_onboarding_service->credentials();
    } else if (options_.onboarding_service) {
        checker = options_.onboarding_service->credentials();
    }
    if (!checker) {
        status = "STORED";  // nothing to check it with: the reference is trusted
        return;
    }
    // Trouble is assumed first, so a missing account id, a status other than STORED or a swallowed
    // exception leaves the flag set. Only a confirmed STORED clears it.
    attention = true;
    std::string provider_id = trimmed_text_of(*record, "external_account_id");
    if (provider_id.empty()) return;
    try {
        Record metadata = checker->metadata_for_merchant(
            session_token, reference,
            ProviderCredentialService::scope(store_id, channel, provider_id, purpose_of(channel)));
        if (trimmed_text_of(metadata, "status") == "STORED") {
            status = "STORED";
            attention = false;
        }
    } catch (const auth::AuthenticationError&) {
        throw;
    } catch (const auth::AuthorizationError&) {
        throw;
    } catch (const std::exception&) {
    }
}

// The credential check can raise a card's status to NEEDS_ATTENTION but cannot lift that status. A
// CONNECTED card whose credential cannot be confirmed comes out as NEEDS_ATTENTION with
// credential_status NOT_STORED, while a card already marked NEEDS_ATTENTION keeps it even when the
// check finds STORED.
Record ChannelManagementService::view(std::string_view session_token, std::int64_t store_id,
                                      const Record& card) const {
    std::string channel = card.at("channel").get<std::string>();
    std::string credential;
    bool attention = false;
    credential_check(session_token, store_id, channel, credential, attention);
    std::string status = attention ? "NEEDS_ATTENTION" : card.at("status").get<std::string>();

    const Record* first_active = nullptr;
    for (const Record& account : card.at("accounts"))
        if (account.at("active").get<std::int64_t>() != 0) {
            first_active = &account;
            break;
        }
    // Prefers the first active account, then the first one listed. With A inactive and B active
    // the name shown is B's; with both inactive it is A's; an empty list leaves name and kind
    // null.
    const Record* shown = first_active;
    if (!shown && !card.at("accounts").empty()) shown = &card.at("accounts").front();
    Record account_name = nullptr;
    Record account_kind = nullptr;
    if (shown) {
        std::string name = trimmed_text_of(*shown, "display_name");
        account_name = name.empty() ? std::string("Connected account") : name;
        std::string kind = trimmed_text_of(*shown, "account_kind");
        if (!kind.empty()) account_kind = kind;
    }
    bool connect = connectable(channel);
    return Record{
        {"channel", channel},
        {"display_name", display_name_of(channel)},
        {"description", card.at("description")},
        {"connection_status", status},
        {"account_display_name", account_name},
        {"account_kind", account_kind},
        {"credential_status", credential == "STORED" ? "STORED" : "NOT_STORED"},
        {"needs_attention", status == "NEEDS_ATTENTION"},
        {"connect_available", connect},
        {"connect_unavailable_reason", connect ? Record(nullptr) : Record(CONNECT_UNAVAILABLE)},
        {"disconnect_available", disconnectable(channel) && status != "DISCONNECTED"},
    };
}

Record ChannelManagementService::list_channels(std::string_view session_token,
                                               std::int64_t store_id) const {
    std::int64_t store = authorize(session_token, store_id);
    Record views = Record::array();
    for (const Record& card : list_channel_cards(store))
        views.push_back(view(session_token, store, card));
    return views;
}

// The channel is judged after authorization, so a session refused for the store gets the same
// refusal whatever channel it names.
Record ChannelManagementService::get_channel(std::string_view session_token, std::int64_t store_id,
                                             std::string_view channel) const {
    std::int64_t store = authorize(session_token, store_id);
    std::optional<Record> card = channel_card(store, clean_channel(channel));
    if (!card) throw MerchantChannelNotFound(std::string(CHANNEL_NOT_AVAILABLE));
    return view(session_token, store, *card);
}

Record ChannelManagementService::begin_connection(std::string_view session_token,
                                                  std::int64_t store_id, std::string_view channel,
                                                  std::string_view redirect_uri) const {
    std::int64_t store = authorize(session_token, store_id);
    // Facebook is the one channel started through a redirect. Telegram is refused here too, since
    // it connects with a bot token through connect_telegram.
    if (clean_channel(channel) != "facebook")
        throw MerchantChannelNotFound(std::string(CHANNEL_NOT_AVAILABLE));
    if (!connectable("facebook"))
        throw MerchantChannelConnectUnavailable(std::string(CONNECT_UNAVAILABLE));
    try {
        Record begun = options_.onboarding_service->begin(session_token, store, redirect_uri);
        return {{"authorization_url", begun.at("authorization_url").get<std::string>()}};
    } catch (const auth::AuthenticationError&) {
        throw;
    } catch (const auth::AuthorizationError&) {
        throw;
    } catch (const MerchantChannelConnectUnavailable&) {
        throw;
    } catch (const std::exception&) {
        throw MerchantChannelActionRejected(std::string(CONNECTION_NOT_STARTED));
    }
}

Record ChannelManagementService::connect_telegram(std::string_view session_token,
                                                  std::int64_t store_id, std::string_view bot_token,
                                                  std::string_view request_id) const {
    std::int64_t store = authorize(session_token, store_id);
    if (!connectable("telegram"))
        throw MerchantChannelConnectUnavailable(std::string(CONNECT_UNAVAILABLE));
    Record connected;
    try {
        connected = options_.telegram_onboarding_service->connect(session_token, store, bot_token,
                                                                  request_id);
    } catch (const TelegramConnectionInputError& refusal) {
        // This kind's own text reaches the merchant, so it has to stay fit to show. Its handler
        // must come before the general one, which would replace the text.
        throw MerchantChannelActionRejected(refusal.what());
    } catch (...) {
        rethrow_passing_or(TELEGRAM_CONNECT_UNSAFE, /*pass_rejections=*/false);
    }
    // A missing or non-boolean flag counts as false. The view is read again outside the try block,
    // so a failure there leaves as thrown although the bot is already connected.
    auto changed = connected.find("changed");
    return {
        {"channel", get_channel(session_token, store, "telegram")},
        {"changed", changed != connected.end() && changed->is_boolean() && changed->get<bool>()}};
}

Record ChannelManagementService::disconnect(std::string_view session_token, std::int64_t store_id,
                                            std::string_view channel,
                                            std::string_view request_id) const {
    std::int64_t store = authorize(session_token, store_id);
    std::string code = clean_channel(channel);
    if (!disconnectable(code)) throw MerchantChannelNotFound(std::string(CHANNEL_NOT_AVAILABLE));
    Record result;
    try {
        // The connection is read before the disconnect because a held reference picks the route.
        // With a reference and the matching onboarding service, that service handles the request;
        // otherwise the repository disconnects, and retire_detached follows if a reference was
        // held.
        std::optional<Record> record = connections::get_channel_connection(store, code, true);
        bool holds_reference = record && !trimmed_text_of(*record, "credential_reference").empty();
        std::optional<std::string> id{std::string(request_id)};
        if (holds_reference && code == "facebook" && options_.onboarding_service) {
            result = options_.onboarding_service->disconnect(session_token, store, id);
        } else if (holds_reference && code == "telegram" && options_.telegram_onboarding_service) {
            result = options_.telegram_onboarding_service->disconnect(session_token, store, id);
        } else {
            result = connections::disconnect_channel_idempotent(store, code, request_id);
            if (holds_reference) retire_detached(session_token, store, code, result);
        }
    } catch (const connections::ChannelDisconnectConflict&) {
        // Caught ahead of the general handler, which would otherwise turn a conflicting request id
        // into a plain rejection.
        throw MerchantChannelRequestConflict(std::string(DISCONNECT_REQUEST_CONFLICT));
    } catch (...) {
        rethrow_passing_or(DISCONNECT_UNSAFE, /*pass_rejections=*/true);
    }
    auto changed = result.find("changed");
    return {{"channel", get_channel(session_token, store, code)},
            {"changed", changed != result.end() && changed->is_boolean() && changed->get<bool>()}};
}

// Runs once the disconnect has been recorded, so a failed deletion does not undo or fail it but is
// emitted as an event marked cleanup_required. The underscored fields are used here and go no
// further, as disconnect returns only channel and changed.
void ChannelManagementService::retire_detached(std::string_view session_token,
                                               std::int64_t store_id, std::string_view channel,
                                               const Record& result) const {
    std::string reference = trimmed_text_of(result, "_credential_reference");
    if (reference.empty()) return;
    try {
        std::string provider_id = trimmed_text_of(result, "_external_account_id");
        // The throw is caught just below, so a missing service or account id is reported the same
        // way as a failed delete.
        if (!options_.credential_service || provider_id.empty())
            throw Error("Detached credential cannot be retired here.");
        options_.credential_service->delete_for_merchant(
            session_token, reference,
            ProviderCredentialService::scope(store_id, channel, provider_id, purpose_of(channel)));
    } catch (const std::exception& failure) {
        // Records the name of the error's kind, not its message.
        const auto* known = dynamic_cast<const Error*>(&failure);
        security::emit_security_event("provider_credential_retirement_failed",
                                      {{"store_id", store_id},
                                       {"channel", channel},
                                       {"outcome", "cleanup_required"},
                                       {"error_type", known ? known->kind_name() : "Exception"}});
    }
}

}  // namespace quilvane::services
