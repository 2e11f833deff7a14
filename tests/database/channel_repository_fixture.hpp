#pragma once
// Shared set-up of the channel suites: an empty database of either backend with
// the core tables and two active stores.
#include <cstdint>

#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

class ChannelTest : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store_a = add_store("North");
        store_b = add_store("South");
    }

    std::int64_t store_a = 0;
    std::int64_t store_b = 0;
};

}  // namespace quilvane::testing
