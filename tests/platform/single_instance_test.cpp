/*
 * Tests a lock that lets one running copy of the program hold a folder, and the choice of the
 * folder it lives in by default. The lock is tried within one process, across a fork and beside a
 * spawned program, since each could release or keep it differently. The remaining tests cover the
 * folder, which must be private to the current user and is refused, not repaired, when it isn't,
 * and the derivation of the lock's file name. Environment variables steer the default folder, so
 * those tests override them for their scope.
 */
#include "app/platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/database_fixture.hpp"
#include "tests/support/scoped_env.hpp"

// POSIX leaves this declaration to the program; it is passed on so that the spawned child gets the
// same environment.
extern char** environ;

namespace quilvane::platform {
namespace {

namespace fs = std::filesystem;
using quilvane::testing::ScopedEnv;
using quilvane::testing::TempDir;

// The mode is set in a separate step because create_directory applies the umask, which commonly
// leaves a folder readable by others, and such a folder would be refused.
fs::path private_folder(const TempDir& dir, const char* name = "run") {
    const fs::path folder = dir.path() / name;
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

SingleInstanceOptions in(const fs::path& folder) { return {.folder = folder}; }

TEST(SingleInstance, ASecondLockInTheSameProcessIsRefusedUntilTheFirstIsReleased) {
    TempDir dir;
    const fs::path folder = private_folder(dir);
    auto first = SingleInstanceLock::acquire(in(folder));
    ASSERT_TRUE(first && first->held());
    EXPECT_TRUE(fs::exists(folder / "QuilvaneMerchantDesktop.lock"));
    EXPECT_FALSE(SingleInstanceLock::acquire(in(folder)));

    // Ownership has to move with the object. If the source still held the lock, destroying it on
    // the next line would free the folder and the acquire after that would succeed.
    SingleInstanceLock moved = std::move(*first);
    first.reset();  // the moved-from object no longer owns the lock
    EXPECT_FALSE(SingleInstanceLock::acquire(in(folder)));
    moved.release();
    EXPECT_FALSE(moved.held());
    // The lock granted here is a temporary and is released at the end of the statement.
    EXPECT_TRUE(SingleInstanceLock::acquire(in(folder)));
}

TEST(SingleInstance, ALockOfAnotherProcessHoldsUntilThatProcessIsKilled) {
    TempDir dir;
    const fs::path folder = private_folder(dir);
    // The child sends one byte once it has tried to take the lock, so the parent does not test the
    // folder too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto lock = SingleInstanceLock::acquire(in(folder));
        const char got = lock ? '1' : '0';
        (void)!::write(ready[1], &got, 1);
        // The child must not return into the test framework, where it would go on running the
        // suite as a second copy. It waits here, holding the lock, until it is killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    // The parent has closed its own write end, so if the child dies without writing, this read
    // returns 0 and fails the test instead of blocking forever.
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(got, '1');

    EXPECT_FALSE(SingleInstanceLock::acquire(in(folder)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting for the child ensures it has ended before the lock is tried again. Since SIGKILL
    // runs no destructors, the release has to come from the system closing the dead process's
    // files.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(SingleInstanceLock::acquire(in(folder)));
}

TEST(SingleInstance, AProgramStartedWhileTheLockIsHeldDoesNotKeepIt) {
    TempDir dir;
    const fs::path folder = private_folder(dir);
    auto lock = SingleInstanceLock::acquire(in(folder));
    ASSERT_TRUE(lock);
    char sleep_path[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_path, seconds, nullptr};
    pid_t child = 0;
    // No file actions are given, so the child inherits each descriptor that is not marked
    // close-on-exec. An inherited lock descriptor could keep the lock alive after the release
    // below.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    lock->release();
    // The result is taken while the child still sleeps; once it is killed, a lock it had kept
    // would be free anyway and the test would prove nothing.
    const bool granted = SingleInstanceLock::acquire(in(folder)).has_value();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(granted) << "the child inherited the lock";
}

TEST(SingleInstance, TheDefaultLockLivesInTheRuntimeFolder) {
    TempDir dir;
    const fs::path runtime = private_folder(dir, "xdg");
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
    auto lock = SingleInstanceLock::acquire();
    ASSERT_TRUE(lock);
    EXPECT_TRUE(fs::is_regular_file(runtime / "QuilvaneMerchantDesktop.lock"));
    EXPECT_FALSE(SingleInstanceLock::acquire());
}

TEST(SingleInstance, UnsafePlacesForTheLockAreRefused) {
    TempDir dir;
    // The link's target is properly private, so only the link itself can be the reason for
    // refusal.
    const fs::path real = private_folder(dir, "real");
    const fs::path link = dir.path() / "link";
    fs::create_directory_symlink(real, link);
    const fs::path open_folder = dir.path() / "open";
    fs::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0777);
    const fs::path not_folder = dir.path() / "file";
    { std::ofstream(not_folder) << "x"; }
    const fs::path with_link_file = private_folder(dir, "linkfile");
    // The link dangles on purpose. Opening it with plain creation would make the file "elsewhere",
    // which the last check of this test rules out.
    fs::create_symlink(dir.path() / "elsewhere", with_link_file / "QuilvaneMerchantDesktop.lock");

    for (const fs::path& folder : {link, open_folder, not_folder, with_link_file}) {
        EXPECT_THROW(SingleInstanceLock::acquire(in(folder)), SingleInstanceError) << folder;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(RuntimeFolder, FollowsXdgWhenPrivateElseAPrivateFolderUnderTmp) {
    TempDir dir;
    const fs::path xdg_ok = private_folder(dir, "xdg");
    const fs::path xdg_open = dir.path() / "xdg-open";
    fs::create_directory(xdg_open);
    ::chmod(xdg_open.c_str(), 0755);
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    // The effective user id is part of the name, for example "quilvane-1000", so users sharing one
    // temporary folder do not collide.
    const fs::path fallback = tmp / ("quilvane-" + std::to_string(::geteuid()));
    ScopedEnv tmpdir("TMPDIR", tmp.string());

    struct Case {
        std::optional<std::string> xdg;
        fs::path expected;
    };
    // Only the first case uses the XDG folder. The second makes the fallback, and the other three
    // must accept that folder as it already stands.
    for (const Case& c :
         {Case{xdg_ok.string(), xdg_ok}, Case{xdg_open.string(), fallback},
          Case{std::nullopt, fallback}, Case{"", fallback}, Case{"relative/run", fallback}}) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
        EXPECT_EQ(runtime_folder(), c.expected) << c.xdg.value_or("(unset)");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RuntimeFolder, AFallbackFolderThatIsNotPrivatelyOursIsRefusedAndLeftAlone) {
    const std::string name = "quilvane-" + std::to_string(::geteuid());
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    struct Case {
        const char* what;
        // A plain function pointer is enough as no case captures anything. The void return type is
        // also what allows ASSERT_EQ inside a case.
        void (*make)(const fs::path& folder, const fs::path& beside);
    };
    const Case cases[] = {
        {"symbolic link",
         [](const fs::path& folder, const fs::path& beside) {
             fs::create_directory(beside);
             ::chmod(beside.c_str(), 0700);
             fs::create_directory_symlink(beside, folder);
         }},
        {"open to others",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         }},
        {"another user's",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        // Giving a folder to another user needs root, so this one case is passed over otherwise
        // while the others still run.
        if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;
        TempDir tmp;
        ScopedEnv tmpdir("TMPDIR", tmp.path().string());
        const fs::path folder = tmp.path() / name;
        c.make(folder, tmp.path() / "beside");
        struct stat before {};
        ASSERT_EQ(::lstat(folder.c_str(), &before), 0);
        EXPECT_THROW(runtime_folder(), SingleInstanceError) << c.what;
        EXPECT_THROW(SingleInstanceLock::acquire(), SingleInstanceError) << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        // The whole st_mode is compared, file type included, so replacing the link with a real
        // folder would show up as well.
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
        // For the link case this shows that no lock file was created through the link in the
        // folder it points to.
        EXPECT_FALSE(fs::exists(tmp.path() / "beside" / "QuilvaneMerchantDesktop.lock")) << c.what;
    }
}

TEST(LockFileName, ComesFromTheMutexNameWithoutItsNamespace) {
    EXPECT_EQ(lock_file_name(SINGLE_INSTANCE_NAME), "QuilvaneMerchantDesktop.lock");
    EXPECT_EQ(lock_file_name("Global\\Other"), "Other.lock");
    EXPECT_EQ(lock_file_name("Plain"), "Plain.lock");
    // One namespace prefix is removed, so "Local\" leaves nothing and "Local\a\b" still holds a
    // separator. The name must also stay a single path component, which rules out "a/b" and the
    // dot names.
    for (const char* bad : {"", "Local\\", "..", ".", "a/b", "Local\\a\\b", "a\nb"}) {
        EXPECT_THROW(lock_file_name(bad), InvalidValue) << bad;
    }
}

}  // namespace
}  // namespace quilvane::platform
