// The main of every test binary. Each test process gets a home folder and a local
// application-data folder of its own, empty at the start and removed at the end, so
// that no test reads or writes the files of whoever runs the suite: the interface
// settings, a remembered sign-in, invoices. A test that means a language sets it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::filesystem::path make_private_home() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "quilvane-home.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("a private home folder for the tests could not be made");
        std::exit(2);
    }
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path home = make_private_home();
    const std::filesystem::path local = home / "AppData" / "Local";
    std::filesystem::create_directories(local);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
