#include "app/auth/password_hash.hpp"

#include <gtest/gtest.h>

#include "app/common/base64.hpp"

namespace quilvane::auth {
namespace {

TEST(PasswordHash, StoredFormNamesMethodCostSaltAndDigest) {
    const std::string stored = hash_password("correct horse battery 1");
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
    const std::string cheap =
        hash_password("older parameters 1", {.n = 1024, .r = 4, .p = 2, .key_bytes = 32});
    ASSERT_EQ(cheap.rfind("scrypt$1024$4$2$", 0), 0u);
    EXPECT_TRUE(verify_password("older parameters 1", cheap));
    EXPECT_FALSE(verify_password("older parameters 2", cheap));
}

TEST(PasswordHash, MalformedStoredTextIsAMismatch) {
    const std::string salt = base64_encode("0123456789abcdef");
    const std::string digest = base64_encode(std::string(64, 'x'));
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

TEST(PasswordHash, DummyHashIsComputedOnceAndMatchesNoOrdinaryPassword) {
    const std::string& first = dummy_password_hash();
    EXPECT_EQ(&first, &dummy_password_hash());
    EXPECT_EQ(first.rfind("scrypt$", 0), 0u);
    EXPECT_FALSE(verify_password("", first));
    EXPECT_FALSE(verify_password("password123456", first));
}

}  // namespace
}  // namespace quilvane::auth
