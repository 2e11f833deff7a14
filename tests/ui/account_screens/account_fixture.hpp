/*
 * Builds the account screens on top of real services and swaps only their surroundings for
 * recorders. make_world() wires the chain from mail sender to auth service, client, host and
 * screens; the screens then call the host, which notes where each flow led instead of opening a
 * workspace. A test shows a screen, fetches it with view(), fills and submits it, and calls
 * settle() before reading outcomes, because operations finish on workers. The free functions at
 * the end search the widget tree for what the merchant would see.
 */
#pragma once
// A test main window for the account screens: a real in-process client on a fresh SQLite
// file, account e-mails kept in memory (to read the codes), a remembered sign-in in a
// private folder, recorded message boxes and a manual clock for the widgets' timers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/api/in_process_client.hpp"
#include "app/auth/account_email_sender.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/signin/remembered_sign_in.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/account_screens.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/login_view.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {

using testing::RecordedBoxes;

// form() gives this password to each seeded account, so tests sign in with it.
inline constexpr const char* kPassword = "Sunlight2024xyz";

// Stands in for the main window. Counters and lists grow with each call and start empty with each
// new host, so a test can tell both whether and how often something happened.
class TestAccountHost : public ui::AccountHost {
  public:
    // The protector and unprotector pass bytes through unchanged, so the session file can be read
    // back without platform protection. With saving_fails only the protector throws; loading still
    // works.
    TestAccountHost(ui::tk::Widget root, std::shared_ptr<api::MerchantClient> client,
                    const std::filesystem::path& session_file, bool saving_fails)
        : root_(std::move(root)),
          client_(std::move(client)),
          sessions_("default",
                    signin::RememberedSessionOptions{
                        .path = session_file,
                        .protector =
                            [saving_fails](std::string_view bytes, std::string_view) {
                                if (saving_fails) throw Error("protection refused");
                                return std::string(bytes);
                            },
                        .unprotector = [](std::string_view bytes,
                                          std::string_view) { return std::string(bytes); }}) {}

    ui::tk::Widget root() const override { return root_; }
    // The handle is reset with the widgets it pointed to, so view() returns null until another
    // screen is shown.
    void clear_screen() override {
        ++clears;
        for (ui::tk::Widget child : root_.children()) child.destroy();
        auth_view = ui::tk::Widget();
    }
    void drop_context() override { ++drops; }
    void show_auth_view(const ui::tk::Widget& view) override {
        auth_view = view;
        ui::tk::Widget(view).pack({{"fill", "both"}, {"expand", 1}});
    }
    // Both lists gain one entry per call. The context is kept alive here so tests can read its
    // merchant and session token.
    void continue_authenticated(std::shared_ptr<signin::MerchantAppContext> context,
                                const std::string& first_page) override {
        contexts.push_back(std::move(context));
        first_pages.push_back(first_page);
    }
    void set_language(const std::string& locale) override { languages.push_back(locale); }
    std::shared_ptr<api::MerchantClient> api_client() const override { return client_; }
    const signin::RememberedSessionStore& remembered_sessions() const override { return sessions_; }
    // Hands out the flag itself, not a copy: the screens set and clear it, and running() reads it.
    bool& auth_operation_running() override { return running_; }

    ui::tk::Widget auth_view;
    int clears = 0, drops = 0;
    std::vector<std::shared_ptr<signin::MerchantAppContext>> contexts;
    std::vector<std::string> first_pages;
    std::vector<std::string> languages;

  private:
    ui::tk::Widget root_;
    std::shared_ptr<api::MerchantClient> client_;
    signin::RememberedSessionStore sessions_;
    bool running_ = false;
};

class AccountScreensTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        // GoogleTest still calls TearDown() after a skip, with no host made; that is why
        // TearDown() tests host_.
        if (IsSkipped()) return;
        boxes_ = env_->boxes();
        // The database and the account tables must exist before make_world() builds the service
        // that uses them.
        database::init_db();
        database::merchant_account_repository::ensure_merchant_auth_tables();
        make_world(true, false);
    }
    void TearDown() override {
        // Let workers still running hand their outcome back before the host goes.
        if (host_) {
            // EXPECT rather than ASSERT, so that a failure here does not skip the cleanup below.
            EXPECT_TRUE(ui::components::wait_for_workers());
        }
        // The screens hold a reference to the host and must go first.
        screens_.reset();
        host_.reset();
        KitTest::TearDown();
    }

    // Rebuilds the client and the host: `delivering` false uses the sender that sends
    // nothing; `saving_fails` makes the remembered sign-in refuse to save.
    void make_world(bool delivering, bool saving_fails) {
        // Workers are not awaited here, so call this only when no operation is running. The
        // database and the session file outlive the rebuild: accounts made earlier still exist,
        // and a new round needs a new e-mail address.
        screens_.reset();
        host_.reset();
        mail_ = std::make_shared<auth::MemoryAccountEmailSender>();
        // Codes run 200001, 200002 and so on, always known and never "000000". The counter is not
        // reset by a rebuild and is atomic because workers may ask for codes.
        auth::MerchantAuthOptions options{
            .code_generator = [this] { return std::to_string(200001 + codes_++); }};
        // When left out, mail_ still exists but stays empty, so last_code() must not be called.
        if (delivering) options.account_email_sender = mail_;
        auth_ = std::make_shared<auth::MerchantAuthService>(options);
        client_ = std::make_shared<api::InProcessMerchantApiClient>(auth_);
        host_ = std::make_unique<TestAccountHost>(top_, client_, dir_ / "remembered.session",
                                                  saving_fails);
        screens_ = std::make_unique<ui::AccountScreens>(*host_);
    }

    Record form(const std::string& email) const {
        return Record{{"full_name", "Layla Hassan"}, {"email", email},
                      {"phone", "+201001234567"},    {"store_name", "Layla Boutique"},
                      {"country_code", "EG"},        {"password", kPassword},
                      {"accepted_terms", true},      {"remember_me", false}};
    }
    // An account registered (and verified when asked) straight through the client.
    void seed_account(const std::string& email, bool verified = true) {
        // Runs on the test's thread, without screens or workers, so nothing needs settling.
        // Verifying reads the code from mail_ and therefore needs a delivering world.
        client_->register_merchant(form(email));
        if (verified) client_->verify_email(email, last_code());
    }
    std::string last_code() const { return mail_->deliveries.back()["code"].get<std::string>(); }

    template <class View>
    View* view() const {
        // Null means either that no screen is on show or that it is of another type. The pointer
        // is good only until the screen is replaced.
        if (!host_->auth_view.valid()) return nullptr;
        return dynamic_cast<View*>(ui::auth_view_at(host_->auth_view));
    }
    bool running() const { return host_->auth_operation_running(); }
    // Waits for the account operation under way to hand its outcome back.
    void settle() {
        // A failed ASSERT leaves only this helper, not the calling test. The final update lets Tk
        // handle what the outcome queued, so widgets are up to date when the test reads them.
        ASSERT_TRUE(ui::components::wait_for_workers());
        ASSERT_FALSE(running());
        ui::tk::interp().update();
    }
    std::vector<RecordedBoxes::Shown>& boxes() { return boxes_->shown; }

    std::shared_ptr<RecordedBoxes> boxes_;
    std::shared_ptr<auth::MemoryAccountEmailSender> mail_;
    std::atomic<int> codes_{0};
    std::shared_ptr<auth::MerchantAuthService> auth_;
    std::shared_ptr<api::InProcessMerchantApiClient> client_;
    std::unique_ptr<TestAccountHost> host_;
    std::unique_ptr<ui::AccountScreens> screens_;
    // A member, so it is built before SetUp() runs init_db() and outlasts TearDown().
    testing::SqliteTestDatabase db_;
};

// The card of an account screen's frame (it stands inside the frame's scrolling canvas).
inline ui::tk::Widget card_of(const ui::tk::Widget& view) {
    // Looks exactly two levels down for the canvas, then takes the first child of its first child.
    // A view without a canvas gives its own first child; at() throws if there is none.
    for (const ui::tk::Widget& child : view.children()) {
        for (const ui::tk::Widget& grandchild : child.children()) {
            if (grandchild.widget_class() == "Canvas") {
                return grandchild.children().at(0).children().at(0);
            }
        }
    }
    return view.children().at(0);
}

// Texts of the labels below `root`, depth first, as the program reads them.
inline void collect_label_texts(const ui::tk::Widget& root, std::vector<std::string>& out) {
    for (const ui::tk::Widget& child : root.children()) {
        // Empty labels are left out, but their children are still visited. A label comes before
        // those nested in it.
        if (child.widget_class() == "Label" && !child.cget("text").empty()) {
            out.push_back(child.cget("text"));
        }
        collect_label_texts(child, out);
    }
}
inline std::vector<std::string> label_texts(const ui::tk::Widget& root) {
    std::vector<std::string> out;
    collect_label_texts(root, out);
    return out;
}
// Buttons below `root` whose text is `text`, depth first.
inline void collect_buttons(const ui::tk::Widget& root, const std::string& text,
                            std::vector<ui::tk::Widget>& out) {
    for (const ui::tk::Widget& child : root.children()) {
        // The whole text must match, in the language on show, so a button with a busy label is not
        // found by its usual one. The root itself is not tested.
        if (child.widget_class() == "Button" && child.cget("text") == text) out.push_back(child);
        collect_buttons(child, text, out);
    }
}
inline std::vector<ui::tk::Widget> buttons(const ui::tk::Widget& root, const std::string& text) {
    std::vector<ui::tk::Widget> out;
    collect_buttons(root, text, out);
    return out;
}

}  // namespace quilvane::test
