// The main window's screens and moves, over the real in-process client on SQLite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/api/remote_client.hpp"
#include "app/auth/password_hash.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/ui/tk/display_text.hpp"

#include "tests/ui/main_window/main_window_fixture.hpp"

namespace quilvane::test {
namespace {

using Start = MainWindowTest;

// With api_client null the window has to build a client by itself, going by the mode in the
// environment it is given.
TEST_F(Start, LocalModeBuildsItsClientAndTablesAndShowsAnEmptySignIn) {
    ui::MerchantAppOptions given = options();
    given.auth_service = nullptr;
    given.api_client = nullptr;
    // The spaces and the capital are deliberate: the start succeeds only if " Local " is read as
    // "local".
    given.environment = std::map<std::string, std::string>{{"MERCHANT_CLIENT_MODE", " Local "}};
    ui::MerchantApp& app = start(std::move(given));
    EXPECT_TRUE(app.api_client()->requires_context_store_authorization());
    auto connection = database::get_connection();
    for (const char* table : {"stores", "merchants", "orders", "human_handoffs", "conversations"}) {
        EXPECT_TRUE(database::table_exists(*connection, table)) << table;
    }
    EXPECT_EQ(app.screen(), "login");
    ASSERT_NE(login_view(), nullptr);
    EXPECT_EQ(login_view()->email_var.get(), "");
    EXPECT_EQ(login_view()->remember_var.get(), "0");
    EXPECT_EQ(app.root().title(), "Velmora");
    // Tk answers a minimum size as width and height with a space between: 1180 by 720 pixels.
    EXPECT_EQ(app.root().wm("minsize"), "1180 720");
}

using quilvane::testing::change_counter;

TEST_F(Start, AFreshDataFileGetsEveryTableInOneCommit) {
    const auto file = dir_.path() / "fresh" / "sales_agent.db";
    // Points new connections at a file that does not exist yet, so the tables SetUp made in the
    // fixture's own database do not count here.
    database::ConfiguredDatabase fresh({.path = file.string()});
    ui::MerchantAppOptions given = options();
    given.api_client = nullptr;
    given.environment = std::map<std::string, std::string>{{"MERCHANT_CLIENT_MODE", "local"}};
    start(std::move(given));
    {
        // The inner block closes this connection before the file's counter is read.
        auto connection = database::get_connection();
        for (const char* table : {"stores", "merchants", "orders", "human_handoffs",
                                  "conversations", "conversation_messages", "outbound_messages"}) {
            EXPECT_TRUE(database::table_exists(*connection, table)) << table;
        }
    }
    // SQLite raises the change counter in the file header when a transaction changes the file, so
    // a second commit would show as 2. The check is an upper bound because in WAL mode a commit
    // need not raise it.
    EXPECT_LE(change_counter(file), 1u);
    // Closed here because `fresh` is a local: it ends with the test body, before TearDown would
    // reset the window.
    app_.reset();
}

// A service whose dummy hash is computed only once `gate` opens.
std::shared_ptr<const auth::MerchantAuthService> gated_service(std::shared_future<void> gate) {
    // The gate is a shared_future so that the lambda can hold its own copy, which a plain future
    // does not allow.
    return std::make_shared<const auth::MerchantAuthService>(auth::MerchantAuthOptions{
        .dummy_password_hash = std::make_shared<const auth::PendingPasswordHash>([gate] {
            gate.wait();
            return auth::hash_password("no account has it 1");
        })});
}

// Holds the hash back behind a gate and asks for a visible sign-in meanwhile; a window that waited
// for the hash could not map before the gate opens.
TEST_F(Start, TheSignInMapsWhileTheDummyHashIsStillComputed) {
    std::promise<void> gate;
    ui::MerchantAppOptions given = options();
    given.auth_service = gated_service(gate.get_future().share());
    ui::MerchantApp& app = start(std::move(given));
    EXPECT_EQ(app.screen(), "login");
    ASSERT_TRUE(app.auth_view().has_value());
    // The result is kept and checked only after the gate opens, so the hash can finish whether the
    // window mapped or not.
    const bool mapped = wait_for([&] { return app.auth_view()->viewable(); });
    gate.set_value();
    EXPECT_TRUE(mapped);
}

// Follows one window from a resumed session to the sign-in screen. The hash is set to begin only
// when asked for, so started() tells whether anything has needed it yet.
TEST_F(Start, AResumedSessionNeverWorksOutTheSignInHashAndTheSignInScreenStartsIt) {
    merchant("sara@example.com");
    remembered_->save("sara@example.com", sign_in("sara@example.com"));
    // Shared and atomic because the lambda that counts may run on another thread and keeps its own
    // hold on the counter.
    auto computed = std::make_shared<std::atomic<int>>(0);
    auto dummy = std::make_shared<const auth::PendingPasswordHash>(
        [computed] {
            ++*computed;
            return auth::hash_password("no account has it 1");
        },
        auth::PendingPasswordHash::Begin::when_asked);
    ui::MerchantAppOptions given = options();
    // Only the service handed to the window is replaced. The client stays the fixture's, whose
    // service issued the remembered token, so the resume still succeeds.
    given.auth_service = std::make_shared<const auth::MerchantAuthService>(
        auth::MerchantAuthOptions{.dummy_password_hash = dummy, .prepare_sign_in_at_start = false});
    ui::MerchantApp& app = start(std::move(given));
    EXPECT_EQ(app.screen(), "loading");
    ASSERT_TRUE(wait_for([&] { return app.screen() == "shell"; }));
    EXPECT_EQ(log_->pages, std::vector<std::string>{"Inbox"});
    EXPECT_FALSE(dummy->started()) << "a resumed session has no use for it";
    // Signing out brings up the sign-in screen, the first point in this test where the hash is
    // wanted.
    app.logout();
    ASSERT_EQ(app.screen(), "login");
    EXPECT_TRUE(dummy->started()) << "worked out while the merchant types";
    EXPECT_TRUE(wait_for([&] { return dummy->ready(); }));
    // One computation in all, although the hash was asked about more than once.
    EXPECT_EQ(computed->load(), 1);
}

TEST_F(Start, TheWindowUsesTheUpdateServiceItIsHanded) {
    ui::MerchantAppOptions given = options();
    // Taken before `given` is moved into the window; the check below is for the same object, not
    // an equal one.
    auto service = given.update_service;
    ui::MerchantApp& app = start(std::move(given));
    EXPECT_EQ(app.update_hooks().service(), service);
    EXPECT_FALSE(app.update_hooks().updates_enabled());
}

// The null client makes the window go by the mode. The error leaves the window's constructor, so
// start() never assigns app_ and no window is left behind.
TEST_F(Start, AModeOtherThanLocalOrRemoteStopsTheStart) {
    ui::MerchantAppOptions given = options();
    given.api_client = nullptr;
    given.environment = std::map<std::string, std::string>{{"MERCHANT_CLIENT_MODE", "mixed"}};
    testing::expect_error<InvalidValue>([&] { start(std::move(given)); },
                                        "MERCHANT_CLIENT_MODE must be 'local' or 'remote'.");
}

// The inner folder makes the path a folder with content, which a plain remove cannot delete. The
// start must still reach an empty sign-in and not fail with the file error.
TEST_F(Start, ARememberedSignInThatCannotBeClearedCountsAsAbsent) {
    // A folder where the file should be: unreadable, and its deletion fails.
    std::filesystem::create_directories(remembered_->path() / "stuck");
    ui::MerchantApp& app = start();
    EXPECT_EQ(app.screen(), "login");
    ASSERT_NE(login_view(), nullptr);
    EXPECT_EQ(login_view()->email_var.get(), "");
}

TEST_F(Start, ARememberedSignInResumesBehindTheLoadingScreen) {
    merchant("sara@example.com");
    remembered_->save("sara@example.com", sign_in("sara@example.com"));
    ui::MerchantApp& app = start();
    // Checked with no event loop run since start(): the session is looked up on a worker, so the
    // shell can come only after wait_for() lets the outcome in.
    EXPECT_EQ(app.screen(), "loading");
    EXPECT_TRUE(wait_for([&] { return app.screen() == "shell"; }));
    EXPECT_EQ(log_->pages, std::vector<std::string>{"Inbox"});
    // A successful resume keeps the file, so the next start can resume too.
    EXPECT_TRUE(remembered_->load().has_value());
}

// A rejected token is of no more use, so its file goes; an unreachable server says nothing about
// the token, so the file stays for a later start. In both cases the sign-in keeps the address and
// the ticked box.
TEST_F(Start, AFailedResumeShowsTheRememberedAddressAndKeepsTheFileOnlyWhenUnreachable) {
    struct Case {
        const char* name;
        bool reachable;
        bool file_kept;
    };
    for (const Case& c :
         {Case{"rejected session", true, false}, Case{"unreachable", false, true}}) {
        SCOPED_TRACE(c.name);
        // The window of the previous case goes before a new session file is written, so it cannot
        // touch that file.
        app_.reset();
        remembered_->save("sara@example.com", "not-a-live-token");
        ui::MerchantAppOptions given = options();
        if (!c.reachable) {
            // Port 1 on the local machine normally has no listener, so the connection is refused
            // quickly and without a network.
            given.api_client = std::make_shared<api::RemoteMerchantApiClient>("http://127.0.0.1:1");
        }
        ui::MerchantApp& app = start(std::move(given));
        EXPECT_EQ(app.screen(), "loading");
        ASSERT_TRUE(wait_for([&] { return app.screen() == "login"; }));
        ASSERT_NE(login_view(), nullptr);
        EXPECT_EQ(login_view()->email_var.get(), "sara@example.com");
        EXPECT_EQ(login_view()->remember_var.get(), "1");
        EXPECT_EQ(remembered_->load().has_value(), c.file_kept);
        // The failed resume ends on the sign-in without a message box to dismiss.
        EXPECT_TRUE(boxes_->shown.empty());
    }
}

// Registration makes one store, so `extra` 0 gives 1 and opens the shell, `extra` 2 gives 3 and
// asks for a choice, and revoking the single store leaves 0 and shows no access.
TEST_F(Start, TheStoreCountDecidesTheFirstScreen) {
    struct Case {
        const char* email;
        int extra;
        bool revoke_all;
        const char* screen;
    };
    for (const Case& c : {Case{"one@example.com", 0, false, "shell"},
                          Case{"two@example.com", 2, false, "store_selector"},
                          Case{"none@example.com", 0, true, "no_access"}}) {
        SCOPED_TRACE(c.email);
        app_.reset();
        const std::int64_t id = merchant(c.email, c.extra);
        if (c.revoke_all) mar::set_store_membership(id, stores.at(0), "OWNER", false);
        ui::MerchantAppOptions given = options();
        // A ready context skips the remembered session and the loading screen, so the first screen
        // can be checked straight after start().
        given.app_context = std::make_shared<signin::MerchantAppContext>(client_, sign_in(c.email));
        ui::MerchantApp& app = start(std::move(given));
        EXPECT_EQ(app.screen(), c.screen);
    }
}

// Starts the window with an authenticated context whose clock is the field `now`, so a test can
// make an authorization refresh due by adding seconds to it.
class SignedIn : public MainWindowTest {
  protected:
    // Starts signed in as a merchant with `extra` more stores, with a clock of our own.
    ui::MerchantApp& start_signed_in(const std::string& email, int extra) {
        merchant_id = merchant(email, extra);
        token = sign_in(email);
        // Saved as well as passed in the context, so that tests can see sign-out and expiry remove
        // it.
        remembered_->save(email, token);
        context = std::make_shared<signin::MerchantAppContext>(
            client_, token,
            signin::MerchantAppContextOptions{.monotonic_seconds = [this] { return now; }});
        ui::MerchantAppOptions given = options();
        given.app_context = context;
        return start(std::move(given));
    }
    std::int64_t merchant_id = 0;
    std::string token;
    // In seconds, and read anew at each call of the context's clock, so a change takes effect
    // without a new context.
    double now = 1000;
    std::shared_ptr<signin::MerchantAppContext> context;
};

TEST_F(SignedIn, OpeningAStoreRemovedMeanwhileShowsItsErrorAndTheChoiceStays) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        ui::set_locale(locale);
        // Both locales share one recorder, so the first one's box would spoil the count of the
        // second.
        boxes_->shown.clear();
        // The address carries the locale because both rounds register in the same database.
        ui::MerchantApp& app = start_signed_in(std::string(locale) + "@example.com", 1);
        ASSERT_EQ(app.screen(), "store_selector");
        // Revoked after the window has read its stores, so the selector still offers a store the
        // account has lost.
        mar::set_store_membership(merchant_id, stores.at(1), "OWNER", false);
        app.select_store(stores.at(1));
        ASSERT_EQ(boxes_->shown.size(), 1u);
        EXPECT_EQ(boxes_->shown[0].kind, "error");
        EXPECT_EQ(boxes_->shown[0].title, ui::tr("Cannot open Store"));
        // The title is translated, while this message is expected in English in both locales.
        EXPECT_EQ(boxes_->shown[0].message, "Merchant is not authorized for this Store.");
        EXPECT_EQ(app.screen(), "store_selector");
        // The failed attempt must leave the selector usable: the other store still opens.
        app.select_store(stores.at(0));
        EXPECT_EQ(app.screen(), "shell");
        EXPECT_EQ(log_->pages.back(), "Inbox");
    }
}

