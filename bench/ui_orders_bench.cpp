// Filling the Orders page's table with 500 orders (the rows, one status label per row and
// one layout pass of the labels, as the page does after a load) beside a bare themed tree
// filled with the same 500 rows, already formatted, through plain Tk commands. Needs a
// display (Xvfb). Both start warm (one fill before timing); the table's first fill, which
// makes the labels, is reported as the counter first_fill_ms. Prints the target: the
// table fill against the bare fill.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ui/components/orders_table.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using namespace quilvane::ui;
using quilvane::Record;

constexpr int kOrders = 500;
constexpr double kFillLimit = 8.0;
constexpr const char* kStatuses[] = {
    "CONFIRMED", "PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION",
    "COMPLETED", "CANCELLED"};

tk::Widget g_top;

Record orders() {
    Record list = Record::array();
    for (int i = kOrders; i >= 1; --i) {
        list.push_back(Record{{"id", i},
                              {"customer_name", "Customer " + std::to_string(i)},
                              {"total", 100.0 + i * 3.25},
                              {"currency", "EGP"},
                              {"status", kStatuses[i % 7]},
                              {"created_at", "2026-09-" + std::to_string(10 + i % 20) + "T1" +
                                                 std::to_string(i % 10) + ":30:00Z"}});
    }
    return list;
}

void table_fill(benchmark::State& state) {
    const Record rows = orders();
    components::OrdersTable table(g_top);
    table.pack({{"fill", "both"}, {"expand", 1}});
    tk::interp().update();
    // The first fill makes the labels (Tk spends about half a millisecond on each label
    // with its own font); later fills reuse them. It is shown apart, not timed.
    const auto cold = std::chrono::steady_clock::now();
    table.set_rows(rows, std::string("EG"), std::string("EGP"));
    tk::interp().update_idletasks();
    state.counters["first_fill_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold).count();
    for (auto _ : state) {
        table.set_rows(rows, std::string("EG"), std::string("EGP"));
        tk::interp().update_idletasks();  // the layout pass and the geometry it asks for
    }
    state.counters["labels"] = static_cast<double>(table.tree().children().size());
    table.destroy();
}

void bare_treeview_fill(benchmark::State& state) {
    // The same cells the table shows, formatted beforehand.
    components::OrdersTable probe(g_top);
    probe.set_rows(orders(), std::string("EG"), std::string("EGP"));
    std::vector<std::pair<std::string, std::string>> cells;
    for (const std::string& id : probe.tree().item_children()) {
        cells.emplace_back(id, tk::interp().join_list(probe.tree().values(id)));
    }
    probe.destroy();

    auto& tcl = tk::interp();
    const std::string tree = g_top.path() + ".bare";
    tcl.call({"ttk::treeview", tree, "-columns",
              std::vector<std::string>{"order_id", "customer", "total", "status", "created"},
              "-show", "headings", "-selectmode", "browse", "-style", "Modern.Treeview"});
    tcl.call({"pack", tree, "-fill", "both", "-expand", 1});
    tcl.update();
    for (const auto& [id, values] : cells) {  // the same warm start as the table's
        tcl.call({tree, "insert", "", "end", "-id", id, "-values", values});
    }
    tcl.update_idletasks();
    for (auto _ : state) {
        tcl.call({tree, "delete", tcl.call({tree, "children", ""})});
        for (const auto& [id, values] : cells) {
            tcl.call({tree, "insert", "", "end", "-id", id, "-values", values});
        }
        tcl.update_idletasks();
    }
    tcl.call({"destroy", tree});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the orders table is not measured (%s)\n", e.what());
        return 0;
    }
    quilvane::testing::TempDir settings("quilvane-orders-bench");
    set_settings_base(settings.path());
    set_locale("en");
    configure_ttk(tk::Widget::root());
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("900x700");
    tk::interp().update();
    benchmark::RegisterBenchmark("orders_table_fill_500", table_fill)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_treeview_fill_500", bare_treeview_fill)
        ->Unit(benchmark::kMillisecond);
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        r.print_target("orders_table_fill_500", "orders_table_fill_500", "bare_treeview_fill_500",
                       kFillLimit);
    });
}
