/*
 * Holds one process-wide shared pointer to the host application, with a mutex around each read and
 * replacement. Both live in function-local statics, so they are created on first use.
 */
#include "app/common/host_context.hpp"

#include <mutex>

#include "app/common/text.hpp"

namespace quilvane::host {
namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<HostApplication>& registry() {
    static std::shared_ptr<HostApplication> app;
    return app;
}

}  // namespace

void set_host_application(std::shared_ptr<HostApplication> app) {
    std::shared_ptr<HostApplication> previous;
    {
        std::lock_guard lock(registry_mutex());
        previous = std::move(registry());
        registry() = std::move(app);
    }
    // The previous host is released outside the lock, so its destructor may call back in.
}

std::shared_ptr<HostApplication> host_application() {
    // Returns a copy made under the lock, so the caller's host stays alive even if another thread
    // replaces it.
    std::lock_guard lock(registry_mutex());
    return registry();
}

bool config_flag(const HostApplication& app, std::string_view key) {
    const std::optional<std::string> value = app.config(key);
    // An unset or non-UTF-8 value counts as false.
    if (!value || !text::is_valid_utf8(*value)) return false;
    const std::string word = text::lower(text::trim(*value));
    return word == "1" || word == "true" || word == "yes" || word == "on";
}

}  // namespace quilvane::host
