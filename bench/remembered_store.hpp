#pragma once
// A merchant owning one store on a desktop's SQLite file, signed in and remembered the
// way the desktop remembers a sign-in, for benches that resume into the shell. `fill`
// adds the store's rows inside one transaction of a bare connection.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/signin/remembered_sign_in.hpp"
#include "bench/bench_support.hpp"

namespace quilvane::bench {

// Returns the remembered session's token.
inline std::string seed_remembered_store(
    const std::filesystem::path& file, const std::string& email, const std::string& password,
    const std::function<void(BareSqlite& sql, std::int64_t store)>& fill) {
    auth::MerchantAuthService service;
    const std::int64_t merchant =
        service.create_merchant(email, password)["id"].get<std::int64_t>();
    std::int64_t store = 0;
    {
        BareSqlite sql(file);
        sql.exec("BEGIN IMMEDIATE");
        sql.run("INSERT INTO stores (name, currency) VALUES (?, ?)", {"Bench Store", "EGP"});
        store = sqlite3_last_insert_rowid(sql.handle());
        fill(sql, store);
        sql.exec("COMMIT");
    }
    service.grant_store_access(merchant, store);
    const auto session = service.authenticate(
        email, password, auth::MerchantAuthService::REMEMBERED_SESSION_TTL_SECONDS);
    signin::RememberedSessionStore("merchant").save(email, session.token);
    return session.token;
}

}  // namespace quilvane::bench
