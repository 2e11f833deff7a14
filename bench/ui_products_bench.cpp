// The products table with 10,000 variants (2,000 products of five sizes in two colours),
// beside a bare build through the binding of the same frames and labels, and the memory
// that decoding 200 photos takes at its peak: 12-megapixel JPEGs, and PNGs of 6,300 x 6,300
// (just under the pixel cap, a few kilobytes each). Needs a display (Xvfb).
//   products_first_paint   set_rows on an empty table, laid out
//   bare_first_paint       the same cards as plain frames and labels
//   products_caret         one product opened or closed again
//   products_select        one click selection
//   products_search        one filter keystroke that hides or shows one product
//   bare_card              one card (open or closed) built among the 2,000, in the middle
// Tk gives every mapped window an X input context and filters each event through all of
// them, so with input methods on (the default) thousands of cards cost time that grows
// with the square of their number, in the bare build too; QUILVANE_BENCH_INPUT_METHODS=0
// turns them off to measure the table's own work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/database/catalog.hpp"
#include "app/ui/components/products_table.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/tk/image.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "tests/ui/products/photo_samples.hpp"

namespace {

using namespace quilvane::ui;
using quilvane::Record;

constexpr int kProducts = 2000;
constexpr int kSizes = 5;
tk::Widget g_top;

Record catalogue(int skip = -1) {
    Record rows = Record::array();
    const char* sizes[] = {"XS", "S", "M", "L", "XL"};
    for (int p = 1; p <= kProducts; ++p) {
        if (p == skip) continue;
        for (int s = 0; s < kSizes; ++s) {
            const int id = p * 10 + s;
            rows.push_back(Record{{"product_id", p},
                                  {"product_name", "Product " + std::to_string(p)},
                                  {"base_price", 19.5},
                                  {"variant_id", id},
                                  {"sku", "SKU-" + std::to_string(id)},
                                  {"color", s < 3 ? "Red" : "Blue"},
                                  {"size", sizes[s]},
                                  {"stock", s},
                                  {"effective_price", 21.0}});
        }
    }
    return rows;
}

const Record& rows_all() {
    static const Record rows = catalogue();
    return rows;
}

void columns(tk::Widget& f) {
    const int widths[] = {300, 95, 130, 185};
    for (int c = 0; c < 4; ++c)
        f.grid_columnconfigure(c, {{"minsize", widths[c]}, {"weight", c == 0}});
}

tk::Widget label(const tk::Widget& parent, const std::string& text, const std::string& bg,
                 const char* font = "body_semibold") {
    return tk::Widget::create(parent, "label",
                              {{"text", text},
                               {"font", FONTS.at(font)},
                               {"foreground", COLORS.at("text")},
                               {"background", bg},
                               {"anchor", "center"}});
}

void values(const tk::Widget& parent, const std::string& bg, const std::vector<std::string>& v,
            const char* font = "body_semibold") {
    for (std::size_t i = 0; i < v.size(); ++i) {
        label(parent, v[i], bg, font)
            .grid({{"row", 0}, {"column", static_cast<int>(i) + 1}, {"padx", 6}, {"sticky", "ew"}});
    }
}

// One card as plain widgets: what a hand-written screen draws for it.
tk::Widget bare_card(const tk::Widget& host, int p, bool open, const std::string& before = {}) {
    const std::string soft = COLORS.at("primary_soft");
    tk::Widget card = tk::Widget::create(host, "frame",
                                         {{"background", COLORS.at("surface")},
                                          {"highlightthickness", 1},
                                          {"highlightbackground", COLORS.at("border")}});
    tk::Options packing{{"fill", "x"}, {"padx", 5}, {"pady", 6}};
    if (!before.empty()) packing.emplace_back("before", before);
    card.pack(packing);
    tk::Widget header = tk::Widget::create(
        card, "frame", {{"background", soft}, {"padx", 10}, {"pady", 10}, {"cursor", "hand2"}});
    header.pack({{"fill", "x"}});
    columns(header);
    tk::Widget cell = tk::Widget::create(header, "frame", {{"background", soft}});
    cell.grid({{"row", 0}, {"column", 0}, {"padx", 6}, {"sticky", "ew"}});
    tk::Widget::create(
        cell, "button",
        {{"text", open ? "▼" : "▶"}, {"relief", "flat"}, {"background", soft}, {"padx", 8}})
        .pack({{"side", "left"}});
    tk::Widget::create(cell, "label",
                       {{"text", "Product " + std::to_string(p)},
                        {"font", tk::FontToken{"Segoe UI Semibold", 11}},
                        {"background", soft},
                        {"anchor", "w"}})
        .pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}});
    values(header, soft, {"10", "19.50 USD", quilvane::database::catalog::product_public_code(p)});
    tk::Widget summary = tk::Widget::create(header, "frame", {{"background", soft}});
    summary.grid({{"row", 1}, {"column", 0}, {"padx", 6}, {"sticky", "w"}});
    for (const char* t : {"2 colors", "5 sizes"}) {
        tk::Widget::create(summary, "label",
                           {{"text", t},
                            {"background", COLORS.at("surface_alt")},
                            {"font", FONTS.at("small")},
                            {"padx", 7},
                            {"pady", 2}})
            .pack({{"side", "left"}});
    }
    if (!open) return card;
    tk::Widget colors = tk::Widget::create(
        card, "frame", {{"background", COLORS.at("surface")}, {"padx", 12}, {"pady", 10}});
    colors.pack({{"fill", "x"}});
    for (const char* c : {"Red", "Blue"}) {
        tk::Widget shell = tk::Widget::create(
            colors, "frame", {{"background", COLORS.at("surface")}, {"highlightthickness", 1}});
        shell.pack({{"fill", "x"}, {"pady", 5}});
        tk::Widget h = tk::Widget::create(shell, "frame",
                                          {{"background", "#F3F7FF"}, {"padx", 10}, {"pady", 8}});
        h.pack({{"fill", "x"}});
        columns(h);
        tk::Widget cc = tk::Widget::create(h, "frame", {{"background", "#F3F7FF"}});
        cc.grid({{"row", 0}, {"column", 0}, {"padx", 18}, {"sticky", "ew"}});
        tk::Widget::create(cc, "button", {{"text", "▶"}, {"relief", "flat"}, {"padx", 8}})
            .pack({{"side", "left"}});
        tk::Widget::create(cc, "label", {{"text", c}, {"font", FONTS.at("body_semibold")}})
            .pack({{"side", "left"}});
        values(h, "#F3F7FF", {"5"});
    }
    return card;
}

