#pragma once
// Base64 (RFC 4648). Decoding is strict: wrong alphabet, bad padding or
// non-zero trailing bits raise InvalidValue.
#include <string>
#include <string_view>

namespace quilvane {

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);
// URL-safe alphabet without padding.
std::string base64url_encode(std::string_view bytes);
std::string base64url_decode(std::string_view text);

}  // namespace quilvane
