#pragma once
// A fresh toplevel per test, a manual clock for the kit's timers, recorded message boxes
// and a chosen interface language (the settings file in a private folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::test {

class KitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        env_.emplace();
        clock_ = env_->clock();
        top_ = env_->top();
        dir_ = env_->settings_dir();
    }
    void TearDown() override { env_.reset(); }
    void use_language(const std::string& locale) { env_->use_language(locale); }

    std::optional<testing::UiEnvironment> env_;
    std::shared_ptr<ui::tk::ManualScheduler> clock_;
    ui::tk::Widget top_;
    std::filesystem::path dir_;
};

}  // namespace quilvane::test
