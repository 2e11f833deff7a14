// Sign-in and session validation against their floors: a bare EVP_PBE_scrypt with
// the parameters of new password hashes, and a bare keyed SELECT on the sessions
// table by token digest through the SQLite C API. Prints each ratio at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/auth/password_hash.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/common/time.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/database_fixture.hpp"

namespace {
using quilvane::auth::MerchantAuthService;
using quilvane::auth::PASSWORD_HASH_PARAMETERS;

// The same pair creates the merchant in Fixture and signs it in, so a sign-in with these constants
// is the successful case.
constexpr const char* kEmail = "bench@example.com";
constexpr const char* kPassword = "bench password 1";
// Shared by both bare session benchmarks. Position 1 is the token digest and position 2 the
// current time in epoch seconds. The comparison is strict, so a session whose expires_at equals
// the current second no longer counts.
constexpr const char* kSessionQuery =
    "SELECT merchant_id, expires_at FROM merchant_auth_sessions "
    "WHERE token_hash = ? AND revoked_at IS NULL AND expires_at > ?";

// One SQLite file with a merchant and a few thousand sessions, so the look-up
// runs against an index of realistic size.
struct Fixture {
    // Declared first, so it exists before the service is constructed and is destroyed after it.
    quilvane::testing::SqliteTestDatabase db;
    MerchantAuthService service;
    // The raw token of one real sign-in. The table is searched by digest, so the bare benchmarks
    // hash this before they query.
    std::string token;

    // Creates the tables, then the merchant, whose id the session rows need, then 5,000 filler
    // sessions in one transaction, and last the one session the benchmarks look up.
    Fixture() {
        quilvane::database::init_db();
        quilvane::database::merchant_account_repository::ensure_merchant_auth_tables();
        const auto merchant = service.create_merchant(kEmail, kPassword);
        auto connection = quilvane::database::get_connection();
        quilvane::database::Transaction tx(*connection);
        // Taken once, so the filler sessions all share one creation time and one expiry, an hour
        // later.
        const std::int64_t now = quilvane::now_epoch_seconds();
        for (int i = 0; i < 5000; ++i) {
            // Only the digest is stored and the random token behind it is dropped. These rows are
            // never looked up; they give the search something to pass over.
            connection->execute(
                "INSERT INTO merchant_auth_sessions (token_hash, merchant_id, expires_at, "
                "created_at) VALUES (?, ?, ?, ?)",
                {quilvane::sha256_hex(quilvane::random_hex(24)), merchant["id"].get<std::int64_t>(),
                 now + 3600, now});
        }
        tx.commit();
        // Comes after the commit, so the service signs in with no seeding transaction open.
        token = service.authenticate(kEmail, kPassword).token;
    }
};

// One fixture for the whole run, built by whichever benchmark asks first, before its timing loop
// starts.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SignIn(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.service.authenticate(kEmail, kPassword));
}

// The failing sign-in, where the address has no account. Throwing and catching AuthenticationError
// is part of the measured time, and any other exception still escapes. It is compared with the
// same floor as BM_SignIn, so the two ratios show how far the costs of a known and an unknown
// address differ.
void BM_SignInUnknownAddress(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        try {
            f.service.authenticate("nobody@example.com", kPassword);
        } catch (const quilvane::auth::AuthenticationError&) {
        }
    }
}

