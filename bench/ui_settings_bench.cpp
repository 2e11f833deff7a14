// The Usage and Store Settings pages beside the bare work they wrap, in one Tk process
// (needs a display, Xvfb), on a SQLite store registered through the in-process client:
//   usage_render             a usage view with 100 invoices and 100 payments (what the
//                            view carries at most) and 200 owner rows, rendered
//   bare_usage_fill          the same rows, already formatted, put in three plain trees
//   currency_round_trip      a display-currency change: worker, hand-back and render
//   bare_set_currency        the context's set_billing_currency alone
//   settings_load            the Store Settings page's load: worker, hand-back and render
//   settings_load_inline     the same with the work run on the interface thread
//   bare_get_profile         the context's get_store_profile alone
//   bare_get_profile_new_thread  that read on a new thread, as a worker makes it
// Exchange rates come from a loopback peer. Prints the three targets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/api/in_process_client.hpp"
#include "app/api/local_mode.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/auth/session_context.hpp"
#include "app/billing/fx_rates.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/store_settings_tab.hpp"
#include "app/ui/pages/usage_tab.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/loopback_http.hpp"

namespace {

using namespace quilvane::ui;
using quilvane::Record;

constexpr int kHistory = 100;
constexpr int kOwnerRows = 200;
constexpr const char* kPassword = "bench password 12";

tk::Widget g_top;
std::shared_ptr<quilvane::auth::MerchantAppContext> g_context;

// Runs the event loop as the program's main loop does (waiting, woken by the hand-back)
// until `done`.
template <class Done>
void run_until(Done done) {
    while (!done()) tk::interp().do_one_event(true);
}

PageContext page_context() {
    return PageContext{g_top, g_context, {}, tk::tk_scheduler(), tk::tk_message_boxes()};
}

// The view with its history; `round` changes every amount, so each render has new cells.
Record usage_view(int round = 0) {
    Record view = g_context->get_usage(Record(nullptr));
    Record invoices = Record::array();
    Record payments = Record::array();
    for (int i = 0; i < kHistory; ++i) {
        const std::string number = "QV-2030-" + std::to_string(1000 + i);
        invoices.push_back(Record{{"invoice_number", number},
                                  {"period_start", "2030-01-01T00:00:00Z"},
                                  {"period_end", "2030-01-31T23:59:59Z"},
                                  {"issued_at", "2030-02-01T09:30:00Z"},
                                  {"due_at", "2030-02-15T00:00:00Z"},
                                  {"status", i % 3 == 0 ? "OPEN" : "PAID"},
                                  {"amount", std::to_string(10 + i + round) + ".50"},
                                  {"currency", "USD"}});
        payments.push_back(
            Record{{"provider_reference", "ch_" + std::to_string(7000 + i)},
                   {"invoice_number", number},
                   {"paid_at", i % 4 == 0 ? Record(nullptr) : Record("2030-02-04T10:00:00Z")},
                   {"created_at", "2030-02-03T08:00:00Z"},
                   {"payment_method", "card"},
                   {"status", "PAID"},
                   {"amount", std::to_string(10 + i) + ".50"},
                   {"currency", "USD"}});
    }
    view["invoices"] = invoices;
    view["payments"] = payments;
    return view;
}

Record platform_view(int round = 0) {
    Record stores = Record::array();
    for (int i = 0; i < kOwnerRows; ++i) {
        stores.push_back(Record{
            {"store_id", i + 1},
            {"store_name", "Store " + std::to_string(i + 1)},
            {"owner_emails",
             Record::array({"owner" + std::to_string(i) + "@example.com", "partner@example.com"})},
            {"total_tokens", 350000 + i + round},
            {"request_count", 40 + i},
            {"billable_cost_usd", "1.234567"}});
    }
    return Record{{"stores", stores},
                  {"currencies", quilvane::billing::fx_rates::currency_catalog()}};
}

void usage_render(benchmark::State& state) {
    const Record views[] = {usage_view(0), usage_view(1)};
    const Record platforms[] = {platform_view(0), platform_view(1)};
    pages::UsageTab page(page_context());
    page.frame().pack({{"fill", "both"}, {"expand", 1}});
    run_until([&] { return !page.busy(); });
    page.render(views[0]);
    page.render_owner(platforms[0]);
    tk::interp().update();
    int round = 0;
    for (auto _ : state) {
        ++round;
        page.render(views[round % 2]);
        page.render_owner(platforms[round % 2]);
        tk::interp().update_idletasks();
    }
}

void bare_usage_fill(benchmark::State& state) {
    const pages::UsageRendering shown[] = {pages::render_usage_view(usage_view(0)),
                                           pages::render_usage_view(usage_view(1))};
    std::vector<std::vector<std::string>> owners[2];
    for (int r = 0; r < 2; ++r) {
        for (const Record& store : platform_view(r)["stores"]) {
            owners[r].push_back(pages::owner_row(store));
        }
    }
    tk::Widget holder = tk::Widget::create(g_top, "frame");
    holder.pack({{"fill", "both"}, {"expand", 1}});
    const std::vector<std::string> columns{"a", "b", "c", "d", "e", "f"};
    std::vector<tk::Treeview> trees;
    for (int i = 0; i < 3; ++i) {
        trees.emplace_back(tk::Widget::create(holder, "ttk::treeview",
                                              {{"columns", columns},
                                               {"show", "headings"},
                                               {"height", 5},
                                               {"style", "Modern.Treeview"}}));
        trees.back().pack({{"fill", "x"}});
    }
    tk::Combobox combo(tk::Widget::create(holder, "ttk::combobox", {{"state", "readonly"}}));
    combo.pack();
    std::vector<std::string> labels;
    for (const auto& [label, code] : shown[0].currencies) labels.push_back(label);
    int round = 0;
    auto fill = [&] {
        const int r = ++round % 2;
        combo.values(labels);
        combo.set(labels.front());
        const std::vector<std::vector<std::string>>* sets[] = {&shown[r].invoices,
                                                               &shown[r].payments, &owners[r]};
        for (int i = 0; i < 3; ++i) {
            trees[i].clear();
            for (const auto& row : *sets[i]) trees[i].insert("", "end", {{"values", row}});
        }
        tk::interp().update_idletasks();
    };
    fill();
    tk::interp().update();
    for (auto _ : state) fill();
    holder.destroy();
}

void currency_round_trip(benchmark::State& state) {
    pages::UsageTab page(page_context());
    page.frame().pack({{"fill", "both"}, {"expand", 1}});
    run_until([&] { return !page.busy(); });
    tk::Combobox combo = page.currency_list();
    const std::vector<std::string> labels = combo.values();
    std::size_t next = 0;
    for (auto _ : state) {
        combo.set(labels[next++ % 3]);
        page.currency_chosen();
        run_until([&] { return !page.busy(); });
    }
}

void bare_set_currency(benchmark::State& state) {
    const char* codes[] = {"USD", "SAR", "EGP"};
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_context->set_billing_currency(Record(codes[next++ % 3])));
    }
}

