#pragma once
// The kit's fixture with the themed styles applied and a sized toplevel, plus order
// summaries as the list operation gives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/common/record.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {

class OrdersUiTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ui::configure_ttk(ui::tk::Widget::root());
    }

    // Draws what is pending (geometry included), then runs the idle calls that the
    // components asked the manual clock for.
    void settle() {
        ui::tk::interp().update();
        clock_->run_idle();
        ui::tk::interp().update();
    }

    static Record summary(std::int64_t id, const std::string& status,
                          const std::string& customer = "Customer", double total = 100.0) {
        return Record{{"id", id},         {"customer_name", customer},
                      {"total", total},   {"currency", "EGP"},
                      {"status", status}, {"created_at", "2024-05-01T10:30:00Z"}};
    }
};

}  // namespace quilvane::test
