#pragma once
// Measured work and its floor timed in turn, so a burst of load on the shared machine
// falls on both sides alike: each round times one side then the other (the order
// alternating), and the verdict is the median of the rounds' ratios. One run's verdict
// then stands, where two separate benchmark runs minutes apart wander with the load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/ratio_reporter.hpp"

namespace quilvane::bench {

// One side: `before` runs untimed ahead of each timed `run`.
struct Side {
    std::function<void()> run;
    std::function<void()> before = [] {};
};

struct Interleaved {
    double ours_ms = 0;     // median of our side's samples (milliseconds when timed here)
    double floor_ms = 0;    // median of the floor's samples
    double ratio = 0;       // median of the per-round ratios
    int rounds = 0;         // the rounds whose samples both came
    bool measured = false;  // false when the bench refused before measuring
};

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    if (values.size() % 2 == 1) return values[mid];
    const double upper = values[mid];
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

// Takes `rounds` samples of each side in turn (the order alternating each round) from
// functions that measure one sample themselves (a child process's figure, say); a
// sample of 0 or less is a failed one, and a round with one is left out.
inline Interleaved interleave_samples(const std::function<double()>& ours,
                                      const std::function<double()>& floor, int rounds) {
    std::vector<double> ours_samples, floor_samples, ratios;
    for (int r = 0; r < rounds; ++r) {
        double o = 0, f = 0;
        if (r % 2 == 0) {
            o = ours();
            f = floor();
        } else {
            f = floor();
            o = ours();
        }
        if (o <= 0 || f <= 0) continue;
        ours_samples.push_back(o);
        floor_samples.push_back(f);
        ratios.push_back(o / f);
    }
    return {median(ours_samples), median(floor_samples), median(ratios),
            static_cast<int>(ratios.size()), true};
}

// Times `ours` and `floor` in `rounds` rounds after one untimed warm-up of each; each
// timed sample is `batch` runs (so short work is not lost in the clock's noise).
inline Interleaved interleave(const Side& ours, const Side& floor, int rounds, int batch = 1) {
    using Clock = std::chrono::steady_clock;
    const auto time = [batch](const Side& side) {
        double total = 0;
        for (int i = 0; i < batch; ++i) {
            side.before();
            const auto start = Clock::now();
            side.run();
            total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        return total / batch;
    };
    ours.before();
    ours.run();
    floor.before();
    floor.run();
    return interleave_samples([&] { return time(ours); }, [&] { return time(floor); }, rounds);
}

// The medians a verdict stands on.
inline void print_medians(const char* name, const Interleaved& m) {
    std::printf("interleaved %s: ours %.3f, floor %.3f (medians of %d rounds)\n", name, m.ours_ms,
                m.floor_ms, m.rounds);
}

// Silent after a refusal (no rounds): the refusal is the verdict.
inline void print_interleaved_target(const char* name, const Interleaved& m, double limit) {
    if (!m.measured) return;
    print_medians(name, m);
    if (m.rounds == 0 || m.floor_ms <= 0 || m.ratio <= 0) {
        std::printf("target %s: n/a (limit %.2f) MISSED\n", name, limit);
        return;
    }
    RatioReporter::print_target_ratio(name, m.ratio, limit);
}

// The verdict on our side's own time against an absolute limit in milliseconds, where
// the merchant's wait is what counts: "target NAME: T ms (limit L ms) met; ratio to the
// floor R", the ratio shown for information and deciding nothing. Silent after a refusal.
inline void print_interleaved_time_target(const char* name, const Interleaved& m, double limit_ms) {
    if (!m.measured) return;
    print_medians(name, m);
    if (m.rounds == 0 || m.ours_ms <= 0) {
        std::printf("target %s: n/a (limit %.2f ms) MISSED\n", name, limit_ms);
        return;
    }
    std::printf("target %s: %.2f ms (limit %.2f ms) %s; ratio to the floor %.2f\n", name, m.ours_ms,
                limit_ms, m.ours_ms <= limit_ms ? "met" : "MISSED", m.ratio);
}

}  // namespace quilvane::bench
