/*
 * Gives each test a Sales Sources page over a seeded store. Seeding comes first: seed_accounts()
 * fills `refs`, add_source() looks its account up there, and product() and variant() fill the
 * catalogue. build() then creates the page from the current context, packs it and lets its first
 * load finish, so data seeded later needs a refresh to be seen. texts(), shows() and last_id()
 * read back what the page displays and which request id it last sent.
 */
#pragma once
// The Sales Sources page on the sales page fixture: channel accounts, sources and
// products seeded through the services, the page built and laid out.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"
#include "tests/ui/pages/sales_policies/sales_page_fixture.hpp"

namespace quilvane::testing {

using ui::pages::SalesSourcesTab;
namespace tk = ui::tk;

class SalesSourcesPage : public SalesPageTest {
  protected:
    void close_pages() override { page.reset(); }
    void build() {
        page = std::make_unique<SalesSourcesTab>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        tk::interp().update();
    }
    // Two accounts (Telegram and Facebook) and the account refs by channel.
    void seed_accounts() {
        database::channel_account_repository::register_channel_account(
            h().store_id(), "telegram", "bot-7", "Cairo Shop Bot", "bot");
        database::channel_account_repository::register_channel_account(
            h().store_id(), "facebook", "page-9", "Nile Fashion Page", "page");
        // The refs are read back from the service instead of being put together here. With two
        // accounts on one channel the later one would replace the earlier.
        for (const Record& account : context()->list_sales_source_accounts()) {
            refs[account["channel"].get<std::string>()] = account["account_ref"];
        }
    }
    std::int64_t add_source(const std::string& channel, const std::string& external,
                            const std::string& name, const std::string& type = "post") {
        // Static, so the number goes on rising through all tests of the process and no two seeded
        // registrations share a request id.
        static int serial = 0;
        const Record answer = context()->register_sales_source(
            {{"account_ref", refs.at(channel)},
             {"external_source_id", external},
             {"source_type", type},
             {"display_name", name},
             {"request_id", "merchant-ui-seed-" + std::to_string(++serial)}});
        return answer["source"]["source_id"].get<std::int64_t>();
    }
    // A product with one variant (White / M), made through the product service.
    std::int64_t product(const std::string& name) {
        return h().add_product(name, 100.0, 5).at("product_id").get<std::int64_t>();
    }
    void variant(std::int64_t product_id, const std::string& color, const std::string& size) {
        // A counter of its own, apart from the one in add_source(); it keeps the SKUs distinct
        // when several variants are added.
        static int serial = 0;
        sql_run(
            "INSERT INTO product_variants (product_id, sku, color, size, stock)"
            " VALUES (?, ?, ?, ?, 3)",
            {product_id, "TEST-" + std::to_string(++serial), color, size});
    }
    std::string label_text(const tk::Widget& w) { return w.cget("text"); }
    // Every label text below `root`, depth first.
    std::vector<std::string> texts(const tk::Widget& root) {
        std::vector<std::string> out;
        for (const tk::Widget& child : root.children()) {
            if (child.widget_class() == "Label" || child.widget_class() == "Checkbutton") {
                out.push_back(child.cget("text"));
            }
            for (std::string& t : texts(child)) out.push_back(std::move(t));
        }
        return out;
    }
    bool shows(const tk::Widget& root, const std::string& text) {
        for (const std::string& t : texts(root)) {
            if (t == text) return true;
        }
        return false;
    }
    std::string last_id(const std::string& operation) {
        const auto calls = client().calls(operation);
        if (calls.empty()) return "";
        const Record& args = calls.back().args;
        // A registration carries its id inside the record passed as second argument; the other
        // operations asked about here pass it as their last argument.
        if (operation == "register_sales_source") return args[1]["request_id"];
        return args.back();
    }

    std::map<std::string, Record> refs;
    std::unique_ptr<SalesSourcesTab> page;
};

}  // namespace quilvane::testing
