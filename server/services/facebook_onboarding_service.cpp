/*
 * Connects a store to a Facebook page and disconnects it again. begin issues a state bound to
 * merchant and store; handle_callback checks and consumes it, stores a token for each offered page
 * and keeps the offer in memory as a selection; select_page turns one offered page into the
 * store's connection. The map of selections is guarded by mutex_, and a selection's own choosing
 * lock lets one choice at a time work on it. Tokens that are no longer wanted are deleted along
 * the way, and failed clean-up is often reported as a security event. Selections do not outlive
 * the service object.
 */
#include "server/services/facebook_onboarding_service.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

#include "app/common/base64.hpp"
#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "server/security/security_events.hpp"

namespace quilvane::services {
namespace {

using loose::trimmed_text_of;
namespace connections = database::channel_connection_repository;
namespace pages = database::facebook_page_repository;
using security::emit_security_event;

constexpr std::string_view kChannel = "facebook";
constexpr std::string_view kOnboardingFailedCode = "PROVIDER_ONBOARDING_FAILED";

// The kind's own name for error_type; never the message, which may carry
// whatever the provider put into it.
std::string error_kind(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error)) return known->kind_name();
    return "Exception";
}

// Ties the stored token to one page within one selection: selection "S" and page "42" give
// "page-selection:S:42". A new callback has a new selection id, so its keys differ even for the
// same page.
std::string page_token_key(std::string_view selection_id, std::string_view page_id) {
    return "page-selection:" + std::string(selection_id) + ":" + std::string(page_id);
}

}  // namespace

// Prints the id and name and leaves the page access token out, so that writing a choice to a log
// does not reveal it. Keep it that way when adding fields.
std::ostream& operator<<(std::ostream& out, const FacebookPageChoice& choice) {
    return out << "FacebookPageChoice(page_id=" << choice.page_id
               << ", page_name=" << choice.page_name << ")";
}

// Trims the subject and refuses a blank one, so a context built here names somebody. The store id
// is taken as given; authorize passes the id from the authentication answer.
AuthenticatedMerchantContext AuthenticatedMerchantContext::make(std::string_view merchant_subject,
                                                                std::int64_t store_id) {
    std::string subject = text::trim(merchant_subject);
    if (subject.empty()) throw InvalidValue("merchant_subject is required.");
    return {std::move(subject), store_id};
}

// credentials_ is built from the members, as the parameters have been moved from by then. Members
// are initialized in the order of their declaration, so secret_store_ and auth_ must be declared
// before it.
FacebookOnboardingService::FacebookOnboardingService(
    std::shared_ptr<FacebookProvider> provider,
    std::shared_ptr<security::ProviderSecretStore> secret_store,
    std::shared_ptr<const auth::MerchantAuthService> auth_service,
    FacebookOnboardingOptions options)
    : provider_(std::move(provider)),
      secret_store_(std::move(secret_store)),
      auth_(std::move(auth_service)),
      credentials_(std::make_shared<ProviderCredentialService>(secret_store_, auth_)),
      options_(std::move(options)) {
    if (!provider_) throw InvalidValue("A Facebook provider is required.");
    if (!secret_store_) throw InvalidValue("A provider secret store is required.");
    if (!auth_) throw InvalidValue("An authentication service is required.");
    if (options_.selection_ttl_seconds < 1)
        throw InvalidValue("selection_ttl_seconds must be at least 1.");
    // add_selection subtracts 1 from this cap, so it must not be 0.
    if (options_.max_pending_per_merchant < 1)
        throw InvalidValue("max_pending_per_merchant must be at least 1.");
}

// Selections still pending when the service goes away take their tokens along.
FacebookOnboardingService::~FacebookOnboardingService() {
    // The selections are taken out under the lock and their tokens deleted after it is released,
    // so that slow secret store calls do not run while mutex_ is held.
    std::vector<SelectionPtr> left;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, selection] : selections_) left.push_back(selection);
        selections_.clear();
    }
    // An exception leaving a destructor would end the program, so whatever the clean-up throws is
    // dropped.
    try {
        delete_tokens_quietly(left);
    } catch (...) {
    }
}

// The steady clock does not jump when the system time is changed. A clock given in the options
// replaces it for the whole service.
std::chrono::steady_clock::time_point FacebookOnboardingService::now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