TEST_F(SignedIn, SignOutEndsTheSessionForgetsTheDeviceAndShowsAnEmptySignIn) {
    ui::MerchantApp& app = start_signed_in("out@example.com", 0);
    ASSERT_EQ(app.screen(), "shell");
    app.logout();
    EXPECT_EQ(app.screen(), "login");
    EXPECT_EQ(app.context(), nullptr);
    EXPECT_FALSE(remembered_->load().has_value());
    // The test keeps its own copy of the token. That the service refuses it shows the session
    // itself was ended, beyond being dropped by the window.
    EXPECT_THROW(client_->get_session(token), auth::AuthenticationError);
    ASSERT_NE(login_view(), nullptr);
    EXPECT_EQ(login_view()->email_var.get(), "");
}

// Splits expiry into two halves: the session and the remembered file go at once on the calling
// thread, while the change of screen waits for the interface thread's idle queue.
TEST_F(SignedIn, ExpiryRaisedOnAWorkerLeadsToTheSignInWhenIdle) {
    ui::MerchantApp& app = start_signed_in("late@example.com", 0);
    // Other timers may already be waiting, so the hand-over is recognised by a rise above this
    // count.
    const std::size_t before = scheduler_->pending();
    // Joined at once, so what the call does on its own thread is finished before the checks below.
    std::thread([&app] { app.handle_session_expired(); }).join();
    EXPECT_FALSE(context->session_token().has_value());
    EXPECT_FALSE(remembered_->load().has_value());
    // Still the shell: the worker thread must not have touched the widgets.
    EXPECT_EQ(app.screen(), "shell");
    ASSERT_TRUE(wait_for([&] { return scheduler_->pending() > before; }));
    scheduler_->run_idle();
    EXPECT_EQ(app.screen(), "login");
    EXPECT_EQ(app.context(), nullptr);
}

