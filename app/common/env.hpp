#pragma once
// Configuration is read from the environment at the point of use.
#include <optional>
#include <string>

namespace quilvane {

// The variable's value, or nothing when unset.
std::optional<std::string> env(const char* name);
// The value trimmed; unset or blank gives `fallback`.
std::string env_or(const char* name, const std::string& fallback);

}  // namespace quilvane