// The limit itself counts as expired: with a lifetime of 600 seconds, a selection is usable at 599
// and gone at 600.
bool FacebookOnboardingService::expired(const Selection& selection) const {
    return now() - selection.created >= std::chrono::seconds(options_.selection_ttl_seconds);
}

// Builds the subject as "merchant:" plus the id, so merchant 7 becomes "merchant:7".
// handle_callback and select_page build the same text by hand and compare it with stored subjects,
// so the three must change together.
AuthenticatedMerchantContext FacebookOnboardingService::authorize(std::string_view session_token,
                                                                  std::int64_t store_id) const {
    Record answer = auth_->authorize_store(session_token, store_id);
    return AuthenticatedMerchantContext::make(
        "merchant:" + std::to_string(answer.at("merchant").at("id").get<std::int64_t>()),
        answer.at("store").at("id").get<std::int64_t>());
}

// The state is issued for this store, subject and channel before the URL is built, because the URL
// carries it. handle_callback later looks the binding up by that state.
Record FacebookOnboardingService::begin(std::string_view session_token, std::int64_t store_id,
                                        std::string_view redirect_uri) {
    AuthenticatedMerchantContext context = authorize(session_token, store_id);
    std::string state =
        connections::issue_oauth_state(context.store_id, context.merchant_subject, kChannel);
    emit_security_event(
        "oauth_initiation_succeeded",
        {{"store_id", context.store_id}, {"channel", kChannel}, {"outcome", "state_issued"}});
    std::string url = provider_->authorization_url(state, redirect_uri);
    return {{"authorization_url", std::move(url)}, {"state", std::move(state)}};
}

// Works in two stages. First the state is tied to the signed-in merchant and consumed; then the
// code is exchanged and the pages' tokens are stored. A failure in the second stage comes after
// the state is consumed, so the merchant has to start again from begin.
Record FacebookOnboardingService::handle_callback(std::string_view session_token,
                                                  const CallbackRequest& request) {
    Record identity = auth_->validate_session(session_token);
    std::string subject = "merchant:" + std::to_string(identity.at("id").get<std::int64_t>());
    Record binding = connections::get_oauth_state_binding(request.state, kChannel);
    // Compared before the state is consumed, so a callback arriving in another merchant's session
    // is refused without using up the owner's state. The store is authorized before that point as
    // well.
    if (trimmed_text_of(binding, "merchant_subject") != subject)
        throw Error(std::string(OAUTH_STATE_INVALID));
    AuthenticatedMerchantContext context =
        authorize(session_token, binding.at("store_id").get<std::int64_t>());
    connections::consume_oauth_state(request.state, context.store_id, context.merchant_subject,
                                     kChannel);

    // Made before the provider is called because page_token_key needs it for the tokens stored in
    // the loop.
    std::string selection_id = base64url_encode(random_bytes(32));
    auto selection = std::make_shared<Selection>();
    selection->merchant_subject = context.merchant_subject;
    selection->store_id = context.store_id;
    Record offered = Record::array();
    try {
        std::string user_credential = provider_->exchange_code(request.code, request.redirect_uri);
        for (const FacebookPageChoice& choice : provider_->discover_pages(user_credential)) {
            std::string page_id = text::trim(choice.page_id);
            std::string page_name = text::trim(choice.page_name);
            // One choice without an id or name fails the whole callback. The handler below then
            // deletes the tokens stored for the pages before it, so no partial offer is left.
            if (page_id.empty() || page_name.empty()) throw Error(std::string(INVALID_PAGE_CHOICE));
            // A page listed twice is offered once, with its first token.
            if (selection->pages.count(page_id) != 0) continue;
            security::ProviderSecretMetadata stored = credentials_->store_for_merchant(
                session_token, {.store_id = context.store_id,
                                .channel = std::string(kChannel),
                                .external_account_id = page_id,
                                .purpose = std::string(PAGE_TOKEN_PURPOSE),
                                .secret_value = choice.page_access_token,
                                .idempotency_key = page_token_key(selection_id, page_id)});
            // Entered only after the token is stored, so the clean-up below has a reference and
            // scope for each page it visits. The same entry makes the duplicate test work: pages
            // 10, 20, 10 are offered as 10, 20.
            selection->pages.emplace(page_id,
                                     OfferedPage{page_name, stored.reference, stored.scope});
            selection->page_order.push_back(page_id);
            offered.push_back({{"external_account_id", page_id},
                               {"display_name", page_name},
                               {"account_kind", pages::FACEBOOK_ACCOUNT_KIND}});
        }
    } catch (const std::exception& failure) {
        // Each deletion has its own try block, so one that fails does not keep the remaining
        // tokens from being tried.
        for (const auto& [page_id, page] : selection->pages) {
            try {
                credentials_->delete_for_merchant(session_token, page.credential_reference,
                                                  page.scope);
            } catch (const std::exception&) {
            }
        }
        // Marking the channel is best effort; a failure here must not replace the error thrown
        // below or skip the event.
        try {
            connections::mark_channel_attention(context.store_id, kChannel, kOnboardingFailedCode);
        } catch (const std::exception&) {
        }
        emit_security_event("oauth_callback_failed", {{"store_id", context.store_id},
                                                      {"channel", kChannel},
                                                      {"outcome", "failed"},
                                                      {"error_type", error_kind(failure)}});
        // The caller gets one fixed message, while the kind of the real failure goes into the
        // event.
        throw Error(std::string(FACEBOOK_ONBOARDING_FAILED));
    }
    // Set after the provider calls, so the lifetime runs from when the offer is ready and not from
    // the start of a slow callback.
    selection->created = now();
    add_selection(selection_id, std::move(selection));
    return {{"selection_id", selection_id}, {"pages", std::move(offered)}};
}

