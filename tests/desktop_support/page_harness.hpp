#pragma once
// The page harness: what a page test needs to build a page on real parts.
// - a fresh SQLite file as the process database, with the tables the desktop creates
//   at start-up in local mode (the same set-up call the main window makes);
// - the in-process client on one authentication service (fixed account codes), which a
//   test may start again with services of its own (restart_client);
// - a store and its owner made through the services (registration, then the e-mail
//   code), so the store has what a registration gives it;
// - a signed-in session context whose client is a ForwardingClient over the
//   in-process one: the test sees every call a page makes, can hold one on a latch
//   or make one fail;
// - a content frame on a toplevel of its own, and page callbacks that count.
// The toolkit environment (scheduler, message boxes, language, direction) is the UI
// environment guard's; build that first. UI thread only; call QUILVANE_REQUIRE_TK()
// before constructing. Seed further rows through service_client() with token() and
// store_id(): those calls are not recorded.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/api/in_process_client.hpp"
#include "app/api/merchant_client.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/desktop_support/forwarding_client.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::auth {
class MerchantAuthService;
}  // namespace quilvane::auth

namespace quilvane::testing {

class PageHarness {
  public:
    static constexpr const char* PASSWORD = "harness password 1";
    static constexpr const char* CODE = "482913";

    struct Options {
        std::string email = "owner@example.com";
        std::string store_name = "Layla Boutique";
        std::string country_code = "EG";  // the store's currency follows it
        std::string geometry = "1180x760+0+0";
    };

    PageHarness();
    explicit PageHarness(Options options);
    // Lets every held call go on, waits until none is inside the client, then destroys
    // the toplevel. Destroy the page first.
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    // ---- what a page is built from ----
    ui::tk::Widget content() const { return content_; }
    const std::shared_ptr<signin::MerchantAppContext>& context() const { return context_; }
    const ui::PageCallbacks& callbacks() const { return callbacks_; }

    // A new in-process client with `options` (services built on auth_service(), such as
    // channel management) on the same store and session, behind a new forwarding client
    // and signed-in context. Lets the old client's held calls go on first; what was
    // recorded or armed on it goes with it. Call before building a page.
    void restart_client(api::InProcessClientOptions options);

    // ---- what the page did ----
    ForwardingClient& client() const { return *client_; }
    int inventory_changes() const { return counts_->inventory; }
    int accounting_changes() const { return counts_->accounting; }
    // Every profile handed to on_store_profile_changed, in order.
    const std::vector<Record>& profile_changes() const { return counts_->profiles; }

    // ---- seeding and reading behind the page's back ----
    // The in-process client itself: calls on it are not recorded, held or failed.
    api::MerchantClient& service_client() { return *in_process_; }
    const std::shared_ptr<const auth::MerchantAuthService>& auth_service() const { return auth_; }
    const std::string& token() const { return token_; }
    std::int64_t store_id() const { return store_id_; }
    const std::string& email() const { return options_.email; }
    ui::tk::Widget window() const { return window_; }
    const std::filesystem::path& database_file() const { return database_.file(); }

    // A product with one variant, made through the product service; answers the
    // variant record.
    Record add_product(const std::string& name, double price, int stock,
                       const std::string& size = "M", const std::string& color = "White");

  private:
    // Puts `in_process` behind a new forwarding client and signs the context in on it.
    void connect(std::shared_ptr<api::MerchantClient> in_process);

    struct Counts {
        int inventory = 0;
        int accounting = 0;
        std::vector<Record> profiles;
    };

    Options options_;
    SqliteTestDatabase database_;
    std::shared_ptr<const auth::MerchantAuthService> auth_;
    std::shared_ptr<api::MerchantClient> in_process_;
    std::shared_ptr<ForwardingClient> client_;
    std::string token_;
    std::int64_t store_id_ = 0;
    std::shared_ptr<signin::MerchantAppContext> context_;
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    ui::PageCallbacks callbacks_;
    ui::tk::Widget window_;
    ui::tk::Widget content_;
    int products_ = 0;
};

}  // namespace quilvane::testing
