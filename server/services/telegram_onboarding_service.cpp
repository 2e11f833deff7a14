/*
 * Links a Telegram bot to a store by making three systems agree: the secret store, Telegram's
 * webhook setting and the channel tables. Connecting learns the bot id from getMe, takes the lock
 * for that bot, and then stores the credential, sets the webhook and binds the row, in that order,
 * so the database names the bot only once the other two are in place. Disconnecting goes the other
 * way and deletes the credential last, because the stored token is needed to remove the webhook.
 * The webhook secret is derived rather than random, which lets a repeated connect be recognised by
 * recomputing it.
 */
#include "server/services/telegram_onboarding_service.hpp"

#include <exception>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/integrations/telegram_formats.hpp"
#include "app/integrations/telegram_onboarding_adapter.hpp"
#include "server/security/provider_secret_store.hpp"
#include "server/security/security_events.hpp"
#include "server/services/provider_credential_service.hpp"

namespace quilvane::services {
namespace {

using loose::trimmed_text_of;

namespace accounts = database::channel_account_repository;
namespace connections = database::channel_connection_repository;
using integrations::TelegramOnboardingRejected;

// Part of the provider lock, the repository lookups and the credential scope, so all of these must
// use the same text.
constexpr std::string_view kChannel = "telegram";
// Storing, reading and deleting a credential all pass this purpose; if they differed, they would
// no longer name the same secret.
constexpr std::string_view kPurpose = "bot-credentials";
// Mixed into every webhook secret of this deployment; changing it changes them all.
constexpr std::string_view kSecretLabel = "quilvane";
// Deliberately says nothing of the cause, which travels as the nested exception instead.
constexpr std::string_view kUnsafe = "Telegram bot connection could not be completed safely.";

std::string clean_public_origin(std::string_view value) {
    std::string origin = text::trim(value);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    constexpr std::string_view scheme = "https://";
    // The strict size comparison also guarantees a non-empty authority, which the front() call
    // below relies on.
    bool valid =
        origin.size() > scheme.size() && text::lower(origin.substr(0, scheme.size())) == scheme;
    if (valid) {
        const std::string_view authority = std::string_view(origin).substr(scheme.size());
        bool controls = false;
        // Read as unsigned char, since a signed char would make bytes above 0x7f negative and
        // count them as control characters.
        for (unsigned char c : authority) controls = controls || c <= 0x20 || c == 0x7f;
        // "/", "?" and "#" would start a path, query or fragment and "@" would end user
        // information. A leading ":" is a port without a host, while "host:8443" passes.
        valid = !controls && authority.find_first_of("/?#@\\") == std::string_view::npos &&
                authority.front() != ':';
    }
    if (!valid) throw InvalidValue("A valid HTTPS public origin is required.");
    return "https://" + origin.substr(scheme.size());
}

// Trims before measuring, and the trimmed text is what enters the webhook secret and the
// idempotency key, so blanks around an id do not make it a different request. Lengths 8 and 200
// are both accepted.
std::string clean_request_id(std::string_view value) {
    std::string id = text::trim(value);
    const std::size_t length = text::length(id);
    if (length < 8 || length > 200)
        throw InvalidValue("request_id must contain between 8 and 200 characters.");
    return id;
}

// Returns the id from the authorization record, and the callers work with that one from then on
// instead of the id they were given. Authorization errors pass through.
std::int64_t authorized_store_id(const auth::MerchantAuthService& auth, std::string_view token,
                                 std::int64_t store_id) {
    const Record authorization = auth.authorize_store(token, store_id);
    return authorization.at("store").at("id").get<std::int64_t>();
}

// A webhook url as Telegram reports it, trimmed and without trailing "/".
std::string normalized_url(const Record& info) {
    // Empty stands for no registered webhook. The slashes go because the result is compared with
    // webhook_url(), which ends in the bot id.
    std::string url = trimmed_text_of(info, "url");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Gives events the kind of a failure without its message; exceptions outside the Error family are
// all reported as "Exception".
std::string error_type(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error)) return known->kind_name();
    return "Exception";
}

// The common metadata of this service's events. It carries neither token, secret nor credential
// reference, and additions should keep it so.
Record event(std::int64_t store_id, std::string_view outcome) {
    Record metadata = Record::object();
    metadata["store_id"] = store_id;
    metadata["channel"] = std::string(kChannel);
    metadata["outcome"] = std::string(outcome);
    return metadata;
}

// The scope must name the bot the credential was stored for, which during a connect can be an
// earlier bot than the new one.
security::ProviderSecretScope bot_scope(std::int64_t store_id, std::string_view bot_id) {
    return ProviderCredentialService::scope(store_id, kChannel, bot_id, kPurpose);
}

}  // namespace

