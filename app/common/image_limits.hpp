#pragma once
// Limits on the pictures a store keeps, in one place for the data layer that refuses
// larger uploads and the desktop, which must not trust that every peer did.
#include <cstddef>

namespace quilvane::image_limits {

// The largest store logo, in bytes (2 MiB).
inline constexpr std::size_t MAX_STORE_LOGO_BYTES = 2'097'152;

}  // namespace quilvane::image_limits
