#pragma once
// Holding a long text's handling to a time budget on a machine that may be loaded. The
// thread's own processor time leaves out what else the machine runs, but a busy neighbour
// on the same core still slows the thread itself: so the budget also grants a multiple of
// the bare work any display of the text must do (its grapheme bounds and bidi levels),
// timed on the same thread at the same moment, and a caller may take its timing again.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

namespace quilvane::testing {

// The processor time the calling thread has used.
inline std::chrono::nanoseconds thread_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The thread time of a bare pass over `text`: grapheme bounds, then bidi levels.
inline std::chrono::nanoseconds bare_text_work(const std::string& text) {
    const auto start = thread_time();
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
    return thread_time() - start;
}

// How many times the bare work a display may take where the machine's load has made the
// bare work itself slow; about three on a quiet machine.
inline constexpr int kBareWorkRatio = 4;
// How often a timing over its budget is taken again: the work is the same each time, and
// the best try is what it costs.
inline constexpr int kTimingAttempts = 3;

// The budget for handling `text`: `budget`, or kBareWorkRatio times the bare work if more.
inline std::chrono::nanoseconds text_time_budget(const std::string& text,
                                                 std::chrono::nanoseconds budget) {
    return std::max(budget, kBareWorkRatio * bare_text_work(text));
}

}  // namespace quilvane::testing