TelegramOnboardingService::TelegramOnboardingService(
    std::shared_ptr<integrations::TelegramOnboardingProvider> provider,
    std::shared_ptr<security::ProviderSecretStore> secret_store,
    std::shared_ptr<const auth::MerchantAuthService> auth_service, std::string_view public_base_url,
    TelegramOnboardingOptions options)
    : provider_(std::move(provider)),
      secret_store_(std::move(secret_store)),
      auth_service_(std::move(auth_service)),
      public_base_url_(clean_public_origin(public_base_url)),
      options_(options) {
    // The origin was already checked in the initializer list, so a bad address is reported before
    // a missing dependency.
    if (!provider_) throw InvalidValue("A Telegram onboarding provider is required.");
    if (!secret_store_) throw InvalidValue("A provider secret store is required.");
    if (!auth_service_) throw InvalidValue("A merchant authentication service is required.");
    // Built here rather than in the initializer list, so that it receives pointers that have
    // passed the null checks.
    credentials_ = std::make_shared<ProviderCredentialService>(secret_store_, auth_service_);
}

TelegramOnboardingService::~TelegramOnboardingService() = default;

std::string TelegramOnboardingService::webhook_url(std::string_view bot_id) const {
    return public_base_url_ + "/webhooks/telegram/" + integrations::clean_bot_id(bot_id);
}

// The same token, store and request id yield the same secret each time, and a new request id
// yields another. connect_locked uses this to tell a repeated request from a new one without
// keeping the request id.
std::string TelegramOnboardingService::webhook_secret(std::string_view bot_token,
                                                      std::int64_t store_id,
                                                      std::string_view request_id) {
    const std::string message =
        std::string(kSecretLabel) + ":" + std::to_string(store_id) + ":" + std::string(request_id);
    return base64url_encode(hmac_sha256(bot_token, message));
}

// Blank fields count as missing. First name "Shop" with username "shop_bot" gives "Shop
// (@shop_bot)".
std::string TelegramOnboardingService::display_name(const Record& identity) {
    const std::string first = trimmed_text_of(identity, "first_name");
    const std::string user = trimmed_text_of(identity, "username");
    if (!first.empty() && !user.empty()) return first + " (@" + user + ")";
    if (!first.empty()) return first;
    if (!user.empty()) return "@" + user;
    return "Telegram bot";
}

Record TelegramOnboardingService::connect(std::string_view session_token, std::int64_t store_id,
                                          std::string_view bot_token,
                                          std::string_view request_id) const {
    // Authorization comes first and the format checks next, so a caller without the store or with
    // malformed input never causes a call to Telegram.
    const std::int64_t store = authorized_store_id(*auth_service_, session_token, store_id);
    const std::string request = clean_request_id(request_id);
    const std::string token = integrations::clean_bot_token(bot_token);
    Record identity;
    try {
        identity = provider_->get_me(token);
    } catch (const TelegramOnboardingRejected&) {
        // Only an outright rejection is turned into advice about the token; other provider
        // failures pass unchanged, as they say nothing about it.
        throw TelegramConnectionInputError(
            "Telegram rejected this bot token. Check the token in BotFather.");
    }
    const std::string bot_id = integrations::clean_bot_id(trimmed_text_of(identity, "id"));
    // Called for its check alone, now that Telegram has told the bot id; the result is not used.
    integrations::clean_bot_token(token, bot_id);
    // Keyed by bot, not store: two stores connecting the same bot at once must not both pass the
    // ownership check before either has bound it.
    return connections::channel_account_provider_lock(kChannel, bot_id, [&] {
        return connect_locked(session_token, store, token, request, bot_id, identity);
    });
}

