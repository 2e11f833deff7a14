// quilvane-shots OUTDIR [--gtest_filter=...]: draws the desktop's windows with realistic
// mixed Arabic and Latin content, in both languages, and saves each as a PNG in OUTDIR
// for a person to look at. It checks nothing; the test suite does. Needs an X display
// and ImageMagick's `import` (scripts/shots brings up the display).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/private_home.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s OUTDIR [--gtest_filter=PATTERN]\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path out = std::filesystem::absolute(argv[1], ec);
    std::filesystem::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "%s: the folder could not be made: %s\n", argv[1],
                     ec.message().c_str());
        return 2;
    }
    ::setenv("QUILVANE_SHOT_DIR", out.c_str(), 1);
    // The folder is ours, not the picture makers' argument.
    for (int i = 1; i + 1 <= argc; ++i) argv[i] = argv[i + 1];
    --argc;
    int status = 0;
    {
        const quilvane::testing::PrivateHome home;
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
