// The Usage and Store Settings pages beside the bare work they wrap, in one Tk process
// (needs a display, Xvfb), on a SQLite store registered through the in-process client:
//   usage_render             a usage view with 100 invoices and 100 payments (what the
//                            view carries at most) and 200 owner rows, rendered
//   bare_usage_fill          the same rows, already formatted, put in three plain trees
// Timed in turn, round by round (medians, see bench/interleaved.hpp), before the above:
//   currency_round_trip      a display-currency change: worker, hand-back and render,
//                            beside the context's set_billing_currency on a new thread and
//                            the view's texts put into a drop-down and four labels made
//                            straight through Tk
//   settings_load            the Store Settings page's load: worker, hand-back and render,
//                            beside the same profile read on a new thread and its values
//                            put into the same widgets made straight through Tk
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
#include "app/billing/fx_rates.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/store_settings_tab.hpp"
#include "app/ui/pages/usage_tab.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/loopback_http.hpp"

namespace {

using namespace quilvane::ui;
namespace bench = quilvane::bench;
using quilvane::Record;

constexpr int kHistory = 100;
constexpr int kOwnerRows = 200;
constexpr const char* kPassword = "bench password 12";

tk::Widget g_top;
std::shared_ptr<quilvane::signin::MerchantAppContext> g_context;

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

constexpr int kRounds = 21;

struct CurrencyFigures {
    bench::Interleaved target;      // beside the worker's call and a bare render
    bench::Interleaved call_alone;  // beside the call on the interface thread
};

// The currency change through the page, beside the same call on a new thread and the
// same texts shown by bare widgets.
CurrencyFigures currency_round_trip() {
    pages::UsageTab page(page_context());
    page.frame().pack({{"fill", "both"}, {"expand", 1}});
    run_until([&] { return !page.busy(); });
    tk::interp().update();
    tk::Combobox combo = page.currency_list();
    const std::vector<std::string> labels = combo.values();
    if (labels.size() < 3) {
        bench::refuse("currency_round_trip", "the usage page listed fewer than three currencies");
        return {};
    }
    const char* codes[] = {"USD", "SAR", "EGP"};
    std::size_t next = 0, bare_next = 0;
    // What the page shows of a changed currency, made straight through Tk.
    tk::Widget holder = tk::Widget::create(g_top, "frame");
    holder.pack({{"fill", "x"}});
    tk::Combobox bare_combo(
        tk::Widget::create(holder, "ttk::combobox", {{"state", "readonly"}, {"values", labels}}));
    bare_combo.pack();
    std::vector<tk::Widget> figures;
    for (int i = 0; i < 4; ++i) {
        figures.push_back(tk::Widget::create(holder, "label", {{"text", ""}}));
        figures.back().pack({{"side", "left"}});
    }
    tk::interp().update();
    const bench::Side ours{[&] {
        combo.set(labels[next++ % 3]);
        page.currency_chosen();
        run_until([&] { return !page.busy(); });
    }};
    CurrencyFigures figures_of_run;
    // For information only: the call alone on the interface thread, with its warm
    // connection, as the floor was before; the page cannot call it there.
    figures_of_run.call_alone =
        bench::interleave(ours, {[&] {
                              benchmark::DoNotOptimize(
                                  g_context->set_billing_currency(Record(codes[bare_next++ % 3])));
                          }},
                          kRounds, 4);
    figures_of_run.target = bench::interleave(
        ours, {[&] {
            Record view;
            const char* code = codes[bare_next++ % 3];
            std::thread worker([&] { view = g_context->set_billing_currency(Record(code)); });
            worker.join();
            const pages::UsageRendering shown = pages::render_usage_view(view);
            auto& tcl = tk::interp();
            for (const auto& [label, known] : shown.currencies) {
                if (known == shown.display_currency) tcl.call({bare_combo.path(), "set", label});
            }
            const std::string* texts[] = {&shown.requests, &shown.usage, &shown.bill,
                                          &shown.discount};
            for (int i = 0; i < 4; ++i) {
                tcl.call({figures[i].path(), "configure", "-text", *texts[i]});
            }
            tcl.update_idletasks();
        }},
        kRounds, 4);
    holder.destroy();
    return figures_of_run;
}

// What the settings form shows, made straight through Tk: seven captions and entries,
// the currency list, the logo line, the refresh and save buttons.
struct BareSettingsForm {
    tk::Widget frame;
    std::vector<tk::Entry> entries;
    tk::Combobox currency;
    tk::Widget logo;
    tk::Widget refresh;

