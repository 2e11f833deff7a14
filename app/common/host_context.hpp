#pragma once
// The host server application's per-request context, as seen from this code.
// A host server registers one; nothing in the desktop does, so by default no
// context is ever active. Used by the schema gate and the security events.
#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quilvane::host {

class HostApplication {
  public:
    virtual ~HostApplication() = default;
    // True while the host's request context is active on the calling thread.
    virtual bool context_active() const = 0;
    // A configuration value of the host application, or nothing when unset.
    virtual std::optional<std::string> config(std::string_view key) const = 0;
    // An extension registered under key ("security_event_sink"), or an empty any.
    virtual std::any extension(std::string_view key) const = 0;
    // The current request's id, when the active request has one.
    virtual std::optional<std::string> request_id() const = 0;
};

// Registers the host application (nullptr removes it). Safe across threads.
void set_host_application(std::shared_ptr<HostApplication> app);
// The registered host application, or nullptr.
std::shared_ptr<HostApplication> host_application();

// Reads a host flag as true/false ("1", "true", "yes", "on", any case, are true).
bool config_flag(const HostApplication& app, std::string_view key);

}  // namespace quilvane::host
