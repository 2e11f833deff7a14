#pragma once
// Stands in for the desktop's file and link opener: a script, installed as the opener
// program for the object's lifetime, that records its arguments, one per NUL-terminated
// word, into <script>.args (written aside, then renamed, so a reader never sees half).
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/open_external.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

class RecordingOpener {
  public:
    RecordingOpener() {
        {
            std::ofstream out(script_);
            out << "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\"\n"
                   "mv \"$0.tmp\" \"$0.args\"\n";
        }
        ::chmod(script_.c_str(), 0700);
        previous_ = platform::set_opener_program(script_.string());
    }
    ~RecordingOpener() { platform::set_opener_program(previous_); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The recorded words, once the script has run; the record is then removed, so the
    // next call waits for the next run. The program starts the opener without waiting for
    // it, so this waits; the bound only ends a test whose opener never runs, far beyond
    // what a loaded machine takes. Nothing when it did not run by then.
    std::optional<std::vector<std::string>> words() const {
        const std::filesystem::path record = script_.string() + ".args";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(record)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(record, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') {
                out.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        }
        std::filesystem::remove(record);
        return out;
    }
    // Whether the script has run since the last words().
    bool ran() const { return std::filesystem::exists(script_.string() + ".args"); }
    const std::filesystem::path& folder() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::filesystem::path script_ = dir_.path() / "opener";
    std::string previous_;
};

}  // namespace quilvane::testing
