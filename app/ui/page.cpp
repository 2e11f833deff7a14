#include "app/ui/page.hpp"

#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui {
namespace {

class TitlePage : public Page {
  public:
    TitlePage(const tk::Widget& content, const std::string& key) {
        frame_ = tk::Widget::create(content, "frame", {{"bg", COLORS.at("app_bg")}});
        tk::Widget title = tk::Widget::create(frame_, "label",
                                              {{"text", tr(key)},
                                               {"bg", COLORS.at("app_bg")},
                                               {"fg", COLORS.at("text")},
                                               {"font", FONTS.at("page_title")}});
        title.pack({{"side", "top"}, {"anchor", is_rtl() ? "e" : "w"}, {"padx", 28}, {"pady", 24}});
    }
    tk::Widget frame() const override { return frame_; }

  private:
    tk::Widget frame_;
};

}  // namespace

std::unique_ptr<Page> make_title_page(const tk::Widget& content, const std::string& key) {
    return std::make_unique<TitlePage>(content, key);
}

// Each page's own module replaces its stand-in here when it lands.
#define QUILVANE_TITLE_PAGE(function, key)                                    \
    std::unique_ptr<Page> function(const tk::Widget& content,                 \
                                   std::shared_ptr<auth::MerchantAppContext>, \
                                   const PageCallbacks&) {                    \
        return make_title_page(content, key);                                 \
    }
QUILVANE_TITLE_PAGE(make_inbox_page, "Inbox")
QUILVANE_TITLE_PAGE(make_products_page, "Products")
QUILVANE_TITLE_PAGE(make_sales_sources_page, "Sales Sources")
QUILVANE_TITLE_PAGE(make_orders_page, "Orders")
QUILVANE_TITLE_PAGE(make_needs_human_page, "Needs Human")
QUILVANE_TITLE_PAGE(make_sales_policies_page, "Sales Policies")
QUILVANE_TITLE_PAGE(make_channels_page, "Channels")
QUILVANE_TITLE_PAGE(make_accounting_page, "Accounting")
QUILVANE_TITLE_PAGE(make_usage_page, "Usage & billing")
QUILVANE_TITLE_PAGE(make_store_settings_page, "Store Settings")
#undef QUILVANE_TITLE_PAGE

const std::vector<PageEntry>& page_table() {
    static const std::vector<PageEntry> table{
        {"Inbox", "\u25A3", true, make_inbox_page},
        {"Products", "\u25A1", true, make_products_page},
        {"Sales Sources", "\u2197", false, make_sales_sources_page},
        {"Orders", "\u2261", true, make_orders_page},
        {"Needs Human", "!", true, make_needs_human_page},
        {"Sales Policies", "\u2713", false, make_sales_policies_page},
        {"Channels", "\u25CE", false, make_channels_page},
        {"Accounting", "\u25A4", false, make_accounting_page},
        {"Usage & billing", "$", false, make_usage_page},
        {"Store Settings", "\u2699", false, make_store_settings_page},
    };
    return table;
}

}  // namespace quilvane::ui
