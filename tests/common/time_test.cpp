/*
 * Checks how time points are written, floored to seconds and parsed, and how the process-wide
 * clock is swapped. Expected times are built from epoch seconds by at(), and parsed results are
 * compared through iso_utc, so the parsing tests lean on the formatting ones. The clock is state
 * shared by the whole process: a test that replaces it does so through ClockScope, which must end
 * before other code relies on the real time.
 */
#include "app/common/time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quilvane {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Microseconds are added to the seconds, also before the epoch: at(-1, 500000) lies half a second
// before 1970, not one and a half.
TimePoint at(std::int64_t epoch_s, std::int64_t us = 0) {
    return from_epoch_seconds(epoch_s) + microseconds(us);
}

// Installs a clock for one test and puts the previous one back afterwards.
class ClockScope {
  public:
    // set_clock returns the clock it replaces, and that is what the destructor reinstalls, even
    // when a fatal assertion leaves the test early.
    explicit ClockScope(std::shared_ptr<const Clock> c) : previous_(set_clock(std::move(c))) {}
    ~ClockScope() { set_clock(previous_); }

  private:
    std::shared_ptr<const Clock> previous_;
};

struct FormatCase {
    TimePoint t;
    std::string iso;
    std::string sql;
};

TEST(TimeFormatting, WritesIsoWithMicrosecondsOnlyWhenPresentAndSqlToTheSecond) {
    // The SQL form drops the fraction by flooring: half a second before the epoch is written as
    // 23:59:59, not as midnight. Five microseconds are padded to six digits. The last two rows are
    // the first second of year 1 and the last of year 9999.
    const std::vector<FormatCase> cases = {
        {at(1714558830), "2024-05-01T10:20:30Z", "2024-05-01 10:20:30"},
        {at(1714558830, 123456), "2024-05-01T10:20:30.123456Z", "2024-05-01 10:20:30"},
        {at(1714558830, 5), "2024-05-01T10:20:30.000005Z", "2024-05-01 10:20:30"},
        {at(0), "1970-01-01T00:00:00Z", "1970-01-01 00:00:00"},
        {at(-1), "1969-12-31T23:59:59Z", "1969-12-31 23:59:59"},
        {at(-1, 500000), "1969-12-31T23:59:59.500000Z", "1969-12-31 23:59:59"},
        {at(1709251199), "2024-02-29T23:59:59Z", "2024-02-29 23:59:59"},
        {at(951868800), "2000-03-01T00:00:00Z", "2000-03-01 00:00:00"},
        {at(-62135596800), "0001-01-01T00:00:00Z", "0001-01-01 00:00:00"},
        {at(253402300799), "9999-12-31T23:59:59Z", "9999-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso_utc(c.t), c.iso);
        EXPECT_EQ(sql_utc(c.t), c.sql);
    }
}

// Half a second before the epoch separates flooring from truncation: flooring gives -1, truncation
// toward zero would give 0.
TEST(TimeEpoch, FloorsToWholeSecondsEvenBeforeTheEpoch) {
    EXPECT_EQ(epoch_seconds(at(1714558830, 999999)), 1714558830);
    EXPECT_EQ(epoch_seconds(at(-1, 500000)), -1);
    EXPECT_EQ(epoch_seconds(from_epoch_seconds(42)), 42);
}

// An empty expected value means that the text must be refused.
struct ParseCase {
    std::string text;
    std::optional<TimePoint> expected;
};

TEST(TimeParsing, AcceptsTheUsualIsoFormsAndRejectsTheRest) {
    // A positive offset is subtracted to reach UTC: 10:20:30+02:00 is 08:20:30Z, 7200 seconds
    // less, and -05:30 adds 19800. Text without a zone is read as UTC, and a bare date as
    // midnight. Fraction digits beyond the sixth are cut, not rounded up.
    const std::vector<ParseCase> cases = {
        {"2024-05-01T10:20:30Z", at(1714558830)},
        {"2024-05-01 10:20:30", at(1714558830)},
        {"2024-05-01t10:20:30z", at(1714558830)},
        {"2024-05-01T10:20:30.5+02:00", at(1714551630, 500000)},
        {"2024-05-01T10:20:30+0200", at(1714551630)},
        {"2024-05-01T10:20:30+02", at(1714551630)},
        {"2024-05-01T10:20:30-05:30", at(1714578630)},
        {"2024-05-01T10:20:30.123456789Z", at(1714558830, 123456)},
        {"2024-05-01T10:20:30,25", at(1714558830, 250000)},
        {"2024-05-01T10:20", at(1714558800)},
        {"2024-05-01", at(1714521600)},
        {" 2024-05-01T10:20:30Z ", at(1714558830)},
        {"2024-02-29", at(1709251199 - 86399)},
        {"not a time", std::nullopt},
        {"", std::nullopt},
        {"2024-05-01T", std::nullopt},
        {"2024-05-01T10", std::nullopt},
        {"2024-05-01T10:20:30.", std::nullopt},
        {"2024-05-01T10:20:30+2", std::nullopt},
        {"2024-05-01T10:20:30+02:0", std::nullopt},
        {"2024-05-01T10:20:30+24:00", std::nullopt},
        {"2024-05-01T10:20:30Zjunk", std::nullopt},
        {"2024-05-01X10:20:30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2024-05-01T24:00:00", std::nullopt},
        {"2024-05-01T10:60:00", std::nullopt},
        {"2024-05-01T10:20:60", std::nullopt},
        {"24-05-01", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"1714558830", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<TimePoint> got = parse_iso(c.text);
        // Must be fatal: the comparison below dereferences both optionals, so they have to agree
        // on holding a value first.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(iso_utc(*got), iso_utc(*c.expected)) << c.text;
        }
    }
}

TEST(TimeParsing, ReadsBackWhatIsoUtcWrites) {
    for (const TimePoint t : {at(1714558830), at(1714558830, 1), at(-1, 999999)}) {
        EXPECT_EQ(parse_iso(iso_utc(t)), t);
        // The SQL form has lost its fraction, so the expected value is floored too: at(-1, 999999)
        // comes back as -1 second.
        EXPECT_EQ(parse_iso(sql_utc(t)), from_epoch_seconds(epoch_seconds(t)));
    }
}

TEST(ProcessClock, IsReplaceableAndRestoredToTheSystemClock) {
    auto fixed = std::make_shared<FixedClock>(at(1714558830));
    {
        // The scope ends with this inner block, so the checks after it see the clock that was
        // there before.
        ClockScope scope(fixed);
        EXPECT_EQ(now_utc(), at(1714558830));
        EXPECT_EQ(now_epoch_seconds(), 1714558830);
        fixed->advance(seconds(90));
        EXPECT_EQ(iso_utc(clock().now()), "2024-05-01T10:22:00Z");
        fixed->set(at(0, 7));
        EXPECT_EQ(now_utc(), at(0, 7));
    }
    // Back on the system clock: a time after this code was written.
    EXPECT_GT(now_epoch_seconds(), 1714558830);
    // Even a null argument hands back the clock that was installed, here the one ClockScope
    // restored.
    const auto previous = set_clock(nullptr);
    ASSERT_NE(previous, nullptr);
    EXPECT_GT(previous->now(), at(1714558830));
}

TEST(ProcessClock, ReferenceStaysValidWhileClocksAreSwappedOnOtherThreads) {
    // Taken before any swap and used throughout: the reference must follow the installed clock
    // rather than stay tied to the one present now.
    const Clock& process = clock();
    auto first = std::make_shared<FixedClock>(at(100));
    auto second = std::make_shared<FixedClock>(at(200));
    // Installed before the thread starts, so the reading loop can meet only 100 or 200, never the
    // system time.
    ClockScope scope(first);
    std::thread swapper([&] {
        for (int i = 0; i < 2000; ++i) set_clock(i % 2 ? first : second);
    });
    for (int i = 0; i < 2000; ++i) {
        const TimePoint t = process.now();
        ASSERT_TRUE(t == at(100) || t == at(200));
    }
    // Joined before scope is destroyed, so no late swap can overwrite the clock it restores.
    swapper.join();
}

}  // namespace
}  // namespace quilvane
