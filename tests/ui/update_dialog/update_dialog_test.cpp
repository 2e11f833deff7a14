/*
 * Drives the update dialog on a real Tk window while a local server plays the release host, with
 * routes that stall, fail or deliver. The download runs in a worker and in real time, so tests
 * call wait_for(), which keeps the event loop going until the expected state shows. The delay
 * before the installer is handed over runs on the manual clock and passes only through advance().
 * The tests follow the dialog from the offer through download, retry and cancel to the loss of its
 * window.
 */
#include "app/ui/update_dialog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/ui/design_system.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/update_dialog/update_fixture.hpp"

namespace quilvane::ui {
namespace {

namespace fs = std::filesystem;
using test::kWaitMs;
using DialogTest = test::UpdateTest;

// The first line of a failure status; the particular reason follows on a second line.
constexpr const char* kFailedLine = "Update failed. Check your connection and try again.";

// The unit is 1,048,576 bytes although the label says MB: 1,572,864 bytes divide to 1.50.
TEST(FormatMegabytes, TwoDecimalsOfMebibytes) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0.00 MB"},           {1'048'576, "1.00 MB"},   {1'572'864, "1.50 MB"},
        {26'214'400, "25.00 MB"}, {52'428'800, "50.00 MB"}, {524'288'000, "500.00 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_megabytes(bytes), text) << bytes;
}

TEST_F(DialogTest, OfferShowsVersionSizeAndTheDefaultNote) {
    auto info = serve_installer(installer_bytes(2048));
    // The size shown comes from the release data, not from the served file, so a 2048-byte
    // installer can be announced as 50.00 MB.
    info.size_bytes = 52'428'800;
    DesktopUpdateDialog dialog(top_, info, service(), {});
    auto v = dialog.view();
    EXPECT_EQ(v.window.title(), "Quilvane update");
    EXPECT_EQ(v.window.wm("transient"), top_.path());
    EXPECT_EQ(v.title.cget("text"), "A new Quilvane update is available");
    EXPECT_EQ(v.version.cget("text"), "Version 2.0.0 \u00b7 50.00 MB");
    // serve_installer() sets no release notes, so the dialog falls back to this line.
    EXPECT_EQ(v.notes.cget("text"), "\u2022 Performance and stability improvements.");
    EXPECT_EQ(dialog.status_text(), "Ready to download");
    EXPECT_EQ(v.primary_button.cget("text"), "Download and update");
    EXPECT_EQ(v.secondary_button.cget("text"), "Later");
    EXPECT_EQ(v.secondary_button.manager(), "pack");
    // The geometry string starts with the width, and only that is pinned; the height may vary with
    // the content.
    EXPECT_EQ(v.window.geometry().substr(0, 4), "560x");
    // Tk can grab only for a window that is on screen, so the grab may come some events after the
    // dialog is built.
    ASSERT_TRUE(wait_for([&] {
        return tk::interp().call({"grab", "current"}) == v.window.path();
    }));
    testing::save_screenshot("update-dialog-en.png");
    // Runs the button's command as a click would, with no need for pointer events.
    v.secondary_button.call({"invoke"});
    EXPECT_FALSE(dialog.is_open());
}

TEST_F(DialogTest, NotesFollowTheLanguageAndArabicSitsOnTheRight) {
    use_language("ar");
    auto info = serve_installer(installer_bytes(2048));
    // The spaces around the first note are trimmed and the empty note gets no bullet, which leaves
    // one line. The English notes are not used while the language is Arabic.
    info.release_notes = {{"ar", {"  إصلاح سرعة صندوق الرسائل ", ""}}, {"en", {"Faster inbox"}}};
    DesktopUpdateDialog dialog(top_, info, service(), {});
    auto v = dialog.view();
    EXPECT_EQ(v.notes.cget("text"), "\u2022 إصلاح سرعة صندوق الرسائل");
    EXPECT_EQ(v.title.cget("text"), tr("A new Quilvane update is available"));
    // Needed beside the line above, which would also hold if tr() had no row and returned the
    // English text.
    EXPECT_NE(v.title.cget("text"), "A new Quilvane update is available");
    // "pack info" answers with the options as text, so the side is looked for inside that string.
    for (const auto& w : {v.logo, v.primary_button, v.secondary_button}) {
        EXPECT_NE(tk::interp().call({"pack", "info", w.path()}).find("-side right"),
                  std::string::npos)
            << w.path();
    }
    // Anchor "e" holds the text against the right edge of its label; justify, checked next for the
    // notes, does the same for lines of unequal length.
    for (const auto& w : {v.title, v.version, v.notes, v.status}) EXPECT_EQ(w.cget("anchor"), "e");
    EXPECT_EQ(v.notes.cget("justify"), "right");
    ASSERT_TRUE(wait_for([&] { return v.window.viewable(); }));
    testing::save_screenshot("update-dialog-ar.png");
    dialog.close();
}

TEST_F(DialogTest, DownloadReportsProgressThenHandsTheInstallerOver) {
    // The server sends 1 MiB of 2 and then holds back for 1.5 seconds, which keeps the halfway
    // state on show long enough to be seen.
    const auto info = serve_installer(installer_bytes(2 * 1'048'576), [](auto& route) {
        route.stall = std::chrono::milliseconds(1500);
        route.stall_after = 1'048'576;
    });
    int installs = 0;
    fs::path handed;
    // Two attempts are needed, because the stalled connection is dropped and the rest comes with a
    // second request.
    DesktopUpdateDialog dialog(top_, info, service(2), [&](const auto& release, const auto& path) {
        ++installs;
        handed = path;
        EXPECT_EQ(release, info);
    });
    dialog.start_download();
    auto v = dialog.view();
    EXPECT_TRUE(dialog.downloading());
    EXPECT_EQ(dialog.status_text(), "Starting download...");
    EXPECT_EQ(v.primary_button.cget("state"), "disabled");
    EXPECT_EQ(v.secondary_button.cget("text"), "Cancel");
    dialog.start_download();  // ignored while one runs
    ASSERT_TRUE(wait_for([&] {
        return dialog.status_text() == "Downloading 1.00 MB of 2.00 MB (50%)";
    })) << dialog.status_text();
    // 1,048,576 of 2,097,152 bytes is exactly half.
    EXPECT_DOUBLE_EQ(dialog.progress(), 50.0);
    EXPECT_EQ(v.status.cget("foreground"), COLORS.at("muted"));
    ASSERT_TRUE(wait_for([&] {
        return dialog.status_text() ==
               "Download verified. Quilvane will restart to finish the update.";
    })) << dialog.status_text();
    EXPECT_DOUBLE_EQ(dialog.progress(), 100.0);
    EXPECT_EQ(v.status.cget("foreground"), COLORS.at("success"));
    EXPECT_EQ(v.primary_button.cget("state"), "disabled");
    EXPECT_EQ(v.secondary_button.cget("state"), "disabled");
    // The stall dropped the connection; the second request resumed at 1 MiB.
    EXPECT_EQ(server_.hits(test::kInstallerPath), 2);
    EXPECT_EQ(server_.requests().back().range, "bytes=1048576-");
    // The hand-over is due 900 ms after the verified status: at 899 nothing has been called, and
    // one more millisecond triggers it once.
    clock_->advance(899);
    EXPECT_EQ(installs, 0);
    clock_->advance(1);
    EXPECT_EQ(installs, 1);
    // service() builds a new object here, yet the path agrees because both use the same update
    // folder.
    EXPECT_EQ(handed, service()->installer_path(info));
    dialog.close();
}

TEST_F(DialogTest, WrongDigestIsReportedAndTryAgainStartsOver) {
    auto info = serve_installer(installer_bytes(4096));
    // The served bytes do not have this digest, so the download itself completes and only the
    // check at its end fails.
    info.sha256 = std::string(64, '0');
    bool installed = false;
    DesktopUpdateDialog dialog(top_, info, service(), [&](auto&&...) { installed = true; });
    dialog.start_download();
    // Waits for the end of the download whatever its outcome; the status below tells which one it
    // was.
    ASSERT_TRUE(wait_for([&] { return !dialog.downloading(); }));
    auto v = dialog.view();
    EXPECT_EQ(dialog.status_text(),
              std::string(kFailedLine) + "\nThe downloaded update failed its security check.");
    EXPECT_EQ(v.status.cget("foreground"), COLORS.at("danger"));
    EXPECT_EQ(v.primary_button.cget("text"), "Try again");
    EXPECT_EQ(v.primary_button.cget("state"), "normal");
    EXPECT_EQ(v.secondary_button.cget("text"), "Later");
    // The rejected bytes are gone, so the retry cannot resume from them and has to fetch the file
    // from the start.
    EXPECT_FALSE(fs::exists(service()->partial_path(info)));

    v.primary_button.call({"invoke"});
    EXPECT_TRUE(dialog.downloading());
    EXPECT_EQ(dialog.status_text(), "Starting download...");
    EXPECT_EQ(v.status.cget("foreground"), COLORS.at("muted"));
    ASSERT_TRUE(wait_for([&] { return !dialog.downloading(); }));
    EXPECT_EQ(server_.hits(test::kInstallerPath), 2);
    // Well past the 900 ms of a normal hand-over, so a timer set in spite of the failure would
    // have fired.
    clock_->advance(2000);
    EXPECT_FALSE(installed);
}

TEST_F(DialogTest, ArabicFailureShowsTheTranslatedLines) {
    use_language("ar");
    auto info = serve_installer(installer_bytes(4096), [](auto& route) { route.status = 500; });
    DesktopUpdateDialog dialog(top_, info, service(), {});
    dialog.start_download();
    ASSERT_TRUE(wait_for([&] { return !dialog.downloading(); }));
    // Both lines are translated separately and then joined, so each needs its own row in the
    // table.
    EXPECT_EQ(dialog.status_text(),
              tr(kFailedLine) + "\n" +
                  tr("The connection was interrupted. The partial download was saved for retry."));
    EXPECT_NE(tr(kFailedLine), kFailedLine);
    // The two-line status and the wrapped title still leave the buttons whole.
    auto v = dialog.view();
    // The longer text raises the requested height, and the window reaches it only as events are
    // handled.
    ASSERT_TRUE(wait_for(
        [&] { return v.window.height() >= v.window.reqheight() && v.primary_button.viewable(); }));
    // Compares the lower edges in screen coordinates: a button cut off by the window would end
    // below it.
    EXPECT_LE(v.primary_button.rooty() + v.primary_button.height(),
              v.window.rooty() + v.window.height());
    testing::save_screenshot("update-dialog-ar-failed.png");
    dialog.close();
}

TEST_F(DialogTest, MandatoryReleaseHasNoLaterAndClosingCancelsSilently) {
    auto info = serve_installer(installer_bytes(1'048'576), [](auto& route) {
        // The long stall after 300,000 bytes makes sure that the worker is still busy when the
        // dialog is closed.
        route.stall = std::chrono::milliseconds(3000);
        route.stall_after = 300'000;
    });
    info.mandatory = true;
    DesktopUpdateDialog dialog(top_, info, service(), {});
    auto v = dialog.view();
    // An empty manager means that no geometry manager shows the button, although the widget
    // exists.
    EXPECT_EQ(v.secondary_button.manager(), "");
    dialog.start_download();
    // The button stays hidden during the download too, where an optional release would offer
    // "Cancel".
    EXPECT_EQ(v.secondary_button.manager(), "");
    ASSERT_TRUE(wait_for([&] { return dialog.progress() > 0; }));
    // Fetches the script bound to the window's close box, so that running it takes the same path
    // as a user's click there.
    const std::string close_box =
        tk::interp().call({"wm", "protocol", v.window.path(), "WM_DELETE_WINDOW"});
    tk::interp().eval_trusted(close_box);
    EXPECT_FALSE(dialog.is_open());
    EXPECT_FALSE(v.window.exists());
    // The worker outlives the window and may still be writing, so the files are checked only after
    // it has ended.
    ASSERT_TRUE(wait_for([] { return DesktopUpdateDialog::running_workers() == 0; }));
    // Lets events that the worker left behind run first; otherwise a late message box would go
    // unnoticed below.
    tk::interp().update();
    // Cancelled, not failed: the partial file and its record stay for the next time.
    EXPECT_TRUE(fs::exists(service()->partial_path(info)));
    EXPECT_TRUE(fs::exists(service()->record_path(info)));
    EXPECT_FALSE(fs::exists(service()->installer_path(info)));
    EXPECT_TRUE(boxes_->shown.empty());
}

TEST_F(DialogTest, DestroyedWhileDownloadingDropsTheResult) {
    auto info = serve_installer(installer_bytes(1'048'576), [](auto& route) {
        route.stall = std::chrono::milliseconds(800);
        route.stall_after = 524'288;  // the resumed answer sends the other half
    });
    bool installed = false;
    // The second attempt lets the download finish after the stall, with no dialog left to receive
    // it.
    DesktopUpdateDialog dialog(top_, info, service(2), [&](auto&&...) { installed = true; });
    dialog.start_download();
    ASSERT_TRUE(wait_for([&] { return dialog.progress() > 0; }));
    // Destroys the window directly instead of calling close(), so the worker carries on to the
    // end.
    dialog.view().window.destroy();  // a change of screen: not a cancel
    ASSERT_TRUE(wait_for([] { return DesktopUpdateDialog::running_workers() == 0; }));
    tk::interp().update();
    clock_->advance(2000);
    EXPECT_FALSE(installed);
    // The finished installer stays on disk, while the callback was not run even after the clock
    // passed its delay.
    EXPECT_TRUE(fs::exists(service()->installer_path(info)));
}

}  // namespace
}  // namespace quilvane::ui
