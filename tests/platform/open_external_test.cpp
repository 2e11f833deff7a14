/*
 * Checks that links and files are handed to an external opener program as exactly one argument,
 * and that bad input is refused before anything starts. A recording opener stands in for the real
 * program and reports the words it received. Refusals are therefore tested twice, by the exception
 * and by the absence of a run.
 */
#include "app/platform/open_external.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/database_fixture.hpp"
#include "tests/support/recording_opener.hpp"

namespace quilvane::platform {
namespace {

namespace fs = std::filesystem;
using quilvane::testing::RecordingOpener;
using quilvane::testing::TempDir;

TEST(OpenLink, RefusesWhatIsNotAWebOrMailLinkWithoutStartingAnything) {
    RecordingOpener opener;
    // Besides foreign schemes, the list has web links whose host is empty once user info or
    // brackets are removed, links containing white space, and schemes spoiled by a leading
    // character or a missing colon.
    for (const char* link :
         {"javascript:alert(1)", "JavaScript:alert(document.cookie)", "file:///etc/passwd",
          "ftp://example.com/", "data:text/html,<b>x</b>", "", "https://", "http:///path",
          "https://@/", "https://[]/", "https://exa mple.com/", "https://example.com/\n",
          "https://example.com/\t", "mailto:", "example.com", "-https://example.com",
          "https//example.com", "1http://example.com"}) {
        EXPECT_THROW(open_link(link), InvalidValue) << link;
    }
    // A program started by mistake would run in parallel, so it gets a moment to leave its record
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opener.ran());
}

TEST(OpenLink, PassesTheLinkAsOneWordThatNoShellSees) {
    RecordingOpener opener;
    // A shell that parsed the link would create this file. ${IFS} expands to white space there,
    // which lets the link carry a command without a literal space, as that would get it refused.
    const std::string trap = (opener.folder() / "pwned").string();
    const std::string link = "https://example.com/a?q=1;touch${IFS}" + trap + "&r=$(touch${IFS}" +
                             trap + ")|cat>" + trap + "`id`'\"*";
    open_link(link);
    const auto words = opener.words();
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, std::vector<std::string>{link});
    EXPECT_FALSE(fs::exists(trap));
}

TEST(OpenLink, OpensWebAndMailLinksInAnyCase) {
    RecordingOpener opener;
    for (const char* link : {"HTTPS://Example.com", "http://[::1]:8080/x", "https://user@host/",
                             "mailto:owner@example.com?subject=Hi", "https://t.me/bot?start=abc",
                             "https://مثال.com/مسار"}) {
        open_link(link);
        const auto words = opener.words();
        ASSERT_TRUE(words) << link;
        EXPECT_EQ(*words, std::vector<std::string>{link});
    }
}

TEST(OpenFile, OpensAnExistingFileByItsAbsolutePathAndRefusesAMissingOne) {
    RecordingOpener opener;
    TempDir dir;
    const fs::path invoice = dir.path() / "invoice $(id) ;x.html";
    { std::ofstream(invoice) << "<html></html>"; }

    open_file(invoice);
    auto words = opener.words();
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, std::vector<std::string>{invoice.string()});

    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    // The relative name must reach the opener as the full path, since the working directory is
    // restored right afterwards.
    open_file("invoice $(id) ;x.html");
    fs::current_path(here);
    words = opener.words();
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, std::vector<std::string>{invoice.string()});

    for (const fs::path& missing : {dir.path() / "missing.html", fs::path()}) {
        EXPECT_THROW(open_file(missing), InvalidValue) << missing;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opener.ran());
}

TEST(OpenExternal, AnOpenerThatCannotBeStartedIsReported) {
    TempDir dir;
    // First a full path to a file that does not exist, then a bare name that has to be looked up.
    // The setter returns the former program, which is put back at the end because the setting
    // outlives this test.
    const std::string previous = set_opener_program((dir.path() / "no-such-opener").string());
    EXPECT_THROW(open_link("https://example.com/"), OpenExternalError);
    set_opener_program("quilvane-no-such-opener-on-path");
    EXPECT_THROW(open_link("https://example.com/"), OpenExternalError);
    set_opener_program(previous);
}

}  // namespace
}  // namespace quilvane::platform
