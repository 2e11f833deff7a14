// Cold start of quilvane-desktop (local mode, fresh data folder) until its sign-in screen
// is on the display, beside the bare-toolkit floor: a process of this build that opens a
// 1480x900 window with 200 themed labels, waits until it is mapped and destroys it. Each
// run is a new process; wall time from spawn to exit, resident memory from the child's
// rusage. Prints the ratio of the medians (target: within 1.5x of the floor).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quilvane::ui::tk::Widget;

fs::path self_path() { return fs::read_symlink("/proc/self/exe"); }

struct Run {
    double seconds = 0;
    long max_rss_kib = 0;
    bool ok = false;
};

Run spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    for (const std::string& e : extra_env) env_text.push_back(e);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Run run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.max_rss_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::vector<Run> floor_runs, app_runs;

int floor_child() {
    Widget root = Widget::root();
    root.geometry("1480x900");
    for (int i = 0; i < 200; ++i) {
        Widget::create(root, "ttk::label", {{"text", "Label " + std::to_string(i)}})
            .grid({{"row", i / 8}, {"column", i % 8}});
    }
    const bool mapped =
        quilvane::ui::tk::interp().run_until([&] { return root.viewable(); }, 30000);
    quilvane::ui::tk::interp().update_idletasks();
    root.destroy();
    std::fflush(nullptr);
    std::_Exit(mapped ? 0 : 2);
}

void BM_BareTkFloor(benchmark::State& state) {
    for (auto _ : state) {
        Run run = spawn({self_path().string(), "--floor-child"}, {});
        if (!run.ok) state.SkipWithError("the floor process failed");
        state.SetIterationTime(run.seconds);
        state.counters["rss_MiB"] = static_cast<double>(run.max_rss_kib) / 1024.0;
        floor_runs.push_back(run);
    }
}

void BM_DesktopColdStart(benchmark::State& state) {
    const fs::path program = self_path().parent_path() / "quilvane-desktop";
    if (!fs::exists(program)) {
        state.SkipWithError("quilvane-desktop is not built beside this benchmark");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path data =
            fs::temp_directory_path() / ("quilvane-start-" + std::to_string(::getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        state.ResumeTiming();
        Run run = spawn({program.string()},
                        {"MERCHANT_CLIENT_MODE=local", "DB_PATH=" + (data / "start.db").string(),
                         "LOCALAPPDATA=" + data.string(), "QUILVANE_EXIT_AFTER_FIRST_SCREEN=1",
                         "QUILVANE_DESKTOP_UPDATES=0"});
        if (!run.ok) state.SkipWithError("quilvane-desktop failed to start");
        state.SetIterationTime(run.seconds);
        state.counters["rss_MiB"] = static_cast<double>(run.max_rss_kib) / 1024.0;
        app_runs.push_back(run);
        fs::remove_all(data);
    }
}

BENCHMARK(BM_BareTkFloor)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopColdStart)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

double median_seconds(std::vector<Run> runs) {
    if (runs.empty()) return 0;
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2].seconds;
}
long max_rss(const std::vector<Run>& runs) {
    long most = 0;
    for (const Run& r : runs) most = std::max(most, r.max_rss_kib);
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--floor-child") return floor_child();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double floor = median_seconds(floor_runs);
    const double app = median_seconds(app_runs);
    if (floor > 0 && app > 0) {
        std::printf(
            "cold start %.1f ms (resident %.1f MiB), bare Tk floor %.1f ms (resident %.1f MiB): "
            "ratio %.2f (target 1.5)\n",
            app * 1000, max_rss(app_runs) / 1024.0, floor * 1000, max_rss(floor_runs) / 1024.0,
            app / floor);
    }
    return 0;
}
