#pragma once
// Message boxes that record what the interface would show instead of showing it, and
// answer every question with no. Header-only: the support library does not link the
// toolkit layer, the desktop's tests do.
#include <optional>
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::testing {

class RecordedBoxes : public ui::tk::MessageBoxes {
  public:
    struct Shown {
        std::string kind, title, message;
    };
    std::vector<Shown> shown;

    void show_info(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        shown.push_back({"info", t, m});
    }
    void show_warning(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        shown.push_back({"warning", t, m});
    }
    void show_error(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        shown.push_back({"error", t, m});
    }
    bool ask_yes_no(const std::string&, const std::string&, const ui::tk::Widget&) override {
        return false;
    }
    bool ask_ok_cancel(const std::string&, const std::string&, const ui::tk::Widget&) override {
        return false;
    }
    std::optional<bool> ask_yes_no_cancel(const std::string&, const std::string&,
                                          const ui::tk::Widget&) override {
        return std::nullopt;
    }
};

}  // namespace quilvane::testing
