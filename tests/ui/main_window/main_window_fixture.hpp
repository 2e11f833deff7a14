/*
 * Gives window tests a MerchantApp wired to working services, with its shell and timer clock
 * replaced by ones a test can inspect and drive. SetUp prepares the toolkit environment first,
 * then the services and the tables; start() builds the window from options(), or from a changed
 * copy of them. The window makes its shell through a factory that hands over the fixture's
 * ShellLog, so builds and pages add up across the windows of one test. Page changes go through
 * RecordingShell back to the host, which is how a test sets off an authorization refresh.
 */
#pragma once
// The main window's tests: a real in-process client on a fresh SQLite file, a remembered
// sign-in in the test's own folder, a recording shell, recorded message boxes, a manual
// clock for the toolkit's timers and a language file of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/in_process_client.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/desktop_updater/desktop_update_service.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::test {

namespace mar = database::merchant_account_repository;
using testing::RecordedBoxes;

inline constexpr const char* kPassword = "a long enough password 1";
inline constexpr int kWaitMs = 15000;

// What the window asked of its shell.
struct ShellLog {
    int builds = 0;
    int resets = 0;
    std::vector<std::string> pages;
};

// Builds a frame like the real shell and records every call.
class RecordingShell final : public ui::WorkspaceShell {
  public:
    RecordingShell(ui::ShellHost& host, std::shared_ptr<ShellLog> log)
        : host_(host), log_(std::move(log)) {}
    // Clears the host's screen first, so a rebuild does not pile a second frame on the first. The
    // active page key is left as it was; show_page() sets it.
    void build_shell() override {
        host_.clear_screen();
        ++log_->builds;
        content_ = ui::tk::Widget::create(host_.root(), "frame");
        content_->pack({{"fill", "both"}, {"expand", 1}});
    }
    void show_page(const std::string& key) override {
        // Asked for on each page change before the page is recorded; the refresh tests rely on
        // this call to start their worker.
        host_.refresh_authorization_async();
        log_->pages.push_back(key);
        active_ = key;
    }
    // Forgets the page and the frame but keeps the log, so a test can still read earlier pages
    // after the shell was reset.
    void reset() override {
        ++log_->resets;
        active_.reset();
        content_.reset();
    }
    std::optional<std::string> active_page() const override { return active_; }
    std::optional<ui::tk::Widget> active_page_widget() const override { return content_; }

