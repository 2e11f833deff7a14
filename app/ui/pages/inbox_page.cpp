/*
 * Builds an InboxTab from the page context and registers that factory as the inbox page.
 */
#include "app/ui/pages/inbox_page.hpp"

#include "app/ui/pages/inbox_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_inbox_page(const PageContext& context) {
    return std::make_unique<pages::InboxTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(inbox, "Inbox", ::quilvane::ui::make_inbox_page)
