#pragma once
// The public code customers and merchants quote for a product. A shared rule: the
// catalogue's sales agent reads it back from messages and the desktop shows it.
#include <cstdint>
#include <string>
#include <string_view>

namespace quilvane::catalog {

inline constexpr std::string_view PRODUCT_CODE_PREFIX = "QVN-P";

// "QVN-P" and the id in decimal, without padding.
inline std::string product_public_code(std::int64_t product_id) {
    return std::string(PRODUCT_CODE_PREFIX) + std::to_string(product_id);
}

}  // namespace quilvane::catalog
