#pragma once
// The "Accounting" page of the workspace; for now the stand-in that shows its title.
#include <memory>

#include "app/ui/page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_accounting_page(const PageContext& context);

}  // namespace quilvane::ui
