#pragma once
// A fresh toplevel per test, a manual clock for the kit's timers and a chosen
// interface language (the settings file in a private folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::test {

class KitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        dir_ =
            std::filesystem::temp_directory_path() / ("quilvane-kit-" + std::to_string(::getpid()));
        ui::set_settings_base(dir_);
        use_language("en");
        previous_ = ui::tk::set_scheduler(clock_);
        top_ = ui::tk::Widget::create(ui::tk::Widget::root(), "toplevel");
    }
    void TearDown() override {
        if (top_.valid() && top_.exists()) top_.destroy();
        if (previous_) ui::tk::set_scheduler(previous_);
        ui::tk::set_display_direction(ui::tk::BaseDirection::Auto);
        ui::set_settings_base(std::nullopt);
        ui::reset_locale_state();
        std::filesystem::remove_all(dir_);
    }
    void use_language(const std::string& locale) {
        ui::set_locale(locale);
        ui::tk::set_display_direction(locale == "ar" ? ui::tk::BaseDirection::Rtl
                                                     : ui::tk::BaseDirection::Ltr);
    }

    std::shared_ptr<ui::tk::ManualScheduler> clock_ = std::make_shared<ui::tk::ManualScheduler>();
    std::shared_ptr<ui::tk::Scheduler> previous_;
    ui::tk::Widget top_;
    std::filesystem::path dir_;
};

}  // namespace quilvane::test
