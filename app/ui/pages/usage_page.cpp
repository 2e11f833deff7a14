/*
 * Supplies the page registered as usage: a title page built in the context's content widget.
 */
#include "app/ui/pages/usage_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_usage_page(const PageContext& context) {
    return make_title_page(context.content, "Usage & billing");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(usage, "Usage & billing", ::quilvane::ui::make_usage_page)
