/*
 * Exercises the hooks that link the main window to updates: start() sets timers that report an
 * earlier failed installation and check the manifest, a newer version opens the dialog, and a
 * finished download goes to the launcher. The timers run on the manual clock, so tests step to the
 * millisecond before a delay and then over it. The check itself is a worker talking to the local
 * server and has to be waited for. The last tests cover the environment switch and the default
 * service.
 */
#include "app/ui/update_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/ui/update_dialog/update_fixture.hpp"

namespace quilvane::ui {
namespace {

namespace fs = std::filesystem;
using HooksTest = test::UpdateTest;

constexpr const char* kInstallTitle = "Update could not be installed";
constexpr const char* kPreviousFailed =
    "The previous update could not be installed. Quilvane restored the existing version safely.";

class HooksFixture : public HooksTest {
  protected:
    // Closing the main window is replaced by a counter, so tests can see whether and when it would
    // happen. Without a launcher the hooks use the service's own hand-over.
    std::unique_ptr<UpdateHooks> hooks(bool enabled, InstallerLauncher launch = {}) {
        return std::make_unique<UpdateHooks>(
            top_, service(), [this] { ++closes_; },
            UpdateHooksOptions{.updates_enabled = enabled, .launch = std::move(launch)});
    }
    // Runs the start-up timers up to the check and waits for its worker.
    void run_check(UpdateHooks& h) {
        h.start();
        clock_->advance(UpdateHooks::CHECK_DELAY_MS);
        ASSERT_TRUE(wait_for([&] { return !h.check_running(); }));
    }
    void write_marker() {
        fs::create_directories(updates_);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any hooks look for it.
        std::ofstream(updates_ / "last-install-failed") << "failed";
    }
    int closes_ = 0;
};

TEST_F(HooksFixture, NewerManifestOpensTheOfferOnce) {
    // One above the 1000007 that service() reports as installed, the smallest step that counts as
    // newer.
    serve_manifest(1000008, 52'428'800);
    auto h = hooks(true);
    h->start();
    clock_->advance(UpdateHooks::CHECK_DELAY_MS - 1);
    EXPECT_EQ(server_.hits(test::kManifestPath), 0);
    clock_->advance(1);
    // The timer only starts the worker; the dialog appears once its answer has been handled.
    EXPECT_TRUE(h->check_running());
    ASSERT_TRUE(wait_for([&] { return !h->check_running(); }));
    auto dialog = h->dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->view().version.cget("text"), "Version 2.0.0 \u00b7 50.00 MB");
    EXPECT_EQ(dialog->view().window.wm("transient"), top_.path());
    // One check per run; a check asked for while a dialog is open does nothing.
    h->check_for_update_async();
    EXPECT_FALSE(h->check_running());
    // A full minute more on the clock would bring out a repeating timer as a second request.
    clock_->advance(60'000);
    EXPECT_EQ(server_.hits(test::kManifestPath), 1);

    // Destroying an inner widget does not forget the dialog; the window does.
    dialog->view().notes.destroy();
    EXPECT_TRUE(h->dialog());
    dialog->close();
    EXPECT_FALSE(h->dialog());
}

TEST_F(HooksFixture, NoOfferWhenTheManifestIsNotNewerOrTheCheckFails) {
    struct Case {
        const char* name;
        std::function<void(test::UpdateTest&)> serve;
    };
    // An equal code is no update, and neither an error answer nor an unreadable manifest may
    // disturb the user.
    const std::vector<Case> cases = {
        {"equal version code", [this](auto&) { serve_manifest(1000007, 4096); }},
        {"older version code", [this](auto&) { serve_manifest(1000006, 4096); }},
        {"server error",
         [this](auto&) {
             server_.set_route(test::kManifestPath, {.content = "{}", .status = 503});
         }},
        {"broken manifest",
         [this](auto&) { server_.set_route(test::kManifestPath, {.content = "not json"}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases, so its record is emptied to let each case count its
        // own single request.
        server_.clear_requests();
        c.serve(*this);
        auto h = hooks(true);
        run_check(*h);
        // Shows that the check did take place; without it, the missing dialog below would prove
        // little.
        EXPECT_EQ(server_.hits(test::kManifestPath), 1);
        EXPECT_FALSE(h->dialog());
        EXPECT_TRUE(boxes_->shown.empty());
        // Stricter than asking for the dialog: no window or widget of any kind was added.
        EXPECT_TRUE(top_.children().empty());
    }
}

TEST_F(HooksFixture, LinuxHandOverAnswerIsShownAndTheDialogCloses) {
    const auto info = serve_installer(installer_bytes(4096));
    // Written out here instead of using serve_manifest(), because this download has to verify and
    // so needs the installer's real size and digest.
    server_.set_route(
        test::kManifestPath,
        {.content = R"({"schema_version": 1, "version": "2.0.0", "version_code": )"
                    R"(2000000, "size_bytes": 4096, "sha256": ")" +
                    info.sha256 + R"(", "installer_url": ")" + info.installer_url + R"("})"});
    auto h = hooks(true);  // the real service's hand-over
    run_check(*h);
    auto dialog = h->dialog();
    ASSERT_TRUE(dialog);
    dialog->start_download();
    ASSERT_TRUE(wait_for([&] {
        return dialog->status_text() ==
               "Download verified. Quilvane will restart to finish the update.";
    }));
    // The dialog hands the installer over 900 ms after the download is verified.
    clock_->advance(900);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, "error");
    EXPECT_EQ(boxes_->shown[0].title, kInstallTitle);
    EXPECT_EQ(boxes_->shown[0].message, "Automatic installation is available on Windows only.");
    EXPECT_FALSE(dialog->is_open());
    EXPECT_FALSE(h->dialog());
    clock_->advance(1000);
    // A failed hand-over leaves the program running: the main window is not asked to close.
    EXPECT_EQ(closes_, 0);
}

TEST_F(HooksFixture, HandOverErrorIsTranslatedInArabic) {
    use_language("ar");
    // The exception's text is also a key of the translation table, which is how the box can show
    // it in Arabic.
    auto h = hooks(true, [](const fs::path&) {
        throw std::runtime_error("The update installer could not be started.");
    });
    // Called directly, without dialog or download. The file need not exist, since the launcher
    // above throws without looking at it.
    h->install_desktop_update({}, "/nowhere/setup.exe");
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].title, tr(kInstallTitle));
    EXPECT_EQ(boxes_->shown[0].message, tr("The update installer could not be started."));
    EXPECT_NE(boxes_->shown[0].message, "The update installer could not be started.");
}

TEST_F(HooksFixture, SuccessfulHandOverClosesTheMainWindowLater) {
    fs::path launched;
    auto h = hooks(true, [&](const fs::path& installer) { launched = installer; });
    // The launcher runs within this call; only the closing of the main window waits for
    // CLOSE_DELAY_MS.
    h->install_desktop_update({}, "/tmp/Quilvane-Setup-2.0.0.exe");
    EXPECT_EQ(launched, "/tmp/Quilvane-Setup-2.0.0.exe");
    clock_->advance(UpdateHooks::CLOSE_DELAY_MS - 1);
    EXPECT_EQ(closes_, 0);
    clock_->advance(1);
    EXPECT_EQ(closes_, 1);
    // A successful hand-over gives no message of its own.
    EXPECT_TRUE(boxes_->shown.empty());
}

TEST_F(HooksFixture, FailedEarlierInstallIsReportedOnce) {
    write_marker();
    {
        auto h = hooks(true);
        h->start();
        clock_->advance(UpdateHooks::FAILURE_NOTICE_DELAY_MS - 1);
        EXPECT_TRUE(boxes_->shown.empty());
        clock_->advance(1);
        ASSERT_EQ(boxes_->shown.size(), 1u);
        EXPECT_EQ(boxes_->shown[0].kind, "error");
        EXPECT_EQ(boxes_->shown[0].title, kInstallTitle);
        EXPECT_EQ(boxes_->shown[0].message, kPreviousFailed);
        // The marker is removed once the failure has been reported, which is what keeps the next
        // run silent.
        EXPECT_FALSE(fs::exists(updates_ / "last-install-failed"));
        h.reset();  // the timers die with the hooks
        clock_->advance(UpdateHooks::CHECK_DELAY_MS);
        // The check was still pending when the hooks were destroyed, and it must not fire on an
        // object that is gone.
        EXPECT_EQ(server_.hits(test::kManifestPath), 0);
    }
    auto next_run = hooks(true);
    next_run->start();
    clock_->advance(UpdateHooks::FAILURE_NOTICE_DELAY_MS);
    // Still the one box from the first run; the second run added none.
    EXPECT_EQ(boxes_->shown.size(), 1u);
    next_run.reset();
}

TEST_F(HooksFixture, SwitchOffMeansNoTimers) {
    write_marker();
    serve_manifest(1000008, 4096);
    auto h = hooks(false);
    // The switch stops the timers, not the service, which stays available.
    ASSERT_TRUE(h->service());
    h->start();
    // Nothing was scheduled at all, as opposed to timers that fire and then decide to do nothing.
    EXPECT_EQ(clock_->pending(), 0u);
    clock_->advance(10'000);
    tk::interp().update();
    EXPECT_EQ(server_.hits(test::kManifestPath), 0);
    EXPECT_TRUE(boxes_->shown.empty());
    // The marker is left in place, so the failure is not lost while updates are off.
    EXPECT_TRUE(fs::exists(updates_ / "last-install-failed"));
}

TEST(UpdateSwitch, OnlyExactlyOneTurnsUpdatesOn) {
    const char* saved = std::getenv("QUILVANE_DESKTOP_UPDATES");
    // Copied into a string, because the pointer from getenv() may become invalid once the loop
    // changes the variable.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    // An unset variable and an empty one are separate cases. Spaces are not trimmed and the value
    // is not read as a number, so " 1" and "01" leave updates off.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"", false},   {"0", false},  {"true", false},
        {" 1", false},         {"1 ", false}, {"01", false}, {"1", true},
    };
    for (const auto& [value, on] : cases) {
        if (value) {
            ::setenv("QUILVANE_DESKTOP_UPDATES", value->c_str(), 1);
        } else {
            ::unsetenv("QUILVANE_DESKTOP_UPDATES");
        }
        EXPECT_EQ(updates_enabled_from_environment(), on) << value.value_or("<unset>");
    }
    // Puts back what was there before, including its absence, so that later tests in this process
    // see the same environment.
    if (previous) {
        ::setenv("QUILVANE_DESKTOP_UPDATES", previous->c_str(), 1);
    } else {
        ::unsetenv("QUILVANE_DESKTOP_UPDATES");
    }
}

// Reads only the settings of the built service and sends no request.
TEST(UpdateSwitch, TheReleaseServiceIsBuiltWithTheReleaseAddress) {
    const auto service = default_update_service();
    EXPECT_EQ(service->manifest_url(), "https://downloads.quilvane.example/downloads/latest.json");
    EXPECT_EQ(service->current_version_code(), 1000007);
}

}  // namespace
}  // namespace quilvane::ui
