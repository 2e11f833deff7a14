/*
 * Checks how the per-user data folder is derived from LOCALAPPDATA, HOME and the password
 * database, in that order. Two tests swap the variables through scoped overrides. The last sets
 * none and inspects the environment the test process was started with.
 */
#include "app/platform/app_data.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.hpp"

namespace quilvane::platform {
namespace {

using quilvane::testing::ScopedEnv;

TEST(AppData, LocalAppDataWinsAndAnEmptyOrMissingOneFallsBackToHome) {
    const ScopedEnv home("HOME", "/home/merchant");
    {
        const ScopedEnv local("LOCALAPPDATA", "/data/local");
        EXPECT_EQ(local_app_data_folder(), "/data/local");
        EXPECT_EQ(quilvane_app_data_folder(), "/data/local/Quilvane");
    }
    // An empty value has to behave like an unset one; taken literally it would give a relative
    // "Quilvane" folder.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        const ScopedEnv local("LOCALAPPDATA", value);
        EXPECT_EQ(local_app_data_folder(), "/home/merchant");
        EXPECT_EQ(quilvane_app_data_folder(), "/home/merchant/Quilvane");
    }
}

TEST(AppData, WithoutHomeThePasswordDatabaseNamesTheFolder) {
    const ScopedEnv local("LOCALAPPDATA", std::nullopt);
    const ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(local_app_data_folder().empty());
    EXPECT_TRUE(local_app_data_folder().is_absolute());
}

// The test runner's own promise: whoever runs the suite keeps their settings, sign-in
// and invoices out of it, and a test sees what a new machine has: nothing.
TEST(TestProcess, RunsInAnEmptyHomeOfItsOwnAwayFromTheUsersFiles) {
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    // HOME is compared with the password database entry, which a changed variable cannot affect;
    // resolving both first keeps a symbolic link from hiding a match.
    const std::filesystem::path home = std::getenv("HOME");
    EXPECT_NE(std::filesystem::weakly_canonical(home),
              std::filesystem::weakly_canonical(user->pw_dir));
    // Two levels below HOME, whereas the fallback would give HOME itself, so LOCALAPPDATA must be
    // set here too.
    EXPECT_EQ(local_app_data_folder().parent_path().parent_path(), home);
    EXPECT_FALSE(std::filesystem::exists(quilvane_app_data_folder()));
    EXPECT_FALSE(std::filesystem::exists(local_app_data_folder() / "Brinmoor"));
}

}  // namespace
}  // namespace quilvane::platform
