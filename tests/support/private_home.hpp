#pragma once
// A home folder and a local application-data folder of the process's own, empty at the
// start and removed at the end, so that nothing it does reads or writes the files of
// whoever runs it: the interface settings, a remembered sign-in, invoices.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace quilvane::testing {

class PrivateHome {
  public:
    PrivateHome() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "quilvane-home.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("a private home folder could not be made");
            std::exit(2);
        }
        home_ = pattern;
        const std::filesystem::path local = home_ / "AppData" / "Local";
        std::filesystem::create_directories(local);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("LOCALAPPDATA", local.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / ".local" / "share").c_str(), 1);
    }
    ~PrivateHome() {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

  private:
    std::filesystem::path home_;
};

}  // namespace quilvane::testing
