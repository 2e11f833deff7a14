/*
 * Swaps process-wide toolkit and settings state for one test and puts it back on destruction. The
 * constructor applies the options in order and keeps the scheduler and message boxes it displaced.
 * The destructor waits for workers and runs pending events while those replacements are still
 * installed, then undoes them. The same options steer both directions, so they are kept for the
 * object's whole life.
 */
#include "tests/desktop_support/ui_environment.hpp"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <system_error>

#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::testing {

namespace {
// The process id keeps parallel test runs apart and the serial keeps environments of one process
// apart. Only the name is made here, not the folder.
std::filesystem::path private_dir() {
    static std::atomic<int> serial{0};
    return std::filesystem::temp_directory_path() /
           ("quilvane-ui-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
}
}  // namespace

UiEnvironment::UiEnvironment(UiEnvironmentOptions options) : options_(std::move(options)) {
    own_dir_ = !options_.settings_dir;
    dir_ = own_dir_ ? private_dir() : *options_.settings_dir;
    if (options_.language) {
        ui::set_settings_base(dir_);
        ui::reset_locale_state();
        use_language(*options_.language);
        if (options_.remove_settings_file) {
            std::error_code ec;
            // With an error code, a file that was never written does not fail the test.
            std::filesystem::remove(ui::settings_path(), ec);
        }
    }
    if (options_.manual_clock) {
        clock_ = std::make_shared<ui::tk::ManualScheduler>();
        previous_clock_ = ui::tk::set_scheduler(clock_);
    }
    if (options_.record_boxes) {
        boxes_ = options_.boxes ? options_.boxes : std::make_shared<RecordedBoxes>();
        previous_boxes_ = ui::tk::set_message_boxes(boxes_);
    }
    if (options_.toplevel) top_ = ui::tk::Widget::create(ui::tk::Widget::root(), "toplevel");
}

UiEnvironment::~UiEnvironment() {
    if (!ui::components::wait_for_workers()) {
        std::cerr << "A worker of the test did not finish.\n";
    }
    // The interpreter may already be gone, and then there is no window to destroy and no event to
    // run.
    if (ui::tk::Interp::alive()) {
        if (top_.valid() && top_.exists()) top_.destroy();
        ui::tk::interp().update();
    }
    if (previous_boxes_) ui::tk::set_message_boxes(previous_boxes_);
    if (previous_clock_) ui::tk::set_scheduler(previous_clock_);
    if (options_.language) {
        if (options_.set_direction) ui::tk::set_display_direction(ui::tk::BaseDirection::Auto);
        ui::set_settings_base(std::nullopt);
        ui::reset_locale_state();
    }
    if (own_dir_) {
        std::error_code ec;
        // The error code keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

void UiEnvironment::use_language(const std::string& locale) {
    ui::set_locale(locale);
    if (options_.set_direction) {
        ui::tk::set_display_direction(locale == "ar" ? ui::tk::BaseDirection::Rtl
                                                     : ui::tk::BaseDirection::Ltr);
    }
}

}  // namespace quilvane::testing
