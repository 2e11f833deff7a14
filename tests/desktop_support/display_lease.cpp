// The desktop's tests take turns on an X display: keyboard focus, selections and the
// key map are one per display, and focus tests fail when they share one. The test
// peers start several displays (QUILVANE_TEST_DISPLAYS, lock files in
// QUILVANE_TEST_DISPLAY_LOCKS); each test process leases one for its whole life by
// holding a lock file, and points DISPLAY at it before the toolkit starts. Without
// the peers the one DISPLAY is leased the same way, so tests still take turns.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string lock_path(const std::string& folder, const std::string& display) {
    std::string name;
    for (char c : display) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return folder + "/quilvane-display-" + name + ".lock";
}

// Set up only when tests run: listing them (at build time) leases nothing.
class DisplayLease : public ::testing::Environment {
  public:
    void SetUp() override {
        // A test's own child processes (death tests, a program under test) share its
        // display: leasing another could wait for the parent, which waits for them.
        if (const char* leased = std::getenv("QUILVANE_TEST_DISPLAY_LEASED")) {
            ::setenv("DISPLAY", leased, 1);
            return;
        }
        std::vector<std::string> displays;
        if (const char* pool = std::getenv("QUILVANE_TEST_DISPLAYS")) {
            std::istringstream words(pool);
            for (std::string d; words >> d;) displays.push_back(d);
        }
        if (displays.empty()) {
            const char* display = std::getenv("DISPLAY");
            if (display == nullptr || *display == '\0') return;
            displays.emplace_back(display);
        }
        const char* locks = std::getenv("QUILVANE_TEST_DISPLAY_LOCKS");
        const std::string folder = locks != nullptr && *locks != '\0' ? locks : "/tmp";
        // A free display if there is one; else wait for one, spread by process id.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t n = 0; n < displays.size(); ++n) {
                const std::size_t i = (static_cast<std::size_t>(getpid()) + n) % displays.size();
                if (pass == 1 && n > 0) break;
                const int fd = ::open(lock_path(folder, displays[i]).c_str(),
                                      O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                if (fd < 0) continue;
                if (::flock(fd, pass == 0 ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) {
                    lock_ = fd;  // held until the process ends
                    ::setenv("DISPLAY", displays[i].c_str(), 1);
                    ::setenv("QUILVANE_TEST_DISPLAY_LEASED", displays[i].c_str(), 1);
                    return;
                }
                ::close(fd);
            }
        }
    }

  private:
    int lock_ = -1;
};

[[maybe_unused]] ::testing::Environment* const lease =
    ::testing::AddGlobalTestEnvironment(new DisplayLease);

}  // namespace
