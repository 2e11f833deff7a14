// A keystroke in the canvas editor holding mixed Arabic, Latin and digits, from the X key
// event to the redrawn line, beside the same key typed into a plain Tk text widget (which
// neither shapes nor reorders) holding the same text. Needs a display (Xvfb).
//   editor_keystroke_one_line     2,000 characters in a one-line input
//   editor_keystroke_multi_line/N N characters in a multi-line input, written as a note is:
//                                 paragraphs of about 300 characters
//   editor_keystroke_one_paragraph 2,000 characters in one paragraph of a multi-line input
//   tk_text_keystroke/N           the plain Tk text widget with the multi-line text
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/ui/components/linux_text_editor.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/mixed_script_words.hpp"

namespace {

using namespace quilvane::ui;

// Words of the three scripts; with `paragraph` > 0 a line break follows the first word
// that takes a paragraph past that many code points.
std::string mixed_text(std::size_t code_points, std::size_t paragraph = 0) {
    const auto& words = quilvane::testing::kMixedScriptWords;
    std::u32string out;
    std::size_t para_start = 0;
    for (std::size_t i = 0; out.size() < code_points; ++i) {
        out += components::to_code_points(words[i % 7]);
        if (paragraph > 0 && out.size() - para_start >= paragraph) {
            out += U'\n';
            para_start = out.size();
        } else {
            out += U' ';
        }
    }
    out.resize(code_points);
    return components::to_utf8(out);
}

tk::Widget g_top;

void press(tk::Widget w, const char* keysym) {
    w.event_generate("<KeyPress>", {{"keysym", keysym}, {"when", "now"}});
}

constexpr std::size_t kParagraph = 300;

void editor_keystroke(benchmark::State& state, bool multiline, const std::string& text) {
    auto frame =
        tk::Widget::create(g_top, "frame", {{"width", 390}, {"height", multiline ? 108 : 34}});
    frame.pack_propagate(false);
    frame.pack();
    tk::interp().update();
    components::NativeTextQueues queues;
    components::NativeTextOptions options;
    options.multiline = multiline;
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

void editor_one_line(benchmark::State& state) { editor_keystroke(state, false, mixed_text(2000)); }

void editor_multi_line(benchmark::State& state) {
    editor_keystroke(state, true, mixed_text(static_cast<std::size_t>(state.range(0)), kParagraph));
}

void editor_one_paragraph(benchmark::State& state) {
    editor_keystroke(state, true, mixed_text(2000));
}

void tk_text_keystroke(benchmark::State& state) {
    auto text_widget = tk::Widget::create(g_top, "text", {{"width", 48}, {"height", 5}});
    text_widget.pack();
    const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)), kParagraph);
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
    try {
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the editor is not measured (%s)\n", e.what());
        return 0;
    }
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    benchmark::RegisterBenchmark("editor_keystroke_one_line", editor_one_line)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("editor_keystroke_multi_line", editor_multi_line)
        ->Arg(2000)
        ->Arg(10000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("editor_keystroke_one_paragraph", editor_one_paragraph)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tk_text_keystroke", tk_text_keystroke)
        ->Arg(2000)
        ->Unit(benchmark::kMicrosecond);
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        r.print_ratio("editor/Tk text (one line, 2000)", "editor_keystroke_one_line",
                      "tk_text_keystroke/2000");
        r.print_target("editor_keystroke_2000", "editor_keystroke_multi_line/2000",
                       "tk_text_keystroke/2000", 2.0);
        r.print_target("editor_keystroke_one_paragraph_2000", "editor_keystroke_one_paragraph",
                       "tk_text_keystroke/2000", 2.0);
        r.print_target("editor_keystroke_10000_vs_2000", "editor_keystroke_multi_line/10000",
                       "editor_keystroke_multi_line/2000", 1.3);
    });
}