Record TelegramOnboardingService::connect_locked(std::string_view session_token, std::int64_t store,
                                                 const std::string& token,
                                                 const std::string& request,
                                                 const std::string& bot_id,
                                                 const Record& identity) const {
    const std::string hook_url = webhook_url(bot_id);
    // Needed before the repeat check below, which compares it with the stored secret.
    const std::string hook_secret = webhook_secret(token, store, request);
    const std::string name = display_name(identity);

    if (auto account = accounts::get_channel_account(kChannel, bot_id)) {
        if (account->at("store_id").get<std::int64_t>() != store)
            throw TelegramConnectionInputError(
                "This Telegram bot is already connected to another Store.");
    }
    // Read before the new binding is written, so that the former bot and credential can still be
    // named for deletion at the end.
    const auto current = connections::get_channel_connection(store, kChannel, true);
    const std::string old_bot = current ? trimmed_text_of(*current, "external_account_id") : "";
    const std::string old_reference =
        current ? trimmed_text_of(*current, "credential_reference") : "";
    // A connected store leaves this block either with the unchanged result or with a refusal; it
    // never goes on to replace a live bot.
    if (current && trimmed_text_of(*current, "status") == "CONNECTED") {
        bool repeat = false;
        if (old_bot == bot_id && !old_reference.empty()) {
            try {
                const auto stored = integrations::decode_telegram_credentials(
                    credentials_->get_for_runtime({.store_id = store,
                                                   .channel = std::string(kChannel),
                                                   .external_account_id = bot_id,
                                                   .purpose = std::string(kPurpose),
                                                   .reference = old_reference}),
                    bot_id);
                // Constant-time comparison keeps the duration from telling how much of a secret
                // matched, and both comparisons run before they are combined.
                const bool same_token = constant_time_equal(stored.bot_token, token);
                const bool same_secret = constant_time_equal(stored.webhook_secret, hook_secret);
                repeat = same_token && same_secret;
            } catch (const std::exception&) {
                repeat = false;  // an unreadable credential is no proof of a repeat
            }
        }
        // The same bot and token under a new request id also end here, because the derived secret
        // differs.
        if (!repeat)
            throw TelegramConnectionInputError(
                "Disconnect the current Telegram bot before connecting another one.");
        Record result = Record::object();
        result["status"] = "CONNECTED";
        result["channel"] = std::string(kChannel);
        result["display_name"] = name;
        result["account_kind"] = "bot";
        result["changed"] = false;
        return result;
    }

    // A webhook already pointing at this service's own address for the bot is accepted and set
    // anew below; a foreign one is left alone.
    const std::string registered = normalized_url(provider_->get_webhook_info(token));
    if (!registered.empty() && registered != hook_url)
        throw TelegramConnectionInputError(
            "This bot already has a webhook managed by another system.");

    // Stored before the webhook is set, so the secret is on record before Telegram can send it.
    // The key ties a retry to its request id.
    const security::ProviderSecretMetadata stored = credentials_->store_for_merchant(
        session_token,
        {.store_id = store,
         .channel = std::string(kChannel),
         .external_account_id = bot_id,
         .purpose = std::string(kPurpose),
         .secret_value = integrations::encode_telegram_credentials(token, hook_secret),
         .idempotency_key = "telegram-connect:" + request});

    // Captured by reference below, so the undo step sees the value it has at the time of the
    // failure.
    bool webhook_changed = false;
    // Must be called from inside a catch block, since throw_with_nested attaches the exception
    // being handled. It always throws. Each undo step swallows its own failure so that the next
    // one still runs and the first cause is the one reported.
    auto compensate = [&](const std::exception& failure) {
        if (webhook_changed) {
            try {
                provider_->delete_webhook(token);
            } catch (const std::exception&) {
            }
        }
        try {
            credentials_->delete_for_merchant(session_token, stored.reference, stored.scope);
        } catch (const std::exception&) {
            // The merchant may have lost the store meanwhile; the secret is ours
            // from this very call, so take it back without the session.
            try {
                secret_store_->delete_secret(stored.reference, stored.scope);
            } catch (const std::exception&) {
            }
        }
        Record metadata = event(store, "rolled_back");
        metadata["error_type"] = error_type(failure);
        security::emit_security_event("telegram_connection_failed", std::move(metadata));
        // The cause stays attached, so a caller can tell an exhausted pool apart.
        std::throw_with_nested(Error(std::string(kUnsafe)));
    };

    try {
        provider_->set_webhook(token, hook_url, hook_secret);
    } catch (const std::exception& failure) {
        // A failed call may still have taken effect, for example when only the answer was lost.
        // Telegram is therefore asked, and the webhook counts as changed only if it reports our
        // address.
        try {
            webhook_changed = normalized_url(provider_->get_webhook_info(token)) == hook_url;
        } catch (const std::exception&) {
        }
        compensate(failure);
    }
    // Reached only after a successful call, because compensate throws.
    webhook_changed = true;

    connections::ConnectResult bound;
    try {
        bound = connections::connect_channel_account(store, kChannel, bot_id, name, "bot",
                                                     stored.reference);
    } catch (const std::exception& failure) {
        compensate(failure);
    }

    // Runs after the new binding is in place. The comparison of references protects the credential
    // just stored, in case the store returned the same one. A failed deletion is reported as an
    // event and does not undo the connect.
    if (!old_reference.empty() && old_reference != stored.reference && !old_bot.empty()) {
        try {
            credentials_->delete_for_merchant(session_token, old_reference,
                                              bot_scope(store, old_bot));
        } catch (const std::exception&) {
            security::emit_security_event("provider_credential_retirement_failed",
                                          event(store, "cleanup_required"));
        }
    }

    security::emit_security_event("telegram_connection_succeeded", event(store, "connected"));
    Record result = Record::object();
    // Status and name come from the bound rows, so the caller sees what the database holds.
    result["status"] = bound.connection.at("status");
    result["channel"] = std::string(kChannel);
    result["display_name"] = bound.account.at("display_name");
    result["account_kind"] = "bot";
    result["changed"] = true;
    return result;
}

