#include "app/ui/pages/needs_human_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_needs_human_page(const PageContext& context) {
    return make_title_page(context.content, "Needs Human");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(needs_human, "Needs Human", ::quilvane::ui::make_needs_human_page)
