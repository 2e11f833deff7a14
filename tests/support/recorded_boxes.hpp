#pragma once
// Message boxes that record what the interface would show instead of showing it, and
// answer every question with no; and boxes that answer as a test says. Header-only: the support
// library does not link the toolkit layer, the desktop's tests do.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// Recorded boxes that answer questions from `answers` in order, then with `answer`, and
// keep each question in `asked` (and, unless `questions_shown` is false, in `shown` too).
// `while_asked` runs once inside the next question and `on_ask` inside every one, as
// other work runs in the nested loop of a real box.
class AnsweringBoxes : public RecordedBoxes {
  public:
    std::deque<bool> answers;
    bool answer = false;
    bool questions_shown = true;
    int questions = 0;
    std::vector<Shown> asked;
    std::function<void()> while_asked;
    std::function<void()> on_ask;

    bool ask_yes_no(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        ++questions;
        asked.push_back({"question", t, m});
        if (questions_shown) shown.push_back({"question", t, m});
        if (while_asked) std::exchange(while_asked, nullptr)();
        if (on_ask) on_ask();
        if (answers.empty()) return answer;
        const bool given = answers.front();
        answers.pop_front();
        return given;
    }
    // The titles of the boxes shown, in order.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const Shown& box : shown) out.push_back(box.title);
        return out;
    }
};

}  // namespace quilvane::testing
