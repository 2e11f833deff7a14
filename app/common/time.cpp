/*
 * Converts between microsecond UTC time points, calendar fields and text, and holds the clock that
 * the process reads. The current time goes from now_utc() through a permanent forwarding clock to
 * whichever clock is registered, looked up under a mutex at each call. Formatting splits a time
 * point with to_civil(), while parse_iso() walks the text with a cursor and builds the microsecond
 * count from days_from_civil(). Both directions are plain integer arithmetic on days since
 * 1970-01-01, so no time zone setting affects them.
 */
#include "app/common/time.hpp"

#include <array>
#include <cstdio>
#include <mutex>

namespace quilvane {
namespace {

using std::chrono::microseconds;

class SystemClock : public Clock {
  public:
    TimePoint now() const override {
        return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
    }
};

// A function-local static is built on first use, so the clock also works while other files' static
// objects are still being constructed.
std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}

// The returned reference may be used only while clock_mutex() is held, because set_clock()
// rewrites the slot.
std::shared_ptr<const Clock>& clock_slot() {
    static std::shared_ptr<const Clock> slot = std::make_shared<SystemClock>();
    return slot;
}

// Returns a copy of the pointer, so the clock stays alive after the lock is released even if
// set_clock() replaces it before now() is called.
std::shared_ptr<const Clock> current_clock() {
    std::lock_guard lock(clock_mutex());
    return clock_slot();
}

// What clock() hands out: it lives for the whole process and asks whichever
// clock is registered at the moment, so a caller's reference never dangles.
class ProcessClock : public Clock {
  public:
    TimePoint now() const override { return current_clock()->now(); }
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // January and February count towards the previous year, which puts a leap day at the end of
    // its counted year: 2024-02-29 is handled with y = 2023.
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are shifted first to round down:
    // year -1 gives era -1 and year 399 within it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March as 0. For 1 May, (153 * 2 + 2) / 5 = 61, the days of
    // March and April.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself, 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second, micro;
};

// The inverse of days_from_civil(), with the time of day split off first.
Civil to_civil(TimePoint t) noexcept {
    const std::int64_t us = t.time_since_epoch().count();
    constexpr std::int64_t kPerDay = 86'400'000'000;
    std::int64_t days = us / kPerDay;
    std::int64_t rem = us % kPerDay;
    // Times before 1970 leave a negative remainder, so a day is borrowed: -1 microsecond becomes
    // day -1 at 23:59:59.999999.
    if (rem < 0) {
        rem += kPerDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year; the line below adds it back.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    const auto secs = static_cast<unsigned>(rem / 1'000'000);
    return Civil{
        y, m, d, secs / 3600, secs / 60 % 60, secs % 60, static_cast<unsigned>(rem % 1'000'000)};
}

bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; parse_iso() checks the month before calling.
unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
    static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A small cursor over the text being parsed; every read checks the bounds.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // Exactly n ASCII digits as a number.
    bool digits(std::size_t n, unsigned& out) {
        // The subtraction cannot wrap, because the cursor moves only past characters already seen.
        if (s_.size() - i_ < n) return false;
        unsigned v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = s_[i_ + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        // Position and result change only after all n characters have passed, so a failed read
        // leaves both as they were.
        i_ += n;
        out = v;
        return true;
    }
    bool is_digit() const { return peek() >= '0' && peek() <= '9'; }
    void skip() { ++i_; }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

const Clock& clock() {
    static const ProcessClock process_clock;
    return process_clock;
}

std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> replacement) {
    if (!replacement) replacement = std::make_shared<SystemClock>();
    std::lock_guard lock(clock_mutex());
    // The move leaves the slot empty for a moment, which no reader sees because the lock is held
    // until the replacement is in.
    std::shared_ptr<const Clock> previous = std::move(clock_slot());
    clock_slot() = std::move(replacement);
    return previous;
}

FixedClock::FixedClock(TimePoint t) : us_(t.time_since_epoch().count()) {}

TimePoint FixedClock::now() const { return TimePoint(microseconds(us_.load())); }

void FixedClock::set(TimePoint t) { us_.store(t.time_since_epoch().count()); }

// One atomic addition, so concurrent calls add up; a negative duration moves the clock back.
void FixedClock::advance(microseconds d) { us_.fetch_add(d.count()); }

TimePoint now_utc() { return clock().now(); }

// Rounds down rather than towards zero: half a second before 1970 gives -1, not 0.
std::int64_t epoch_seconds(TimePoint t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

std::int64_t now_epoch_seconds() { return epoch_seconds(now_utc()); }

TimePoint from_epoch_seconds(std::int64_t s) { return TimePoint(std::chrono::seconds(s)); }

std::string iso_utc(TimePoint t) {
    const Civil c = to_civil(t);
    std::array<char, 48> buf{};
    int n =
        std::snprintf(buf.data(), buf.size(), "%04lld-%02u-%02uT%02u:%02u:%02u",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    std::string out(buf.data(), static_cast<std::size_t>(n));
    if (c.micro != 0) {
        n = std::snprintf(buf.data(), buf.size(), ".%06u", c.micro);
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    out.push_back('Z');
    return out;
}

std::string sql_utc(TimePoint t) {
    const Civil c = to_civil(t);
    std::array<char, 48> buf{};
    const int n =
        std::snprintf(buf.data(), buf.size(), "%04lld-%02u-%02u %02u:%02u:%02u",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::optional<TimePoint> parse_iso(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    Cursor in(text);

    unsigned year = 0, month = 0, day = 0;
    // Field widths are exact, so "2024-5-1" is refused.
    if (!in.digits(4, year) || !in.take('-') || !in.digits(2, month) || !in.take('-') ||
        !in.digits(2, day)) {
        return std::nullopt;
    }
    // The month range is tested before days_in_month() runs, which keeps its table index valid.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
    }
    std::int64_t us = days_from_civil(year, month, day) * 86'400'000'000;
    if (in.done()) return TimePoint(microseconds(us));

    if (!in.take('T') && !in.take('t') && !in.take(' ')) return std::nullopt;
    unsigned hour = 0, minute = 0, second = 0;
    if (!in.digits(2, hour) || !in.take(':') || !in.digits(2, minute)) return std::nullopt;
    // Seconds may be left out, but a colon after the minutes must be followed by two digits.
    if (in.take(':') && !in.digits(2, second)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::int64_t micro = 0;
    if (in.take('.') || in.take(',')) {
        if (!in.is_digit()) return std::nullopt;
        // Digits past the sixth are dropped, not rounded.
        std::int64_t scale = 100'000;
        // After six digits scale is 0, so later ones add nothing: ".1234567" gives 123456.
        while (in.is_digit()) {
            micro += (in.peek() - '0') * scale;
            scale /= 10;
            in.skip();
        }
    }
    us += ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1'000'000 + micro;

    if (in.take('Z') || in.take('z')) {
        // UTC already.
    } else if (in.peek() == '+' || in.peek() == '-') {
        const int sign = in.peek() == '+' ? 1 : -1;
        in.skip();
        unsigned oh = 0, om = 0;
        if (!in.digits(2, oh)) return std::nullopt;
        if (in.take(':')) {
            if (!in.digits(2, om)) return std::nullopt;
        } else if (!in.done() && !in.digits(2, om)) {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        // Local time is ahead of UTC for a positive offset, so it is subtracted: 12:00+02:00
        // becomes 10:00 UTC.
        us -= sign * (static_cast<std::int64_t>(oh) * 60 + om) * 60'000'000;
    }
    if (!in.done()) return std::nullopt;
    return TimePoint(microseconds(us));
}

}  // namespace quilvane