void bare_first_paint(benchmark::State& state) {
    for (auto _ : state) {
        // The same scrolling canvas as the table: a plain frame would leave the cards
        // that do not fit unmapped, and so skip most of the work of showing them.
        components::ScrollableFrame area(g_top);
        area.pack({{"fill", "both"}, {"expand", 1}});
        for (int p = 1; p <= kProducts; ++p) bare_card(area.inner(), p, false);
        area.sync_scrollregion();
        tk::interp().update_idletasks();
        state.PauseTiming();
        area.destroy();
        tk::interp().update();
        state.ResumeTiming();
    }
}

void products_first_paint(benchmark::State& state) {
    const Record& rows = rows_all();
    for (auto _ : state) {
        components::ProductsTable table(g_top);
        table.pack({{"fill", "both"}, {"expand", 1}});
        table.set_rows(rows, "USD");
        tk::interp().update_idletasks();
        state.PauseTiming();
        table.destroy();
        tk::interp().update();
        state.ResumeTiming();
    }
}

// A table of the whole catalogue, built once for the change benchmarks.
components::ProductsTable& big_table() {
    static components::ProductsTable table = [] {
        components::ProductsTable t(g_top);
        t.pack({{"fill", "both"}, {"expand", 1}});
        t.set_rows(rows_all(), "USD");
        tk::interp().update_idletasks();
        return t;
    }();
    return table;
}

void products_caret(benchmark::State& state) {
    auto& table = big_table();
    for (auto _ : state) {
        table.toggle_product(kProducts / 2);
        tk::interp().update_idletasks();
    }
}

void products_select(benchmark::State& state) {
    auto& table = big_table();
    int p = 1;
    for (auto _ : state) {
        table.click(table.card(p).children().front());
        tk::interp().update_idletasks();
        p = p % kProducts + 1;
    }
}