TEST_F(SignedIn, TheSameLanguageChangesNothingAndWritesNoFile) {
    ui::MerchantApp& app = start_signed_in("same@example.com", 0);
    const int builds = log_->builds;
    app.set_language("en");
    EXPECT_EQ(log_->builds, builds);
    // The environment starts without a settings file, so one found here would come from this call.
    EXPECT_FALSE(std::filesystem::exists(ui::settings_path()));
}

// A language switch has to build the widgets again, exactly once, and then return to the page that
// was open.
TEST_F(SignedIn, ASwitchInTheShellRebuildsTheSamePage) {
    ui::MerchantApp& app = start_signed_in("switch@example.com", 0);
    app.show_page("Orders");
    const int builds = log_->builds;
    app.set_language("ar");
    EXPECT_EQ(log_->builds, builds + 1);
    EXPECT_EQ(log_->pages.back(), "Orders");
    EXPECT_EQ(app.root().title(), ui::tr("Velmora"));
    EXPECT_TRUE(std::filesystem::exists(ui::settings_path()));
}

// The store is already chosen when the selector is opened again from the shell. The switch leaves
// the selector for that store's shell, on Inbox and not on the earlier Products.
TEST_F(SignedIn, ASwitchOnTheStoreChoiceReachedFromTheShellReturnsToTheInbox) {
    ui::MerchantApp& app = start_signed_in("choice@example.com", 1);
    app.select_store(stores.at(0));
    app.show_page("Products");
    app.show_store_selector();
    app.set_language("ar");
    EXPECT_EQ(app.screen(), "shell");
    EXPECT_EQ(log_->pages.back(), "Inbox");
}

