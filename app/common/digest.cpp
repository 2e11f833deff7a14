/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL's one-shot calls. The raw functions return 32
 * bytes in a std::string, which may contain zero bytes, and the hex variants pass that result
 * through to_hex. A failed call or an unexpected length raises Error, so callers never get a
 * partial digest.
 */
#include "app/common/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "app/common/error.hpp"

namespace quilvane {

std::string sha256(std::string_view data) {
    std::string out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                   EVP_sha256(), nullptr) != 1 ||
        len != 32) {
        throw Error("SHA-256 failed.");
    }
    return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
    // OpenSSL refuses a null key pointer even with length 0, so an empty key points at "".
    static const unsigned char kEmpty[1] = {0};
    const void* key_ptr = key.empty() ? kEmpty : static_cast<const void*>(key.data());
    const unsigned char* data_ptr =
        data.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(data.data());
    std::string out(32, '\0');
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), data_ptr, data.size(),
             reinterpret_cast<unsigned char*>(out.data()), &len) == nullptr ||
        len != 32) {
        throw Error("HMAC-SHA256 failed.");
    }
    return out;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    return to_hex(hmac_sha256(key, data));
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Plain char may be signed, and a byte from 0x80 up would then give a negative table
        // index. 0xAF yields "af".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    // Two empty views are equal, and returning here keeps their possibly null pointers away from
    // CRYPTO_memcmp, which needs equal lengths as it reads a.size() bytes from both.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quilvane
