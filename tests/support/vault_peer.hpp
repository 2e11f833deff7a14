#pragma once
// A loopback fake of HashiCorp Vault over HTTPS (signed by the test CA): token
// checks on X-Vault-Token, AppRole login, token self-lookup, and a KV version 2
// mount with data reads, check-and-set writes, soft deletes and metadata
// deletes. Any operation can be told to fail, hang, redirect or answer garbage.
// Thread-safe; serves on its own threads until destroyed.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::testing {

class VaultPeer {
  public:
    enum class Leaf { Localhost, Untrusted, OtherName };
    enum class Op { Login, LookupSelf, Read, Write, DeleteMetadata };
    enum class Fault {
        ServerError,  // 500 with a Vault error body
        BadRequest,   // 400 with the given text as Vault's error
        Forbidden,    // 403 "permission denied"
        Hang,         // answers only after the hang time
        Garbage,      // 200 with a body that is not JSON
        Huge,         // the usual answer (as 200) with 2 MiB of padding
        Redirect,     // 307 to the redirect target
        Deep,         // 200, KV-shaped, with data nested 100,000 levels (under the size cap)
    };
    struct Request {
        std::string method;
        std::string path;
        std::string token;  // X-Vault-Token, "" when absent
        std::string vault_namespace;
        std::string body;
    };

    // Serves the KV version 2 engine under `mount`, listening on `bind_host`.
    explicit VaultPeer(Leaf leaf = Leaf::Localhost, std::string mount = "provider",
                       const std::string& bind_host = "127.0.0.1");
    ~VaultPeer();
    VaultPeer(const VaultPeer&) = delete;
    VaultPeer& operator=(const VaultPeer&) = delete;

    // "<scheme>://<host>:<port>"; an IPv6 host is given with its brackets.
    std::string address(const std::string& host = "localhost",
                        const std::string& scheme = "https") const;
    int port() const { return port_; }
    static const std::string& ca_file();

    // Tokens the peer accepts; an AppRole whose login issues `issued_token`.
    void accept_token(const std::string& token);
    void set_approle(const std::string& role_id, const std::string& secret_id,
                     const std::string& issued_token);

    // Every later call of `op` fails this way until clear_faults().
    void fail(Op op, Fault fault, const std::string& message = "");
    void clear_faults();
    void set_hang(std::chrono::milliseconds hang);
    void set_redirect_target(const std::string& url);

    // The data of the latest version at a path under the mount ("credentials/
    // telegram/<hex>"), or nothing when missing or deleted.
    std::optional<Json> document(const std::string& path) const;
    void put_document(const std::string& path, const Json& data);
    // Marks the latest version deleted, as Vault's soft delete does.
    void soft_delete(const std::string& path);
    std::size_t document_count() const;

    std::vector<Request> requests() const;
    int count(Op op) const;

  private:
    struct Secret {
        Json data;
        int version = 0;
        bool deleted = false;
    };
    void handle(const httplib::Request& request, httplib::Response& response);
    void serve(const httplib::Request& request, httplib::Response& response, bool& pad);
    bool faulted(Op op, httplib::Response& response, bool& pad);
    bool token_ok(const httplib::Request& request) const;

    httplib::SSLServer server_;
    std::string mount_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> tokens_;
    std::optional<std::pair<std::string, std::string>> approle_;
    std::string approle_token_;
    std::map<Op, std::pair<Fault, std::string>> faults_;
    std::chrono::milliseconds hang_{4000};
    std::string redirect_target_;
    std::map<std::string, Secret> secrets_;
    std::vector<Request> requests_;
    std::map<Op, int> counts_;
};

}  // namespace quilvane::testing
