/*
 * Builds the human handoff page for a page context and registers its factory under needs_human
 * with a title.
 */
#include "app/ui/pages/needs_human_page.hpp"

#include "app/ui/pages/needs_human_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_needs_human_page(const PageContext& context) {
    return std::make_unique<pages::NeedsHumanTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(needs_human, "Needs Human", ::quilvane::ui::make_needs_human_page)
