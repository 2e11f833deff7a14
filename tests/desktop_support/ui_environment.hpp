#pragma once
// One desktop test's surroundings, restored when it goes: a manual clock for the
// toolkit's timers, recorded message boxes, an interface language whose settings file
// lives in a folder of the test's own, and a fresh toplevel. On the way out it first
// waits for every worker the test started, so their hand-backs run while all is still
// in place.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/tk/manual_scheduler.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/support/recorded_boxes.hpp"

namespace quilvane::testing {

struct UiEnvironmentOptions {
    // The settings folder; none: a private folder under the temporary directory, removed
    // on exit.
    std::optional<std::filesystem::path> settings_dir;
    // None: the language, its settings and the display direction are left alone.
    std::optional<std::string> language = "en";
    bool manual_clock = true;
    bool record_boxes = true;
    // The recorded boxes to install (a kind that answers questions, say); none: fresh
    // ones that answer no. Only with record_boxes.
    std::shared_ptr<RecordedBoxes> boxes;
    bool toplevel = true;
    // Also fixes the display direction by the language (restored to Auto on exit).
    bool set_direction = true;
    // The language is set but its settings file removed: the test starts with none stored.
    bool remove_settings_file = false;
};

class UiEnvironment {
  public:
    explicit UiEnvironment(UiEnvironmentOptions options = {});
    ~UiEnvironment();
    UiEnvironment(const UiEnvironment&) = delete;
    UiEnvironment& operator=(const UiEnvironment&) = delete;

    // The interface language, and the display direction that goes with it.
    void use_language(const std::string& locale);

    // Null when the options asked for none.
    const std::shared_ptr<ui::tk::ManualScheduler>& clock() const { return clock_; }
    const std::shared_ptr<RecordedBoxes>& boxes() const { return boxes_; }
    // An empty handle when the options asked for none.
    ui::tk::Widget top() const { return top_; }
    const std::filesystem::path& settings_dir() const { return dir_; }

  private:
    UiEnvironmentOptions options_;
    std::filesystem::path dir_;
    bool own_dir_ = false;
    std::shared_ptr<ui::tk::ManualScheduler> clock_;
    std::shared_ptr<ui::tk::Scheduler> previous_clock_;
    std::shared_ptr<RecordedBoxes> boxes_;
    std::shared_ptr<ui::tk::MessageBoxes> previous_boxes_;
    ui::tk::Widget top_;
};

}  // namespace quilvane::testing
