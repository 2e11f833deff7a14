/*
 * Registers a title-only page under the Accounting key, using just the content area of its
 * context.
 */
#include "app/ui/pages/accounting_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_accounting_page(const PageContext& context) {
    return make_title_page(context.content, "Accounting");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(accounting, "Accounting", ::quilvane::ui::make_accounting_page)
