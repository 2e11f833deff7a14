#include "app/ui/pages/inbox_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_inbox_page(const PageContext& context) {
    return make_title_page(context.content, "Inbox");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(inbox, "Inbox", ::quilvane::ui::make_inbox_page)
