#pragma once
// Shared set-up of the catalogue suites: an empty database of either backend
// with the core tables and one active store.
#include <cstdint>

#include "app/database/product_repository.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

class CatalogueTest : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store_id = add_store("Main Street");
    }

    std::int64_t store_id = 0;
};

}  // namespace quilvane::testing