// Makes room and inserts under one hold of mutex_, so two callbacks of the same merchant cannot
// both count the old entries and together exceed the cap. Token deletion waits until the lock is
// released.
void FacebookOnboardingService::add_selection(const std::string& selection_id,
                                              SelectionPtr selection) {
    std::vector<SelectionPtr> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = take_expired_locked();
        // Over the cap the merchant's oldest selections give way.
        std::vector<std::pair<std::string, SelectionPtr>> own;
        for (const auto& [id, held] : selections_)
            if (held->merchant_subject == selection->merchant_subject) own.emplace_back(id, held);
        std::sort(own.begin(), own.end(), [](const auto& a, const auto& b) {
            return a.second->created < b.second->created;
        });
        // Leaves room for the new selection. With a cap of 3 and 3 already held, keep is 2 and
        // only the oldest goes, which gives 3 again after the insert; with a cap of 1 all earlier
        // ones go. Adding keep to i, instead of subtracting it from the size, avoids unsigned
        // wrap-around when fewer are held.
        std::size_t keep = options_.max_pending_per_merchant - 1;
        for (std::size_t i = 0; i + keep < own.size(); ++i) {
            dropped.push_back(own[i].second);
            selections_.erase(own[i].first);
        }
        selections_.emplace(selection_id, std::move(selection));
    }
    delete_tokens_quietly(dropped);
}

// The caller must hold mutex_ and should delete the returned selections' tokens after releasing
// it. The choosing lock is only tried, not waited for: a choice takes mutex_ in drop_selection
// while it holds choosing, so waiting here could deadlock.
std::vector<FacebookOnboardingService::SelectionPtr>
FacebookOnboardingService::take_expired_locked() {
    std::vector<SelectionPtr> expired_ones;
    for (auto it = selections_.begin(); it != selections_.end();) {
        // A selection that a choice holds is left to that choice.
        std::unique_lock busy(it->second->choosing, std::try_to_lock);
        if (busy.owns_lock() && expired(*it->second)) {
            // A request that found this selection earlier may still hold a pointer to it, and the
            // flag tells it that the offer is over. The copy pushed to the list also keeps the
            // selection, and the lock held on it, alive through the erase.
            it->second->ended = true;
            expired_ones.push_back(it->second);
            it = selections_.erase(it);
        } else {
            ++it;
        }
    }
    return expired_ones;
}

// Deletes straight in the secret store: an expired or displaced selection has
// no live request, and its merchant's session may have ended.
void FacebookOnboardingService::delete_tokens_quietly(
    const std::vector<SelectionPtr>& selections) const {
    for (const SelectionPtr& selection : selections) {
        for (const auto& [page_id, page] : selection->pages) {
            // The try block is per token, so one failure does not stop the rest. The event in the
            // handler has its own guard for the same reason.
            try {
                bool removed = secret_store_->delete_secret(page.credential_reference, page.scope);
                emit_security_event("provider_credential_removed",
                                    {{"store_id", selection->store_id},
                                     {"channel", kChannel},
                                     {"outcome", removed ? "removed" : "already_absent"}});
            } catch (const std::exception& failure) {
                try {
                    emit_security_event("provider_credential_retirement_failed",
                                        {{"store_id", selection->store_id},
                                         {"channel", kChannel},
                                         {"outcome", "cleanup_required"},
                                         {"error_type", error_kind(failure)}});
                } catch (const std::exception&) {
                }
            }
        }
    }
}

