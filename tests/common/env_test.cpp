/*
 * Checks how environment variables are read, using one variable that the tests set and unset
 * themselves. The plain reader returns the raw value and tells unset from empty, while the reader
 * with a fallback trims the value and treats unset and blank alike.
 */
#include "app/common/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quilvane {
namespace {

constexpr const char* kName = "QUILVANE_COMMON_ENV_TEST";

class Environment : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run later.
    void TearDown() override { ::unsetenv(kName); }
};

TEST_F(Environment, UnsetIsNothingAndEmptyIsAValue) {
    ::unsetenv(kName);
    EXPECT_EQ(env(kName), std::nullopt);
    ::setenv(kName, "", 1);
    EXPECT_EQ(env(kName), std::optional<std::string>(""));
    ::setenv(kName, " raw ", 1);
    EXPECT_EQ(env(kName), std::optional<std::string>(" raw "));
}

struct FallbackCase {
    std::optional<std::string> value;
    std::string expected;
};

TEST_F(Environment, EnvOrTrimsAndFallsBackWhenUnsetOrBlank) {
    const std::vector<FallbackCase> cases = {
        {std::nullopt, "fallback"}, {"", "fallback"},        {" \t ", "fallback"},
        {"\u00a0", "fallback"},     {"  remote ", "remote"}, {"local", "local"},
    };
    for (const auto& c : cases) {
        // An absent value means the variable is unset, which is a different state from being set
        // to "".
        if (c.value) {
            ::setenv(kName, c.value->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
        EXPECT_EQ(env_or(kName, "fallback"), c.expected);
    }
}

}  // namespace
}  // namespace quilvane
