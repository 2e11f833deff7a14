#pragma once
// The console reporter of every benchmark here, remembering each run's real time
// per iteration so a benchmark can print its ratio to the bare call it stands beside.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quilvane::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The run's real time per iteration in its benchmark's unit, if it ran.
    std::optional<double> time(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end()) return std::nullopt;
        return it->second;
    }

    // Prints "ratio <label>: <ours / bare>"; silent when either did not run.
    void print_ratio(const char* label, const std::string& ours, const std::string& bare) const {
        auto o = times_.find(ours);
        auto b = times_.find(bare);
        if (o == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("ratio %s: %.2f\n", label, o->second / b->second);
    }

    // Prints "target NAME: X.XX (limit Y.YY) met" or "... MISSED" for ours / bare;
    // a run that is missing counts as missed, so a script never reads silence as met.
    void print_target(const char* name, const std::string& ours, const std::string& bare,
                      double limit) const {
        auto o = times_.find(ours);
        auto b = times_.find(bare);
        if (o == times_.end() || b == times_.end() || b->second <= 0) {
            std::printf("target %s: n/a (limit %.2f) MISSED\n", name, limit);
            return;
        }
        print_target_ratio(name, o->second / b->second, limit);
    }

    // The same line for a ratio the benchmark worked out itself.
    static void print_target_ratio(const char* name, double ratio, double limit) {
        std::printf("target %s: %.2f (limit %.2f) %s\n", name, ratio, limit,
                    ratio <= limit ? "met" : "MISSED");
    }

  private:
    std::map<std::string, double> times_;
};

// A bench that cannot measure honestly (its data did not load, no server) says so
// instead of timing nothing; scripts/bench counts the line as a missed target.
inline void refuse(const std::string& name, const std::string& reason) {
    std::printf("%s MISSED: %s\n", name.c_str(), reason.c_str());
}

}  // namespace quilvane::bench