// Takes mutex_ itself, so it is called with a selection's choosing lock held but not mutex_.
// Erasing an id that has already gone does nothing.
void FacebookOnboardingService::drop_selection(const std::string& selection_id) {
    std::lock_guard lock(mutex_);
    selections_.erase(selection_id);
}

std::size_t FacebookOnboardingService::pending_selection_count() const {
    std::lock_guard lock(mutex_);
    return selections_.size();
}

// Finds the selection under mutex_, then does the slow work under its choosing lock and the
// store's provider lock, taken in that order. An unknown, ended, expired or foreign selection gets
// the same error, so the answer does not tell which it was.
Record FacebookOnboardingService::select_page(std::string_view session_token,
                                              const PageSelectionRequest& request) {
    Record identity = auth_->validate_session(session_token);
    std::string subject = "merchant:" + std::to_string(identity.at("id").get<std::int64_t>());
    std::string selection_id = text::trim(request.selection_id);
    SelectionPtr selection;
    std::vector<SelectionPtr> swept;
    {
        std::lock_guard lock(mutex_);
        swept = take_expired_locked();
        auto it = selections_.find(selection_id);
        if (it != selections_.end()) selection = it->second;
    }
    // Done before the lookup result is judged, so expired tokens are removed even when this
    // request is refused.
    delete_tokens_quietly(swept);
    if (!selection) throw Error(std::string(PAGE_SELECTION_INVALID));

    // A second request for the same selection waits here. If the first one connected a page, the
    // second then finds ended set and is refused, although it got its pointer before the entry was
    // dropped.
    std::unique_lock choosing(selection->choosing);
    if (selection->ended || selection->merchant_subject != subject)
        throw Error(std::string(PAGE_SELECTION_INVALID));
    // Tested again because the sweep skips a selection that is busy, and time may have passed
    // while waiting for the lock. Ownership was tested first, so another merchant's request does
    // not reach this removal.
    if (expired(*selection)) {
        selection->ended = true;
        drop_selection(selection_id);
        delete_tokens_quietly({selection});
        throw Error(std::string(PAGE_SELECTION_INVALID));
    }
    // Choices of different selections for one store queue here (across processes
    // on PostgreSQL), so each reads the connection the previous one left and
    // retires its token; unserialised, the loser's token and page would linger.
    std::string page_id = text::trim(request.page_id);
    return connections::channel_account_provider_lock(
        kChannel, "store:" + std::to_string(selection->store_id),
        [&] { return connect_page(session_token, selection_id, selection, page_id); });
}

