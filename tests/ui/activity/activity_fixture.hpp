#pragma once
// Shared set-up of the activity suites: a settings folder of the test's own, so
// the interface language can be chosen per test without touching the user's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "app/ui/i18n.hpp"
#include "app/ui/store_activity.hpp"

namespace quilvane::ui {
// Readable failures for item comparisons.
inline void PrintTo(const StoreActivityItem& item, std::ostream* os) {
    *os << "{key=" << item.key << ", page=" << item.page << ", kind=" << item.kind
        << ", title=" << item.title << ", body=" << item.body << ", time=" << item.time << "}";
}
}  // namespace quilvane::ui

namespace quilvane::testing {

class LanguageScope {
  public:
    LanguageScope()
        : base_(std::filesystem::temp_directory_path() /
                ("quilvane-activity-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(base_);
        ui::set_settings_base(base_);
        ui::reset_locale_state();
    }
    ~LanguageScope() {
        ui::reset_locale_state();
        ui::set_settings_base(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

    void use(std::string_view locale) { ui::set_locale(locale); }

  private:
    std::filesystem::path base_;
};

inline std::set<std::string> keys_of(const ui::StoreActivitySnapshot& snapshot) {
    std::set<std::string> keys;
    for (const ui::StoreActivityItem& item : snapshot.items()) keys.insert(item.key);
    return keys;
}

}  // namespace quilvane::testing
