/*
 * Exercises the remembered sign-in store against real files: what profile names it accepts, where
 * it keeps its file, what payload it seals, and how load and clear treat damaged or leftover
 * files. The fixture points LOCALAPPDATA at a temporary folder, so stores built with default
 * options and the default data protector share one key and one session file per test. Tests either
 * go through save or plant bytes directly, sealed or raw, and then check both the result of load
 * and what remains on disk. Injected protectors replace the real sealing where a test needs to see
 * the plain payload or force a failure.
 */
#include "app/signin/remembered_sign_in.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/auth/account_records.hpp"
#include "app/common/digest.hpp"
#include "app/platform/data_protection.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/deep_json.hpp"
#include "tests/support/scoped_env.hpp"

namespace quilvane::signin {
namespace {

using namespace quilvane::auth;

namespace fs = std::filesystem;
using quilvane::testing::ScopedEnv;
using quilvane::testing::TempDir;

// A missing file reads as an empty string, because the stream that failed to open is at its end at
// once.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// caller goes on to load them. Binary mode keeps sealed bytes from being altered as line endings.
void write_bytes(const fs::path& path, std::string_view data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Every test keeps its app data (and so its key) in a folder of its own.
class RememberedSignInTest : public ::testing::Test {
  protected:
    // Must stay declared first: members are initialised in declaration order, and both the
    // environment override and the expected path are built from it.
    TempDir dir;
    ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
    fs::path file = dir.path() / "Quilvane" / "sessions" / "merchant.session";

    // Writes the payload text sealed exactly as the store's default protection would.
    void write_sealed(const RememberedSessionStore& store, std::string_view payload) {
        // Uses the store's own entropy, so a planted payload unseals correctly and a later refusal
        // comes from its content, not from the sealing.
        write_bytes(store.path(), platform::DataProtector().protect(payload, store.entropy()));
    }
};

TEST_F(RememberedSignInTest, ProfileIsTrimmedLowerCasedAndLimitedToItsAlphabet) {
    EXPECT_EQ(RememberedSessionStore("  Merchant ").profile(), "merchant");
    EXPECT_EQ(RememberedSessionStore("shop-2_b").profile(), "shop-2_b");
    // The profile becomes part of the file name, so separators and dots such as "../x" must be
    // refused along with blanks and non-ASCII letters.
    for (const char* bad : {"", "   ", "mer chant", "merchant!", "caf\xc3\xa9", "../x", "a/b"}) {
        try {
            RememberedSessionStore store(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const InvalidValue& error) {
            EXPECT_STREQ(error.what(), "A valid remembered-session profile is required.") << bad;
        }
    }
}

TEST_F(RememberedSignInTest, DefaultPlaceIsUnderLocalAppDataElseHome) {
    EXPECT_EQ(RememberedSessionStore("merchant").path(), file);
    const ScopedEnv home("HOME", (dir.path() / "home").string());
    // Named objects keep both overrides in force until the test ends; an unnamed temporary would
    // be gone before the path is computed.
    const ScopedEnv unset("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(RememberedSessionStore("merchant").path(),
              dir.path() / "home" / "Quilvane" / "sessions" / "merchant.session");
}

TEST_F(RememberedSignInTest, SavedSignInLoadsBackTrimmedAndNeverLiesInClear) {
    const RememberedSessionStore store("merchant");
    store.save("  owner@example.com ", " tok-SECRET-123 ");
    const std::string bytes = read_bytes(file);
    EXPECT_EQ(bytes.find("tok-SECRET-123"), std::string::npos);
    EXPECT_EQ(bytes.find("owner@example.com"), std::string::npos);
    // The sealed file starts with a fixed five-byte header, four letters and the byte 1.
    EXPECT_EQ(bytes.substr(0, 5), std::string("QVDP\x01"));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    // Masking with perms::all drops set-id and sticky bits, leaving exactly read and write for the
    // owner.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->email, "owner@example.com");
    EXPECT_EQ(loaded->session_token, "tok-SECRET-123");
    std::ostringstream printed;
    printed << *loaded;
    // Searches for a prefix of the token, so printing even a shortened token would fail.
    EXPECT_EQ(printed.str().find("tok-SECRET"), std::string::npos);
    EXPECT_NE(printed.str().find("owner@example.com"), std::string::npos);
}

TEST_F(RememberedSignInTest, PayloadIsSortedCompactJsonWithNonAsciiAsItself) {
    std::string seen;
    // Both functions pass the data through unchanged, and the protector copies it out, so the test
    // can compare the exact text handed over for sealing.
    const RememberedSessionStore store(
        "merchant",
        {.protector =
             [&](std::string_view data, std::string_view) {
                 seen = data;
                 return std::string(data);
             },
         .unprotector = [](std::string_view data, std::string_view) { return std::string(data); }});
    store.save("t\xc3\xa9st@example.com", "tok");
    EXPECT_EQ(seen,
              "{\"email\":\"t\xc3\xa9st@example.com\",\"profile\":\"merchant\","
              "\"session_token\":\"tok\",\"version\":1}");
}

TEST_F(RememberedSignInTest, BlankValuesAreRefusedBeforeAnyFileIsTouched) {
    const RememberedSessionStore store("merchant");
    // A file has to exist first, otherwise the comparison at the end could not show that refused
    // saves leave it alone.
    store.save("owner@example.com", "first");
    const std::string before = read_bytes(file);
    for (const auto& [email, token] : std::vector<std::pair<std::string, std::string>>{
             {"owner@example.com", ""}, {"owner@example.com", "  "}, {"", "tok"}, {" ", "tok"}}) {
        try {
            store.save(email, token);
            ADD_FAILURE() << "saved";
        } catch (const InvalidValue& error) {
            EXPECT_STREQ(error.what(), "Email and session token are required.");
        }
    }
    EXPECT_EQ(read_bytes(file), before);
}

TEST_F(RememberedSignInTest, FailedSaveKeepsThePreviousFile) {
    const RememberedSessionStore store("merchant");
    store.save("owner@example.com", "first");
    const RememberedSessionStore refusing(
        "merchant", {.protector = [](std::string_view, std::string_view) -> std::string {
            throw platform::DataProtectionError("refused");
        }});
    EXPECT_THROW(refusing.save("owner@example.com", "second"), platform::DataProtectionError);
    // A folder occupying the temporary name makes the write fail after sealing has succeeded, the
    // second of the two failure points tried here.
    fs::create_directory(file.string() + ".tmp");  // the write step cannot open its file
    EXPECT_THROW(store.save("owner@example.com", "second"), Error);
    EXPECT_EQ(store.load()->session_token, "first");
}

TEST_F(RememberedSignInTest, EachSaveSealsAfresh) {
    const RememberedSessionStore store("merchant");
    store.save("owner@example.com", "tok");
    const std::string first = read_bytes(file);
    store.save("owner@example.com", "tok");
    // Equal input must give different bytes, so no test may compare sealed files against a fixed
    // value.
    EXPECT_NE(read_bytes(file), first);
}

// Anything that cannot be read back whole and valid is deleted, and load answers none.
TEST_F(RememberedSignInTest, UnreadableFilesAreDeletedAndAnswerNone) {
    const RememberedSessionStore store("merchant");
    // Arguments are raw JSON fragments, so callers supply their own quotes. That lets a case pass
    // true or 5 in place of text, or append a further member after the token.
    const auto payload = [](const std::string& version, const std::string& profile,
                            const std::string& email, const std::string& token) {
        return "{\"email\":" + email + ",\"profile\":" + profile + ",\"session_token\":" + token +
               ",\"version\":" + version + "}";
    };
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"version 2",
         [&] { write_sealed(store, payload("2", "\"merchant\"", "\"a@b.c\"", "\"t\"")); }},
        {"boolean version",
         [&] { write_sealed(store, payload("true", "\"merchant\"", "\"a@b.c\"", "\"t\"")); }},
        {"other profile",
         [&] { write_sealed(store, payload("1", "\"admin\"", "\"a@b.c\"", "\"t\"")); }},
        {"blank e-mail",
         [&] { write_sealed(store, payload("1", "\"merchant\"", "\" \"", "\"t\"")); }},
        {"blank token",
         [&] { write_sealed(store, payload("1", "\"merchant\"", "\"a@b.c\"", "\"\"")); }},
        {"token not text",
         [&] { write_sealed(store, payload("1", "\"merchant\"", "\"a@b.c\"", "5")); }},
        {"nested past the bound",
         [&] {
             // The token fragment also carries a "note" member holding 600 nested arrays. The
             // required members are all valid, so only the depth can cause the refusal.
             write_sealed(store, payload("1", "\"merchant\"", "\"a@b.c\"",
                                         "\"t\",\"note\":" + testing::nested_arrays(600)));
         }},
        {"not an object", [&] { write_sealed(store, "[1,2]"); }},
        {"not JSON", [&] { write_sealed(store, "{\"email\":"); }},
        {"not UTF-8", [&] { write_sealed(store, "{\"email\":\"\xff\"}"); }},
        {"truncated",
         [&] {
             store.save("a@b.c", "t");
             const std::string bytes = read_bytes(file);
             write_bytes(file, bytes.substr(0, bytes.size() - 3));
         }},
        {"clear text",
         [&] { write_bytes(file, payload("1", "\"merchant\"", "\"a@b.c\"", "\"t\"")); }},
        {"another profile's entropy",
         [&] { RememberedSessionStore("admin", {.path = file}).save("a@b.c", "t"); }},
        {"another user's key",
         [&] {
             // The order matters: seal under the current key, remove the key file, then protect
             // something else so that a different key is in place when load runs.
             store.save("a@b.c", "t");
             fs::remove(dir.path() / "Quilvane" / "protection" / "user.key");
             platform::DataProtector().protect("new key", "");
         }},
        {"empty file", [&] { write_bytes(file, ""); }},
        {"huge file", [&] { write_bytes(file, std::string(1 << 20, 'x')); }},
    };
    for (const Case& test : cases) {
        test.write();
        // Without this check a case that wrote nothing would pass, since a missing file also loads
        // as none. Cases share one path, and each starts clean because the previous load deleted
        // its file.
        ASSERT_TRUE(fs::exists(file)) << test.name;
        EXPECT_EQ(store.load(), std::nullopt) << test.name;
        EXPECT_FALSE(fs::exists(file)) << test.name;
    }
}

TEST_F(RememberedSignInTest, VersionTextOneIsAccepted) {
    const RememberedSessionStore store("merchant");
    // The text "1" counts as version 1, although the boolean true is refused above. The padded
    // values show that load trims too, not just save.
    write_sealed(store,
                 "{\"email\":\" a@b.c \",\"profile\":\"merchant\",\"session_token\":\" t \","
                 "\"version\":\"1\"}");
    EXPECT_EQ(store.load(), (RememberedSignIn{"a@b.c", "t"}));
}

TEST_F(RememberedSignInTest, LeftoverTemporaryFileAloneIsNoSignInAndStaysUntilClear) {
    const RememberedSessionStore store("merchant");
    write_bytes(file.string() + ".tmp", "partial");
    EXPECT_EQ(store.load(), std::nullopt);
    // Load leaves the temporary file in place, so only clear is shown to remove it.
    EXPECT_TRUE(fs::exists(file.string() + ".tmp"));
    store.clear();
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    store.clear();  // nothing left: no failure
}

TEST_F(RememberedSignInTest, ClearRemovesFileAndTwin) {
    const RememberedSessionStore store("merchant");
    store.save("a@b.c", "t");
    // Planted after the save, because a save leaves no temporary file behind.
    write_bytes(file.string() + ".tmp", "partial");
    store.clear();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(store.load(), std::nullopt);
}

// A corrupt file that cannot be deleted (here a non-empty folder in its place)
// raises its own kind, which a resuming start-up catches as "nothing remembered";
// it is neither an account error nor a refused input.
TEST_F(RememberedSignInTest, UndeletableCorruptFileRaisesTheClearErrorKind) {
    const RememberedSessionStore store("merchant");
    // Plain file removal fails on a folder that has something in it, which stands in for a file
    // that cannot be deleted.
    fs::create_directories(file / "inside");
    try {
        store.load();
        ADD_FAILURE() << "load answered";
    } catch (const AuthenticationError&) {
        ADD_FAILURE() << "an account error";
    } catch (const InvalidValue&) {
        ADD_FAILURE() << "a refused input";
    } catch (const RememberedSessionClearError& error) {
        EXPECT_STREQ(error.kind_name(), "RememberedSessionClearError");
    }
    EXPECT_THROW(store.clear(), RememberedSessionClearError);
}

TEST_F(RememberedSignInTest, EntropyDiffersPerProfile) {
    EXPECT_EQ(RememberedSessionStore("merchant").entropy().size(), 32u);
    // Entropy depends on the profile, which is what makes a file sealed for "admin" unreadable to
    // "merchant".
    EXPECT_NE(RememberedSessionStore("merchant").entropy(),
              RememberedSessionStore("admin").entropy());
    EXPECT_TRUE(RememberedSessionStore("merchant").available());
}

}  // namespace
}  // namespace quilvane::signin
