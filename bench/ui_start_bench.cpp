// Cold start of quilvane-desktop (local mode) until its sign-in screen is on the display,
// on a data file that exists already and on a fresh data folder, beside the bare-toolkit
// floor: a process of this build that opens a 1480x900 window with 200 themed labels,
// waits until it is mapped and destroys it. Then the desktop resuming a remembered
// sign-in into the shell of a store with 10,000 variants, until its first activity poll
// has answered. Each run is a new process: wall time from spawn to exit (medians),
// resident memory from the child's rusage (the largest of the runs).
// start_to_first_page_remembered: the same resume until the shell's first page is drawn,
// beside a process that checks the remembered session once against the same file and
// then does the bare-toolkit floor's work, timed in turn round by round
// (bench/interleaved.hpp).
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
#include <map>
#include <string>
#include <vector>

#include "app/auth/merchant_auth_service.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "bench/remembered_store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quilvane::ui::tk::Widget;

constexpr double kStartLimitExisting = 1.5;
constexpr double kStartLimitFresh = 2.0;
constexpr double kResidentLimitMiB = 80.0;
constexpr double kFirstPageLimit = 1.5;
constexpr int kFirstPageRounds = 9;
constexpr int kVariants = 10000;
constexpr const char* kEmail = "bench-owner@example.com";
constexpr const char* kPassword = "a long enough bench password 1";

fs::path self_path() { return fs::read_symlink("/proc/self/exe"); }
fs::path desktop_path() { return self_path().parent_path() / "quilvane-desktop"; }
fs::path work_dir() {
    return fs::temp_directory_path() / ("quilvane-start-" + std::to_string(::getpid()));
}

struct Run {
    double seconds = 0;
    long max_rss_kib = 0;
    bool ok = false;
};

// Spawns `args` with this process's environment, each NAME=value of `settings`
// replacing the inherited one of that name.
Run spawn(const std::vector<std::string>& args, const std::vector<std::string>& settings) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const auto& s) {
            return s.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced) env_text.push_back(entry);
    }
    for (const std::string& s : settings) env_text.push_back(s);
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

// The desktop on the data folder `data`, ending at the first screen or ("shell") after
// the shell's first poll.
Run run_desktop(const fs::path& data, const std::string& until = "1") {
    return spawn({desktop_path().string()},
                 {"MERCHANT_CLIENT_MODE=local", "DB_PATH=" + (data / "sales_agent.db").string(),
                  "LOCALAPPDATA=" + (data / "appdata").string(),
                  "QUILVANE_EXIT_AFTER_FIRST_SCREEN=" + until, "QUILVANE_DESKTOP_UPDATES=0"});
}

std::map<std::string, std::vector<Run>> runs;
quilvane::bench::Interleaved g_first_page;

void record(benchmark::State& state, const std::string& name, const Run& run) {
    if (!run.ok) state.SkipWithError((name + ": the process failed").c_str());
    state.SetIterationTime(run.seconds);
    state.counters["rss_MiB"] = static_cast<double>(run.max_rss_kib) / 1024.0;
    runs[name].push_back(run);
}

int floor_child() {
    // With a data file and a token: one sign-in check first, as a resume needs.
    const char* file = std::getenv("QUILVANE_BENCH_DB");
    const char* token = std::getenv("QUILVANE_BENCH_TOKEN");
    if (file && token) {
        quilvane::database::configure_database({.path = file});
        const quilvane::auth::MerchantAuthService service({.prepare_sign_in_at_start = false});
        if (!service.validate_session(token).contains("id")) std::_Exit(3);
    }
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

bool have_desktop(benchmark::State& state) {
    if (fs::exists(desktop_path())) return true;
    state.SkipWithError("quilvane-desktop is not built beside this benchmark");
    return false;
}

void BM_BareTkFloor(benchmark::State& state) {
    for (auto _ : state) record(state, "floor", spawn({self_path().string(), "--floor-child"}, {}));
}

void BM_DesktopStartExistingFile(benchmark::State& state) {
    if (!have_desktop(state)) return;
    // A data file the desktop made on an earlier start: every table is there.
    const fs::path data = work_dir() / "existing";
    fs::remove_all(data);
    fs::create_directories(data);
    if (!run_desktop(data).ok) {
        state.SkipWithError("the first start failed");
        return;
    }
    for (auto _ : state) record(state, "existing", run_desktop(data));
    fs::remove_all(data);
}

void BM_DesktopStartFreshFile(benchmark::State& state) {
    if (!have_desktop(state)) return;
    const fs::path data = work_dir() / "fresh";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(data);
        fs::create_directories(data);
        state.ResumeTiming();
        record(state, "fresh", run_desktop(data));
    }
    fs::remove_all(data);
}

std::string g_token;

