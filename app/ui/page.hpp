#pragma once
// The page protocol of the workspace shell and the ten pages in sidebar order. A page
// is a frame built on the shell's content area; the shell grids it, hides it by taking
// it out of the grid (its state lives on), tells it set_active(false) before it stops
// being on show and set_active(true) right after it has been shown, and destroys it when
// it drops it. Interface thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::auth {
class MerchantAppContext;
}

namespace quilvane::ui {

class Page {
  public:
    virtual ~Page() = default;
    // The page's own frame, a child of the content area.
    virtual tk::Widget frame() const = 0;
    // False when the page stops being on show, true right after it was shown and
    // translated; pages that poll the service do so only while active.
    virtual void set_active(bool active) { (void)active; }
    // Reloads the page's data; the shell calls it when another page changed it.
    virtual void refresh() {}
};

// What a page may ask of the shell. Orders uses the first two, Store Settings the third.
struct PageCallbacks {
    std::function<void()> on_inventory_changed;
    std::function<void()> on_accounting_changed;
    std::function<void(const Record& profile)> on_store_profile_changed;
};

// Builds a page on `content` for `context` (the main window's context when it runs).
using PageFactory = std::function<std::unique_ptr<Page>(
    const tk::Widget& content, std::shared_ptr<auth::MerchantAppContext> context,
    const PageCallbacks& callbacks)>;

struct PageEntry {
    std::string key;   // English name: translation key, sidebar label, activity page
    std::string icon;  // sidebar glyph
    bool badge = false;
    PageFactory factory;
};

// The ten pages in sidebar order; every role sees all of them.
const std::vector<PageEntry>& page_table();

// A page that shows only its translated title; the stand-in for pages not built yet.
std::unique_ptr<Page> make_title_page(const tk::Widget& content, const std::string& key);

std::unique_ptr<Page> make_inbox_page(const tk::Widget& content,
                                      std::shared_ptr<auth::MerchantAppContext> context,
                                      const PageCallbacks& callbacks);
std::unique_ptr<Page> make_products_page(const tk::Widget& content,
                                         std::shared_ptr<auth::MerchantAppContext> context,
                                         const PageCallbacks& callbacks);
std::unique_ptr<Page> make_sales_sources_page(const tk::Widget& content,
                                              std::shared_ptr<auth::MerchantAppContext> context,
                                              const PageCallbacks& callbacks);
std::unique_ptr<Page> make_orders_page(const tk::Widget& content,
                                       std::shared_ptr<auth::MerchantAppContext> context,
                                       const PageCallbacks& callbacks);
std::unique_ptr<Page> make_needs_human_page(const tk::Widget& content,
                                            std::shared_ptr<auth::MerchantAppContext> context,
                                            const PageCallbacks& callbacks);
std::unique_ptr<Page> make_sales_policies_page(const tk::Widget& content,
                                               std::shared_ptr<auth::MerchantAppContext> context,
                                               const PageCallbacks& callbacks);
std::unique_ptr<Page> make_channels_page(const tk::Widget& content,
                                         std::shared_ptr<auth::MerchantAppContext> context,
                                         const PageCallbacks& callbacks);
std::unique_ptr<Page> make_accounting_page(const tk::Widget& content,
                                           std::shared_ptr<auth::MerchantAppContext> context,
                                           const PageCallbacks& callbacks);
std::unique_ptr<Page> make_usage_page(const tk::Widget& content,
                                      std::shared_ptr<auth::MerchantAppContext> context,
                                      const PageCallbacks& callbacks);
std::unique_ptr<Page> make_store_settings_page(const tk::Widget& content,
                                               std::shared_ptr<auth::MerchantAppContext> context,
                                               const PageCallbacks& callbacks);

}  // namespace quilvane::ui
