#pragma once
// The production secret store: HashiCorp Vault's key-value engine, version 2,
// over HTTPS (libcurl). References are "psv_" + SHA-256 hex of the scope and the
// caller's idempotency key, so a repeat lands on the same path and Vault's
// check-and-set 0 settles races. The store holds no mutable state after
// construction and may be shared by all threads.
//
// The Vault token and the AppRole secret id never appear in an error, a log line
// or a printed form; Vault's own messages never leave the client.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/record.hpp"
#include "server/security/provider_secret_store.hpp"

namespace quilvane::security {

// Failures of a Vault client: VaultNotFound is Vault's 404, VaultInvalidRequest
// its 400, VaultClientError everything else (transport, time-out, redirects,
// other statuses, oversized or malformed answers). what() is always a fixed text.
QUILVANE_ERROR_KIND(VaultClientError, Error);
QUILVANE_ERROR_KIND(VaultNotFound, VaultClientError);
class VaultInvalidRequest : public VaultClientError {
  public:
    explicit VaultInvalidRequest(std::string vault_message)
        : VaultClientError("Vault refused the request."),
          vault_message_(std::move(vault_message)) {}
    const char* kind_name() const noexcept override { return "VaultInvalidRequest"; }
    // Vault's own error text: for telling a missing secret apart, never shown.
    const std::string& vault_message() const noexcept { return vault_message_; }

  private:
    std::string vault_message_;
};

// What the store needs of a Vault client. Implementations must be safe to call
// from several threads once built.
class VaultClient {
  public:
    virtual ~VaultClient() = default;
    // Logs in through AppRole and uses the returned token from then on.
    virtual void approle_login(std::string_view role_id, std::string_view secret_id) = 0;
    // The data of the latest version; a deleted latest version is VaultNotFound.
    virtual Json read_kv2(std::string_view mount, std::string_view path) = 0;
    // Writes a new version with check-and-set `cas` (0: only when none exists).
    virtual void write_kv2(std::string_view mount, std::string_view path, const Json& data,
                           std::int64_t cas) = 0;
    // Deletes the metadata and every version.
    virtual void delete_kv2_metadata(std::string_view mount, std::string_view path) = 0;
    // True when the token is accepted (token self-lookup); false on any failure.
    virtual bool is_authenticated() noexcept = 0;
};

struct VaultClientSettings {
    std::string address;  // "https://host:port" without a trailing "/"
    std::optional<std::string> token;
    std::optional<std::string> vault_namespace;
    // CA bundle for the server certificate; empty: the platform's default CAs.
    // Verification of peer and host name is always on.
    std::string ca_cert_file;
    // A call may take connect + read seconds in all.
    long connect_timeout_seconds = 3;
    long read_timeout_seconds = 5;
};

// The libcurl client: http/https only, redirects never followed, answers capped
// at 1 MiB, TLS always verified.
std::shared_ptr<VaultClient> make_curl_vault_client(VaultClientSettings settings);

struct VaultStoreOptions {
    std::string address;  // required
    std::string mount_point = "provider";
    std::string path_prefix = "credentials";
    std::optional<std::string> token;
    std::optional<std::string> token_file;
    std::optional<std::string> role_id_file;
    std::optional<std::string> secret_id_file;
    std::optional<std::string> vault_namespace;
    // Path of a CA bundle; empty: the platform's default verification.
    std::string ca_cert_file;
    // Whole seconds, held to 1..3600 so that no call waits without bound.
    long connect_timeout_seconds = 3;
    long read_timeout_seconds = 5;
    SecondsClock clock{};
    // An already built client: no identity is read and no login is made.
    std::shared_ptr<VaultClient> client{};
};

// "psv_" + SHA-256 hex of {"idempotency_key", "scope": {...}} in canonical JSON
// with ASCII escapes. InvalidValue "idempotency_key is required." for a blank key.
std::string vault_secret_reference(const ProviderSecretScope& scope,
                                   std::string_view idempotency_key);

class VaultProviderSecretStore final : public ProviderSecretStore {
  public:
    // Reads the identity, builds the client and logs in (AppRole) once; raises
    // ProductionSecretStoreUnavailable with the step's message on any failure.
    // An identity or namespace holding control characters is refused too.
    explicit VaultProviderSecretStore(VaultStoreOptions options);

    ProviderSecretMetadata put_secret(
        std::string_view secret_value, const ProviderSecretScope& scope,
        std::string_view idempotency_key,
        std::optional<std::int64_t> expires_at = std::nullopt) override;
    std::string get_secret(std::string_view reference, const ProviderSecretScope& scope) override;
    ProviderSecretMetadata get_metadata(std::string_view reference,
                                        const ProviderSecretScope& scope) override;
    bool delete_secret(std::string_view reference, const ProviderSecretScope& scope) override;
    ProviderSecretMetadata replace_secret(
        std::string_view reference, std::string_view secret_value, const ProviderSecretScope& scope,
        std::string_view idempotency_key,
        std::optional<std::int64_t> expires_at = std::nullopt) override;
    bool production_ready() const noexcept override { return true; }
    bool staging_ready() const noexcept override { return true; }
    bool health_check() noexcept override;

    const std::string& mount_point() const noexcept { return mount_; }
    const std::string& path_prefix() const noexcept { return prefix_; }

  private:
    Json scoped_read(std::string_view reference, const ProviderSecretScope& scope,
                     const std::string& path) const;
    std::int64_t now() const;

    std::string mount_;
    std::string prefix_;
    SecondsClock clock_;
    std::shared_ptr<VaultClient> client_;
};

// Builds the Vault store from environment keys (PROVIDER_SECRET_BACKEND,
// VAULT_ADDR, ...), applying the PRODUCTION and STAGING rules of the runtime
// environment (APP_ENV, else RUNTIME_ENVIRONMENT, else "DEVELOPMENT"). Without a
// map, the process environment is read. Raises ProductionSecretStoreUnavailable,
// or InvalidValue for a time-out that is not a whole number.
std::shared_ptr<VaultProviderSecretStore> build_production_secret_store(
    const std::optional<std::map<std::string, std::string>>& environment = std::nullopt);

}  // namespace quilvane::security
