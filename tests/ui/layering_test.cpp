// The desktop layer reaches the data store only through the client layer: no file
// under app/ui includes a database header (the local-mode set-up lives in app/api).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(DesktopLayer, IncludesNoDatabaseHeader) {
    const fs::path ui = fs::path(QUILVANE_SOURCE_DIR) / "app" / "ui";
    ASSERT_TRUE(fs::is_directory(ui)) << ui;
    std::vector<std::string> offenders;
    int scanned = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ui)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() ||
            (extension != ".cpp" && extension != ".hpp" && extension != ".inc")) {
            continue;
        }
        ++scanned;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line.compare(start, 1, "#") != 0) continue;
            if (line.find("\"app/database/") != std::string::npos) {
                offenders.push_back(fs::relative(entry.path(), ui).string() + ":" +
                                    std::to_string(number) + ": " + line);
            }
        }
    }
    EXPECT_GT(scanned, 20) << "the desktop's sources were not found";
    for (const std::string& offender : offenders) ADD_FAILURE() << offender;
}

}  // namespace
