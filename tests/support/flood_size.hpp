#pragma once
// The size of a flood test's data. The full size is what the normal build's time bounds
// are set for; under the sanitizers (unoptimised and instrumented, where only memory
// safety is checked) a smaller flood takes the same paths, the limits and cuts among them,
// as long as it stays far past every limit the test checks.
namespace quilvane::testing {

#ifdef QUILVANE_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

constexpr int flood_size(int full, int sanitized) { return kSanitizedBuild ? sanitized : full; }

}  // namespace quilvane::testing
