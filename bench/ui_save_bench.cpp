// Saving in the real shell, local mode (every service in-process on the SQLite file of a
// temporary data folder, its settings there too), resumed from a remembered sign-in into
// a store of 2,004 products (two options each):
//   policy_save_local   the Sales Policies page's Save with every category filled, from
//                       the press until the page has drawn its answer, beside the same
//                       work done by hand: every field read and the document written out,
//                       the status shown before the call blocks, the session checked, the
//                       writes on one kept connection (the policy's upsert and the request
//                       record in one transaction) and the status drawn again
//   product_save_local  the product editor's Save of a changed price, from the press until
//                       the Products page has drawn its list again, beside the same work
//                       done by hand: the writes bare (the product, its two options and
//                       the request record in one transaction), the store's list read
//                       back into plain rows, the closing of a dialog of as many plain
//                       widgets where the editor stood and one label drawn anew
// Each pair is timed in turn, round by round (medians, bench/interleaved.hpp). Both saves
// are judged by their own time against 100 ms, the wait a merchant does not notice; the
// ratio to the floor is printed beside it for information. Needs a display (Xvfb).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/canonical_json.hpp"
#include "app/common/digest.hpp"
#include "app/common/ids.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/arab_country_regions.hpp"
#include "app/ui/components/delivery_region_selector.hpp"
#include "app/ui/components/policy_category_forms.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/message_dialogs.hpp"
#include "app/ui/pages/product_editor.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "app/ui/pages/sales_policies_tab.hpp"
#include "app/ui/shell.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "bench/remembered_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quilvane;
using ui::pages::SalesPoliciesTab;

constexpr const char* kEmail = "bench-owner@example.com";
constexpr const char* kPassword = "a long enough bench password 1";
constexpr int kProducts = 2004;
constexpr int kOptions = 2;
// A save is judged by the merchant's wait on this store, not by its ratio to the floor.
constexpr double kSaveLimitMs = 100;
constexpr int kRounds = 15;
const std::string kEgypt = "\u0645\u0635\u0631";

bool wait(const std::function<bool()>& done) { return ui::tk::interp().run_until(done, 60000); }

// The merchant, the store and the remembered sign-in, on a file the desktop made.
void seed(const fs::path& file) {
    bench::seed_remembered_store(
        file, kEmail, kPassword, [](bench::BareSqlite& sql, std::int64_t store) {
            for (int p = 0; p < kProducts; ++p) {
                sql.run("INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
                        {store, "Product " + std::to_string(p), 100.0 + p});
                const std::int64_t product = sqlite3_last_insert_rowid(sql.handle());
                for (int v = 0; v < kOptions; ++v) {
                    sql.run(
                        "INSERT INTO product_variants (product_id, sku, color, size, stock, price,"
                        " cost_price) VALUES (?, ?, ?, ?, ?, ?, ?)",
                        {product, "SKU-" + std::to_string(p) + "-" + std::to_string(v),
                         "Colour " + std::to_string(v), "Size " + std::to_string(v), 5 + v, 120.0,
                         50.0});
                }
            }
        });
}

// The desktop as a merchant runs it, resumed into its shell.
struct Desktop {
    fs::path data = fs::temp_directory_path() / ("quilvane-save-" + std::to_string(::getpid()));
    fs::path file = data / "sales_agent.db";
    std::unique_ptr<ui::MerchantApp> app;
    int polls = 0;

    Desktop() {
        fs::remove_all(data);
        fs::create_directories(data);
        ::setenv("LOCALAPPDATA", (data / "appdata").c_str(), 1);
        ::setenv("MERCHANT_CLIENT_MODE", "local", 1);
        ::setenv("QUILVANE_DESKTOP_UPDATES", "0", 1);
        database::configure_database({.path = file.string()});
        ui::install_message_dialogs();
        // A first start makes the tables, as the desktop's first start does.
        std::make_unique<ui::MerchantApp>().reset();
        seed(file);
        ui::MerchantAppOptions options;
        options.shell_factory = ui::default_shell_factory([this](bool) { ++polls; });
        app = std::make_unique<ui::MerchantApp>(std::move(options));
        wait([&] { return app->screen() == "shell" && polls > 0; });
    }
    ~Desktop() {
        app.reset();
        fs::remove_all(data);
    }
    ui::Shell& shell() { return dynamic_cast<ui::Shell&>(app->shell()); }
    template <class Page>
    Page* open(const std::string& key) {
        shell().show_page(key);
        ui::tk::interp().update();
        return dynamic_cast<Page*>(shell().page(key));
    }
};

