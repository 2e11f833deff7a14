// Filling the Orders page's table with 500 orders (the rows, one status label per row and
// one layout pass of the labels, as the page does after a load) beside a bare themed tree
// filled with the same 500 rows, already formatted, through plain Tk commands. Both start
// warm (one fill before timing); the table's first fill, which makes the labels, is
// reported as the counter first_fill_ms.
// Then the page's poll on a store of 100,000 orders (500 listed) whose list has not
// changed (the worker's list and its comparison, the hand-back through the event loop,
// no repaint) beside the bare work it stands for: the session context's list_orders on a
// new thread (as every worker is), a comparison of its rows with the last ones and the
// word back to the interface thread through the toolkit's event queue (a poll that joined
// its thread would freeze the window). The two are timed in turn, round by round
// (medians, bench/interleaved.hpp).
// Needs a display (Xvfb). Prints both targets.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/api/in_process_client.hpp"
#include "app/api/local_mode.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/orders_table.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using namespace quilvane::ui;
using quilvane::Record;

constexpr int kOrders = 500;
constexpr double kFillLimit = 8.0;
constexpr int kStoredOrders = 100000;
constexpr double kPollLimit = 1.1;
constexpr const char* kPassword = "a long enough password";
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
    if (table.tree().item_children().size() != static_cast<std::size_t>(kOrders)) {
        quilvane::bench::refuse(state, "orders_table_fill_500",
                                "the table did not show the 500 orders");
        return;
    }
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

// A store of 100,000 orders in a SQLite file and a signed-in context on it.
struct Shop {
    quilvane::testing::TempDir dir{"quilvane-orders-poll-bench"};
    std::unique_ptr<quilvane::database::ConfiguredDatabase> scope;
    std::shared_ptr<quilvane::auth::MerchantAuthService> auth;
    std::shared_ptr<quilvane::signin::MerchantAppContext> session;

    Shop() {
        namespace db = quilvane::database;
        db::DatabaseConfig config;
        config.path = (dir.path() / "sales_agent.db").string();
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        auth = std::make_shared<quilvane::auth::MerchantAuthService>();
        quilvane::api::prepare_local_store(quilvane::api::InProcessMerchantApiClient(auth));
        std::int64_t store = 0;
        {
            db::Connection c = db::get_connection();
            db::Transaction tx(*c);
            store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
            const std::int64_t other =
                db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Other')");
            for (int i = 0; i < kStoredOrders; ++i) {
                // Every tenth order belongs to another store, so the index does real work.
                c->execute(
                    "INSERT INTO orders (store_id, session_id, customer_name, phone, address,"
                    " currency, total, status, channel, source_type) VALUES (?, ?, ?,"
                    " '01000000000', '12 Nile Street, Cairo', 'EGP', ?, ?, 'telegram',"
                    " 'private_chat')",
                    {i % 10 == 9 ? other : store, "session-" + std::to_string(i),
                     "Customer " + std::to_string(i), 100.0 + i % 50, kStatuses[i % 7]});
            }
            tx.commit();
        }
        const Record merchant = auth->create_merchant("bench@example.com", kPassword);
        auth->grant_store_access(merchant["id"].get<std::int64_t>(), store);
        session = std::make_shared<quilvane::signin::MerchantAppContext>(
            std::shared_ptr<const quilvane::auth::MerchantAuthService>(auth),
            auth->authenticate("bench@example.com", kPassword).token);
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

// A worker's word to the interface thread, as the toolkit's own queue carries it.
struct HandBack {
    Tcl_Event header;
    std::atomic<bool>* back;
    static int arrive(Tcl_Event* event, int) {
        reinterpret_cast<HandBack*>(event)->back->store(true);
        return 1;
    }
};

// The unchanged poll beside the bare fresh-thread list and comparison, handed back.
quilvane::bench::Interleaved unchanged_poll() {
    Shop& s = shop();
    auto clock = std::make_shared<tk::ManualScheduler>();
    auto previous = tk::set_scheduler(clock);
    quilvane::bench::Interleaved result;
    {
        tk::Widget frame = tk::Widget::create(g_top, "frame");
        frame.pack({{"fill", "both"}, {"expand", 1}});
        OrdersTab tab(PageContext{frame, s.session, {}, clock, tk::shared_message_boxes()});
        components::wait_for_workers();
        tab.set_active(true);
        auto poll_once = [&] {
            // The poll falls due now; the page's other timers (the search input's 60 ms
            // poll) are not part of it.
            tab.poller().start_in(0);
            clock->advance(0);
            // Wait as the event loop does: woken by the worker's hand-back.
            while (tab.poller().in_flight()) tk::interp().do_one_event(true);
        };
        poll_once();
        const Record last = s.session->list_orders();
        if (tab.all_orders().size() != static_cast<std::size_t>(kOrders) ||
            last.size() != static_cast<std::size_t>(kOrders)) {
            quilvane::bench::refuse("orders_poll_unchanged",
                                    "the page did not list the store's 500 newest orders");
        } else {
            bool same = false;
            const Tcl_ThreadId interface_thread = Tcl_GetCurrentThread();
            const auto bare = [&] {
                // The list and its comparison on a thread of their own, handed back to the
                // interface thread's event loop as any poll that must not freeze the
                // window hands back.
                Record list;
                std::atomic<bool> back{false};
                std::thread worker([&] {
                    list = s.session->list_orders();
                    same = list == last;
                    auto* event = static_cast<HandBack*>(ckalloc(sizeof(HandBack)));
                    event->header.proc = &HandBack::arrive;
                    event->back = &back;
                    Tcl_ThreadQueueEvent(interface_thread, &event->header, TCL_QUEUE_TAIL);
                    Tcl_ThreadAlert(interface_thread);
                });
                while (!back) tk::interp().do_one_event(true);
                worker.join();
                benchmark::DoNotOptimize(same);
            };
            // Untimed before each run: no worker of the last run is still ending (a
            // thread's exit would be billed to the next run).
            const auto settle = [] { components::wait_for_workers(); };
            result = quilvane::bench::interleave({poll_once, settle}, {bare, settle}, 21, 3);
            if (!same) {
                quilvane::bench::refuse("orders_poll_unchanged", "the store's list changed");
                result = {};
            }
        }
        tab.set_active(false);
    }
    tk::set_scheduler(previous);
    return result;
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
        quilvane::bench::print_interleaved_target("orders_poll_unchanged", unchanged_poll(),
                                                  kPollLimit);
    });
}
