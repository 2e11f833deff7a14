#include "app/ui/pages/usage_page.hpp"

#include "app/ui/pages/usage_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_usage_page(const PageContext& context) {
    return std::make_unique<pages::UsageTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(usage, "Usage & billing", ::quilvane::ui::make_usage_page)