// A merchant owning one store of `kVariants` variants (100 products), signed in and
// remembered in `data`'s app-data folder, on a file the desktop made.
bool seed_shell_store(const fs::path& data) {
    using namespace quilvane;
    if (!run_desktop(data).ok) return false;
    const fs::path file = data / "sales_agent.db";
    database::ConfiguredDatabase db({.path = file.string()});
    // LOCALAPPDATA names the data folder's app-data folder meanwhile.
    g_token = bench::seed_remembered_store(
        file, kEmail, kPassword, [](bench::BareSqlite& sql, std::int64_t store) {
            for (int p = 0; p < kVariants / 100; ++p) {
                sql.run("INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
                        {store, "Product " + std::to_string(p), 100.0 + p});
                const std::int64_t product = sqlite3_last_insert_rowid(sql.handle());
                for (int v = 0; v < 100; ++v) {
                    sql.run(
                        "INSERT INTO product_variants (product_id, sku, color, size, stock, price)"
                        " VALUES (?, ?, ?, ?, ?, ?)",
                        {product, "SKU-" + std::to_string(p) + "-" + std::to_string(v),
                         "Colour " + std::to_string(v % 7), "Size " + std::to_string(v % 5),
                         (p * 100 + v) % 13, 120.0 + v});
                }
            }
        });
    return true;
}

void BM_DesktopShellWith10kVariants(benchmark::State& state) {
    if (!have_desktop(state)) return;
    const fs::path data = work_dir() / "shell";
    fs::remove_all(data);
    fs::create_directories(data);
    const char* before = std::getenv("LOCALAPPDATA");
    const std::string kept = before ? before : "";
    ::setenv("LOCALAPPDATA", (data / "appdata").c_str(), 1);
    const bool seeded = seed_shell_store(data);
    if (before) {
        ::setenv("LOCALAPPDATA", kept.c_str(), 1);
    } else {
        ::unsetenv("LOCALAPPDATA");
    }
    if (!seeded) {
        state.SkipWithError("the store could not be prepared");
        return;
    }
    for (auto _ : state) record(state, "shell", run_desktop(data, "shell"));
    // The first page drawn beside the floor with one sign-in check, in turn.
    const auto seconds = [](const Run& run) { return run.ok ? run.seconds : 0.0; };
    g_first_page = quilvane::bench::interleave_samples(
        [&] { return seconds(run_desktop(data, "page")); },
        [&] {
            return seconds(spawn({self_path().string(), "--floor-child"},
                                 {"QUILVANE_BENCH_DB=" + (data / "sales_agent.db").string(),
                                  "QUILVANE_BENCH_TOKEN=" + g_token}));
        },
        kFirstPageRounds);
    fs::remove_all(data);
}

BENCHMARK(BM_BareTkFloor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopStartExistingFile)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopStartFreshFile)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopShellWith10kVariants)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

double median_seconds(const std::string& name) {
    std::vector<Run> list = runs[name];
    if (list.empty()) return 0;
    std::sort(list.begin(), list.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return list[list.size() / 2].seconds;
}

double peak_mib(const std::string& name) {
    long most = 0;
    for (const Run& r : runs[name]) most = std::max(most, r.max_rss_kib);
    return static_cast<double>(most) / 1024.0;
}

void verdicts(const quilvane::bench::RatioReporter&) {
    using quilvane::bench::RatioReporter;
    const double floor = median_seconds("floor");
    for (const auto& [name, label] : {std::pair<std::string, const char*>{"floor", "bare Tk floor"},
                                      {"existing", "start, existing file"},
                                      {"fresh", "start, fresh folder"},
                                      {"shell", "resume into the shell"}}) {
        if (runs[name].empty()) continue;
        std::printf("%s: median %.1f ms, peak resident %.1f MiB\n", label,
                    median_seconds(name) * 1000, peak_mib(name));
    }
    const auto ratio = [&](const std::string& name) {
        const double ours = median_seconds(name);
        return floor > 0 && ours > 0 ? ours / floor : 1e9;
    };
    const auto resident = [&](const std::string& name) {
        return runs[name].empty() ? 1e9 : peak_mib(name) / kResidentLimitMiB;
    };
    RatioReporter::print_target_ratio("start_existing_file", ratio("existing"),
                                      kStartLimitExisting);
    RatioReporter::print_target_ratio("start_fresh_file", ratio("fresh"), kStartLimitFresh);
    // Peak resident memory over 80 MiB: the ratio is MiB / 80.
    RatioReporter::print_target_ratio("resident_sign_in",
                                      std::max(resident("existing"), resident("fresh")), 1.0);
    RatioReporter::print_target_ratio("resident_shell_10k_variants", resident("shell"), 1.0);
    if (g_first_page.measured) {
        g_first_page.ours_ms *= 1000;
        g_first_page.floor_ms *= 1000;
    }
    quilvane::bench::print_interleaved_target("start_to_first_page_remembered", g_first_page,
                                              kFirstPageLimit);
    fs::remove_all(work_dir());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--floor-child") return floor_child();
    return quilvane::bench::run_benchmarks(argc, argv, verdicts);
}
