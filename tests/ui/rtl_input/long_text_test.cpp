// A very long text from the server in an editable field: what it costs to hold and show,
// and that the field still answers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/components/rtl_text_input.hpp"
#include "tests/support/flood_size.hpp"
#include "tests/support/mixed_script_words.hpp"
#include "tests/support/text_time_budget.hpp"
#include "tests/ui/rtl_input/rtl_input_fixture.hpp"

namespace quilvane::ui::components::testing {
namespace {

long status_kilobytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Mixed Arabic, Latin and digits of about `bytes` bytes; a line break after every
// `words_per_line` words (none when 0).
std::string long_text(std::size_t bytes, std::size_t words_per_line) {
    const auto& words = quilvane::testing::kMixedScriptWords;
    std::string out;
    out.reserve(bytes + 32);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += words[i % words.size()];
        out += words_per_line > 0 && i % words_per_line == words_per_line - 1 ? '\n' : ' ';
    }
    return out;
}

class LongText : public RtlInputTest {
  protected:
    void SetUp() override {
        RtlInputTest::SetUp();
        set_native_text_control_factory({});
    }

    struct Timed {
        std::shared_ptr<RtlTextInput> input;
        std::chrono::nanoseconds took, limit;
        long before_kb;  // resident size before the text was set; the peak was reset then
    };
    // Makes a shown input with `options`, sets `text` and runs `then` on it, timed on the
    // interface thread (what the window's answer costs, whatever else the machine runs).
    // A time over the limit is taken again with a new input, up to kTimingAttempts tries.
    Timed timed_set(const RtlTextInputOptions& options, const std::string& text,
                    const std::function<void(RtlTextInput&)>& then = {}) {
        for (int attempt = 1;; ++attempt) {
            auto input = RtlTextInput::create(window_, options);
            input->widget().pack();
            tk::interp().update();
            // Resets the process's peak resident size to what it holds now.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = status_kilobytes("VmRSS");
            const auto start = quilvane::testing::thread_time();
            input->set(text);
            tk::interp().update();
            if (then) then(*input);
            const auto took = quilvane::testing::thread_time() - start;
            const auto limit = quilvane::testing::text_time_budget(text, std::chrono::seconds(1));
            if (took < limit || attempt == quilvane::testing::kTimingAttempts ||
                quilvane::testing::kSanitizedBuild) {
                return {input, took, limit, before};
            }
            input->widget().destroy();
            tk::interp().update();
        }
    }
};

// Set into a field, 10 MB of text costs less than ten times its size at the peak, and
// within a second of the interface thread's time the window has drawn it and taken a
// keystroke, for several lines with
// line breaks, one long paragraph and a one-line field.
TEST_F(LongText, TenMegabytesInAFieldCostLittleAndTheFieldAnswersAtOnce) {
    const std::size_t bytes = quilvane::testing::flood_size(10'000'000, 1'000'000);
    struct Case {
        const char* name;
        bool multiline;
        std::size_t words_per_line;
    };
    const Case cases[] = {{"lines", true, 40}, {"one paragraph", true, 0}, {"one line", false, 0}};
    for (const Case& c : cases) {
        for (bool rtl : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (rtl ? " rtl" : " ltr"));
            const std::string text = long_text(bytes, c.words_per_line);
            const Timed timed = timed_set(
                {.multiline = c.multiline, .rtl = rtl, .native = true, .width = 390}, text,
                [](RtlTextInput& input) {
                    auto editor = input.widget().children().at(0);
                    tk::interp().call({"focus", "-force", editor.path()});
                    editor.event_generate("<KeyPress>", {{"keysym", "x"}, {"when", "now"}});
                    tk::interp().update();
                });
            ASSERT_TRUE(timed.input->has_native_control());
            clock_->advance(60);
            const long growth = status_kilobytes("VmHWM") - timed.before_kb;
            const std::string now = timed.input->get();
            EXPECT_EQ(now.size(), text.size() + 1);
            EXPECT_EQ(now.back(), 'x');
            if (!quilvane::testing::kSanitizedBuild) {
                EXPECT_LT(timed.took, timed.limit);
                EXPECT_LT(growth, static_cast<long>(10 * bytes / 1024))
                    << "peak grew by " << growth << " kB";
            }
            timed.input->widget().destroy();
            tk::interp().update();
        }
    }
}

// A one-line field set to 10 MB of glued mixed text costs less than ten times its size at the
// peak and answers within a second of the interface thread's time, in both directions;
// End and Home then move the caret and what is typed lands there, the text kept exact.
TEST_F(LongText, TenMegabytesWithoutBlanksInAOneLineFieldCostLittleAndEditExactly) {
    const std::size_t bytes = quilvane::testing::flood_size(10'000'000, 1'000'000);
    const std::string text = quilvane::testing::glued_mixed_text(bytes);
    for (bool rtl : {true, false}) {
        SCOPED_TRACE(rtl ? "rtl" : "ltr");
        const Timed timed = timed_set({.rtl = rtl, .native = true, .width = 390}, text);
        auto input = timed.input;
        ASSERT_TRUE(input->has_native_control());
        const long growth = status_kilobytes("VmHWM") - timed.before_kb;
        if (!quilvane::testing::kSanitizedBuild) {
            EXPECT_LT(timed.took, timed.limit);
            EXPECT_LT(growth, static_cast<long>(10 * bytes / 1024))
                << "peak grew by " << growth << " kB";
        }
        auto editor = input->widget().children().at(0);
        tk::interp().call({"focus", "-force", editor.path()});
        const auto press = [&](const std::string& keysym) {
            editor.event_generate("<KeyPress>", {{"keysym", keysym}, {"when", "now"}});
            tk::interp().update();
        };
        press("End");
        press("x");
        press("Home");
        press("y");
        clock_->advance(60);
        EXPECT_TRUE(input->get() == "y" + text + "x") << "the text changed beyond the two keys";
        input->widget().destroy();
        tk::interp().update();
    }
}

}  // namespace
}  // namespace quilvane::ui::components::testing
