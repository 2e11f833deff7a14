// The products table at 500 and 10,000 variants (products of five sizes in two colours),
// beside a floor that builds one screenful of the same cards bare through the binding, and
// the memory that decoding 200 photos takes at its peak: 12-megapixel JPEGs, and PNGs of
// 6,300 x 6,300 (just under the pixel cap, a few kilobytes each), against the peak of a
// table of 10,000 variants scrolled until its 200 photos are drawn. Needs a display (Xvfb).
//   bare_screenful           as many plain cards as the table's view shows, laid out
//   products_first_paint_N   set_rows of N variants on an empty table, laid out
//   products_filter_5000     a search keystroke that keeps 5,000 of the 10,000 variants
//   products_clear_search    the search emptied again: all 10,000 back
//   products_scroll_step     one page down the 10,000 variants, top to end
//   products_caret           one product opened or closed again
//   products_select          one click selection
//   products_search          one filter keystroke that hides or shows one product
//   bare_card                one card (open or closed) built among the others
// The first paints' verdicts are the medians of each side and its floor timed in turn,
// round by round. A benchmark whose catalogue did not load refuses to run, and its target prints
// MISSED with the reason. Tk gives every mapped window an X input context and filters each event
// through all of them; QUILVANE_BENCH_INPUT_METHODS=0 turns them off to measure the
// table's own work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/database/catalog.hpp"
#include "app/ui/components/products_table.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "app/ui/tk/image.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"

