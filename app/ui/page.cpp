/*
 * Joins the fixed sidebar rows to the factories that the pages register, and offers a page that
 * shows a title alone. build_table() walks the sidebar, so the table keeps its order whatever
 * order the registrations come in, and then checks the registrations for keys the sidebar lacks.
 * page_table() runs it on first use and hands out the same table afterwards.
 */
#include "app/ui/page.hpp"

#include <stdexcept>

#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui {
namespace {

class TitlePage : public Page {
  public:
    TitlePage(const tk::Widget& content, const std::string& key) {
        frame_ = tk::Widget::create(content, "frame", {{"bg", color::app_bg}});
        tk::Widget title = tk::Widget::create(frame_, "label",
                                              {{"text", tr(key)},
                                               {"bg", color::app_bg},
                                               {"fg", color::text},
                                               {"font", font::page_title}});
        title.pack({{"side", "top"},
                    {"anchor", components::mirror::anchor()},
                    {"padx", 28},
                    {"pady", 24}});
    }
    tk::Widget frame() const override { return frame_; }

  private:
    tk::Widget frame_;
};

// The sidebar's rows in order: key, icon, badge. The factories come from the pages'
// own registrations.
struct SidebarRow {
    const char* key;
    const char* icon;
    bool badge;
};
constexpr SidebarRow kSidebar[] = {
    {"Inbox", "\u25A3", true},          {"Products", "\u25A1", true},
    {"Sales Sources", "\u2197", false}, {"Orders", "\u2261", true},
    {"Needs Human", "!", true},         {"Sales Policies", "\u2713", false},
    {"Channels", "\u25CE", false},      {"Accounting", "\u25A4", false},
    {"Usage & billing", "$", false},    {"Store Settings", "\u2699", false},
};

std::vector<PageEntry> build_table() {
    const std::vector<const PageRegistration*> registered = registered_pages();
    std::vector<PageEntry> table;
    for (const SidebarRow& row : kSidebar) {
        PageEntry entry{row.key, row.icon, row.badge, nullptr};
        for (const PageRegistration* page : registered) {
            // page->key is a string_view, so this compares the characters, not the pointers; a key
            // that differs in case does not match.
            if (page->key != row.key) continue;
            // The loop runs on after a match so that a second registration finds the factory
            // already set and is refused.
            if (entry.factory) throw std::logic_error("Page registered twice: " + entry.key);
            entry.factory = page->make;
        }
        if (!entry.factory) throw std::logic_error("Page not registered: " + entry.key);
        table.push_back(std::move(entry));
    }
    // The loop above looks up sidebar keys only and would pass over a registration under another
    // key, leaving its page out unnoticed.
    for (const PageRegistration* page : registered) {
        bool listed = false;
        for (const SidebarRow& row : kSidebar) listed = listed || page->key == row.key;
        if (!listed) {
            throw std::logic_error("Page outside the sidebar: " + std::string(page->key));
        }
    }
    return table;
}

}  // namespace

std::unique_ptr<Page> make_title_page(const tk::Widget& content, const std::string& key) {
    return std::make_unique<TitlePage>(content, key);
}

const std::vector<PageEntry>& page_table() {
    // If build_table() throws, the static stays unset and the next call builds again.
    static const std::vector<PageEntry> table = build_table();
    return table;
}

}  // namespace quilvane::ui
