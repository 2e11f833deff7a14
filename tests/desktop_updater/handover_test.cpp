/*
 * Checks the step from a downloaded installer to the PowerShell helper that runs it. The script
 * text is built from quoted paths, encoded into an argument list and passed to a process starter,
 * which these tests replace with a callback so that nothing is launched. If an installation fails,
 * a marker file in the updates directory carries that to the next start, where
 * consume_install_failure() reads and clears it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/common/base64.hpp"
#include "app/desktop_updater/desktop_update_service.hpp"

namespace quilvane::desktop_updater {
namespace {
namespace fs = std::filesystem;

// Unlike a download, these tests write files straight into the directory, so SetUp creates it. The
// service gets no opener because no test here makes a request.
class Handover : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quilvane-handover-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    DesktopUpdateService service() const {
        return DesktopUpdateService(
            "https://updates.example/downloads/latest.json", 1,
            {.allowed_hosts = std::set<std::string>{"updates.example"}, .updates_dir = dir_});
    }

    fs::path dir_;
};

// The installer exists, so the refusal comes from the platform and not from a missing file. The
// starter must not have been called by then.
TEST_F(Handover, IsWindowsOnlyHere) {
    const fs::path installer = dir_ / "Quilvane-Setup-2.0.0.exe";
    std::ofstream(installer) << "MZ";
    bool started = false;
    try {
        service().launch_installer_and_restart(installer, dir_ / "Quilvane.exe", 42,
                                               [&](const auto&) { started = true; });
        FAIL();
    } catch (const UpdateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Automatic installation is available on Windows only.");
    }
    EXPECT_FALSE(started);
}

// Reading the marker also removes it, so a second call returns false. A directory of the same name
// does not count as a marker.
TEST_F(Handover, TheFailureMarkerIsReportedOnce) {
    const DesktopUpdateService updater = service();
    EXPECT_FALSE(updater.consume_install_failure());
    std::ofstream(dir_ / "last-install-failed") << "failed";
    EXPECT_TRUE(updater.consume_install_failure());
    EXPECT_FALSE(updater.consume_install_failure());
    fs::create_directories(dir_ / "last-install-failed");  // not a file
    EXPECT_FALSE(updater.consume_install_failure());
}

TEST(HandoverScript, QuotesEveryPathAndLogsTheStepsInOrder) {
    EXPECT_EQ(ps_quote("C:\\Users\\O'Neil"), "'C:\\Users\\O''Neil'");
    const std::string script = build_handover_script({.installer = "C:\\U\\it's\\Setup.exe",
                                                      .executable = "C:\\P\\Quilvane.exe",
                                                      .install_dir = "C:\\P",
                                                      .log = "C:\\U\\last-install.log",
                                                      .marker = "C:\\U\\last-install-failed",
                                                      .parent_pid = 4321});
    EXPECT_NE(script.find("$installer = 'C:\\U\\it''s\\Setup.exe'"), std::string::npos);
    // The process id is written as a bare number; the newline in the search text makes sure no
    // further digits follow 4321.
    EXPECT_NE(script.find("$parentPid = 4321\n"), std::string::npos);
    EXPECT_NE(script.find("-ArgumentList '/S' -Wait"), std::string::npos);
    std::size_t at = 0;
    for (const char* step :
         {"Updater helper started.", "Parent application stopped.", "Installer exit code: ",
          "Installer failed with exit code ", "Installed executable is missing",
          "Installed executable was not replaced", "Installed executable changed successfully.",
          "Updated application restart requested.", "FAILED: ", "'failed'"}) {
        // Each search starts where the previous step was found, so a step that appears only
        // earlier in the script fails. This checks the order of the text, not of execution.
        const std::size_t found = script.find(step, at);
        ASSERT_NE(found, std::string::npos) << step;
        at = found;
    }
}

TEST(HandoverScript, EveryQuoteThatPowerShellReadsIsDoubled) {
    // PowerShell ends a single-quoted literal at the typographic single quotes too.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\O'Neil", "'C:\\Users\\O''Neil'"},
        {"C:\\Users\\O\u2018Neil", "'C:\\Users\\O\u2018\u2018Neil'"},
        {"C:\\Users\\O\u2019Neil", "'C:\\Users\\O\u2019\u2019Neil'"},
        {"C:\\Users\\O\u201aNeil", "'C:\\Users\\O\u201a\u201aNeil'"},
        {"C:\\Users\\O\u201bNeil", "'C:\\Users\\O\u201b\u201bNeil'"},
        {"\u2019; Remove-Item C:\\ -Recurse; \u2019",
         "'\u2019\u2019; Remove-Item C:\\ -Recurse; \u2019\u2019'"},
        {"\u201c\u201d\u2032", "'\u201c\u201d\u2032'"},  // double quotes and primes are text
    };
    for (const auto& [value, quoted] : cases) EXPECT_EQ(ps_quote(value), quoted) << value;
    const std::string script = build_handover_script({.installer = "C:\\U\\O\u2019Neil\\Setup.exe",
                                                      .executable = "C:\\P\\Quilvane.exe",
                                                      .install_dir = "C:\\P",
                                                      .log = "C:\\U\\last-install.log",
                                                      .marker = "C:\\U\\last-install-failed",
                                                      .parent_pid = 1});
    EXPECT_NE(script.find("$installer = 'C:\\U\\O\u2019\u2019Neil\\Setup.exe'\n"),
              std::string::npos);
}

// -EncodedCommand takes Base64 of UTF-16 in little-endian order. The script holds a letter outside
// ASCII and an emoji outside the 16-bit range, so a plain byte copy would not pass.
TEST(HandoverScript, StartsPowerShellWithTheEncodedScript) {
    const std::string script = "Write-Output 'ك😀'";
    const std::vector<std::string> argv = powershell_arguments(script);
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
              (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive",
                                        "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                                        "-EncodedCommand"}));
    const std::string utf16 = base64_decode(argv.back());
    std::string expected;
    for (char16_t unit : std::u16string(u"Write-Output 'ك😀'")) {
        // Low byte first: U+0643 becomes 43 06, and the emoji's pair D83D DE00 becomes 3D D8 00
        // DE.
        expected += static_cast<char>(unit & 0xff);
        expected += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(utf16, expected);
}

// Calls start_handover directly, below the platform check, so it can run here. The lambda returns
// an empty string on success and the error text otherwise.
TEST_F(Handover, StartHandoverChecksTheInstallerAndReportsAStartFailure) {
    auto message = [&](const fs::path& installer, const ProcessStarter& popen) {
        try {
            start_handover(installer, dir_ / "Quilvane.exe", 7, dir_, popen);
            return std::string();
        } catch (const UpdateError& error) {
            return std::string(error.what());
        }
    };
    std::vector<std::string> seen;
    const ProcessStarter record = [&](const std::vector<std::string>& argv) { seen = argv; };
    EXPECT_EQ(message(dir_ / "missing.exe", record),
              "The downloaded installer could not be found.");
    // A directory exists but is not a file, so it is refused like a missing installer, and the
    // starter is not reached in either case.
    EXPECT_EQ(message(dir_, record), "The downloaded installer could not be found.");
    EXPECT_TRUE(seen.empty());

    const fs::path installer = dir_ / "Setup.exe";
    std::ofstream(installer) << "MZ";
    // Whatever the starter throws is replaced by a fixed message; the text "no" does not reach the
    // user.
    EXPECT_EQ(message(installer, [](const auto&) { throw std::runtime_error("no"); }),
              "The update installer could not be started.");
    EXPECT_EQ(message(installer, record), "");
    ASSERT_EQ(seen.size(), 9u);
    std::string utf16 = base64_decode(seen.back());
    std::string ascii;
    // Keeps the low byte of each UTF-16 unit, which restores ASCII text and would garble anything
    // else.
    for (std::size_t i = 0; i < utf16.size(); i += 2) ascii += utf16[i];
    // The marker lies in the directory passed as fourth argument, under the name that
    // consume_install_failure() looks for.
    EXPECT_NE(ascii.find("$markerPath = '" + (dir_ / "last-install-failed").string() + "'"),
              std::string::npos);
}

}  // namespace
}  // namespace quilvane::desktop_updater