void settings_load(benchmark::State& state) {
    pages::StoreSettingsTab page(page_context());
    page.frame().pack({{"fill", "both"}, {"expand", 1}});
    run_until([&] { return !page.loading(); });
    tk::interp().update();
    for (auto _ : state) {
        page.refresh();
        run_until([&] { return !page.loading(); });
    }
}

void settings_load_inline(benchmark::State& state) {
    pages::StoreSettingsTab page(page_context());
    page.frame().pack({{"fill", "both"}, {"expand", 1}});
    run_until([&] { return !page.loading(); });
    tk::interp().update();
    components::InlineWorkers inline_workers;
    for (auto _ : state) {
        page.refresh();
        run_until([&] { return !page.loading(); });
    }
}

void bare_get_profile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_context->get_store_profile());
}

// The same read on a new thread each time, as every desktop worker is: the thread's
// database connections start cold.
void bare_get_profile_new_thread(benchmark::State& state) {
    for (auto _ : state) {
        std::thread reader([] { benchmark::DoNotOptimize(g_context->get_store_profile()); });
        reader.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the settings pages are not measured (%s)\n", e.what());
        return 0;
    }
    quilvane::testing::TempDir settings("quilvane-settings-bench");
    set_settings_base(settings.path());
    set_locale("en");
    quilvane::testing::LoopbackHttp rates([](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"({"result":"success","base_code":"USD","time_last_update_unix":1700000000,)"
            R"("time_next_update_unix":4102444800,"rates":{"USD":1,"EGP":48.5,"SAR":3.75}})",
            "application/json");
    });
    setenv("FX_RATES_ENDPOINT", rates.url("/rates").c_str(), 1);
    quilvane::billing::fx_rates::reset_cache();
    quilvane::testing::SqliteTestDatabase database;
    auto auth = std::make_shared<const quilvane::auth::MerchantAuthService>(
        quilvane::auth::MerchantAuthOptions{
            .code_generator = [] { return std::string("482913"); }});
    auto client = std::make_shared<quilvane::api::InProcessMerchantApiClient>(auth);
    quilvane::api::prepare_local_store(*client);
    client->register_merchant({{"full_name", "Layla Haddad"},
                               {"email", "owner@example.com"},
                               {"phone", "+201001234567"},
                               {"store_name", "Nile Crafts"},
                               {"country_code", "EG"},
                               {"password", kPassword},
                               {"accepted_terms", true}});
    const std::string token = client->verify_email("owner@example.com", "482913").token;
    g_context = std::make_shared<quilvane::auth::MerchantAppContext>(client, token);
    g_context->update_store_profile(Record{{"store_name", "Nile Crafts"},
                                           {"invoice_name", "Nile Crafts LLC"},
                                           {"phone", "+20 100 555 0101"},
                                           {"email", "billing@nile.example"},
                                           {"address", "12 Tahrir Square, Cairo"},
                                           {"tax_number", "TRN-4455"},
                                           {"invoice_prefix", "NIL"},
                                           {"currency", "EGP"}});
    configure_ttk(tk::Widget::root());
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("1270x842");
    tk::Widget::create(g_top, "label", {{"text", ""}});
    tk::interp().update();
    benchmark::RegisterBenchmark("usage_render", usage_render)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_usage_fill", bare_usage_fill)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("currency_round_trip", currency_round_trip)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_set_currency", bare_set_currency)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("settings_load", settings_load)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("settings_load_inline", settings_load_inline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_get_profile", bare_get_profile)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_get_profile_new_thread", bare_get_profile_new_thread)
        ->Unit(benchmark::kMillisecond);
    const int code =
        quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
            r.print_target("usage_render", "usage_render", "bare_usage_fill", 1.5);
            r.print_target("currency_round_trip", "currency_round_trip", "bare_set_currency", 1.2);
            r.print_target("settings_load", "settings_load", "bare_get_profile", 1.5);
            r.print_ratio("settings load, work inline, vs bare", "settings_load_inline",
                          "bare_get_profile");
            r.print_ratio("settings load vs bare read on a new thread", "settings_load",
                          "bare_get_profile_new_thread");
        });
    g_context.reset();
    unsetenv("FX_RATES_ENDPOINT");
    return code;
}
