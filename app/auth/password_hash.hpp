#pragma once
// scrypt password hashes in a self-describing text form:
//   "scrypt$<N>$<r>$<p>$<base64 salt>$<base64 digest>"
// so a check reads its cost parameters and salt back from the stored text and
// older hashes keep working when the parameters of new ones change.
// Safe across threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quilvane::auth {

struct ScryptParameters {
    std::uint64_t n = 32768;  // CPU/memory cost, a power of two
    std::uint64_t r = 8;
    std::uint64_t p = 1;
    std::size_t salt_bytes = 16;
    std::size_t key_bytes = 64;
};

// The cost of every new hash.
inline constexpr ScryptParameters PASSWORD_HASH_PARAMETERS{};

// What a stored hash may ask for. Every parameter set a writer may reasonably use
// fits: scrypt's large buffer 128·r·N up to 256 MiB, its lane buffer 128·r·p up to
// 1 MiB (p up to 16 at any r a writer uses), and work p·r·N up to 64 times our
// default's. Anything beyond is refused without running scrypt.
inline constexpr std::uint64_t MAX_SCRYPT_MEMORY_BYTES = std::uint64_t{256} << 20;
inline constexpr std::uint64_t MAX_SCRYPT_LANE_BYTES = std::uint64_t{1} << 20;
inline constexpr std::uint64_t MAX_SCRYPT_WORK =
    64 * PASSWORD_HASH_PARAMETERS.p * PASSWORD_HASH_PARAMETERS.r * PASSWORD_HASH_PARAMETERS.n;

// A new hash of the password with a fresh random salt. Raises InvalidValue for
// parameters out of bounds or a password holding a NUL, Error when the library
// fails (memory).
std::string hash_password(std::string_view password,
                          const ScryptParameters& parameters = PASSWORD_HASH_PARAMETERS);

// True when the password matches the stored hash, compared in constant time. A
// malformed stored text, or one whose parameters are out of bounds, is a mismatch
// found at once; a password holding a NUL costs a full check and never matches.
bool verify_password(std::string_view password, std::string_view stored_hash) noexcept;

// The raw scrypt digest (the bare library call with enough memory allowed).
std::string scrypt_digest(std::string_view password, std::string_view salt, std::uint64_t n,
                          std::uint64_t r, std::uint64_t p, std::size_t key_bytes);

// The scrypt work done on the calling thread so far: the sum of N·r·p over every run,
// which is what a run costs. Lets a test compare the cost of two calls by counting
// instead of timing them.
std::uint64_t scrypt_work_on_this_thread() noexcept;

// A hash worked out on a worker thread, so whoever needs it later need not wait: from
// construction on, or (when_asked) from the first start() or get(). get() waits until
// it is there. Safe across threads; destruction waits for a running worker.
class PendingPasswordHash {
  public:
    enum class Begin { at_once, when_asked };
    explicit PendingPasswordHash(std::function<std::string()> compute,
                                 Begin begin = Begin::at_once);
    // Begins the work on a worker unless it has begun; later calls do nothing.
    void start() const;
    // The hash, starting and waiting for it if need be; rethrows what the computation
    // raised.
    const std::string& get() const;
    bool started() const;
    bool ready() const;

  private:
    mutable std::mutex mutex_;
    mutable std::function<std::string()> compute_;
    mutable std::shared_future<std::string> hash_;
};

// The hash of a fixed password that belongs to no account, computed once per process
// on a worker from its first start() on (MerchantAuthService starts it unless told to
// wait for the sign-in screen): sign-in checks it for unknown addresses so they cost the
// same work as known ones.
std::shared_ptr<const PendingPasswordHash> shared_dummy_password_hash();

// shared_dummy_password_hash()->get(): waits until it is computed.
const std::string& dummy_password_hash();

}  // namespace quilvane::auth