    explicit BareSettingsForm(const tk::Widget& parent) {
        frame = tk::Widget::create(parent, "frame");
        frame.pack({{"fill", "both"}, {"expand", 1}});
        refresh = tk::Widget::create(frame, "button", {{"text", tr("Refresh")}});
        refresh.grid({{"row", 0}, {"column", 1}, {"sticky", "e"}});
        for (int i = 0; i < 7; ++i) {
            tk::Widget::create(frame, "label", {{"text", "Caption"}})
                .grid({{"row", i + 1}, {"column", 0}, {"sticky", "ew"}});
            entries.emplace_back(tk::Widget::create(frame, "entry", {{"width", 62}}));
            entries.back().grid({{"row", i + 1}, {"column", 1}, {"sticky", "ew"}});
        }
        currency =
            tk::Combobox(tk::Widget::create(frame, "ttk::combobox", {{"state", "readonly"}}));
        currency.grid({{"row", 8}, {"column", 1}, {"sticky", "ew"}});
        logo = tk::Widget::create(frame, "label", {{"text", ""}});
        logo.grid({{"row", 9}, {"column", 1}, {"sticky", "ew"}});
        tk::Widget::create(frame, "button", {{"text", tr("Save settings")}})
            .grid({{"row", 10}, {"column", 1}, {"sticky", "e"}});
    }

    // Straight Tk commands, as a program without the binding's kit would fill them.
    void fill(const Record& profile) {
        auto& tcl = tk::interp();
        for (std::size_t i = 0; i < pages::STORE_PROFILE_FIELDS.size(); ++i) {
            const std::string key(pages::STORE_PROFILE_FIELDS[i]);
            tcl.call({entries[i].path(), "delete", 0, "end"});
            if (profile.contains(key) && profile[key].is_string()) {
                tcl.call({entries[i].path(), "insert", 0, profile[key].get<std::string>()});
            }
        }
        std::vector<std::string> values;
        std::string shown;
        const std::string code = profile.value("currency", std::string());
        for (const auto& [label, known] : pages::store_currency_labels()) {
            values.push_back(label);
            if (known == code) shown = label;
        }
        tcl.call({currency.path(), "configure", "-values", values});
        tcl.call({currency.path(), "set", shown});
        tcl.call({logo.path(), "configure", "-text", tr("No logo uploaded")});
    }
};

// The page's load beside the read on a new thread and the fill of the bare form.
bench::Interleaved settings_load() {
    pages::StoreSettingsTab page(page_context());
    page.frame().pack({{"fill", "both"}, {"expand", 1}});
    run_until([&] { return !page.loading(); });
    tk::interp().update();
    if (page.field_text("store_name").empty() || page.chosen_currency_code().empty()) {
        bench::refuse("settings_load", "the store profile did not load into the page");
        return {};
    }
    BareSettingsForm bare(g_top);
    tk::interp().update();
    auto result =
        bench::interleave({[&] {
                              page.refresh();
                              run_until([&] { return !page.loading(); });
                          }},
                          {[&] {
                              Record profile;
                              std::thread reader([&] { profile = g_context->get_store_profile(); });
                              reader.join();
                              bare.fill(profile);
                              tk::interp().update_idletasks();
                          }},
                          kRounds, 4);
    bare.frame.destroy();
    return result;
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
    g_context = std::make_shared<quilvane::signin::MerchantAppContext>(client, token);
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
    // Before the usage benchmarks: after their thousands of rows made and destroyed, the
    // page's round trip measured over twice as slow while its floor (no widgets) did not.
    const CurrencyFigures currency = currency_round_trip();
    const quilvane::bench::Interleaved load = settings_load();
    benchmark::RegisterBenchmark("usage_render", usage_render)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_usage_fill", bare_usage_fill)->Unit(benchmark::kMillisecond);
    const int code =
        quilvane::bench::run_benchmarks(argc, argv, [&](const quilvane::bench::RatioReporter& r) {
            r.print_target("usage_render", "usage_render", "bare_usage_fill", 1.5);
            if (currency.call_alone.measured) {
                std::printf(
                    "ratio currency_round_trip vs the call alone on the interface thread "
                    "(information): %.2f\n",
                    currency.call_alone.ratio);
            }
            quilvane::bench::print_interleaved_target("currency_round_trip", currency.target, 1.2);
            quilvane::bench::print_interleaved_target("settings_load", load, 1.5);
        });
    g_context.reset();
    unsetenv("FX_RATES_ENDPOINT");
    return code;
}
