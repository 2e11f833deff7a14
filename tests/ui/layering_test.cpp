// Each folder of app/ and server/ is one library, and a file includes only its own folder
// and the folders below it (the order CMakeLists.txt links them in). The desktop layer
// reaches the data store only through the client: no file under app/ui includes a
// database header, though the database lies below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each folder links directly; a folder may include every folder below it.
const std::map<std::string, std::vector<std::string>>& links() {
    static const std::map<std::string, std::vector<std::string>> table{
        {"app/common", {}},
        {"app/platform", {"app/common"}},
        {"app/billing", {"app/common"}},
        {"app/sales", {"app/common"}},
        {"app/release", {"app/common"}},
        {"server/security", {"app/common"}},
        {"app/image_module", {}},
        {"app/assets", {}},
        {"app/database", {"app/billing", "app/sales"}},
        {"app/auth", {"app/database"}},
        {"app/integrations", {"app/auth", "server/security"}},
        {"server/services", {"app/integrations"}},
        {"app/api", {"server/services"}},
        {"app/signin", {"app/api", "app/platform"}},
        {"app/desktop_updater", {"app/release", "app/platform"}},
        {"app/ui", {"app/signin", "app/desktop_updater", "app/image_module"}},
    };
    return table;
}

std::set<std::string> below(const std::string& folder) {
    std::set<std::string> out{folder};
    std::vector<std::string> todo{folder};
    while (!todo.empty()) {
        const std::string next = todo.back();
        todo.pop_back();
        for (const std::string& linked : links().at(next)) {
            if (out.insert(linked).second) todo.push_back(linked);
        }
    }
    return out;
}

// "app/ui/pages/x.cpp" -> "app/ui": the first two parts of a path under app/ or server/.
std::string folder_of(const std::string& relative) {
    const auto first = relative.find('/');
    if (first == std::string::npos) return "";
    const auto second = relative.find('/', first + 1);
    return second == std::string::npos ? "" : relative.substr(0, second);
}

struct Include {
    std::string file;  // relative to the source folder, with its line number
    std::string target;
};

// The includes of every source under `top`; `folders` gets the folder of each file.
std::vector<Include> includes_in(const std::string& top, std::set<std::string>& folders) {
    std::vector<Include> out;
    const fs::path root(QUILVANE_SOURCE_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() ||
            (extension != ".cpp" && extension != ".hpp" && extension != ".inc")) {
            continue;
        }
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        folders.insert(folder_of(relative));
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line.compare(start, 1, "#") != 0) continue;
            const auto include = line.find("include", start);
            const auto open = line.find('"', start);
            if (include == std::string::npos || open == std::string::npos) continue;
            const auto close = line.find('"', open + 1);
            if (close == std::string::npos) continue;
            const std::string target = line.substr(open + 1, close - open - 1);
            if (target.rfind("app/", 0) != 0 && target.rfind("server/", 0) != 0) continue;
            out.push_back({relative + ":" + std::to_string(number), target});
        }
    }
    return out;
}

TEST(Layering, EveryFolderIncludesOnlyItselfAndTheFoldersBelowIt) {
    std::set<std::string> seen;
    std::vector<Include> all = includes_in("app", seen);
    for (Include& include : includes_in("server", seen)) all.push_back(std::move(include));
    ASSERT_GT(all.size(), 200u) << "the sources were not found";
    std::map<std::string, std::set<std::string>> allowed;
    for (const auto& [folder, linked] : links()) allowed[folder] = below(folder);
    for (const Include& include : all) {
        const std::string from = folder_of(include.file.substr(0, include.file.find(':')));
        const std::string to = folder_of(include.target);
        const auto rule = allowed.find(from);
        if (rule == allowed.end()) {
            ADD_FAILURE() << include.file << ": the folder " << from
                          << " has no place in the order";
            continue;
        }
        if (rule->second.count(to) == 0) {
            ADD_FAILURE() << include.file << ": " << from << " includes " << include.target
                          << ", which is not below it";
        }
        if (from == "app/ui" && to == "app/database") {
            ADD_FAILURE() << include.file << ": the desktop includes " << include.target
                          << "; it reaches the data store through the client";
        }
    }
    // Every folder of the order holds code, so none of its rules is vacuous, and every
    // folder with code has a place in the order.
    for (const auto& [folder, linked] : links()) {
        EXPECT_EQ(seen.count(folder), 1u) << folder << " was not scanned";
    }
    for (const std::string& folder : seen) {
        if (!folder.empty()) {
            EXPECT_EQ(links().count(folder), 1u) << folder << " has no place";
        }
    }
}

}  // namespace