// Derives one key per pass with the parameters of new hashes. The salt is drawn once outside the
// loop, so the time is that of the derivation alone.
void BM_SignInFloor(benchmark::State& state) {
    const std::string salt = quilvane::random_bytes(PASSWORD_HASH_PARAMETERS.salt_bytes);
    const auto& p = PASSWORD_HASH_PARAMETERS;
    // The memory limit handed to OpenSSL, which fails the call if scrypt would need more. It
    // follows scrypt's own need of 128 * r bytes per block, plus two blocks and 1 MiB of headroom.
    // With n = 16384, r = 8 and p = 1 it would be 1024 * 16387 + 1048576 = 17,828,864 bytes.
    const std::uint64_t maxmem = 128 * p.r * (p.n + p.p + 2) + (1u << 20);
    // Room for the derived key; PASSWORD_HASH_PARAMETERS.key_bytes must not exceed 64.
    unsigned char key[64];
    const std::string password = kPassword;
    for (auto _ : state) {
        // OpenSSL returns 1 on success. Anything else marks the benchmark as failed, so no time is
        // reported for work that was not done.
        if (EVP_PBE_scrypt(password.data(), password.size(),
                           reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), p.n,
                           p.r, p.p, maxmem, key, p.key_bytes) != 1) {
            state.SkipWithError("EVP_PBE_scrypt failed");
        }
        benchmark::DoNotOptimize(key);
    }
}

void BM_ValidateSession(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.service.validate_session(f.token));
}

// Lets through the three codes that mean success and throws on the rest. When no handle exists, as
// after a failed open that could not allocate one, the message comes from the code alone.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw std::runtime_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
}

// The floor of one validation: digest the token, one keyed SELECT on a kept
// connection with the statement prepared, as the core reuses its thread's.
void BM_ValidateSessionFloor(benchmark::State& state) {
    Fixture& f = fixture();
    quilvane::bench::BareSqlite bare(f.db.file());
    for (auto _ : state) {
        // Hashed inside the loop because the service also starts from the raw token, so the digest
        // belongs to the floor.
        const std::string digest = quilvane::sha256_hex(f.token);
        std::int64_t merchant = 0;
        // The callback runs only if a live session matches, so merchant keeps its 0 when none
        // does, and the check below reports that.
        bare.run(kSessionQuery, {digest, quilvane::now_epoch_seconds()},
                 [&](sqlite3_stmt* stmt) { merchant = sqlite3_column_int64(stmt, 0); });
        if (merchant == 0) state.SkipWithError("session not found");
        benchmark::DoNotOptimize(merchant);
    }
}

// The SELECT alone on an open connection with a prepared statement (for reference).
void BM_ValidateSessionWarmQuery(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(f.db.file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, kSessionQuery, -1, &stmt, nullptr), db);
    for (auto _ : state) {
        const std::string digest = quilvane::sha256_hex(f.token);
        // A statement that has been stepped must be reset before it can be bound again. On the
        // first pass this has no effect.
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, digest.data(), static_cast<int>(digest.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, quilvane::now_epoch_seconds());
        // Steps once and leaves the statement on its row, so the column can still be read below;
        // the reset at the top of the next pass ends it.
        if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("session not found");
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    }
    // The statement is finalized before its connection is closed, so the close can release
    // everything at once.
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}

// The scrypt-bound benchmarks are slow, so a longer minimum time gives them more passes to average
// over. MinTime also becomes part of the reported name.
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SignInUnknownAddress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SignInFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ValidateSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateSessionFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateSessionWarmQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        // The "/min_time:2.000" suffix is what MinTime(2.0) adds to the name, so changing the time
        // at the registration means changing these strings as well.
        r.print_ratio("BM_SignIn / BM_SignInFloor", "BM_SignIn/min_time:2.000",
                      "BM_SignInFloor/min_time:2.000");
        r.print_ratio("BM_SignInUnknownAddress / BM_SignInFloor",
                      "BM_SignInUnknownAddress/min_time:2.000", "BM_SignInFloor/min_time:2.000");
        r.print_ratio("BM_ValidateSession / BM_ValidateSessionFloor", "BM_ValidateSession",
                      "BM_ValidateSessionFloor");
        // Both session floors run the same query. This one calls SQLite directly, while the other
        // also pays for the statement cache look-up and the generic binding in BareSqlite.
        r.print_ratio("BM_ValidateSession / BM_ValidateSessionWarmQuery", "BM_ValidateSession",
                      "BM_ValidateSessionWarmQuery");
    });
}
