#include "app/ui/pages/accounting_page.hpp"

#include "app/ui/pages/accounting_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_accounting_page(const PageContext& context) {
    return make_accounting_tab(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(accounting, "Accounting", ::quilvane::ui::make_accounting_page)
