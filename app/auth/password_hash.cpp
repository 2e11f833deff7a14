#include "app/auth/password_hash.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/common/ids.hpp"

namespace quilvane::auth {
namespace {

constexpr std::string_view kMethod = "scrypt";
// Bounds on what a stored hash may ask for, so a damaged row cannot demand
// gigabytes of memory or minutes of work.
constexpr std::uint64_t kMaxN = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxR = 32;
constexpr std::uint64_t kMaxP = 16;
constexpr std::size_t kMinKey = 16;
constexpr std::size_t kMaxKey = 256;

bool valid_parameters(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    return n >= 2 && n <= kMaxN && (n & (n - 1)) == 0 && r >= 1 && r <= kMaxR && p >= 1 &&
           p <= kMaxP;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || s.size() > 10 || s.front() == '0') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string scrypt_digest(std::string_view password, std::string_view salt, std::uint64_t n,
                          std::uint64_t r, std::uint64_t p, std::size_t key_bytes) {
    // The default limit (32 MB) is below what N=32768, r=8 needs; allow the
    // working set of these parameters and a little more.
    const std::uint64_t maxmem = 128 * r * (n + p + 2) + (std::uint64_t{1} << 20);
    std::string key(key_bytes, '\0');
    if (EVP_PBE_scrypt(password.data(), password.size(),
                       reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r, p,
                       maxmem, reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1) {
        throw Error("Password hashing failed.");
    }
    return key;
}

std::string hash_password(std::string_view password, const ScryptParameters& parameters) {
    if (!valid_parameters(parameters.n, parameters.r, parameters.p) ||
        parameters.key_bytes < kMinKey || parameters.key_bytes > kMaxKey ||
        parameters.salt_bytes < 8) {
        throw InvalidValue("Password hash parameters are out of bounds.");
    }
    const std::string salt = random_bytes(parameters.salt_bytes);
    const std::string digest = scrypt_digest(password, salt, parameters.n, parameters.r,
                                             parameters.p, parameters.key_bytes);
    return std::string(kMethod) + "$" + std::to_string(parameters.n) + "$" +
           std::to_string(parameters.r) + "$" + std::to_string(parameters.p) + "$" +
           base64_encode(salt) + "$" + base64_encode(digest);
}

bool verify_password(std::string_view password, std::string_view stored_hash) noexcept {
    try {
        const auto parts = split(stored_hash, '$');
        if (parts.size() != 6 || parts[0] != kMethod) return false;
        std::uint64_t n = 0, r = 0, p = 0;
        if (!parse_number(parts[1], n) || !parse_number(parts[2], r) ||
            !parse_number(parts[3], p) || !valid_parameters(n, r, p)) {
            return false;
        }
        const std::string salt = base64_decode(parts[4]);
        const std::string expected = base64_decode(parts[5]);
        if (salt.empty() || expected.size() < kMinKey || expected.size() > kMaxKey) return false;
        const std::string actual = scrypt_digest(password, salt, n, r, p, expected.size());
        return constant_time_equal(actual, expected);
    } catch (...) {
        // A stored text that does not decode, or a library failure, never signs anyone in.
        return false;
    }
}

const std::string& dummy_password_hash() {
    static const std::string hash = hash_password("quilvane-no-account-has-this-password-1");
    return hash;
}

}  // namespace quilvane::auth