// Runs with the selection's choosing lock and the store's provider lock held by select_page. The
// store is authorized again before anything is changed.
Record FacebookOnboardingService::connect_page(std::string_view session_token,
                                               const std::string& selection_id,
                                               const SelectionPtr& selection,
                                               const std::string& page_id) {
    AuthenticatedMerchantContext context = authorize(session_token, selection->store_id);
    auto chosen = selection->pages.find(page_id);
    // Thrown before anything is changed and without ending the selection, so the merchant can
    // still choose a page that was offered.
    if (chosen == selection->pages.end()) throw Error(std::string(PAGE_NOT_OFFERED));

    // Must be read before the upsert below writes the new reference, or the old token and page
    // could no longer be found for retirement.
    std::optional<Record> earlier =
        connections::get_channel_connection(context.store_id, kChannel, true);
    std::string earlier_reference =
        earlier ? trimmed_text_of(*earlier, "credential_reference") : "";
    std::string earlier_page = earlier ? trimmed_text_of(*earlier, "external_account_id") : "";

    Record page;
    Record connection;
    try {
        // The page is registered first because the connection needs its record id.
        page = pages::register_facebook_page(context.store_id, page_id, chosen->second.page_name);
        connection = connections::upsert_channel_connection(
            context.store_id, kChannel, "CONNECTED",
            {.channel_account_record_id = page.at("id").get<std::int64_t>(),
             .credential_reference = chosen->second.credential_reference});
    } catch (const std::exception&) {
        // On failure the whole offer is withdrawn, the chosen page's token included, and the
        // selection ends; a new attempt starts from begin. Failed deletions are swallowed so that
        // the original error is the one rethrown.
        for (const auto& [id, offered] : selection->pages) {
            try {
                credentials_->delete_for_merchant(session_token, offered.credential_reference,
                                                  offered.scope);
            } catch (const std::exception&) {
            }
        }
        selection->ended = true;
        drop_selection(selection_id);
        throw;
    }

    for (const auto& [id, offered] : selection->pages)
        if (id != page_id)
            credentials_->delete_for_merchant(session_token, offered.credential_reference,
                                              offered.scope);

    // The comparison keeps the token just connected from being deleted when the earlier connection
    // already held the same reference. By now the new page is connected, so a failed deletion is
    // reported as an event and does not fail the choice.
    if (!earlier_reference.empty() && earlier_reference != chosen->second.credential_reference) {
        try {
            credentials_->delete_for_merchant(
                session_token, earlier_reference,
                ProviderCredentialService::scope(context.store_id, kChannel, earlier_page,
                                                 PAGE_TOKEN_PURPOSE));
        } catch (const std::exception&) {
            emit_security_event("provider_credential_retirement_failed",
                                {{"store_id", context.store_id},
                                 {"channel", kChannel},
                                 {"outcome", "cleanup_required"}});
        }
    }
    // The page it replaces stops routing customers to this store.
    if (!earlier_page.empty() && earlier_page != page_id) {
        try {
            pages::set_facebook_page_active(context.store_id, earlier_page, false);
        } catch (const std::exception&) {
        }
    }

    // Set before the entry is dropped and while choosing is still held, so a request waiting on
    // that lock sees it.
    selection->ended = true;
    drop_selection(selection_id);
    emit_security_event(
        "oauth_page_selected",
        {{"store_id", context.store_id}, {"channel", kChannel}, {"outcome", "connected"}});
    return {{"status", connection.at("status")},
            {"channel", kChannel},
            {"external_account_id", page.at("page_id")},
            {"display_name", page.at("page_name")},
            {"account_kind", pages::FACEBOOK_ACCOUNT_KIND}};
}

// Answers a repeated request id with the recorded result instead of disconnecting again, which
// matters if the store was connected anew in between. The result still carries the underscored
// credential fields, so callers should pick out what they pass on.
Record FacebookOnboardingService::disconnect(std::string_view session_token, std::int64_t store_id,
                                             const std::optional<std::string>& request_id) {
    AuthenticatedMerchantContext context = authorize(session_token, store_id);
    std::string id = request_id ? text::trim(*request_id) : std::string();
    // Without an id, or with a blank one, the call gets a random id of its own, so two such calls
    // are not treated as repeats of each other.
    if (id.empty()) id = "internal-disconnect:" + base64url_encode(random_bytes(24));
    if (std::optional<Record> replay =
            connections::get_channel_disconnect_replay(context.store_id, kChannel, id)) {
        // Retirement runs again on a replay, which gives a token whose deletion failed the first
        // time another chance.
        retire_disconnected(session_token, context.store_id, *replay);
        return *replay;
    }
    Record result = connections::disconnect_channel_idempotent(context.store_id, kChannel, id);
    retire_disconnected(session_token, context.store_id, result);
    return result;
}

// A result without a reference has nothing to retire. Otherwise a failure is reported as an event
// and not thrown, because the disconnect is already recorded.
void FacebookOnboardingService::retire_disconnected(std::string_view session_token,
                                                    std::int64_t store_id,
                                                    const Record& result) const {
    std::string reference = trimmed_text_of(result, "_credential_reference");
    if (reference.empty()) return;
    try {
        std::string account = trimmed_text_of(result, "_external_account_id");
        // The scope cannot be built without the account, so this joins the failed deletions in the
        // handler below.
        if (account.empty()) throw Error(std::string(FACEBOOK_DISCONNECT_UNSAFE));
        credentials_->delete_for_merchant(
            session_token, reference,
            ProviderCredentialService::scope(store_id, kChannel, account, PAGE_TOKEN_PURPOSE));
    } catch (const std::exception& failure) {
        emit_security_event("provider_credential_retirement_failed",
                            {{"store_id", store_id},
                             {"channel", kChannel},
                             {"outcome", "cleanup_required"},
                             {"error_type", error_kind(failure)}});
    }
}

}  // namespace quilvane::services
