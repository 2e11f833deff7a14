#include "app/ui/pages/channels_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_channels_page(const PageContext& context) {
    return make_title_page(context.content, "Channels");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(channels, "Channels", ::quilvane::ui::make_channels_page)
