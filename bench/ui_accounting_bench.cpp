// Rendering an accounting summary with 500 expenses and 1,000 returns on the Accounting
// page (notices, stages, result, bars, indicators and both tables), beside two bare
// themed trees filled with the same rows, already formatted, through plain Tk commands.
// The two summaries rendered in turn differ in every amount, so every row changes each
// time. Both show the returns and keep the expenses on a hidden tab. Needs a display
// (Xvfb). Prints the target: the render against the bare fill.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/accounting_tab.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using namespace quilvane::ui;
using quilvane::Record;

// Measures how long the accounting page takes to show a changed summary, against plain Tk commands
// that refill two trees with the same cells. Both sides are warmed with the second summary and
// then alternate starting from the first, so no pass repeats what is already shown. The bare side
// takes its cells from a probe page rendered before the timing, which keeps formatting out of the
// floor. Both work inside one toplevel that main creates before the runs, and each clears its
// widgets away when done.
constexpr int kExpenses = 500;
constexpr int kReturns = 1000;
constexpr double kRenderLimit = 1.5;
constexpr const char* kCategories[] = {"Rent", "Advertising", "Packaging", "Salaries", "Utilities"};

// Benchmark functions receive only their state, so they reach the window through this global; main
// must assign it before the runs.
tk::Widget g_top;

