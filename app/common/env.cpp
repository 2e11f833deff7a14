/*
 * Reads environment variables with getenv; env keeps a variable set to nothing apart from an unset
 * one, while env_or gives the fallback for both.
 */
#include "app/common/env.hpp"

#include <cstdlib>

#include "app/common/text.hpp"

namespace quilvane {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string env_or(const char* name, const std::string& fallback) {
    const std::optional<std::string> value = env(name);
    if (!value) return fallback;
    std::string trimmed = text::trim(*value);
    return trimmed.empty() ? fallback : trimmed;
}

}  // namespace quilvane
