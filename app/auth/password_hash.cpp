#include "app/auth/password_hash.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/common/ids.hpp"

namespace quilvane::auth {
namespace {

constexpr std::string_view kMethod = "scrypt";
constexpr std::size_t kMinKey = 16;
constexpr std::size_t kMaxKey = 256;

// Whether scrypt may run with these parameters at all (see the header for the bounds).
bool valid_parameters(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    if (n < 2 || (n & (n - 1)) != 0 || r < 1 || p < 1) return false;
    // Divisions instead of products, so no overflow lets a huge value through.
    if (n > MAX_SCRYPT_MEMORY_BYTES / 128 || p > MAX_SCRYPT_LANE_BYTES / 128) return false;
    if (r > MAX_SCRYPT_MEMORY_BYTES / (128 * n)) return false;
    if (r > MAX_SCRYPT_LANE_BYTES / (128 * p)) return false;
    return p <= MAX_SCRYPT_WORK / n / r;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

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

thread_local std::uint64_t scrypt_work = 0;

}  // namespace

std::uint64_t scrypt_work_on_this_thread() noexcept { return scrypt_work; }

std::string scrypt_digest(std::string_view password, std::string_view salt, std::uint64_t n,
                          std::uint64_t r, std::uint64_t p, std::size_t key_bytes) {
    // The default limit (32 MB) is below what N=32768, r=8 needs; allow the
    // working set of these parameters (V, the lanes and the scratch) and a little more.
    // Callers bound the parameters first, so this cannot overflow.
    const std::uint64_t maxmem = 128 * r * (n + p + 2) + (std::uint64_t{1} << 20);
    std::string key(key_bytes, '\0');
    scrypt_work += n * r * p;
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
    if (has_nul(password)) throw InvalidValue("Text must not contain NUL characters.");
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
            // Refused before any work: a stored text must not buy gigabytes or seconds.
            return false;
        }
        const std::string salt = base64_decode(parts[4]);
        const std::string expected = base64_decode(parts[5]);
        if (salt.empty() || expected.size() < kMinKey || expected.size() > kMaxKey) return false;
        const std::string actual = scrypt_digest(password, salt, n, r, p, expected.size());
        // A password holding a NUL is checked all the same (equal cost) but never
        // matches: HMAC's zero padding would make "P\0" equal to "P".
        return constant_time_equal(actual, expected) && !has_nul(password);
    } catch (...) {
        // A stored text that does not decode, or a library failure, never signs anyone in.
        return false;
    }
}

PendingPasswordHash::PendingPasswordHash(std::function<std::string()> compute, Begin begin)
    : compute_(std::move(compute)) {
    if (begin == Begin::at_once) start();
}

void PendingPasswordHash::start() const {
    std::lock_guard lock(mutex_);
    if (hash_.valid()) return;
    try {
        hash_ = std::async(std::launch::async, compute_).share();
    } catch (const std::system_error&) {
        // No thread to be had: the first get() computes it instead.
        hash_ = std::async(std::launch::deferred, compute_).share();
    }
    compute_ = nullptr;
}

const std::string& PendingPasswordHash::get() const {
    start();
    std::shared_future<std::string> hash;
    {
        std::lock_guard lock(mutex_);
        hash = hash_;
    }
    // The result lives in the state this object keeps.
    return hash.get();
}

bool PendingPasswordHash::started() const {
    std::lock_guard lock(mutex_);
    return hash_.valid();
}

bool PendingPasswordHash::ready() const {
    std::shared_future<std::string> hash;
    {
        std::lock_guard lock(mutex_);
        hash = hash_;
    }
    return hash.valid() && hash.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::shared_ptr<const PendingPasswordHash> shared_dummy_password_hash() {
    static const auto hash = std::make_shared<const PendingPasswordHash>(
        [] { return hash_password("quilvane-no-account-has-this-password-1"); },
        PendingPasswordHash::Begin::when_asked);
    return hash;
}

const std::string& dummy_password_hash() { return shared_dummy_password_hash()->get(); }

}  // namespace quilvane::auth
