#pragma once
// Digests and keyed hashes over OpenSSL 3.
#include <string>
#include <string_view>

namespace quilvane {

std::string sha256(std::string_view data);                             // 32 raw bytes
std::string sha256_hex(std::string_view data);                         // 64 lower-case hex digits
std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string hmac_sha256_hex(std::string_view key, std::string_view data);  // 64 hex digits
std::string to_hex(std::string_view bytes);
// Constant-time equality (length difference returns false without early exit on content).
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace quilvane
