/*
 * Keeps provider secrets behind a secret store and decides who may reach them. Merchant methods
 * need a session that authorizes the scope's store; the runtime read has no session and instead
 * checks that the account and connection rows in the database agree with the request. A secret is
 * addressed by a reference plus a scope of store, channel, external account and purpose. Rotation
 * switches the database to the new secret before it deletes the old one, and tries to undo the
 * switch if that deletion throws. Changes are recorded as security events.
 */
#include "server/services/provider_credential_service.hpp"

#include <utility>

#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "server/security/security_events.hpp"

namespace quilvane::services {
namespace {

namespace accounts = database::channel_account_repository;
namespace connections = database::channel_connection_repository;
using security::emit_security_event;
using security::ProviderSecretMetadata;
using security::ProviderSecretScope;

// One message covers both a refused check and a failing secret store, so the caller cannot tell
// which it was.
constexpr const char* kRuntimeUnavailable =
    "Provider credential is unavailable for this connection.";
constexpr const char* kRotationUnsafe = "Credential rotation could not be completed safely.";

// Carries just store, channel and outcome: the event leaves out both the secret and its reference.
Record event(std::int64_t store_id, std::string_view channel, std::string_view outcome) {
    Record metadata = Record::object();
    metadata["store_id"] = store_id;
    metadata["channel"] = std::string(channel);
    metadata["outcome"] = std::string(outcome);
    return metadata;
}

// Nothing is converted: null, the text "7" and 7.0 all give nullopt.
std::optional<std::int64_t> integer_of(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// True when the runtime read may go to the secret store: the account is the
// store's, and the store's CONNECTED connection links it with this reference.
bool runtime_read_allowed(const ProviderSecretScope& scope, std::string_view reference) {
    std::optional<Record> account =
        accounts::get_channel_account(scope.channel(), scope.external_account_id());
    if (!account) return false;
    // nullopt is unequal to every number, so a row without a whole store_id is refused.
    if (integer_of(account->value("store_id", Json())) != scope.store_id()) return false;
    std::optional<Record> connection =
        connections::get_channel_connection(scope.store_id(), scope.channel(), true);
    if (!connection) return false;
    const Json status = connection->value("status", Json());
    if (!status.is_string() || status.get<std::string>() != "CONNECTED") return false;
    // A missing link becomes 0 while a missing account id stays nullopt, so two missing values do
    // not compare equal and let the read pass.
    const std::int64_t linked =
        integer_of(connection->value("channel_account_record_id", Json())).value_or(0);
    if (integer_of(account->value("id", Json())) != linked) return false;
    // The match is exact, so once the connection holds another reference the old one is refused
    // here.
    const Json stored = connection->value("credential_reference", Json());
    return stored.is_string() && stored.get<std::string>() == reference;
}

}  // namespace

ProviderCredentialService::ProviderCredentialService(
    std::shared_ptr<security::ProviderSecretStore> secret_store,
    std::shared_ptr<const auth::MerchantAuthService> auth_service)
    : secret_store_(std::move(secret_store)), auth_(std::move(auth_service)) {
    if (!secret_store_) throw Error("A provider secret store is required.");
    if (!auth_) throw Error("A merchant authentication service is required.");
}

ProviderSecretScope ProviderCredentialService::scope(std::int64_t store_id,
                                                     std::string_view channel,
                                                     std::string_view external_account_id,
                                                     std::string_view purpose) {
    return ProviderSecretScope(store_id, channel, external_account_id, purpose);
}

ProviderSecretMetadata ProviderCredentialService::store_for_merchant(
    std::string_view session_token, const StoreCredentialRequest& request) const {
    // Throws for a session without access to the store; its record is not needed, as the same
    // store_id goes into the scope below.
    auth_->authorize_store(session_token, request.store_id);
    ProviderSecretMetadata metadata = secret_store_->put_secret(
        request.secret_value,
        scope(request.store_id, request.channel, request.external_account_id, request.purpose),
        request.idempotency_key, request.expires_at);
    emit_security_event("provider_credential_stored",
                        event(request.store_id, request.channel, "stored"));
    return metadata;
}

Record ProviderCredentialService::metadata_for_merchant(std::string_view session_token,
                                                        std::string_view reference,
                                                        const ProviderSecretScope& scope) const {
    auth_->authorize_store(session_token, scope.store_id());
    ProviderSecretMetadata metadata = secret_store_->get_metadata(reference, scope);
    // Only status and expiry leave; the reference and the rest of the metadata are held back.
    Record out = Record::object();
    out["status"] = metadata.status;
    out["expires_at"] = metadata.expires_at ? Json(*metadata.expires_at) : Json(nullptr);
    return out;
}

bool ProviderCredentialService::delete_for_merchant(std::string_view session_token,
                                                    std::string_view reference,
                                                    const ProviderSecretScope& scope) const {
    auth_->authorize_store(session_token, scope.store_id());
    // False is reported as already_absent and still raises an event, while an exception skips the
    // event.
    const bool deleted = secret_store_->delete_secret(reference, scope);
    emit_security_event(
        "provider_credential_removed",
        event(scope.store_id(), scope.channel(), deleted ? "removed" : "already_absent"));
    return deleted;
}

ProviderSecretMetadata ProviderCredentialService::rotate_for_merchant(
    std::string_view session_token, std::string_view reference, const ProviderSecretScope& scope,
    const RotateCredentialRequest& request) const {
    auth_->authorize_store(session_token, scope.store_id());
    // Checked before replace_secret, so a missing callback leaves no new secret behind.
    if (!request.persist_reference) throw InvalidValue("persist_reference is required.");
    ProviderSecretMetadata fresh = secret_store_->replace_secret(
        reference, request.secret_value, scope, request.idempotency_key, request.expires_at);

    try {
        request.persist_reference(fresh.reference);
    } catch (...) {
        // The new secret is in the store but the switch failed, so it is deleted again. If that
        // deletion throws too, its exception is the one rethrown and the cutover error is dropped.
        std::exception_ptr cutover = std::current_exception();
        std::exception_ptr cleanup;
        try {
            secret_store_->delete_secret(fresh.reference, scope);
        } catch (...) {
            cleanup = std::current_exception();
        }
        emit_security_event("provider_credential_rotation_failed",
                            event(scope.store_id(), scope.channel(), "database_cutover_failed"));
        std::rethrow_exception(cleanup ? cleanup : cutover);
    }

    bool retired = false;
    try {
        // A false result also counts as retired, since the old secret is absent either way; an
        // exception is what starts the rollback.
        secret_store_->delete_secret(reference, scope);
        retired = true;
    } catch (const std::exception&) {
        retired = false;
    }
    if (!retired) {
        bool rolled_back = false;
        try {
            // The reference goes back first: deleting the new secret before that could leave the
            // database pointing at a deleted one. If this call throws, the new secret is kept.
            request.persist_reference(std::string(reference));
            secret_store_->delete_secret(fresh.reference, scope);
            rolled_back = true;
        } catch (...) {
            rolled_back = false;
        }
        emit_security_event("provider_credential_retirement_failed",
                            event(scope.store_id(), scope.channel(),
                                  rolled_back ? "rolled_back" : "cleanup_required"));
        // Thrown even after a full rollback, because the rotation did not take place.
        throw CredentialRotationUnsafe(kRotationUnsafe);
    }
    emit_security_event("provider_credential_rotated",
                        event(scope.store_id(), scope.channel(), "rotated"));
    return fresh;
}

std::string ProviderCredentialService::get_for_runtime(
    const RuntimeCredentialRequest& request) const {
    const ProviderSecretScope secret_scope =
        scope(request.store_id, request.channel, request.external_account_id, request.purpose);
    bool allowed = false;
    try {
        allowed = runtime_read_allowed(secret_scope, request.reference);
    } catch (const Error&) {
        // A failed lookup counts as a refusal, not as permission; neither raises an event here,
        // unlike a failure of the secret store below.
        allowed = false;
    }
    if (!allowed) throw ProviderCredentialUnavailable(kRuntimeUnavailable);
    try {
        return secret_store_->get_secret(request.reference, secret_scope);
    } catch (const std::exception&) {
        emit_security_event("provider_credential_access_failed",
                            event(request.store_id, request.channel, "unavailable"));
        throw ProviderCredentialUnavailable(kRuntimeUnavailable);
    }
}

}  // namespace quilvane::services
