#pragma once
// JSON text nested far deeper than any real answer, yet small: 100,000 arrays
// take 200 KB, under every answer cap. Copying, dumping or comparing such a
// value recurses once per level and exhausts the stack.
#include <string>

namespace quilvane::testing {

inline constexpr int kDeepJsonLevels = 100'000;

inline std::string nested_arrays(int levels = kDeepJsonLevels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

}  // namespace quilvane::testing
