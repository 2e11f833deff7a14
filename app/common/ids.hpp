#pragma once
// Random identifiers from the OS-strong generator (OpenSSL RAND_bytes).
#include <cstddef>
#include <string>

namespace quilvane {

// Random bytes; raises Error when the generator fails.
std::string random_bytes(std::size_t n);
// A random UUID v4 as 32 lower-case hex digits (no hyphens).
std::string uuid4_hex();
// A random UUID v4 in its hyphenated form.
std::string uuid4();
// n random bytes as lower-case hex (2n characters).
std::string random_hex(std::size_t n);

}  // namespace quilvane