void mark_region(SalesPoliciesTab& p, const std::string& region, bool available) {
    const auto index = ui::find_region_key(ui::canonical_delivery_region(kEgypt, region));
    for (const auto& row : p.forms().regions->rows()) {
        if (index && row.region == *index) {
            ui::tk::Widget(available ? row.available : row.unavailable).call({"invoke"});
            return;
        }
    }
}

// Every category with something in it, as a merchant fills it.
void fill_everything(SalesPoliciesTab& p) {
    auto& f = p.forms();
    for (auto& [key, on] : f.section_enabled) on.set("1");
    mark_region(p, "\u0627\u0644\u0642\u0627\u0647\u0631\u0629", true);
    mark_region(p, "\u0623\u0633\u0648\u0627\u0646", false);
    f.set_lines("delivery_regions_custom", {"\u0627\u0644\u062A\u062C\u0645\u0639"});
    f.set_lines("delivery_excluded_custom", {"Sinai"});
    f.vars.at("delivery_fee").set("50");
    f.vars.at("delivery_window").set("2-3 days");
    f.vars.at("delivery_free").set("1000");
    f.choose_option("delivery_cod", "Available");
    f.choose_option("delivery_pickup", "Unavailable");
    f.choose_option("returns_allowed", "Available");
    f.vars.at("returns_days").set("14");
    f.set_lines("returns_conditions", {"Unused", "With the receipt"});
    f.set_lines("returns_exclusions", {"Underwear"});
    f.choose_option("exchanges_allowed", "Not confirmed");
    f.vars.at("exchanges_days").set("7");
    f.set_lines("exchanges_conditions", {"Same price"});
    f.set_lines("exchanges_exclusions", {"Sale items"});
    f.choose_option("warranty_type", "Store warranty");
    f.vars.at("warranty_duration").set("One year");
    f.set_lines("warranty_conditions", {"Factory faults only"});
    f.payment_vars.at("COD").set("1");
    f.payment_vars.at("CARD").set("1");
    f.set_lines("payment_other", {"Vodafone Cash"});
    f.set_lines("promotions", {"Free gift over 500", "10% off shoes"});
    f.choose_option("discount_mode", "Approved response only");
    f.set_lines("discount_response", {"We cannot change prices,", "but shipping is free."});
    f.proof_rows[0].claim.set("Rated 4.8 by 1,200 buyers");
    f.proof_rows[0].evidence.set(ui::tr("Testimonial"));
    f.set_lines("promises", {"Reply within one hour", "Careful packing"});
}

std::string now_text() { return "2026-01-01T00:00:00.000000Z"; }

// A row of the products list as hand-written code would hold it.
struct ListedRow {
    std::int64_t product = 0, variant = 0, stock = 0;
    std::string name, description, sku, color, size;
    double base_price = 0, cost = 0, price = 0;
};

