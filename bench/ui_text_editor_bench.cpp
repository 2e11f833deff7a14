// A keystroke in the canvas editor holding 2,000 characters of mixed Arabic, Latin and
// digits, from the X key event to the redrawn line, beside the same key typed into a
// plain Tk text widget (which neither shapes nor reorders). Needs a display (Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/ui/components/linux_text_editor.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/ratio_reporter.hpp"

namespace {

using namespace quilvane::ui;

std::string mixed_text(std::size_t code_points) {
    const std::string words[] = {"\u0645\u062D\u0645\u062F",
                                 "order",
                                 "\u0639\u0628\u062F\u0627\u0644\u0644\u0647",
                                 "1250",
                                 "\u0627\u0644\u0633\u0644\u0627\u0645",
                                 "Cairo",
                                 "\u0634\u0643\u0631\u064B\u0627"};
    std::u32string out;
    for (std::size_t i = 0; out.size() < code_points; ++i) {
        out += components::to_code_points(words[i % 7]);
        out += U' ';
    }
    out.resize(code_points);
    return components::to_utf8(out);
}

tk::Widget g_top;

void press(tk::Widget w, const char* keysym) {
    w.event_generate("<KeyPress>", {{"keysym", keysym}, {"when", "now"}});
}

template <bool Multiline>
void editor_keystroke(benchmark::State& state) {
    auto frame =
        tk::Widget::create(g_top, "frame", {{"width", 390}, {"height", Multiline ? 108 : 34}});
    frame.pack_propagate(false);
    frame.pack();
    tk::interp().update();
    components::NativeTextQueues queues;
    components::NativeTextOptions options;
    options.multiline = Multiline;
    const std::string text = mixed_text(2000);
    components::LinuxTextEditor editor(frame.path(), options, queues,
                                       [](std::string_view) { return false; });
    editor.set_text(text);
    tk::interp().call({"focus", "-force", editor.canvas().path()});
    tk::interp().update();
    press(editor.canvas(), "Home");
    tk::interp().update();
    int typed = 0;
    for (auto _ : state) {
        if (++typed > 100) {
            state.PauseTiming();
            editor.set_text(text);
            press(editor.canvas(), "Home");
            typed = 0;
            state.ResumeTiming();
        }
        press(editor.canvas(), "a");
        tk::interp().update_idletasks();
    }
    frame.destroy();
}

void tk_text_keystroke(benchmark::State& state) {
    auto text_widget = tk::Widget::create(g_top, "text", {{"width", 48}, {"height", 5}});
    text_widget.pack();
    const std::string text = mixed_text(2000);
    text_widget.call({"insert", "1.0", text});
    tk::interp().call({"focus", "-force", text_widget.path()});
    tk::interp().update();
    text_widget.call({"mark", "set", "insert", "1.0"});
    int typed = 0;
    for (auto _ : state) {
        if (++typed > 100) {
            state.PauseTiming();
            text_widget.call({"delete", "1.0", "end"});
            text_widget.call({"insert", "1.0", text});
            text_widget.call({"mark", "set", "insert", "1.0"});
            typed = 0;
            state.ResumeTiming();
        }
        press(text_widget, "a");
        tk::interp().update_idletasks();
    }
    text_widget.destroy();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the editor is not measured (%s)\n", e.what());
        return 0;
    }
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    benchmark::RegisterBenchmark("editor_keystroke_one_line", editor_keystroke<false>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("editor_keystroke_multi_line", editor_keystroke<true>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tk_text_keystroke", tk_text_keystroke)
        ->Unit(benchmark::kMicrosecond);
    quilvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("editor/Tk text (one line)", "editor_keystroke_one_line",
                         "tk_text_keystroke");
    reporter.print_ratio("editor/Tk text (multi-line)", "editor_keystroke_multi_line",
                         "tk_text_keystroke");
    for (const char* name : {"editor_keystroke_one_line", "editor_keystroke_multi_line"}) {
        if (auto t = reporter.time(name)) {
            std::printf("%s: %.3f ms per keystroke (target < 2 ms)\n", name, *t / 1000.0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