Record TelegramOnboardingService::disconnect(std::string_view session_token, std::int64_t store_id,
                                             const std::optional<std::string>& request_id) const {
    const std::int64_t store = authorized_store_id(*auth_service_, session_token, store_id);
    const bool given = request_id && !text::trim(*request_id).empty();
    // A generated id has 9 + 32 = 41 characters and so passes the same length rule as a given one.
    const std::string request =
        clean_request_id(given ? *request_id : "internal-" + base64url_encode(random_bytes(24)));

    // Does nothing when the result names no credential. Failures are thrown, and each caller
    // decides whether they matter.
    const auto retire = [&](const Record& result) {
        const std::string reference = trimmed_text_of(result, "_credential_reference");
        const std::string account = trimmed_text_of(result, "_external_account_id");
        if (reference.empty() || account.empty()) return;
        credentials_->delete_for_merchant(session_token, reference, bot_scope(store, account));
    };

    // A repeated request touches neither Telegram nor the connection, but tries the deletion
    // again, since the first attempt may have failed after the database step.
    if (auto replay = connections::get_channel_disconnect_replay(store, kChannel, request)) {
        try {
            retire(*replay);
        } catch (const std::exception&) {
            if (!options_.allow_orphaned_credential_recovery) throw;
        }
        return *replay;
    }

    const auto current = connections::get_channel_connection(store, kChannel, true);
    const bool connected = current && trimmed_text_of(*current, "status") == "CONNECTED";
    bool orphaned = false;
    if (connected) {
        try {
            const std::string bot_id =
                integrations::clean_bot_id(trimmed_text_of(*current, "external_account_id"));
            const std::string reference = trimmed_text_of(*current, "credential_reference");
            if (reference.empty()) throw Error("Telegram bot credential is unavailable.");
            const auto stored = integrations::decode_telegram_credentials(
                credentials_->get_for_runtime({.store_id = store,
                                               .channel = std::string(kChannel),
                                               .external_account_id = bot_id,
                                               .purpose = std::string(kPurpose),
                                               .reference = reference}),
                bot_id);
            // Comes before the database step: if it fails without the recovery option, the
            // connection and credential are still there for another attempt.
            provider_->delete_webhook(stored.bot_token);
        } catch (const std::exception&) {
            // With the option set, any failure in this block counts as orphaned, including one
            // from Telegram itself.
            if (!options_.allow_orphaned_credential_recovery) throw;
            orphaned = true;
            security::emit_security_event("telegram_orphaned_credential_recovery_started",
                                          event(store, "staging_recovery"));
        }
    }

    Record result;
    try {
        result = connections::disconnect_channel_idempotent(store, kChannel, request);
    } catch (const std::exception&) {
        // The webhook may already be gone while the row still says connected, so the channel is
        // marked for attention. A failure to mark is swallowed, and the bare throw passes on the
        // database error.
        if (connected) {
            try {
                connections::mark_channel_attention(store, kChannel, "DISCONNECT_DATABASE_FAILED");
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    // If this throws, the disconnect is already recorded, and a retry with the same request id
    // reaches the deletion through the replay branch.
    if (!orphaned) retire(result);
    security::emit_security_event(
        "telegram_disconnect_succeeded",
        event(store, orphaned ? "orphaned_staging_credential_disconnected" : "disconnected"));
    return result;
}

}  // namespace quilvane::services
