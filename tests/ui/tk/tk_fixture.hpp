#pragma once
// Opens the process's Tk interpreter for a UI test. Without a display the test is
// skipped locally, and fails when CI is set (CI must run every UI test under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/ui/tk/tk.hpp"

namespace quilvane::test {

// Empty when the interpreter is usable, else why not.
inline std::string tk_unavailable_reason() {
    try {
        ui::tk::interp();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

inline bool ci_run() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

}  // namespace quilvane::test

#define QUILVANE_REQUIRE_TK()                                                                \
    do {                                                                                     \
        const std::string reason_ = ::quilvane::test::tk_unavailable_reason();               \
        if (!reason_.empty()) {                                                              \
            if (::quilvane::test::ci_run()) FAIL() << "no Tk display under CI: " << reason_; \
            GTEST_SKIP() << "no display: " << reason_;                                       \
        }                                                                                    \
    } while (0)

namespace quilvane::test {

// A UI test that builds in a toplevel of its own, destroyed after the test.
class ToplevelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        top = ui::tk::Widget::create(ui::tk::Widget::root(), "toplevel");
    }
    void TearDown() override {
        if (top.valid()) top.destroy();
    }

    ui::tk::Widget top;
};

}  // namespace quilvane::test