  private:
    ui::ShellHost& host_;
    std::shared_ptr<ShellLog> log_;
    std::optional<ui::tk::Widget> content_;
    std::optional<std::string> active_;
};

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        ::setenv("LOCALAPPDATA", (dir_.path() / "appdata").c_str(), 1);
        // The environment has to exist before its clock and boxes can be taken from it below.
        env_.emplace(testing::UiEnvironmentOptions{.settings_dir = dir_.path() / "settings",
                                                   .toplevel = false,
                                                   .set_direction = false,
                                                   .remove_settings_file = true});
        scheduler_ = env_->clock();
        boxes_ = env_->boxes();
        // A fixed code lets merchant() verify an address without reading any mail.
        auth_ = std::make_shared<auth::MerchantAuthService>(
            auth::MerchantAuthOptions{.code_generator = [] { return "123456"; }});
        client_ = std::make_shared<api::InProcessMerchantApiClient>(auth_);
        remembered_ = std::make_shared<signin::RememberedSessionStore>(
            "merchant", signin::RememberedSessionOptions{.path = dir_.path() / "merchant.session"});
        database::init_db();
        mar::ensure_merchant_auth_tables();
    }
    void TearDown() override {
        // Workers still running find the window gone and drop their hand-backs.
        app_.reset();
        // Ended after the window, whose widgets live in this environment's toolkit.
        env_.reset();
    }

    std::shared_ptr<const desktop_updater::DesktopUpdateService> update_service() {
        return std::make_shared<const desktop_updater::DesktopUpdateService>(
            "https://localhost/downloads/latest.json", 1000007,
            desktop_updater::UpdateServiceOptions{
                .allowed_hosts = std::set<std::string>{"localhost"},
                .updates_dir = dir_.path() / "updates"});
    }

    // Each call makes a new update service, so a test that compares services must take the pointer
    // from the options it hands over.
    ui::MerchantAppOptions options() {
        return ui::MerchantAppOptions{.auth_service = auth_,
                                      .api_client = client_,
                                      .remembered_session_store = remembered_,
                                      .update_service = update_service(),
                                      .updates_enabled = false,
                                      .shell_factory = [log = log_](ui::ShellHost& host) {
                                          return std::make_unique<RecordingShell>(host, log);
                                      }};
    }
    // The new window is fully built before an earlier one is destroyed; a test that needs the old
    // one gone first resets app_ itself. The returned reference ends with that window.
    ui::MerchantApp& start(std::optional<ui::MerchantAppOptions> given = std::nullopt) {
        app_ = std::make_unique<ui::MerchantApp>(given ? std::move(*given) : options());
        return *app_;
    }

    // A verified merchant whose registration made one store; `extra` more stores are
    // added to the account. Answers the merchant id; the store ids go to `stores`.
    std::int64_t merchant(const std::string& email, int extra = 0) {
        // Shared by all tests of the process, so no two registrations in it reuse a number: the
        // first gets +201001234501, the second +201001234502.
        static std::atomic<int> phone{0};
        client_->register_merchant({{"full_name", "Mona Adel"},
                                    {"email", email},
                                    {"phone", "+2010012" + std::to_string(34500 + ++phone)},
                                    {"store_name", "Shop " + email},
                                    {"country_code", "EG"},
                                    {"password", kPassword},
                                    {"accepted_terms", true}});
        client_->verify_email(email, "123456");
        const std::int64_t id =
            mar::get_merchant_credentials(email).value()["id"].get<std::int64_t>();
        for (int i = 0; i < extra; ++i) {
            auto connection = database::get_connection();
            const std::int64_t store = database::insert_and_return_id(
                *connection, "INSERT INTO stores (name, currency) VALUES (?, ?)",
                {"Branch " + std::to_string(i) + " " + email, "EGP"});
            // Committed before the membership is written, because set_store_membership() is not
            // given this connection.
            connection->commit();
            mar::set_store_membership(id, store);
        }
        // Holds the latest merchant's stores alone, in the order the repository lists them; with
        // `extra` 1 there are two, at indexes 0 and 1.
        stores.clear();
        for (const Record& s : mar::list_authorized_stores(id)) {
            stores.push_back(s["id"].get<std::int64_t>());
        }
        return id;
    }
    std::string sign_in(const std::string& email) { return client_->login(email, kPassword).token; }

    // Lets the workers under way hand their outcomes back, then runs the event loop until
    // `done` (a window mapping, which no worker tells of, is bounded by kWaitMs).
    static bool wait_for(const std::function<bool()>& done) {
        // A condition that already holds returns at once, without waiting for workers it does not
        // depend on.
        if (done()) return true;
        if (!ui::components::wait_for_workers()) return false;
        return ui::tk::interp().run_until(done, kWaitMs);
    }
    // Null when there is no window, no account view, or a view of another type such as
    // registration, so tests check it before reading a field.
    ui::LoginView* login_view() const {
        if (!app_ || !app_->auth_view()) return nullptr;
        return dynamic_cast<ui::LoginView*>(ui::auth_view_at(*app_->auth_view()));
    }

    testing::TempDir dir_{"quilvane-main-window"};
    testing::SqliteTestDatabase db_;
    std::optional<testing::UiEnvironment> env_;
    std::shared_ptr<ui::tk::ManualScheduler> scheduler_;
    std::shared_ptr<RecordedBoxes> boxes_;
    std::shared_ptr<auth::MerchantAuthService> auth_;
    std::shared_ptr<api::InProcessMerchantApiClient> client_;
    std::shared_ptr<signin::RememberedSessionStore> remembered_;
    std::shared_ptr<ShellLog> log_ = std::make_shared<ShellLog>();
    std::vector<std::int64_t> stores;
    // Declared last, so it would also be destroyed before the members it uses.
    std::unique_ptr<ui::MerchantApp> app_;
};

}  // namespace quilvane::test
