/*
 * Exercises sealing and opening of small secrets with a key kept in a private folder on disk. Most
 * tests take a fresh temporary folder, seal something first, because that is what creates the key,
 * and then change the sealed bytes, the entropy or the key store and expect opening to fail. File
 * modes, owners and the number of directory entries are checked beside the results, since the
 * protection rests on the key staying private to one user.
 */
#include "app/platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/database_fixture.hpp"

namespace quilvane::platform {
namespace {

namespace fs = std::filesystem;
using quilvane::testing::TempDir;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat so that a symbolic link reports its own mode instead of its target's. The mask keeps
// the permission bits together with setuid, setgid and sticky, and drops the file type.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Member order matters: the folder path is built from the temporary directory and the protector
// from that path. The folder itself is not created here, so each test starts without a key.
struct ProtectorFixture {
    TempDir dir;
    fs::path folder = dir.path() / "protection";
    DataProtector protector{folder};
};

TEST(DataProtection, RoundTripsUnderAPrivateKeyStoreMadeOnFirstUse) {
    ProtectorFixture f;
    // The explicit length carries the text past its embedded zero byte; built from a plain C
    // string it would end after 8 bytes and the zero would go untested.
    const std::string plain = std::string("token \xd9\x85\0 tail", 13);
    const std::string sealed = f.protector.protect(plain, "entropy");
    EXPECT_EQ(f.protector.unprotect(sealed, "entropy"), plain);
    EXPECT_EQ(mode_of(f.folder), 0700u);
    EXPECT_EQ(mode_of(f.folder / "user.key"), 0600u);
    EXPECT_EQ(fs::file_size(f.folder / "user.key"), 32u);
    // A single entry means that making the key left no temporary or lock file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);
    EXPECT_EQ(f.protector.unprotect(f.protector.protect("", ""), ""), "");
}

TEST(DataProtection, SealedFormIsVersionedHeaderNonceCipherTextAndTag) {
    ProtectorFixture f;
    const std::string sealed = f.protector.protect("secret-token", "e");
    // Header 5, nonce 12, cipher text 12 and tag 16 give 45 bytes. The cipher text is as long as
    // the plain text, and "secret-token" has 12 characters.
    ASSERT_EQ(sealed.size(), 5u + 12u + 12u + 16u);
    EXPECT_EQ(sealed.substr(0, 5), std::string("QVDP\x01"));
    EXPECT_EQ(sealed.find("secret-token"), std::string::npos);
}

TEST(DataProtection, EachProtectUsesAFreshNonce) {
    ProtectorFixture f;
    std::set<std::string> nonces;
    // Skips the 5 header bytes and takes the 12 nonce bytes. Text and entropy stay the same, so 20
    // distinct values can only come from the nonce being renewed on each call.
    for (int i = 0; i < 20; ++i) nonces.insert(f.protector.protect("same", "same").substr(5, 12));
    EXPECT_EQ(nonces.size(), 20u);
}

TEST(DataProtection, AnyAlteredByteOrOtherEntropyIsRefused) {
    ProtectorFixture f;
    const std::string sealed = f.protector.protect("payload", "entropy-a");
    EXPECT_THROW(f.protector.unprotect(sealed, "entropy-b"), DataProtectionError);
    EXPECT_THROW(f.protector.unprotect(sealed, ""), DataProtectionError);
    // Flipping one bit at each position covers the header, nonce, cipher text and tag in turn, so
    // no region may be ignored when opening.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string altered = sealed;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_THROW(f.protector.unprotect(altered, "entropy-a"), DataProtectionError) << i;
    }
    // The shortest possible sealed form is 5 + 12 + 0 + 16 = 33 bytes, so the 32-byte prefix is
    // one short of it. The next two are one byte too short and one too long for this payload.
    for (const std::string& bad :
         {std::string(), sealed.substr(0, 32), sealed.substr(0, sealed.size() - 1), sealed + "x",
          std::string("plain text that was never protected at all")}) {
        EXPECT_THROW(f.protector.unprotect(bad, "entropy-a"), DataProtectionError) << bad.size();
    }
}

TEST(DataProtection, AnotherKeyCannotOpenTheData) {
    ProtectorFixture mine;
    ProtectorFixture theirs;
    const std::string sealed = mine.protector.protect("payload", "e");
    // Sealing something here gives the second store a key of its own. Without it the refusal below
    // would only show that a key was absent.
    theirs.protector.protect("their own", "e");
    EXPECT_THROW(theirs.protector.unprotect(sealed, "e"), DataProtectionError);
}

TEST(DataProtection, UnprotectNeverCreatesAKey) {
    ProtectorFixture f;
    // The data is sealed under a different folder, so it is well formed while this fixture's
    // folder still does not exist.
    const std::string sealed = DataProtector(f.dir.path() / "elsewhere").protect("p", "e");
    EXPECT_THROW(f.protector.unprotect(sealed, "e"), DataProtectionError);
    EXPECT_FALSE(fs::exists(f.folder));
}

// Each case widens or swaps part of a working key store; both directions must
// refuse it and leave it exactly as found.
TEST(DataProtection, UnsafeKeyStoresAreRefusedAndLeftUntouched) {
    struct Case {
        const char* name;
        // Runs after the first protect call, when the folder and its key already exist and are
        // valid.
        std::function<void(const fs::path& folder)> spoil;
    };
    const std::vector<Case> cases = {
        {"folder open to group", [](const fs::path& d) { ::chmod(d.c_str(), 0750); }},
        {"folder open to all", [](const fs::path& d) { ::chmod(d.c_str(), 0755); }},
        {"key readable by group",
         [](const fs::path& d) { ::chmod((d / "user.key").c_str(), 0640); }},
        {"key writable by others",
         [](const fs::path& d) { ::chmod((d / "user.key").c_str(), 0602); }},
        {"key of the wrong size",
         [](const fs::path& d) { std::ofstream(d / "user.key", std::ios::app) << "x"; }},
        {"key is a symbolic link",
         [](const fs::path& d) {
             // The link leads to the genuine key with its contents and mode intact, so the link
             // alone has to cause the refusal.
             fs::rename(d / "user.key", d / "real.key");
             fs::create_symlink(d / "real.key", d / "user.key");
         }},
        {"key is a folder",
         [](const fs::path& d) {
             fs::remove(d / "user.key");
             fs::create_directory(d / "user.key");
         }},
    };
    for (const Case& test : cases) {
        ProtectorFixture f;
        const std::string sealed = f.protector.protect("payload", "e");
        test.spoil(f.folder);
        // Modes are recorded after the spoiling and compared after both calls, which catches a
        // protector that quietly repairs permissions or replaces the key.
        const mode_t folder_mode = mode_of(f.folder);
        const mode_t key_mode = mode_of(f.folder / "user.key");
        EXPECT_THROW(f.protector.unprotect(sealed, "e"), DataProtectionError) << test.name;
        EXPECT_THROW(f.protector.protect("payload", "e"), DataProtectionError) << test.name;
        EXPECT_EQ(mode_of(f.folder), folder_mode) << test.name;
        EXPECT_EQ(mode_of(f.folder / "user.key"), key_mode) << test.name;
    }
}

TEST(DataProtection, KeyStoreOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    for (const char* part : {"folder", "key"}) {
        ProtectorFixture f;
        const std::string sealed = f.protector.protect("payload", "e");
        const fs::path target = std::string(part) == "folder" ? f.folder : f.folder / "user.key";
        // Only the owner changes; the modes stay 0700 and 0600, so a check of permission bits
        // alone would let this through.
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        EXPECT_THROW(f.protector.unprotect(sealed, "e"), DataProtectionError) << part;
        EXPECT_THROW(f.protector.protect("payload", "e"), DataProtectionError) << part;
    }
}

TEST(DataProtection, FolderMadeWithParentsAndWithoutTheProcessUmaskWidening) {
    TempDir dir;
    // With a zero umask nothing is masked off new files, so the 0700 and 0600 expected below must
    // be requested by the protector itself. The umask belongs to the whole process and is put back
    // before the checks.
    const mode_t previous = ::umask(0);
    DataProtector protector(dir.path() / "a" / "b" / "protection");
    const std::string sealed = protector.protect("p", "e");
    ::umask(previous);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "protection"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "protection" / "user.key"), 0600u);
    EXPECT_EQ(protector.unprotect(sealed, "e"), "p");
}

TEST(DataProtection, RacingFirstUsesAgreeOnOneKey) {
    TempDir dir;
    const fs::path folder = dir.path() / "protection";
    // Sized up front so that each thread writes to its own element and the vector never
    // reallocates while they run.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        threads.emplace_back([&, i] { sealed[i] = DataProtector(folder).protect("p", "e"); });
    }
    for (auto& thread : threads) thread.join();
    // A fresh protector reads the key from disk each time, so a thread that had sealed with a key
    // that lost the race would fail here.
    for (const std::string& one : sealed) EXPECT_EQ(DataProtector(folder).unprotect(one, "e"), "p");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DataProtection, TheKeyFileIsNeverTheDataOrTheEntropy) {
    ProtectorFixture f;
    f.protector.protect("payload-in-clear", "entropy-in-clear");
    const std::string key = read_bytes(f.folder / "user.key");
    EXPECT_EQ(key.find("payload"), std::string::npos);
    EXPECT_EQ(key.find("entropy"), std::string::npos);
}

}  // namespace
}  // namespace quilvane::platform