ListedRow listed_row(sqlite3_stmt* row) {
    const auto text = [row](int column) {
        const unsigned char* value = sqlite3_column_text(row, column);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    return {sqlite3_column_int64(row, 0),
            sqlite3_column_int64(row, 4),
            sqlite3_column_int64(row, 8),
            text(1),
            text(2),
            text(5),
            text(6),
            text(7),
            sqlite3_column_double(row, 3),
            sqlite3_column_double(row, 9),
            sqlite3_column_double(row, 10)};
}

// The widgets of a window, itself included.
int widget_count(const ui::tk::Widget& top) {
    int count = 1;
    for (const ui::tk::Widget& child : top.children()) count += widget_count(child);
    return count;
}

// A dialog the best hand-written code would close: `widgets` plain labels and frames,
// five labels to a row, at `place` over the main window.
ui::tk::Widget plain_dialog(int widgets, const std::string& place) {
    ui::tk::Widget top = ui::tk::Widget::create(ui::tk::Widget("."), "toplevel");
    ui::tk::interp().call({"wm", "geometry", top.path(), place});
    ui::tk::Widget row;
    for (int made = 1, in_row = 5; made < widgets; ++made, ++in_row) {
        if (in_row == 5) {
            row = ui::tk::Widget::create(top, "frame");
            row.pack({{"fill", "x"}});
            in_row = 0;
            continue;
        }
        ui::tk::Widget::create(row, "label", {{"text", "Field " + std::to_string(made)}})
            .pack({{"side", "left"}});
    }
    return top;
}

struct Saves {
    bench::Interleaved policy, product;
    std::string refused_policy, refused_product;
};

Saves measure() {
    Saves out;
    Desktop desk;
    bench::BareSqlite sql(desk.file);
    // The bare writes go to a store of their own, so the page's version stays its own.
    sql.run("INSERT INTO stores (name, currency) VALUES (?, ?)", {"Bare Store", "EGP"});
    const std::int64_t store = sqlite3_last_insert_rowid(sql.handle());

    auto* policies = desk.open<SalesPoliciesTab>("Sales Policies");
    wait([&] { return policies && policies->loaded_once(); });
    fill_everything(*policies);
    policies->save();
    ui::tk::interp().update();
    if (policies->status() != "Saved") {
        out.refused_policy = "the filled policy did not save: " + policies->status();
    } else {
        int fee = 20;
        const Record collected = policies->collect();
        const std::string document = canonical_json(collected, JsonEscape::Unicode);
        std::int64_t version = 1;
        sql.run(
            "INSERT INTO merchant_sales_policies (store_id, version, policy_json, created_at,"
            " updated_at) VALUES (?, ?, ?, ?, ?)",
            {store, version, document, now_text(), now_text()});
        ui::tk::Widget status = policies->status_label();
        const std::string token_hash = sha256_hex(uuid4_hex());
        const auto bare_policy = [&] {
            // Every field read and the document written out, the status shown before the
            // call blocks, the session checked, then the writes and the status again.
            const auto values = policies->forms().values();
            benchmark::DoNotOptimize(values);
            const std::string written = canonical_json(collected, JsonEscape::Unicode);
            status.configure("text", "Saving...");
            ui::tk::interp().update_idletasks();
            sql.run(
                "SELECT m.id, m.email, m.active, s.expires_at FROM merchant_auth_sessions s"
                " JOIN merchants m ON m.id = s.merchant_id WHERE s.token_hash = ? AND"
                " s.revoked_at IS NULL AND s.expires_at > ? AND m.active = 1",
                {token_hash, 0});
            sql.exec("BEGIN IMMEDIATE");
            sql.run(
                "SELECT result_json FROM merchant_sales_policy_requests"
                " WHERE store_id = ? AND request_id = ?",
                {store, uuid4_hex()});
            sql.run("SELECT version FROM merchant_sales_policies WHERE store_id = ?", {store});
            sql.run(
                "UPDATE merchant_sales_policies SET version = ?, policy_json = ?,"
                " updated_at = ? WHERE store_id = ?",
                {++version, document, now_text(), store});
            sql.run(
                "INSERT INTO merchant_sales_policy_requests (store_id, request_id, operation,"
                " payload_hash, result_json, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                {store, uuid4_hex(), "update", std::string(64, 'a'), written, now_text()});
            sql.exec("COMMIT");
            status.configure("text", "Saved");
            ui::tk::interp().update();
        };
        out.policy = bench::interleave(
            {[&] {
                 policies->save_button().call({"invoke"});
                 ui::tk::interp().update();
             },
             [&] { policies->forms().vars.at("delivery_fee").set(std::to_string(++fee)); }},
            {bare_policy}, kRounds);
        if (policies->status() != "Saved") {
            out.refused_policy = "the policy save ended in " + policies->status();
        }
    }

    auto* products = desk.open<ui::ProductsTab>("Products");
    wait([&] {
        return products && !products->refresh_button().is_loading() &&
               products->all_rows().size() == kProducts * kOptions;
    });
    const std::int64_t product = products->all_rows()[0]["product_id"].get<std::int64_t>();
    // The bare writes change a product of the other store, made like the page's.
    sql.run("INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
            {store, "Product 0", 100.0});
    const std::int64_t bare_product_id = sqlite3_last_insert_rowid(sql.handle());
    std::vector<std::int64_t> variants;
    for (int v = 0; v < kOptions; ++v) {
        sql.run(
            "INSERT INTO product_variants (product_id, sku, color, size, stock, price,"
            " cost_price) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {bare_product_id, "BARE-" + std::to_string(v), "Colour " + std::to_string(v),
             "Size " + std::to_string(v), 5, 120.0, 50.0});
        variants.push_back(sqlite3_last_insert_rowid(sql.handle()));
    }
    int price = 150;
    bool saved = true;
    const auto open_editor = [&] {
        products->table().select_product(product);
        products->edit_selected();
        ui::tk::interp().update();
        if (auto* editor = products->editor()) editor->price().set(std::to_string(++price));
    };
    const auto ours_product = [&] {
        products->editor()->save_button().call({"invoke"});
        saved = saved && wait([&] { return !products->refresh_button().is_loading(); });
        ui::tk::interp().update();
        saved = saved && products->editor() == nullptr &&
                products->all_rows()[0]["base_price"] == Record(static_cast<double>(price));
    };
    // The floor's dialog: as many plain widgets as the editor has, where it stood.
    open_editor();
    const int editor_widgets = widget_count(products->editor()->window());
    const std::string editor_place =
        ui::tk::interp().call({"wm", "geometry", products->editor()->window().path()});
    products->editor()->cancel();
    ui::tk::interp().update();
    std::int64_t page_store = 0;
    sql.run("SELECT store_id FROM products WHERE id = ?", {product},
            [&](sqlite3_stmt* row) { page_store = sqlite3_column_int64(row, 0); });
    std::vector<ListedRow> listed;
    listed.reserve(kProducts * kOptions);
    ui::tk::Widget bare_dialog;
    const auto open_bare_dialog = [&] {
        bare_dialog = plain_dialog(editor_widgets, editor_place);
        ui::tk::interp().update();
    };
    ui::tk::Widget shown_count =
        ui::tk::Widget::create(products->frame(), "label", {{"text", std::to_string(price)}});
    shown_count.place({{"x", 0}, {"y", 0}});
    const auto bare_product = [&] {
        sql.exec("BEGIN IMMEDIATE");
        sql.run(
            "SELECT variant_id FROM product_mutation_requests WHERE store_id = ? AND"
            " request_id = ?",
            {store, uuid4_hex()});
        sql.run(
            "UPDATE products SET name = ?, description = ?, base_price = ? WHERE id = ? AND"
            " store_id = ?",
            {"Product 0", "", 100.0 + (++price % 7), bare_product_id, store});
        for (std::int64_t v : variants) {
            sql.run(
                "UPDATE product_variants SET color = ?, size = ?, stock = ?, cost_price = ?"
                " WHERE id = ? AND product_id = ?",
                {"Colour 0", "Size 0", 5, 50.0, v, bare_product_id});
        }
        sql.run(
            "INSERT INTO product_mutation_requests (store_id, request_id, operation,"
            " payload_hash, variant_id) VALUES (?, ?, ?, ?, ?)",
            {store, uuid4_hex(), "save_catalog", std::string(64, 'a'), variants.front()});
        sql.exec("COMMIT");
        // The list read again, as the page shows it after a save: the page's own store.
        sql.run(
            "SELECT p.id, p.name, p.description, p.base_price, v.id, v.sku, v.color, v.size,"
            " v.stock, v.cost_price, COALESCE(v.price, p.base_price) FROM product_variants v"
            " JOIN products p ON p.id = v.product_id WHERE p.store_id = ? AND p.active = 1"
            " AND v.active = 1 ORDER BY LOWER(p.name), LOWER(v.size) NULLS FIRST,"
            " LOWER(v.color) NULLS FIRST, v.id",
            {page_store}, [&](sqlite3_stmt* row) { listed.push_back(listed_row(row)); });
        listed.clear();
        bare_dialog.destroy();
        shown_count.configure("text", std::to_string(price));
        ui::tk::interp().update();
    };
    out.product =
        bench::interleave({ours_product, open_editor}, {bare_product, open_bare_dialog}, kRounds);
    if (!saved) out.refused_product = "a product save did not end with the list drawn again";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        ui::tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the saves are not measured (%s)\n", e.what());
        return 0;
    }
    return bench::run_benchmarks(argc, argv, [](const bench::RatioReporter&) {
        const Saves saves = measure();
        if (!saves.refused_policy.empty()) {
            bench::refuse("policy_save_local", saves.refused_policy);
        } else {
            bench::print_interleaved_time_target("policy_save_local", saves.policy, kSaveLimitMs);
        }
        if (!saves.refused_product.empty()) {
            bench::refuse("product_save_local", saves.refused_product);
        } else {
            bench::print_interleaved_time_target("product_save_local", saves.product, kSaveLimitMs);
        }
    });
}
