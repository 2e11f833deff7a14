#pragma once
// Shared set-up of the Vault store tests: a loopback Vault over HTTPS that
// trusts one token, a settable clock, and helpers that write identity files and
// build stores against the peer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/security/vault_secret_store.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/vault_peer.hpp"

namespace quilvane::testing {

inline constexpr const char* kVaultToken = "hvs.TOKEN-8f3a9c-never-shown";
inline constexpr const char* kRoleId = "role-1c2d";
inline constexpr const char* kSecretId = "SECRETID-77ab-never-shown";
inline constexpr const char* kIssuedToken = "hvs.ISSUED-55e1-never-shown";

class VaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_.accept_token(kVaultToken);
        peer_.set_approle(kRoleId, kSecretId, kIssuedToken);
        peer_.set_hang(std::chrono::milliseconds(3500));
    }

    // Options that reach the peer with the direct token and short time-outs.
    security::VaultStoreOptions options(const std::string& address = "") const {
        security::VaultStoreOptions o;
        o.address = address.empty() ? peer_.address() : address;
        o.token = kVaultToken;
        o.ca_cert_file = VaultPeer::ca_file();
        o.connect_timeout_seconds = 1;
        o.read_timeout_seconds = 1;
        o.clock = [this] { return now_.load(); };
        return o;
    }
    std::shared_ptr<security::VaultProviderSecretStore> store(security::VaultStoreOptions o) const {
        return std::make_shared<security::VaultProviderSecretStore>(std::move(o));
    }
    std::shared_ptr<security::VaultProviderSecretStore> store() const { return store(options()); }

    // Writes a file in the test's folder and answers its path.
    std::string file(const std::string& name, const std::string& content) const {
        const std::filesystem::path path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static security::ProviderSecretScope scope(std::int64_t store = 7,
                                               const std::string& account = "123456") {
        return security::ProviderSecretScope(store, "telegram", account, "bot-credentials");
    }
    // The peer's path of a reference under the default prefix.
    static std::string path_of(const std::string& reference,
                               const std::string& channel = "telegram") {
        return "credentials/" + channel + "/" + reference.substr(4);
    }

    VaultPeer peer_;
    TempDir dir_{"quilvane-vault"};
    std::atomic<std::int64_t> now_{1'800'000'000};
};

}  // namespace quilvane::testing