// Builds the same rows for any `shift`, with ids counting down, and only amounts move: expense 500
// is 6475.0 at shift 0 and 6476.0 at shift 1. Its date comes out as 2026-06-10, and the remainders
// keep months within 01 to 09 and days within 10 to 19.
Record summary(double shift) {
    Record expenses = Record::array();
    for (int i = kExpenses; i >= 1; --i) {
        Record e{
            {"id", i},
            {"occurred_on", "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10)},
            {"category", kCategories[i % 5]},
            {"description", i % 4 == 0 ? Record() : Record("Monthly item " + std::to_string(i))},
            {"amount", 100.0 + i * 12.75 + shift}};
        expenses.push_back(std::move(e));
    }
    Record returns = Record::array();
    for (int i = kReturns; i >= 1; --i) {
        returns.push_back(Record{{"id", i},
                                 {"order_id", 5000 + i},
                                 {"created_at", "2026-06-1" + std::to_string(i % 10) + "T09:3" +
                                                    std::to_string(i % 10) + ":00Z"},
                                 {"returned_units", 1 + i % 4},
                                 {"refund_amount", 250.0 + i * 3.5 + shift},
                                 {"restock", i % 3 != 0},
                                 {"reason", i % 5 == 0 ? "" : "Wrong size"}});
    }
    return Record{{"currency", "EGP"},
                  {"cost_data_complete", true},
                  {"inventory_cost_complete", false},
                  {"currency_mismatch_count", 2},
                  {"net_sales", 1250000.0 + shift},
                  {"gross_profit", 480000.0 + shift},
                  {"net_profit", 210000.0 + shift},
                  {"cogs", 650000.0},
                  {"order_costs", 120000.0},
                  {"operating_expenses", 270000.0},
                  {"orders", 4210},
                  {"net_units", 9800},
                  {"refunds", 35000.0},
                  {"paid_amount", 1100000.0},
                  {"tax_collected", 42000.0},
                  {"courier_receivables", 86000.0},
                  {"inventory_value", nullptr},
                  {"expenses", std::move(expenses)},
                  {"returns", std::move(returns)}};
}

void page_render(benchmark::State& state) {
    const Record first = summary(0), second = summary(1);
    tk::Widget content = tk::Widget::create(g_top, "frame");
    content.pack({{"fill", "both"}, {"expand", 1}});
    // No session: the page loads nothing of its own, it only renders what it is given.
    AccountingTab page(PageContext{.content = content});
    page.frame().pack({{"fill", "both"}, {"expand", 1}});
    tk::Notebook(page.views().tabs).select(page.views().returns_tab);
    page.render(second);  // warm: the rows exist, as after the first load
    tk::interp().update();
    // Counted after the warm render, because a page with missing rows would be timed for less work
    // than the bare trees do.
    if (page.expenses().row_ids().size() != static_cast<std::size_t>(kExpenses) ||
        page.returns().row_ids().size() != static_cast<std::size_t>(kReturns)) {
        quilvane::bench::refuse(state, "accounting_render_500_1000",
                                "the page did not show the 500 expenses and 1,000 returns");
        content.destroy();
        return;
    }
    int turn = 0;
    for (auto _ : state) {
        // The first pass has turn 1 and renders `first`, which differs from the warm render of
        // `second`; starting the other way round would time a render that changes nothing.
        page.render(++turn % 2 ? first : second);
        // Tk puts off layout and redrawing until it is idle, so this brings that work inside the
        // timed pass.
        tk::interp().update_idletasks();
    }
    content.destroy();
}

struct BareTable {
    std::string tree;
    std::vector<std::string> columns;
    // Indexed by summary, 0 for shift 0 and 1 for shift 1; each entry is a row id and its values
    // as one Tcl list.
    std::vector<std::pair<std::string, std::string>> cells[2];
};

// The cells the page shows, formatted beforehand, in the page's column order.
std::vector<BareTable> bare_tables() {
    std::vector<BareTable> tables(2);
    tk::Widget content = tk::Widget::create(g_top, "frame");
    AccountingTab probe(PageContext{.content = content});
    // Expenses first, then returns: bare_treeview_fill relies on this order when it puts table 0
    // in the hidden frame.
    components::DataTable* sources[2] = {&probe.expenses(), &probe.returns()};
    for (int which = 0; which < 2; ++which) {
        probe.render(summary(which));
        for (int t = 0; t < 2; ++t) {
            tables[t].columns = sources[t]->column_order();
            for (const std::string& id : sources[t]->row_ids()) {
                // Joined as a Tcl list so that a cell with a space, such as "Wrong size", stays
                // one value when it is inserted.
                tables[t].cells[which].emplace_back(
                    id, tk::interp().join_list(sources[t]->tree().values(id)));
            }
        }
    }
    content.destroy();
    return tables;
}

void bare_treeview_fill(benchmark::State& state) {
    std::vector<BareTable> tables = bare_tables();
    auto& tcl = tk::interp();
    const std::string hidden = g_top.path() + ".hidden";
    tcl.call({"frame", hidden});  // never mapped, like the page's hidden tab
    tables[0].tree = hidden + ".expenses";
    tables[1].tree = g_top.path() + ".returns";
    for (BareTable& t : tables) {
        tcl.call({"ttk::treeview", t.tree, "-columns", t.columns, "-show", "headings",
                  "-selectmode", "browse", "-style", "Modern.Treeview"});
    }
    tcl.call({"pack", tables[0].tree, "-fill", "both", "-expand", 1});
    tcl.call({"pack", tables[1].tree, "-fill", "both", "-expand", 1});
    auto fill = [&](int which) {
        for (BareTable& t : tables) {
            // The old rows must go first, since both summaries use the same ids and a treeview
            // rejects an id it already holds.
            tcl.call({t.tree, "delete", tcl.call({t.tree, "children", ""})});
            for (const auto& [id, values] : t.cells[which]) {
                tcl.call({t.tree, "insert", "", "end", "-id", id, "-values", values});
            }
        }
        tcl.update_idletasks();
    };
    fill(1);
    tcl.update();
    int turn = 0;
    for (auto _ : state) fill(++turn % 2 ? 0 : 1);
    // The paths are fixed names, so they must be free again before the library enters this
    // function another time.
    for (BareTable& t : tables) tcl.call({"destroy", t.tree});
    tcl.call({"destroy", hidden});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The first use of the interpreter comes before any other setup, so a failure to start it
        // ends the program here with status 0 and no target line.
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the accounting page is not measured (%s)\n", e.what());
        return 0;
    }
    quilvane::testing::TempDir settings("quilvane-accounting-bench");
    set_settings_base(settings.path());
    set_locale("en");
    configure_ttk(tk::Widget::root());
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    // A fixed size gives both sides the same window to lay out, and the update below settles it
    // before anything is timed.
    g_top.geometry("1180x760");
    tk::interp().update();
    benchmark::RegisterBenchmark("accounting_render_500_1000", page_render)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_treeview_fill_500_1000", bare_treeview_fill)
        ->Unit(benchmark::kMillisecond);
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        // A bare fill of 40 ms allows a render of up to 60 ms. The two lookup strings must match
        // the names registered above, or the target prints as missed.
        r.print_target("accounting_render_500_1000", "accounting_render_500_1000",
                       "bare_treeview_fill_500_1000", kRenderLimit);
    });
}
