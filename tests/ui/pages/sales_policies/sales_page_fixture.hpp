#pragma once
// The Sales Policies and Sales Sources pages on the page test fixture, in a window wide
// enough for the policy forms beside their preview; questions are answered yes unless a
// test says otherwise.
#include "tests/desktop_support/page_test_fixture.hpp"

namespace quilvane::testing {

class SalesPageTest : public PageTest<> {
  protected:
    SalesPageTest() {
        harness_options.geometry = "1400x900+0+0";
        boxes->answer = true;
    }
};

}  // namespace quilvane::testing
