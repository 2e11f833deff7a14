#include "app/platform/app_data.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
}  // namespace quilvane::platform
