// Every free-text input of every page in the English interface: the Linux editor, never
// the toolkit's entry (which shows Arabic unjoined and reversed), drawing Arabic, Latin
// and mixed text shaped and in reading order.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/page.hpp"
#include "tests/desktop_support/editor_drawn.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"

namespace quilvane::testing {
namespace {

class FreeTextPages : public PageTest<> {
  protected:
    void close_pages() override { page_.reset(); }
    std::unique_ptr<ui::Page> page_;
};

TEST_F(FreeTextPages, EveryInputOfEveryPageDrawsWithTheEditorInEnglish) {
    use_language("en");
    // Pages whose searches, replies or policy texts are free text.
    std::map<std::string, std::size_t> found{
        {"Inbox", 0}, {"Needs Human", 0}, {"Orders", 0}, {"Products", 0}, {"Sales Policies", 0}};
    for (const ui::PageEntry& entry : ui::page_table()) {
        SCOPED_TRACE(entry.key);
        page_ = entry.factory(page_context());
        page_->frame().pack({{"fill", "both"}, {"expand", 1}});
        page_->set_active(true);
        settle();
        ui::tk::interp().update();
        clock->run_idle();
        ui::tk::interp().update();
        for (ui::components::RtlTextInput* input : inputs_under(content())) {
            ++found[entry.key];
            EXPECT_EQ(free_text_fault(*input), "") << input->path();
        }
        close_pages();
        for (ui::tk::Widget child : content().children()) child.destroy();
    }
    for (const auto& [page, count] : found) EXPECT_GE(count, 1u) << page;
}

}  // namespace
}  // namespace quilvane::testing
