/*
 * Checks the process-wide slot that holds the current host application, and the reading of yes/no
 * settings from a host. A fake host backed by a map stands in for the real one. The registry tests
 * share the global slot, so their fixture clears it afterwards; the flag test passes its host in
 * directly and never touches the slot.
 */
#include "app/common/host_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quilvane::host {
namespace {

class FakeHost : public HostApplication {
  public:
    explicit FakeHost(std::map<std::string, std::string, std::less<>> config = {})
        : config_(std::move(config)) {}
    bool context_active() const override { return true; }
    std::optional<std::string> config(std::string_view key) const override {
        // The map's std::less<> comparator lets find take the string_view directly, without
        // building a string for the lookup.
        const auto it = config_.find(key);
        if (it == config_.end()) return std::nullopt;
        return it->second;
    }
    std::any extension(std::string_view) const override { return {}; }
    std::optional<std::string> request_id() const override { return "req-1"; }

  private:
    std::map<std::string, std::string, std::less<>> config_;
};

// Leaves the process without a host application, whatever a test registered.
class HostRegistry : public ::testing::Test {
  protected:
    void TearDown() override { set_host_application(nullptr); }
};

TEST_F(HostRegistry, HasNoHostUntilOneIsRegistered) {
    EXPECT_EQ(host_application(), nullptr);
    auto app = std::make_shared<FakeHost>();
    set_host_application(app);
    EXPECT_EQ(host_application(), app);
    set_host_application(nullptr);
    EXPECT_EQ(host_application(), nullptr);
}

TEST_F(HostRegistry, IsSafeToReadWhileAnotherThreadReplacesTheHost) {
    auto a = std::make_shared<FakeHost>();
    auto b = std::make_shared<FakeHost>();
    std::thread writer([&] {
        // Odd rounds register a and even rounds b, so the reader races against constant
        // replacement.
        for (int i = 0; i < 2000; ++i) set_host_application(i % 2 ? a : b);
    });
    for (int i = 0; i < 2000; ++i) {
        // The copied shared pointer keeps this host alive through the checks below, even if the
        // writer replaces it meanwhile.
        const auto current = host_application();
        // Null is a valid answer here, since the reader may run before the writer's first
        // registration.
        if (current) {
            ASSERT_TRUE(current == a || current == b);
            EXPECT_EQ(current->request_id(), "req-1");
        }
    }
    writer.join();
}

struct FlagCase {
    std::string value;
    bool expected;
};

TEST(HostConfigFlag, TrueOnlyForTheAffirmativeWordsInAnyCase) {
    // Outer whitespace is trimmed, including the Unicode no-break and ideographic spaces, but
    // inner space is not, so "t rue" stays false. The lone byte 0xff is not valid UTF-8 and must
    // read as false.
    const std::vector<FlagCase> cases = {
        {"1", true},
        {"true", true},
        {"TRUE", true},
        {"Yes", true},
        {"on", true},
        {" On \t", true},
        {"\u00a0yes\u3000", true},
        {"0", false},
        {"false", false},
        {"no", false},
        {"off", false},
        {"", false},
        {"  ", false},
        {"y", false},
        {"2", false},
        {"true!", false},
        {"t rue", false},
        {"\xff", false},
    };
    for (const auto& c : cases) {
        const FakeHost app({{"FLAG", c.value}});
        EXPECT_EQ(config_flag(app, "FLAG"), c.expected) << '"' << c.value << '"';
    }
    // A key that the host does not have reads as false, just like an empty value.
    EXPECT_FALSE(config_flag(FakeHost(), "FLAG"));
}

}  // namespace
}  // namespace quilvane::host
