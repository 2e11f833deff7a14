// Translation beside a bare hash map holding the same rows:
//   tr_table:     tr over every key of the table (Arabic interface)
//   tr_second:    tr over every Arabic value (what a repeated walk sees: all misses)
//   bare_lookup:  std::unordered_map find + copy of the same keys
//   walk_2000:    translate_widget_tree over 2,000 widgets already translated once (the
//                 steady state of the 2500 ms re-translation); needs a display
//   walk_bare:    the bare map looked up once per text of that tree
// All times in microseconds; the walk target is under 5 ms per pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/ratio_reporter.hpp"

namespace ui = quilvane::ui;
namespace tk = quilvane::ui::tk;

namespace {

std::unordered_map<std::string, std::string> g_bare;
std::vector<std::string> g_keys, g_values, g_tree_texts;
tk::Widget g_tree_root;
std::vector<std::shared_ptr<tk::Variable>> g_variables;

void tr_table(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& k : g_keys) benchmark::DoNotOptimize(ui::tr(k));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_keys.size()));
}

void tr_second(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& v : g_values) benchmark::DoNotOptimize(ui::tr(v));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_values.size()));
}

void bare_lookup(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& k : g_keys) {
            auto it = g_bare.find(k);
            std::string out = it != g_bare.end() ? it->second : k;
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_keys.size()));
}

// 100 frames, each with 19 children: labels with keys, data and composed texts, buttons,
// entries, a label bound to a variable; every tenth frame holds a tree view instead of one
// label. 2,000 widgets in all.
bool build_tree() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    try {
        tk::Interp::instance();
    } catch (const tk::NoDisplayError&) {
        return false;
    }
    g_tree_root = tk::Widget::create(tk::Widget::root(), "toplevel");
    std::size_t key = 0;
    auto next_key = [&] { return g_keys[(key++ * 7) % g_keys.size()]; };
    for (int f = 0; f < 100; ++f) {
        auto frame = tk::Widget::create(g_tree_root, "ttk::frame");
        for (int i = 0; i < 9; ++i) {
            std::string text = next_key();
            g_tree_texts.push_back(text);
            tk::Widget::create(frame, i % 2 ? "ttk::label" : "label",
                               {{"text", text}, {"anchor", "w"}});
        }
        for (int i = 0; i < 2; ++i) {
            std::string text = "Customer " + std::to_string(f * 10 + i);
            g_tree_texts.push_back(text);
            tk::Widget::create(frame, "label", {{"text", text}});
        }
        std::string composed = std::to_string(f) + " orders shown";
        g_tree_texts.push_back(composed);
        tk::Widget::create(frame, "ttk::label", {{"text", composed}});
        for (int i = 0; i < 3; ++i) {
            std::string text = next_key();
            g_tree_texts.push_back(text);
            tk::Widget::create(frame, "ttk::button", {{"text", text}});
        }
        tk::Widget::create(frame, "ttk::entry");
        tk::Widget::create(frame, "entry");
        auto var = std::make_shared<tk::Variable>(next_key());
        g_variables.push_back(var);
        g_tree_texts.push_back(var->get());
        tk::Widget::create(frame, "ttk::label", {{"textvariable", *var}});
        if (f % 10 == 0) {
            tk::Treeview tree(tk::Widget::create(
                frame, "ttk::treeview", {{"columns", std::vector<std::string>{"a", "b", "c"}}}));
            for (const char* c : {"a", "b", "c"}) {
                std::string text = next_key();
                g_tree_texts.push_back(text);
                tree.heading(c, {{"text", text}});
            }
        } else {
            std::string text = next_key();
            g_tree_texts.push_back(text);
            tk::Widget::create(frame, "label", {{"text", text}});
        }
    }
    ui::translate_widget_tree(g_tree_root);  // the first pass sets the Arabic texts
    return true;
}

void walk_2000(benchmark::State& state) {
    if (!g_tree_root.valid()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) ui::translate_widget_tree(g_tree_root);
}

void walk_bare(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& k : g_tree_texts) {
            auto it = g_bare.find(k);
            std::string out = it != g_bare.end() ? it->second : k;
            benchmark::DoNotOptimize(out);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto base = std::filesystem::temp_directory_path() /
                ("quilvane-i18n-bench-" + std::to_string(::getpid()));
    ui::set_settings_base(base);  // no file there: the Arabic interface
    ui::reset_locale_state();
    for (const auto& [k, v] : ui::detail::table_rows()) {
        g_keys.push_back(k);
        g_values.push_back(v);
        g_bare.insert_or_assign(k, v);
    }
    const bool have_tree = build_tree();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("tr_table", tr_table)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tr_second", tr_second)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bare_lookup", bare_lookup)->Unit(benchmark::kMicrosecond);
    if (have_tree) {
        benchmark::RegisterBenchmark("walk_2000", walk_2000)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("walk_bare", walk_bare)->Unit(benchmark::kMicrosecond);
    } else {
        std::printf("no display: the widget walk is not measured\n");
    }
    quilvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("tr/bare map (table keys)", "tr_table", "bare_lookup");
    reporter.print_ratio("tr/bare map (second pass)", "tr_second", "bare_lookup");
    reporter.print_ratio("walk/bare map (2000 widgets)", "walk_2000", "walk_bare");
    if (auto walk = reporter.time("walk_2000")) {
        std::printf("walk of 2000 widgets: %.2f ms per pass (target < 5 ms)\n", *walk / 1000.0);
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(base);
    return 0;
}