TEST_F(MainWindowTest, TheFileChoosersCaptionsFollowTheLanguage) {
    ui::MerchantApp& app = start();
    // What the toolkit's dialog looks its caption up as, in its own namespace.
    auto caption = [] {
        // Asks the message catalog for the dialog's own key, where "&" marks the letter to
        // underline. A catalog without a translation gives the key back unchanged, as English
        // expects below.
        return ui::tk::interp().call({"namespace", "eval", "::tk", "::msgcat::mc {File &name:}"});
    };
    app.set_language("ar");
    // The Arabic caption comes from the application's own text, which has no "&", and is prepared
    // for display from right to left.
    EXPECT_EQ(caption(), ui::tk::display_text(ui::tr("File name:"), ui::tk::BaseDirection::Rtl));
    EXPECT_NE(caption(), "File &name:");
    app.set_language("en");
    // Switching back must undo the Arabic entry; otherwise the dialog would keep it for the rest
    // of the process.
    EXPECT_EQ(caption(), "File &name:");
}

// The registration form is not rebuilt in the new language; the window falls back to a sign-in
// with nothing filled in.
TEST_F(MainWindowTest, ASwitchOnAnAccountScreenShowsAnEmptySignIn) {
    ui::MerchantApp& app = start();
    app.show_registration();
    app.set_language("ar");
    EXPECT_EQ(app.screen(), "login");
    ASSERT_NE(login_view(), nullptr);
    EXPECT_EQ(login_view()->remember_var.get(), "0");
}