namespace {

using namespace quilvane::ui;
using quilvane::Record;

constexpr int kProducts = 2000;  // 10,000 variants
long g_photos_growth = -1;
constexpr int kFewProducts = 100;  // 500 variants
constexpr int kSizes = 5;
tk::Widget g_top;
// Why a benchmark refused to run, printed beside its target.
std::map<std::string, std::string> g_refused;

// `products` products; the even ones say "linen" in their description, so a search for it
// keeps half the rows.
Record catalogue(int products, int skip = -1) {
    Record rows = Record::array();
    const char* sizes[] = {"XS", "S", "M", "L", "XL"};
    for (int p = 1; p <= products; ++p) {
        if (p == skip) continue;
        for (int s = 0; s < kSizes; ++s) {
            const int id = p * 10 + s;
            rows.push_back(Record{{"product_id", p},
                                  {"product_name", "Product " + std::to_string(p)},
                                  {"description", p % 2 == 0 ? "linen" : "cotton"},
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
    static const Record rows = catalogue(kProducts);
    return rows;
}

const Record& rows_few() {
    static const Record rows = catalogue(kFewProducts);
    return rows;
}

// False, with the run marked failed and the reason kept, when the table does not hold
// the products the benchmark means to measure.
bool loaded(benchmark::State& state, const char* name, const components::ProductsTable& table,
            int products) {
    if (table.product_count() == products) return true;
    const std::string why = "the table holds " + std::to_string(table.product_count()) +
                            " products, not " + std::to_string(products);
    g_refused[name] = why;
    state.SkipWithError(why.c_str());
    return false;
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

// Cards that one view of the table shows: its canvas height over a closed card's slot,
// the last one cut.
int screenful() {
    static const int cards = [] {
        components::ProductsTable t(g_top);
        t.pack({{"fill", "both"}, {"expand", 1}});
        t.set_rows(rows_few(), "USD");
        tk::interp().update();
        const int slot = t.card(1).reqheight() + 12;
        const int view = t.scroll_area().canvas().height();
        t.destroy();
        tk::interp().update();
        return slot > 0 ? (view + slot - 1) / slot : 0;
    }();
    return cards;
}

void bare_screenful(benchmark::State& state) {
    const int cards = screenful();
    if (cards < 3) {
        g_refused["bare_screenful"] = "the table's view shows no cards";
        state.SkipWithError("the table's view shows no cards");
        return;
    }
    for (auto _ : state) {
        // The same scrolling canvas as the table.
        components::ScrollableFrame area(g_top);
        area.pack({{"fill", "both"}, {"expand", 1}});
        for (int p = 1; p <= cards; ++p) bare_card(area.inner(), p, false);
        area.sync_scrollregion();
        tk::interp().update_idletasks();
        state.PauseTiming();
        area.destroy();
        tk::interp().update();
        state.ResumeTiming();
    }
    state.counters["cards"] = cards;
}

void first_paint(benchmark::State& state, const char* name, const Record& rows, int products) {
    for (auto _ : state) {
        components::ProductsTable table(g_top);
        table.pack({{"fill", "both"}, {"expand", 1}});
        table.set_rows(rows, "USD");
        tk::interp().update_idletasks();
        state.PauseTiming();
        const bool ok = loaded(state, name, table, products);
        table.destroy();
        tk::interp().update();
        state.ResumeTiming();
        if (!ok) break;
    }
}

// The first paints and their floor timed in turn, round by round (bench/interleaved.hpp):
// separate runs minutes apart wandered with the machine's load. Each side takes down,
// untimed, what its last run built.
struct FirstPaintVerdicts {
    quilvane::bench::Interleaved few, all, all_vs_few;
};

FirstPaintVerdicts interleaved_first_paints() {
    const int cards = screenful();
    if (cards < 3) {
        g_refused["bare_screenful"] = "the table's view shows no cards";
        return {};
    }
    components::ScrollableFrame area;
    const quilvane::bench::Side floor{[&] {
                                          area = components::ScrollableFrame(g_top);
                                          area.pack({{"fill", "both"}, {"expand", 1}});
                                          for (int p = 1; p <= cards; ++p)
                                              bare_card(area.inner(), p, false);
                                          area.sync_scrollregion();
                                          tk::interp().update_idletasks();
                                      },
                                      [&] {
                                          if (area.valid()) area.destroy();
                                          tk::interp().update();
                                      }};
    components::ProductsTable table;
    const auto paint = [&](const Record& rows) {
        return quilvane::bench::Side{[&table, &rows] {
                                         table = components::ProductsTable(g_top);
                                         table.pack({{"fill", "both"}, {"expand", 1}});
                                         table.set_rows(rows, "USD");
                                         tk::interp().update_idletasks();
                                     },
                                     [&table] {
                                         if (table.valid()) table.destroy();
                                         tk::interp().update();
                                     }};
    };
    const Record& few = rows_few();
    const Record& all = rows_all();
    for (const auto& [rows, products, name] :
         {std::tuple{&few, kFewProducts, "products_first_paint_500"},
          std::tuple{&all, kProducts, "products_first_paint_10000"}}) {
        paint(*rows).run();
        const int shown = table.product_count();
        paint(*rows).before();
        if (shown != products) {
            g_refused[name] = "the table holds " + std::to_string(shown) + " products, not " +
                              std::to_string(products);
            return {};
        }
    }
    constexpr int kRounds = 11;
    FirstPaintVerdicts out{quilvane::bench::interleave(paint(few), floor, kRounds),
                           quilvane::bench::interleave(paint(all), floor, kRounds),
                           quilvane::bench::interleave(paint(all), paint(few), kRounds)};
    floor.before();
    paint(few).before();
    return out;
}

void products_first_paint_500(benchmark::State& state) {
    first_paint(state, "products_first_paint_500", rows_few(), kFewProducts);
}

void products_first_paint_10000(benchmark::State& state) {
    first_paint(state, "products_first_paint_10000", rows_all(), kProducts);
}

// A table of the whole catalogue, built once for the change benchmarks, at its top.
components::ProductsTable& big_table() {
    static components::ProductsTable table = [] {
        components::ProductsTable t(g_top);
        t.pack({{"fill", "both"}, {"expand", 1}});
        t.set_rows(rows_all(), "USD");
        tk::interp().update();
        return t;
    }();
    table.scroll_area().canvas().call({"yview", "moveto", 0});
    tk::interp().update();
    return table;
}

// A keystroke as the page runs it: the rows' search texts were made at load, off the
// interface thread; the filter compares them and the table takes what matched, or the
// loaded rows themselves when the search is empty.
void show_search(components::ProductsTable& table, const char* query) {
    static const std::vector<std::string> texts = product_search_texts(rows_all());
    if (*query == '\0') {
        table.set_rows(rows_all(), "USD");
    } else {
        table.set_rows(filter_product_rows(rows_all(), texts, query), "USD");
    }
}

void search_step(benchmark::State& state, const char* name, const char* before, const char* after,
                 int products) {
    auto& table = big_table();
    for (auto _ : state) {
        state.PauseTiming();
        show_search(table, before);
        tk::interp().update();
        state.ResumeTiming();
        show_search(table, after);
        tk::interp().update_idletasks();
        state.PauseTiming();
        const bool ok = loaded(state, name, table, products);
        state.ResumeTiming();
        if (!ok) break;
    }
    table.set_rows(rows_all(), "USD");
}

void products_filter_5000(benchmark::State& state) {
    search_step(state, "products_filter_5000", "", "linen", kProducts / 2);
}

void products_clear_search(benchmark::State& state) {
    search_step(state, "products_clear_search", "linen", "", kProducts);
}

void products_scroll_step(benchmark::State& state) {
    auto& table = big_table();
    if (!loaded(state, "products_scroll_step", table, kProducts)) return;
    tk::Canvas canvas = table.scroll_area().canvas();
    for (auto _ : state) {
        const std::string at = canvas.call({"canvasy", 0});
        canvas.call({"yview", "scroll", 1, "pages"});
        tk::interp().update_idletasks();
        if (canvas.call({"canvasy", 0}) == at) {  // the end: start again from the top
            state.PauseTiming();
            canvas.call({"yview", "moveto", 0});
            tk::interp().update();
            state.ResumeTiming();
        }
    }
}

// A product whose card is drawn at the top of the big table.
constexpr int kShownProduct = 3;

void products_caret(benchmark::State& state) {
    auto& table = big_table();
    for (auto _ : state) {
        table.toggle_product(kShownProduct);
        tk::interp().update_idletasks();
    }
}

void products_select(benchmark::State& state) {
    auto& table = big_table();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto drawn = table.cards_host().children();
        table.click(drawn[i % drawn.size()].children().front());
        tk::interp().update_idletasks();
        ++i;
    }
}

void products_search(benchmark::State& state) {
    auto& table = big_table();
    static const Record without = catalogue(kProducts, kShownProduct + 1);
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
        // Among the drawn cards, where the caret's card is, so the cards below move as
        // they do when that card opens or closes.
        tk::Widget card =
            bare_card(table.cards_host(), 1, open, table.card(kShownProduct + 1).path());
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
double photo_memory_ratio(const std::string& photo, long* growth_out = nullptr) {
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
    if (growth_out) *growth_out = growth;
    return static_cast<double>(growth) / static_cast<double>(kept);
}

// Growth of the peak resident size while a table of the 10,000 variants, whose first
// 200 products have a 12-megapixel photo, is drawn and scrolled until every one of those
// 200 cards has been drawn and its photo is in: the same 200 decodes, read the same way,
// as photo_memory_ratio's. Without `photos` the same table asks for none (the table's
// own share). -1 when the catalogue did not load or a photo never came.
long table_memory_growth(bool photos) {
    const std::string jpeg = quilvane::test::sample_picture(4000, 3000, ".jpg");
    const Record& rows = rows_all();
    Record images = Record::array();
    for (int p = 1; p <= 200; ++p) {
        images.push_back(Record{{"id", 5000 + p}, {"product_id", p}, {"is_primary", true}});
    }
    const long before = status_bytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    components::ProductsTableOptions options;
    if (photos) options.image_content_loader = [&](std::int64_t, std::int64_t) { return jpeg; };
    components::ProductsTable t(g_top, options);
    t.pack({{"fill", "both"}, {"expand", 1}});
    t.set_images(images);
    t.set_rows(rows, "USD");
    tk::interp().update();
    tk::Canvas canvas = t.scroll_area().canvas();
    const auto settled = [&] {
        if (!photos) return true;
        for (int p = 1; p <= 200; ++p) {
            if (t.photos().state(5000 + p) == components::PhotoState::Pending) return false;
        }
        return true;
    };
    // A page at a time, letting the drawn cards' photos come in before the next page.
    std::vector<bool> drawn(201, false);
    int seen = 0;
    for (int step = 0; step < 10000 && seen < 200; ++step) {
        for (int p = 1; p <= 200; ++p) {
            if (!drawn[p] && t.card(p).valid()) {
                drawn[p] = true;
                ++seen;
            }
        }
        tk::interp().run_until(settled, 600000);
        const std::string at = canvas.call({"canvasy", 0});
        canvas.call({"yview", "scroll", 1, "pages"});
        tk::interp().update();
        if (canvas.call({"canvasy", 0}) == at) break;
    }
    tk::interp().run_until(settled, 600000);
    tk::interp().update();
    const long growth = status_bytes("VmHWM") - before;
    const bool ok = t.product_count() == kProducts && seen == 200 && settled();
    std::printf(
        "table: %d products, %d of 200 photo cards drawn, %d photos loaded, peak RSS grew "
        "%ld bytes\n",
        t.product_count(), seen, t.photos().loads_started(), growth);
    t.destroy();
    tk::interp().update();
    return ok ? growth : -1;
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
    static long table_growth = -1;
    static long bare_table_growth = -1;
    static double memory_at_cap = -1;
    benchmark::RegisterBenchmark("photo_memory",
                                 [](benchmark::State& state) {
                                     const std::string jpeg =
                                         quilvane::test::sample_picture(4000, 3000, ".jpg");
                                     for (auto _ : state)
                                         memory = photo_memory_ratio(jpeg, &g_photos_growth);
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
    benchmark::RegisterBenchmark("table_memory",
                                 [](benchmark::State& state) {
                                     for (auto _ : state) {
                                         bare_table_growth = table_memory_growth(false);
                                         table_growth = table_memory_growth(true);
                                     }
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("bare_screenful", bare_screenful)->Unit(ms);
    benchmark::RegisterBenchmark("products_first_paint_500", products_first_paint_500)->Unit(ms);
    benchmark::RegisterBenchmark("products_first_paint_10000", products_first_paint_10000)
        ->Unit(ms);
    benchmark::RegisterBenchmark("products_filter_5000", products_filter_5000)->Unit(ms);
    benchmark::RegisterBenchmark("products_clear_search", products_clear_search)->Unit(ms);
    benchmark::RegisterBenchmark("products_scroll_step", products_scroll_step)->Unit(ms);
    const auto us = benchmark::kMicrosecond;
    static const FirstPaintVerdicts paints = interleaved_first_paints();
    benchmark::RegisterBenchmark("products_caret", products_caret)->Unit(us);
    benchmark::RegisterBenchmark("products_select", products_select)->Unit(us);
    benchmark::RegisterBenchmark("products_search", products_search)->Unit(us);
    benchmark::RegisterBenchmark("bare_card", bare_card_bench)->Unit(us);
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        for (const auto& [name, why] : g_refused)
            std::printf("%s MISSED: %s\n", name.c_str(), why.c_str());
        const char* floor = "bare_screenful";
        // The separate runs' ratios for the report; the verdicts are the rounds' medians.
        r.print_ratio("products_first_paint_500 (separate runs)", "products_first_paint_500",
                      floor);
        r.print_ratio("products_first_paint_10000 (separate runs)", "products_first_paint_10000",
                      floor);
        r.print_ratio("products_first_paint_10000_vs_500 (separate runs)",
                      "products_first_paint_10000", "products_first_paint_500");
        quilvane::bench::print_interleaved_target("products_first_paint_500", paints.few, 1.5);
        quilvane::bench::print_interleaved_target("products_first_paint_10000", paints.all, 1.5);
        quilvane::bench::print_interleaved_target("products_first_paint_10000_vs_500",
                                                  paints.all_vs_few, 1.3);
        r.print_target("products_filter_5000", "products_filter_5000", floor, 1.5);
        r.print_target("products_clear_search", "products_clear_search", floor, 1.5);
        r.print_target("products_scroll_step_10000", "products_scroll_step", floor, 2.0);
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
        // The table with its photos holds no more than the 200 decoded photos alone and the
        // same table without photos together.
        if (table_growth >= 0 && bare_table_growth >= 0 && g_photos_growth > 0) {
            quilvane::bench::RatioReporter::print_target_ratio(
                "products_table_memory_10000_photos_200",
                static_cast<double>(table_growth) /
                    static_cast<double>(g_photos_growth + bare_table_growth),
                1.0);
        } else {
            std::printf("target products_table_memory_10000_photos_200: n/a (limit 1.00) MISSED\n");
        }
    });
}
