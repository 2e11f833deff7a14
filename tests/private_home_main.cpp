// The main of every test binary. Each test process gets a home folder and a local
// application-data folder of its own, empty at the start and removed at the end, so
// that no test reads or writes the files of whoever runs the suite: the interface
// settings, a remembered sign-in, invoices. A test that means a language sets it.
#include <gtest/gtest.h>

#include "tests/support/private_home.hpp"

int main(int argc, char** argv) {
    int status = 0;
    {
        const quilvane::testing::PrivateHome home;
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
