#pragma once
// The page protocol of the workspace shell, the page context and the ten pages in
// sidebar order. A page is a frame built on the shell's content area from a PageContext
// by `make_<name>_page` in app/ui/pages/<name>_page.{hpp,cpp}; the shell grids it, hides
// it by taking it out of the grid (its state lives on), tells it set_active(false) before
// it stops being on show and set_active(true) right after it has been shown, and destroys
// it when it drops it. Interface thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::signin {
class MerchantAppContext;
}  // namespace quilvane::signin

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

// Everything a page is built from: the shell's content area (the page's parent), the
// session context (the main window's when the factory runs), the shell's callbacks, and
// the scheduler and message boxes in use, which a page keeps for its timers and boxes.
struct PageContext {
    tk::Widget content;
    std::shared_ptr<signin::MerchantAppContext> session;
    PageCallbacks callbacks;
    std::shared_ptr<tk::Scheduler> scheduler;
    std::shared_ptr<tk::MessageBoxes> message_boxes;
};

// Builds a page from its context.
using PageFactory = std::function<std::unique_ptr<Page>(const PageContext& context)>;

struct PageEntry {
    std::string key;   // English name: translation key, sidebar label, activity page
    std::string icon;  // sidebar glyph
    bool badge = false;
    PageFactory factory;
};

// The ten pages in sidebar order; every role sees all of them. Each row's factory is
// the one its page registered; a page missing from the registrations, registered
// twice or under a key the sidebar does not list throws std::logic_error here.
const std::vector<PageEntry>& page_table();

// A page's entry in the table, made once by QUILVANE_REGISTER_PAGE in its own file.
struct PageRegistration {
    std::string_view key;
    std::unique_ptr<Page> (*make)(const PageContext& context);
};
// Every page registration linked into the program (the build lists them from
// app/ui/pages/*_page.cpp, which is what keeps each page in the static library's link).
std::vector<const PageRegistration*> registered_pages();

// A page that shows only its translated title; the stand-in for pages not built yet.
std::unique_ptr<Page> make_title_page(const tk::Widget& content, const std::string& key);

}  // namespace quilvane::ui

// Registers the page of app/ui/pages/<name>_page.cpp under `key` (its English name),
// built by `factory`. Write it once, at file scope, in that file; `name` must be the
// file's <name>, or the program does not link.
#define QUILVANE_REGISTER_PAGE(name, key, factory)             \
    namespace quilvane::ui::page_registrations {               \
    extern const ::quilvane::ui::PageRegistration name;        \
    const ::quilvane::ui::PageRegistration name{key, factory}; \
    }