void products_search(benchmark::State& state) {
    auto& table = big_table();
    static const Record without = catalogue(kProducts / 3);
    bool hide = true;
    for (auto _ : state) {
        table.set_rows(hide ? without : rows_all(), "USD");
        tk::interp().update_idletasks();
        hide = !hide;
    }
    table.set_rows(rows_all(), "USD");
}

void bare_card_bench(benchmark::State& state) {
    auto& table = big_table();
    bool open = true;
    for (auto _ : state) {
        // In the middle of the list, where the caret's card is, so the cards below move
        // as they do when that card opens or closes.
        tk::Widget card =
            bare_card(table.cards_host(), 1, open, table.card(kProducts / 2 + 1).path());
        tk::interp().update_idletasks();
        state.PauseTiming();
        card.destroy();
        tk::interp().update_idletasks();
        open = !open;
        state.ResumeTiming();
    }
}

// VmRSS or VmHWM (the peak resident size) of this process, in bytes.
long status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1)) * 1024;
    }
    return -1;
}

// Growth of the peak resident size over the kept pictures while 200 photos are decoded:
// what the decodes hold in flight counts, not only what is left once they are done.
double photo_memory_ratio(const std::string& photo) {
    std::atomic<int> done{0};
    tk::start_image_library();
    components::ProductPhotos photos([&](std::int64_t, std::int64_t) { return photo; },
                                     components::kTablePreviewSide, [&](std::int64_t) { ++done; });
    // First one photo per worker, so the decoder's and the workers' one-off memory
    // (libraries, thread stacks, per-thread buffers) is not counted as the photos'.
    for (int i = 0; i < components::kPhotoWorkers; ++i) photos.request(1, i);
    tk::interp().run_until([&] { return done.load() == components::kPhotoWorkers; }, 60000);
    const std::size_t warm_bytes = photos.kept_bytes();
    const long before = status_bytes("VmRSS");
    // Linux resets the peak to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    for (int i = 0; i < 200; ++i) photos.request(1, 1000 + i);
    tk::interp().run_until([&] { return done.load() == 200 + components::kPhotoWorkers; }, 600000);
    const long growth = status_bytes("VmHWM") - before;
    const long final_growth = status_bytes("VmRSS") - before;
    const std::size_t kept = photos.kept_bytes() - warm_bytes;
    std::printf("photos: 200 decoded, %zu bytes kept, peak RSS grew %ld bytes, RSS %ld\n", kept,
                growth, final_growth);
    return static_cast<double>(growth) / static_cast<double>(kept);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the table is not measured (%s)\n", e.what());
        return 0;
    }
    configure_ttk(tk::Widget::root());
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("1280x800");
    if (const char* im = std::getenv("QUILVANE_BENCH_INPUT_METHODS")) {
        tk::interp().call({"tk", "useinputmethods", im});
    }
    static double memory = -1;
    static double memory_at_cap = -1;
    benchmark::RegisterBenchmark("photo_memory",
                                 [](benchmark::State& state) {
                                     const std::string jpeg =
                                         quilvane::test::sample_picture(4000, 3000, ".jpg");
                                     for (auto _ : state) memory = photo_memory_ratio(jpeg);
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("photo_memory_png_at_cap",
                                 [](benchmark::State& state) {
                                     const std::string png =
                                         quilvane::test::sample_picture(6300, 6300, ".png");
                                     for (auto _ : state) memory_at_cap = photo_memory_ratio(png);
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("products_first_paint", products_first_paint)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_first_paint", bare_first_paint)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("products_caret", products_caret)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("products_select", products_select)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("products_search", products_search)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bare_card", bare_card_bench)->Unit(benchmark::kMicrosecond);
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        r.print_target("products_first_paint_10000", "products_first_paint", "bare_first_paint",
                       1.5);
        r.print_target("products_caret", "products_caret", "bare_card", 3.0);
        r.print_target("products_select", "products_select", "bare_card", 3.0);
        r.print_target("products_search", "products_search", "bare_card", 3.0);
        if (memory >= 0) {
            quilvane::bench::RatioReporter::print_target_ratio("products_photo_memory_200", memory,
                                                               1.3);
        }
        if (memory_at_cap >= 0) {
            quilvane::bench::RatioReporter::print_target_ratio("products_photo_memory_200_png_6300",
                                                               memory_at_cap, 1.3);
        }
    });
}
