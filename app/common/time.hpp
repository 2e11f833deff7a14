#pragma once
// UTC times. One injectable clock serves the whole process; tests replace it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quilvane {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

// The process clock (system clock unless replaced). Safe across threads.
const Clock& clock();
// Replaces the process clock; nullptr restores the system clock. Returns the previous one.
std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> clock);

// A settable clock for tests.
class FixedClock : public Clock {
  public:
    explicit FixedClock(TimePoint t);
    TimePoint now() const override;
    void set(TimePoint t);
    void advance(std::chrono::microseconds d);

  private:
    std::atomic<std::int64_t> us_;
};

TimePoint now_utc();
std::int64_t epoch_seconds(TimePoint t);
std::int64_t now_epoch_seconds();
TimePoint from_epoch_seconds(std::int64_t s);

// "2024-05-01T10:20:30.123456Z", or without the fraction when it is zero.
std::string iso_utc(TimePoint t);
// The database's own form "YYYY-MM-DD HH:MM:SS".
std::string sql_utc(TimePoint t);

// Tolerant ISO-8601 parse: "T" or blank between date and time, optional
// fraction (any digits, cut to microseconds), "Z" or +HH:MM / +HHMM / +HH
// offsets, a bare date as midnight; text without an offset counts as UTC.
// Returns nothing for text that is not a timestamp.
std::optional<TimePoint> parse_iso(std::string_view text);

}  // namespace quilvane
