// A very long text from the server in an editable field: what it costs to hold and show,
// and that the field still answers at once.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "app/ui/components/rtl_text_input.hpp"
#include "tests/support/flood_size.hpp"
#include "tests/support/mixed_script_words.hpp"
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
};

// The processor time the interface thread has used: what the window's answer costs,
// whatever else a loaded machine runs meanwhile. Even so a busy neighbour on the same core
// slows the thread itself, so a timing over the limit is taken again, up to kAttempts in
// all: the work is the same each time, and the best try is what it costs.
std::chrono::nanoseconds ui_thread_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
constexpr int kAttempts = 3;

// The bare work any field that shows `text` must do, its grapheme bounds and its bidi
// levels, timed on this thread as the field is: a machine slowed by its load slows both.
std::chrono::nanoseconds floor_time(const std::string& text) {
    const auto start = ui_thread_time();
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        graphemes->setText(units);
        for (auto at = graphemes->first(); at != icu::BreakIterator::DONE; at = graphemes->next())
            ++count;
    }
    UBiDi* bidi = ubidi_openSized(units.length(), 0, &status);
    ubidi_setPara(bidi, units.getBuffer(), units.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    ubidi_close(bidi);
    EXPECT_GT(count, 0u);
    return ui_thread_time() - start;
}
// The field's answer is held to a second, or, on a machine so loaded that the bare work
// alone takes long, to this many times the bare work (about three on a quiet machine).
constexpr int kFloorRatio = 4;
std::chrono::nanoseconds time_limit(const std::string& text) {
    return std::max<std::chrono::nanoseconds>(std::chrono::seconds(1),
                                              kFloorRatio * floor_time(text));
}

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
            for (int attempt = 1;; ++attempt) {
                auto input = RtlTextInput::create(
                    window_, {.multiline = c.multiline, .rtl = rtl, .native = true, .width = 390});
                ASSERT_TRUE(input->has_native_control());
                input->widget().pack();
                tk::interp().update();
                // Resets the process's peak resident size to what it holds now.
                std::ofstream("/proc/self/clear_refs") << "5";
                const long before = status_kilobytes("VmRSS");
                const auto start = ui_thread_time();
                input->set(text);
                tk::interp().update();
                auto editor = input->widget().children().at(0);
                tk::interp().call({"focus", "-force", editor.path()});
                editor.event_generate("<KeyPress>", {{"keysym", "x"}, {"when", "now"}});
                tk::interp().update();
                const auto took = ui_thread_time() - start;
                const auto limit = time_limit(text);
                if (took >= limit && attempt < kAttempts && !quilvane::testing::kSanitizedBuild) {
                    input->widget().destroy();
                    tk::interp().update();
                    continue;
                }
                clock_->advance(60);
                const long growth = status_kilobytes("VmHWM") - before;
                const std::string now = input->get();
                EXPECT_EQ(now.size(), text.size() + 1);
                EXPECT_EQ(now.back(), 'x');
                if (!quilvane::testing::kSanitizedBuild) {
                    EXPECT_LT(took, limit);
                    EXPECT_LT(growth, static_cast<long>(10 * bytes / 1024))
                        << "peak grew by " << growth << " kB";
                }
                input->widget().destroy();
                tk::interp().update();
                break;
            }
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
        for (int attempt = 1;; ++attempt) {
            auto input = RtlTextInput::create(window_, {.rtl = rtl, .native = true, .width = 390});
            ASSERT_TRUE(input->has_native_control());
            input->widget().pack();
            tk::interp().update();
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = status_kilobytes("VmRSS");
            const auto start = ui_thread_time();
            input->set(text);
            tk::interp().update();
            const auto took = ui_thread_time() - start;
            const auto limit = time_limit(text);
            if (took >= limit && attempt < kAttempts && !quilvane::testing::kSanitizedBuild) {
                input->widget().destroy();
                tk::interp().update();
                continue;
            }
            const long growth = status_kilobytes("VmHWM") - before;
            if (!quilvane::testing::kSanitizedBuild) {
                EXPECT_LT(took, limit);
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
            break;
        }
    }
}

}  // namespace
}  // namespace quilvane::ui::components::testing