// With `extra` 1 the account has two stores and loses the open one, so one is left and the choice
// is shown; it is not opened by itself. With `extra` 0 none is left.
TEST_F(SignedIn, ARefreshThatLosesTheStoreLeadsToTheChoiceOrToNoAccess) {
    struct Case {
        const char* email;
        int extra;
        const char* screen;
    };
    for (const Case& c : {Case{"left@example.com", 1, "store_selector"},
                          Case{"gone@example.com", 0, "no_access"}}) {
        SCOPED_TRACE(c.email);
        app_.reset();
        ui::MerchantApp& app = start_signed_in(c.email, c.extra);
        if (c.extra > 0) app.select_store(stores.at(0));
        ASSERT_EQ(app.screen(), "shell");
        app.show_page("Orders");
        EXPECT_FALSE(app.authorization_refresh_running());  // not due yet
        mar::set_store_membership(merchant_id, stores.at(0), "OWNER", false);
        // Moves the clock from 1000 to 1061 in the first case and from 1061 to 1122 in the second;
        // each context is new, so each sees 61 seconds pass.
        now += 61;
        // The page change is what asks for the refresh, which is now due and starts a worker.
        app.show_page("Products");
        EXPECT_TRUE(app.authorization_refresh_running());
        ASSERT_TRUE(wait_for([&] { return !app.authorization_refresh_running(); }));
        EXPECT_EQ(app.screen(), c.screen);
    }
}

// The refresh would lead to the no-access screen, since the only store is revoked. After sign-out
// its outcome belongs to a session that is gone and must not replace the sign-in.
TEST_F(SignedIn, ARefreshThatReturnsAfterSignOutChangesNothing) {
    ui::MerchantApp& app = start_signed_in("stale@example.com", 0);
    mar::set_store_membership(merchant_id, stores.at(0), "OWNER", false);
    now += 61;
    app.show_page("Orders");
    ASSERT_TRUE(app.authorization_refresh_running());
    app.logout();  // before the worker's outcome is handed back
    ASSERT_TRUE(wait_for([&] { return !app.authorization_refresh_running(); }));
    EXPECT_EQ(app.screen(), "login");
}

TEST_F(SignedIn, TheVisiblePageIsTranslatedOnItsTimerUntilTheWindowCloses) {
    ui::MerchantApp& app = start_signed_in("tr@example.com", 0);
    // Sets the locale directly, not through the window, so no rebuild happens and only the timer
    // can translate the label.
    ui::set_locale("ar");
    auto page = app.shell().active_page_widget();
    ASSERT_TRUE(page.has_value());
    ui::tk::Widget label = ui::tk::Widget::create(*page, "label", {{"text", "Orders"}});
    scheduler_->advance(ui::RETRANSLATE_FIRST_MS);
    EXPECT_EQ(label.cget("text"), ui::tr("Orders"));
    // After the first pass the timer arms itself again with the longer-term interval.
    EXPECT_EQ(scheduler_->next_delay(), ui::RETRANSLATE_EVERY_MS);
}

}  // namespace
}  // namespace quilvane::test
