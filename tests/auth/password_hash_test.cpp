/*
 * Exercises scrypt password hashing and checking. A stored hash is one text of six parts split by
 * '$', and the check reads its cost parameters back from that text, so the tests feed it good,
 * malformed and oversized texts and expect a plain true or false, while hash_password throws
 * InvalidValue for input it will not hash. Other tests cover the dummy hash, which must carry the
 * same parameters as a new hash, and PendingPasswordHash, which computes one hash on a worker and
 * gives each caller of get() that same string, or the worker's failure.
 */
#include "app/auth/password_hash.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "app/common/base64.hpp"
#include "app/common/error.hpp"
#include "app/common/ids.hpp"

namespace quilvane::auth {
namespace {

TEST(PasswordHash, StoredFormNamesMethodCostSaltAndDigest) {
    const std::string stored = hash_password("correct horse battery 1");
    // With a start position of 0, rfind can match only at the very beginning, so this is a
    // starts-with check. What follows the prefix differs from call to call because of the salt.
    ASSERT_EQ(stored.rfind("scrypt$32768$8$1$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("correct horse"), std::string::npos);
    EXPECT_TRUE(verify_password("correct horse battery 1", stored));
    EXPECT_FALSE(verify_password("correct horse battery 2", stored));
    EXPECT_FALSE(verify_password("", stored));
}

TEST(PasswordHash, EachHashHasItsOwnSalt) {
    EXPECT_NE(hash_password("same password 123"), hash_password("same password 123"));
}

TEST(PasswordHash, ChecksReadTheParametersBackFromTheStoredText) {
    // These parameters differ from the defaults (32768, 8, 1). scrypt gives another digest under
    // other parameters, so the check below passes only if it uses the ones written in the text.
    const std::string cheap =
        hash_password("older parameters 1", {.n = 1024, .r = 4, .p = 2, .key_bytes = 32});
    ASSERT_EQ(cheap.rfind("scrypt$1024$4$2$", 0), 0u);
    EXPECT_TRUE(verify_password("older parameters 1", cheap));
    EXPECT_FALSE(verify_password("older parameters 2", cheap));
}

TEST(PasswordHash, MalformedStoredTextIsAMismatch) {
    const std::string salt = base64_encode("0123456789abcdef");
    const std::string digest = base64_encode(std::string(64, 'x'));
    // From the bcrypt entry on, each text departs from a well-formed one in a single respect, so
    // each entry pins its own rule. An exception would fail the test too: unreadable stored text
    // has to come back as false.
    for (const std::string& stored : {
             std::string(""),
             std::string("plain-text-password"),
             "bcrypt$32768$8$1$" + salt + "$" + digest,
             "scrypt$32768$8$1$" + salt,
             "scrypt$32768$8$1$" + salt + "$" + digest + "$extra",
             "scrypt$1000$8$1$" + salt + "$" + digest,        // N not a power of two
             "scrypt$1073741824$8$1$" + salt + "$" + digest,  // N beyond the bound
             "scrypt$032768$8$1$" + salt + "$" + digest,      // leading zero
             "scrypt$32768$0$1$" + salt + "$" + digest,
             "scrypt$32768$8$99$" + salt + "$" + digest,
             "scrypt$32768$8$1$" + salt + "$" + "not*base64",
             "scrypt$32768$8$1$$" + digest,
             "scrypt$32768$8$1$" + salt + "$" + base64_encode("short"),
         }) {
        EXPECT_FALSE(verify_password("whatever", stored)) << stored;
    }
}

// steady_clock never goes backwards, so a change of the system time during the call cannot distort
// the result.
double milliseconds_of(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Well formed apart from the parameters passed in: 16 random bytes of salt and 64 of digest, so
// nothing but the parameters gives a reason to refuse the text early.
std::string stored_form(std::string_view parameters) {
    return "scrypt$" + std::string(parameters) + "$" + base64_encode(random_bytes(16)) + "$" +
           base64_encode(random_bytes(64));
}

// Each of these would cost seconds and hundreds of megabytes if scrypt ran; the
// check must refuse it without doing any scrypt work at all.
TEST(PasswordHash, HashesBeyondTheBoundsAreRefusedWithoutRunningScrypt) {
    for (const char* parameters : {
             "1048576$32$1",  // 4 GiB
             "524288$8$1",    // 512 MiB, though its work is within bounds
             "32768$8$65",    // 65 times our default's work
             "2$1048576$8",   // a 1 GiB lane buffer behind small N
         }) {
        const std::string stored = stored_form(parameters);
        // The random digest would mismatch even after a full scrypt run, so a false result alone
        // proves nothing. The unchanged work counter is what shows that the refusal came first.
        const std::uint64_t before = scrypt_work_on_this_thread();
        EXPECT_FALSE(verify_password("whatever", stored)) << parameters;
        EXPECT_EQ(scrypt_work_on_this_thread(), before) << parameters;
    }
}

// The largest memory a stored hash may ask for (128·r·N = 256 MiB) still checks,
// in bounded time; so does p = 16.
TEST(PasswordHash, TheLargestAcceptedParametersStillCheck) {
    // scrypt of "big parameters 1" with N = 2^18, r = 8, p = 1, salt "quilvane-largest".
    const std::string largest =
        "scrypt$262144$8$1$cXVpbHZhbmUtbGFyZ2VzdA==$tL4dT6FB3jy4esGdtOdGsxp3p/m6mXXWHI2sj7t0wTOVBh"
        "450V6xwYta+/1OvIx2Nicek7ghKVWVcmMtGyDXPQ==";
    bool matched = false;
    // milliseconds_of takes a call that returns nothing, so the lambda hands its result out
    // through matched.
    const double ms =
        milliseconds_of([&] { matched = verify_password("big parameters 1", largest); });
    EXPECT_TRUE(matched);
    EXPECT_LT(ms, 30000.0);

    const std::string sixteen_lanes = hash_password("many lanes 1", {.n = 1024, .r = 8, .p = 16});
    EXPECT_TRUE(verify_password("many lanes 1", sixteen_lanes));
    EXPECT_FALSE(verify_password("many lanes 2", sixteen_lanes));
    // 128·8·2^19 is 512 MiB, twice the limit. Hashing reports this by throwing, whereas checking a
    // stored text with the same parameters returns false.
    EXPECT_THROW(hash_password("too big 1", {.n = std::uint64_t{1} << 19, .r = 8, .p = 1}),
                 InvalidValue);
}

// HMAC pads the password with zero bytes, so without care "P\0" would match "P".
TEST(PasswordHash, APasswordHoldingNulNeverMatches) {
    const std::string stored = hash_password("correct horse battery 1");
    // The explicit lengths keep the zero bytes: the password has 23 characters, so 24 and 26 take
    // in one and three NULs. Built from the bare literal, the string would stop at the first NUL
    // and equal the real password.
    for (const std::string& typed : {std::string("correct horse battery 1\0", 24),
                                     std::string("correct horse battery 1\0\0\0", 26)}) {
        EXPECT_FALSE(verify_password(typed, stored));
    }
    EXPECT_TRUE(verify_password("correct horse battery 1", stored));
    EXPECT_THROW(hash_password(std::string("nul inside\0 1", 14)), InvalidValue);
}

TEST(PasswordHash, DummyHashCostsWhatEveryNewHashCosts) {
    // "scrypt$N$r$p$salt$digest": the unknown-address check must do the same work.
    std::vector<std::string> parts;
    std::string_view rest = dummy_password_hash();
    // Each round cuts off the text before the next '$' and drops the '$' with it. Five separators
    // give five parts here, and the remainder after the loop is the sixth, the digest.
    for (auto cut = rest.find('$'); cut != std::string_view::npos; cut = rest.find('$')) {
        parts.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    parts.emplace_back(rest);
    // This must stop the test on failure, because parts[5] is read below.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[1], std::to_string(PASSWORD_HASH_PARAMETERS.n));
    EXPECT_EQ(parts[2], std::to_string(PASSWORD_HASH_PARAMETERS.r));
    EXPECT_EQ(parts[3], std::to_string(PASSWORD_HASH_PARAMETERS.p));
    EXPECT_EQ(base64_decode(parts[5]).size(), PASSWORD_HASH_PARAMETERS.key_bytes);
    EXPECT_EQ(shared_dummy_password_hash(), shared_dummy_password_hash());
}

TEST(PendingPasswordHash, BuildingReturnsAtOnceAndGetWaitsForTheWorker) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The lambda keeps its own copy of the shared_future, so the worker blocks until the test sets
    // the promise.
    PendingPasswordHash pending([opened] {
        opened.wait();
        return hash_password("no account has this one 1");
    });
    // The worker is held at the gate, which opens only below: returning at all shows the
    // constructor did not wait for it.
    EXPECT_FALSE(pending.ready());
    auto reading = std::async(std::launch::async, [&] { return &pending.get(); });
    // The timeout shows that get() blocks while the worker is held. Keep this an EXPECT: an ASSERT
    // would return before the gate opens, and the destructor of the std::async future would then
    // wait forever for a get() that cannot finish.
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    gate.set_value();
    const std::string* hash = reading.get();
    EXPECT_TRUE(pending.ready());
    EXPECT_EQ(hash, &pending.get());  // computed once
    EXPECT_TRUE(verify_password("no account has this one 1", *hash));
}

TEST(PendingPasswordHash, OneLeftForLaterBeginsOnlyWhenAskedAndOnlyOnce) {
    // The work can be set off in two ways, by start() or by the first get(). Both passes must end
    // with exactly one run.
    for (const bool by_start : {true, false}) {
        SCOPED_TRACE(by_start ? "start" : "get");
        // Shared ownership keeps the counter alive for as long as either the test or the stored
        // lambda needs it.
        auto runs = std::make_shared<std::atomic<int>>(0);
        PendingPasswordHash later(
            [runs] {
                ++*runs;
                return std::string("hash");
            },
            PendingPasswordHash::Begin::when_asked);
        // Gives a worker that was wrongly begun at construction time to show up in the checks
        // below.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(later.started());
        EXPECT_FALSE(later.ready());
        EXPECT_EQ(runs->load(), 0);
        if (by_start) {
            later.start();
            later.start();
            EXPECT_TRUE(later.started());
        }
        EXPECT_EQ(later.get(), "hash");
        EXPECT_EQ(&later.get(), &later.get());
        EXPECT_TRUE(later.ready());
        EXPECT_EQ(runs->load(), 1);
    }
}

TEST(PendingPasswordHash, AFailureOfTheWorkerIsRaisedToEveryReader) {
    // The return type has to be spelled out: a body that only throws would be deduced as returning
    // void.
    PendingPasswordHash failing([]() -> std::string { throw Error("out of memory"); });
    // The second round matters: the failure has to be kept, not used up by the first get() as with
    // a plain std::future.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(failing.get(), Error);
}

TEST(PasswordHash, DummyHashIsComputedOnceAndMatchesNoOrdinaryPassword) {
    const std::string& first = dummy_password_hash();
    // Equal addresses mean both calls return the same string object, not two equal hashes.
    EXPECT_EQ(&first, &dummy_password_hash());
    EXPECT_EQ(first.rfind("scrypt$", 0), 0u);
    EXPECT_FALSE(verify_password("", first));
    EXPECT_FALSE(verify_password("password123456", first));
}

}  // namespace
}  // namespace quilvane::auth
