/*
 * Builds the merchant workspace window: a sidebar of page buttons, an activity bar with a bell,
 * and a content area where the pages share one grid cell. Shell forwards its calls to a shared
 * State, which build() fills and reset() empties. A sidebar click leads to show_page(), which
 * makes a page on first use and afterwards hides and shows the same object. Alongside, a timed
 * poll loads the store's activity on a worker, posts the outcome back to the interface thread and
 * repaints the badge counts. Callbacks and workers hold State weakly, and a generation number
 * drops outcomes that a reset has overtaken.
 */
#include "app/ui/shell.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "app/auth/account_records.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/branding.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/load_guard.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/page_poller.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/notification_center.hpp"
#include "app/ui/prescaled_images.hpp"
#include "app/ui/tk/image.hpp"
#include "app/ui/tk/post.hpp"

namespace quilvane::ui {
namespace mirror = components::mirror;
namespace {

constexpr const char* kStoreContextRequired = "An authenticated Store context is required.";
constexpr const char* kNavText = "#CBD5E1";
constexpr const char* kQuietText = "#94A3B8";
// The sidebar's page buttons, before the active one takes its own colours.
components::FlatLook nav_look() {
    return {color::sidebar, kNavText, color::sidebar_hover, "#FFFFFF", font::nav};
}
// The sidebar's spacing, and the tighter one of a window too low for it.
constexpr int kBrandPad = 22, kCompactBrandPad = 14;
constexpr int kNavPad = 16, kCompactNavPad = 8;
// The second value is a floor: fit_sidebar() takes no more than 7 pixels from the top and bottom
// of each page button, however low the window is.
constexpr int kNavButtonPad = 11, kLeastNavButtonPad = 4;
constexpr const char* kArabicName = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
// Pages that show the store's name or currency, rebuilt after a profile change.
constexpr std::array<const char*, 4> kProfilePages{"Products", "Orders", "Sales Policies",
                                                   "Accounting"};

// Two texts make a one-sided pack padding: pad(0, 2) leaves nothing before the widget and two
// pixels after it, where a single number would pad both sides alike.
std::vector<std::string> pad(int before, int after) {
    return {std::to_string(before), std::to_string(after)};
}

std::string store_name_text(const Record& value) { return text::upper(loose::to_text(value)); }

}  // namespace

// Keeps the text to three characters so it fits the badge: 99 gives "99", 100 and above give
// "99+".
std::string badge_text(long long count) { return count > 99 ? "99+" : std::to_string(count); }

// Longer texts get smaller digits so they stay inside a badge of fixed size: "7" is drawn at 44,
// "42" at 36 and "99+" at 28.
int badge_font_pixels(const std::string& text) {
    const std::size_t length = text::length(text);
    return length <= 1 ? 44 : (length == 2 ? 36 : 28);
}

// Returns RGBA pixels for a square badge and sets side to its width in pixels, so the buffer holds
// side * side * 4 bytes. The caller must read side after the call.
std::vector<std::uint8_t> render_notification_badge(const std::string& value, int& side) {
    const int font_pixels = badge_font_pixels(value);
    // The counts the shell shows were drawn at build time; anything else is drawn now.
    for (const prescaled::Badge& made : prescaled::badges()) {
        // A ready image counts only when text, font size and width all agree; after a change to
        // the font sizes or to NOTIFICATION_BADGE_SIZE the old images no longer match and the
        // badge is drawn at run time instead.
        if (made.text != value || made.font_pixels != font_pixels ||
            made.image.width != NOTIFICATION_BADGE_SIZE) {
            continue;
        }
        side = made.image.width;
        // Copies the compiled-in pixels into a vector the caller owns. The length is taken from
        // the width alone, so the image must be square.
        return {made.image.rgba, made.image.rgba + static_cast<std::size_t>(side) * side * 4};
    }
    tk::RgbaImage badge = tk::render_badge(value, font_pixels, NOTIFICATION_BADGE_SIZE);
    side = badge.width;
    // The explicit move is needed because a member of a local variable is not moved by a plain
    // return; without it the pixels would be copied.
    return std::move(badge.rgba);
}

// Everything the shell shows and owns. It must live in a shared_ptr, since weak() builds on
// weak_from_this(); button commands, page callbacks and posted outcomes lock that weak pointer and
// do nothing once the shell is gone.
struct Shell::State : std::enable_shared_from_this<Shell::State> {
    State(ShellHost& h, ShellOptions o) : host(h), options(std::move(o)) {
        // Empty hooks get the real loader and the real bell here, so the later code can call both
        // without testing them.
        if (!options.load_activity) options.load_activity = load_store_activity;
        if (!options.ring_bell) options.ring_bell = [] { tk::interp().bell(); };
    }

    ShellHost& host;
    ShellOptions options;

    // Advances at each poll that starts and at each reset, so a late outcome is dropped.
    components::LoadGeneration generation;
    components::PagePoller poller{ACTIVITY_REFRESH_MS,
                                  [this](components::PollDone done) { poll(std::move(done)); }};
    // Keys of the last accepted snapshot. Empty means none has arrived since the reset, which
    // differs from a snapshot with no items: the first one must not ring the bell for everything
    // it finds.
    std::optional<std::set<std::string>> known_keys;
    StoreActivitySnapshot snapshot;
    std::optional<NotificationCenter> notification;

    // The entries of page_table() with the factories in force; pages below holds only those
    // already opened, under the same keys.
    std::vector<PageEntry> table;
    std::map<std::string, std::unique_ptr<Page>> pages;
    std::optional<std::string> active;
    tk::Widget frame, sidebar, content, bell_button, bell_badge, store_name;
    tk::Widget brand, nav, footer;
    int sidebar_brand_pad = 0, sidebar_button_pad = 0;  // the spacing shown
    // Footer buttons are keyed by "Switch Store" and "Sign out" in English whatever the interface
    // language, and the language button by the name it shows.
    std::map<std::string, tk::Widget> nav_buttons, nav_badges, footer_buttons;
    std::map<std::string, std::string> badge_texts;  // by badge path, while shown
    PageCallbacks callbacks;

    std::weak_ptr<State> weak() { return weak_from_this(); }

    // ---- building ----

    void build() {
        host.clear_screen();
        // Timers, pages and widget handles of an earlier build must go before new ones are stored;
        // the maps would otherwise mix both generations of widgets.
        reset();
        const bool rtl = is_rtl();
        table = page_table();
        for (PageEntry& entry : table) {
            auto custom = options.page_factories.find(entry.key);
            // A factory given in the options replaces the table's own for the same key; keys that
            // are not in the table have no effect.
            if (custom != options.page_factories.end()) entry.factory = custom->second;
        }
        auto self = weak();
        callbacks.on_inventory_changed = [self] {
            if (auto s = self.lock()) s->refresh_page_if_created("Products");
        };
        callbacks.on_accounting_changed = [self] {
            if (auto s = self.lock()) s->refresh_page_if_created("Accounting");
        };
        callbacks.on_store_profile_changed = [self](const Record& profile) {
            if (auto s = self.lock()) s->store_profile_changed(profile);
        };

        frame = tk::Widget::create(host.root(), "frame", {{"bg", color::app_bg}});
        frame.pack({{"fill", "both"}, {"expand", 1}});
        sidebar = tk::Widget::create(frame, "frame", {{"bg", color::sidebar}, {"width", 210}});
        sidebar.pack({{"side", mirror::start_side()}, {"fill", "y"}});
        // Without this the frame would shrink or grow to fit its children and the width of 210
        // would be ignored.
        sidebar.pack_propagate(false);
        tk::Widget main = tk::Widget::create(frame, "frame", {{"bg", color::app_bg}});
        main.pack({{"side", mirror::start_side()}, {"fill", "both"}, {"expand", 1}});
        // Pack hands out space in call order, so the bar takes its strip at the top before the
        // content frame claims the rest.
        build_activity_bar(main);
        content = tk::Widget::create(main, "frame", {{"bg", color::app_bg}});
        content.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}});
        // Pages are gridded into cell (0, 0); the weight lets that cell, and with it the page,
        // grow with the window.
        content.grid_rowconfigure(0, {{"weight", 1}});
        content.grid_columnconfigure(0, {{"weight", 1}});
        build_sidebar(rtl);
        translate_widget_tree(frame);
        schedule(FIRST_ACTIVITY_POLL_MS);
    }

    tk::Widget make_badge(const tk::Widget& parent, std::string_view background,
                          std::function<void()> on_click) {
        // The label is created but not placed, so it stays invisible until show_badge() gives it a
        // count. It carries the same click action as the button it will partly cover, otherwise a
        // click on the badge would be lost.
        tk::Widget badge = tk::Widget::create(
            parent, "label",
            {{"bg", background}, {"bd", 0}, {"highlightthickness", 0}, {"cursor", "hand2"}});
        badge.bind("<Button-1>", [on_click](tk::Event&) { on_click(); });
        return badge;
    }

    void build_sidebar(bool rtl) {
        const std::string anchor = mirror::anchor();
        const std::string justify = mirror::justify();
        sidebar_brand_pad = kBrandPad;
        sidebar_button_pad = kNavButtonPad;
        brand = tk::Widget::create(sidebar, "frame", {{"bg", color::sidebar}});
        brand.pack({{"side", "top"}, {"fill", "x"}, {"padx", 18}, {"pady", kBrandPad}});
        logo_label(brand, 42, color::sidebar).pack({{"side", "left"}});
        tk::Widget names = tk::Widget::create(brand, "frame", {{"bg", color::sidebar}});
        names.pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}, {"padx", pad(10, 0)}});
        tk::Widget::create(names, "label",
                           {{"text", tr("Quilvane")},
                            {"fg", "#FFFFFF"},
                            {"bg", color::sidebar},
                            {"font", font::brand},
                            {"justify", justify}})
            .pack({{"anchor", anchor}});
        tk::Widget::create(names, "label",
                           {{"text", tr("Merchant workspace")},
                            {"fg", kQuietText},
                            {"bg", color::sidebar},
                            {"font", font::small},
                            {"justify", justify}})
            .pack({{"anchor", anchor}});
        tk::Widget::create(sidebar, "frame", {{"bg", "#243044"}, {"height", 1}})
            .pack({{"side", "top"}, {"fill", "x"}, {"padx", 18}});

        nav = tk::Widget::create(sidebar, "frame", {{"bg", color::sidebar}});
        nav.pack({{"side", "top"}, {"fill", "x"}, {"padx", 10}, {"pady", kNavPad}});
        auto self = weak();
        for (const PageEntry& entry : table) {
            // The command outlives this loop and the table, which reset() clears, so it captures
            // its own copy of the key instead of a reference to the entry.
            const std::string key = entry.key;
            auto open = [self, key] {
                if (auto s = self.lock()) s->show_from_sidebar(key);
            };
            tk::Widget row = tk::Widget::create(nav, "frame", {{"bg", color::sidebar}});
            row.pack({{"side", "top"}, {"fill", "x"}, {"pady", pad(0, 2)}});
            row.bind("<Button-1>", [open](tk::Event&) { open(); });
            // The icon belongs at the start of the line in reading order: before the name in a
            // left-to-right language, after it in a right-to-left one.
            const std::string label =
                rtl ? tr(key) + "   " + entry.icon : entry.icon + "   " + tr(key);
            tk::Widget button = components::flat_button(
                row, label, open, nav_look(),
                {{"anchor", anchor}, {"padx", 14}, {"pady", kNavButtonPad}});
            button.pack({{"fill", "x"}});
            nav_buttons[key] = button;
            // The badge is a child of the row, not of the button, so its position is a fraction of
            // the whole row and it can be lifted above the button.
            if (entry.badge) nav_badges[key] = make_badge(row, color::sidebar, open);
        }

        footer = tk::Widget::create(sidebar, "frame", {{"bg", color::sidebar}});
        footer.pack({{"side", "bottom"}, {"fill", "x"}, {"padx", 18}, {"pady", 18}});
        auto context = host.context();
        // With no session or no active store the label is made from a null record, so the footer
        // is still built and store_profile_changed() can fill in a name later.
        const std::optional<Record> store = context ? context->active_store() : std::nullopt;
        store_name = tk::Widget::create(
            footer, "label",
            {{"text", store_name_text(store ? checked::member_or_null(*store, "name") : Record())},
             {"wraplength", 170},
             {"justify", justify},
             {"fg", kNavText},
             {"bg", color::sidebar},
             {"font", font::small_semibold}});
        // The store name and e-mail stand on the reading side, as the rest of the sidebar;
        // they are laid out here, so the translation walk leaves them.
        store_name.set_marker("_preserve_alignment", true);
        store_name.pack({{"anchor", anchor}});
        const Record merchant = context ? context->merchant() : Record::object();
        tk::Widget email = tk::Widget::create(footer, "label",
                                              {{"text", checked::string_if(merchant, "email")},
                                               {"wraplength", 170},
                                               {"justify", justify},
                                               {"fg", kQuietText},
                                               {"bg", color::sidebar},
                                               {"font", font::small}});
        email.set_marker("_preserve_alignment", true);
        email.pack({{"anchor", anchor}, {"pady", pad(3, 8)}});

        auto footer_button = [&](const std::string& text, std::function<void()> action) {
            tk::Widget button = components::flat_button(
                footer, text, std::move(action),
                {color::sidebar, kQuietText, color::sidebar_hover, "#FFFFFF", font::small_semibold},
                {{"anchor", anchor}});
            button.pack({{"fill", "x"}, {"pady", pad(0, 6)}});
            return button;
        };
        if (options.set_language) {
            const std::string target = rtl ? "en" : "ar";
            const std::string name = rtl ? "English" : kArabicName;
            auto set_language = options.set_language;
            // The switch rebuilds every page: unsaved edits anywhere go only on a Yes.
            footer_buttons[name] = footer_button(name, [self, set_language, target] {
                // The lock also keeps State alive until this command returns, even if the switch
                // replaces the shell meanwhile.
                auto s = self.lock();
                if (!s) return;
                // The question is asked only when some form holds typed changes; otherwise the
                // language switches at once.
                if (!components::forms_with_typed_changes().empty()) {
                    const tk::Widget root = s->host.root();
                    if (!components::ask_to_discard(*tk::shared_message_boxes(), root.title(),
                                                    root)) {
                        return;
                    }
                }
                set_language(target);
            });
        }
        const Record stores = context ? context->authorized_stores() : Record::array();
        // With a single authorized store there is nothing to choose between, so the button is left
        // out.
        if (stores.is_array() && stores.size() > 1) {
            footer_buttons["Switch Store"] = footer_button(tr("Switch Store"), [self] {
                if (auto s = self.lock()) s->host.show_store_selector();
            });
        }
        footer_buttons["Sign out"] = footer_button(tr("Sign out"), [self] {
            if (auto s = self.lock()) s->host.logout();
        });
        // Each resize of the sidebar is measured again, so the spacing tightens as the window gets
        // lower and widens back as it grows.
        sidebar.bind("<Configure>", [self](tk::Event& e) {
            if (auto s = self.lock()) s->fit_sidebar(e.height);
        });
    }

    // The sidebar's height with the full spacing, whatever spacing it shows now.
    int full_sidebar_height() const {
        // nav.reqheight() reflects the button padding in use now, so the last term adds back what
        // was taken away. With 10 rows at padding 7 it adds 10 * 2 * (11 - 7) = 80 pixels. The
        // result therefore does not depend on the current spacing, and fit_sidebar() cannot swing
        // between two layouts.
        const int rows = static_cast<int>(nav_buttons.size());
        return brand.reqheight() + 2 * kBrandPad + 1 + nav.reqheight() + 2 * kNavPad +
               footer.reqheight() + 2 * 18 + rows * 2 * (kNavButtonPad - sidebar_button_pad);
    }

    // A window too low for the full spacing tightens the brand, then the page rows by
    // just what is missing, so the footer's buttons ("Sign out" last) stay whole at the
    // smallest window.
    void fit_sidebar(int height) {
        // Tk reports a size of 1 for a widget that has not been laid out yet; fitting to that
        // would squeeze everything for no reason.
        if (!sidebar.exists() || height <= 1) return;
        int missing = full_sidebar_height() - height;
        int brand_pad = kBrandPad, nav_pad = kNavPad, button_pad = kNavButtonPad;
        if (missing > 0) {
            brand_pad = kCompactBrandPad;
            nav_pad = kCompactNavPad;
            // The compact paddings save 2 * 8 pixels around the brand and 2 * 8 around the page
            // rows, 32 in all; what is still missing has to come from the buttons.
            missing -= 2 * (kBrandPad - kCompactBrandPad) + 2 * (kNavPad - kCompactNavPad);
        }
        if (missing > 0) {
            const int rows = std::max(1, static_cast<int>(nav_buttons.size()));
            // Each pixel of padding saves two per row, and the division rounds up so that enough
            // is freed. With 50 pixels missing and 10 rows, (50 + 19) / 20 = 3, so the padding
            // drops from 11 to 8 and saves 60.
            button_pad =
                std::max(kLeastNavButtonPad, kNavButtonPad - (missing + 2 * rows - 1) / (2 * rows));
        }
        // Skips a needless layout pass when nothing changes. The nav padding needs no test of its
        // own because it switches together with the brand padding.
        if (button_pad == sidebar_button_pad && brand_pad == sidebar_brand_pad) return;
        sidebar_brand_pad = brand_pad;
        sidebar_button_pad = button_pad;
        // Packing a widget that is already packed changes its options but keeps its place in the
        // order, so the brand stays above the page rows.
        brand.pack({{"side", "top"}, {"fill", "x"}, {"padx", 18}, {"pady", brand_pad}});
        nav.pack({{"side", "top"}, {"fill", "x"}, {"padx", 10}, {"pady", nav_pad}});
        for (auto& [key, button] : nav_buttons) button.configure("pady", button_pad);
    }

    void build_activity_bar(const tk::Widget& main) {
        tk::Widget bar =
            tk::Widget::create(main, "frame", {{"bg", color::surface}, {"height", 58}});
        bar.pack({{"side", "top"}, {"fill", "x"}});
        // Keeps the bar at its height of 58 instead of letting it follow the bell and the label.
        bar.pack_propagate(false);
        tk::Widget::create(main, "frame", {{"bg", color::border}, {"height", 1}})
            .pack({{"side", "top"}, {"fill", "x"}});
        const std::string end = mirror::end_side();
        tk::Widget bell_frame = tk::Widget::create(bar, "frame", {{"bg", color::surface}});
        bell_frame.pack({{"side", end}, {"padx", 24}, {"pady", 9}});
        auto self = weak();
        auto open = [self] {
            if (auto s = self.lock()) s->show_notification_center();
        };
        bell_button = tk::Widget::create(bell_frame, "button",
                                         {{"text", "\U0001F514"},
                                          {"font", tk::FontToken{"Segoe UI Emoji", 12}},
                                          {"bg", color::surface_alt},
                                          {"fg", color::text},
                                          {"activebackground", color::primary_soft},
                                          {"activeforeground", color::primary},
                                          {"relief", "flat"},
                                          {"bd", 0},
                                          {"width", 4},
                                          {"pady", 7},
                                          {"cursor", "hand2"},
                                          {"command", open}});
        // The kit's focus ring, its room in the colour the bell stands on.
        bell_button.configure(focus_outline(color::surface));
        bell_button.pack();
        bell_badge = make_badge(bell_frame, color::surface, open);
        // Packed after the bell on the same side, so the text stands next to the bell, towards the
        // middle of the bar.
        tk::Widget::create(bar, "label",
                           {{"text", tr("Store activity")},
                            {"fg", color::muted},
                            {"bg", color::surface},
                            {"font", font::small_semibold}})
            .pack({{"side", end}, {"padx", pad(0, 0)}});
    }

    // ---- pages ----

    void show_from_sidebar(const std::string& key) {
        // With the session gone (local mode re-authorizes on every read) a click does nothing.
        try {
            // Only a failed authorization is swallowed; an unknown key still throws InvalidValue
            // to the caller.
            show_page(key);
        } catch (const auth::AuthorizationError&) {
        }
    }

    void show_page(const std::string& key) {
        auto context = host.context();
        // Checked before any page is touched, so a refused call leaves the page on screen and its
        // active state as they were.
        if (!context || !context->store_id()) throw auth::AuthorizationError(kStoreContextRequired);
        host.refresh_authorization_async();
        // The page being left is told first. This also runs when the same key is opened again: the
        // page then goes inactive and active once more.
        if (active) {
            auto shown = pages.find(*active);
            if (shown != pages.end()) shown->second->set_active(false);
        }
        auto found = pages.find(key);
        // Pages are made on first opening, which keeps the start quick, and are then kept with
        // their state until drop_page() or reset().
        if (found == pages.end()) {
            auto entry = std::find_if(table.begin(), table.end(),
                                      [&](const PageEntry& e) { return e.key == key; });
            if (entry == table.end()) throw InvalidValue("Unknown page: " + key);
            const PageContext page_context{.content = content,
                                           .session = host.context(),
                                           .callbacks = callbacks,
                                           .scheduler = tk::scheduler(),
                                           .message_boxes = tk::shared_message_boxes()};
            found = pages.emplace(key, entry->factory(page_context)).first;
        }
        for (auto& [other, page] : pages) {
            // grid_remove() hides the frame without destroying it, so the page comes back with its
            // contents when it is opened again.
            if (other != key) page->frame().grid_remove();
        }
        tk::Widget frame_of_page = found->second->frame();
        frame_of_page.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
        frame_of_page.lift();
        active = key;
        for (auto& [name, button] : nav_buttons) {
            const bool on = name == key;
            button.configure({{"bg", on ? color::sidebar_active : color::sidebar},
                              {"fg", on ? "#FFFFFF" : kNavText},
                              {"font", FONTS.at(on ? "nav_active" : "nav")}});
        }
        // Runs at each opening, not just the first, so widgets added to the page since the last
        // one are walked too.
        translate_widget_tree(frame_of_page);
        // Comes last, when the frame is in place and active already names this page.
        found->second->set_active(true);
    }

    void drop_page(const std::string& key) {
        auto found = pages.find(key);
        if (found == pages.end()) return;
        // The page leaves the map before it is shut down, so a lookup made during the teardown no
        // longer finds it. The object itself lives until the end of this function, after its frame
        // has been destroyed.
        std::unique_ptr<Page> page = std::move(found->second);
        pages.erase(found);
        if (active == key) active.reset();
        page->set_active(false);
        tk::Widget frame_of_page = page->frame();
        if (frame_of_page.exists()) frame_of_page.destroy();
    }

    // A page that has not been opened is skipped, not created just to be refreshed.
    void refresh_page_if_created(const std::string& key) {
        auto found = pages.find(key);
        if (found != pages.end()) found->second->refresh();
    }

    void store_profile_changed(const Record& profile) {
        // A profile without a store name says nothing about it: the name shown stays.
        const std::string name = checked::string_if(profile, "store_name");
        // The label may be an empty handle after a reset or a destroyed widget, and a name of
        // blanks counts as none.
        if (store_name.valid() && store_name.exists() && !text::trim(name).empty()) {
            store_name.configure("text", store_name_text(Record(name)));
        }
        // Dropped pages are made anew at their next opening. If the active page is among them, the
        // content area stays empty until show_page() is called.
        for (const char* key : kProfilePages) drop_page(key);
    }

    // ---- activity ----

    bool may_poll() const {
        auto context = host.context();
        return context && context->store_id();
    }

    void schedule(int delay_ms) {
        if (may_poll()) poller.start_in(delay_ms);
    }

    void poll(components::PollDone done) {
        auto context = host.context();
        if (!context) {
            // The round is ended before polling is switched off, as in finish_poll().
            done();
            poller.set_active(false);
            return;
        }
        // The generation and the store are noted on the interface thread before the worker starts;
        // finish_poll() compares them with what holds when the answer arrives.
        const std::uint64_t taken_generation = generation.begin();
        const std::optional<std::int64_t> taken_store = context->store_id();
        // The worker gets copies of the loader and the context, so it never reads State, which
        // belongs to the interface thread.
        auto load = options.load_activity;
        auto self = weak();
        components::launch_worker([self, load, context, taken_generation, taken_store, done] {
            std::optional<StoreActivitySnapshot> outcome;
            try {
                outcome = load(*context);
            } catch (...) {
                // Any failure keeps the last snapshot; the next poll tries again.
            }
            // The weak pointer is locked only inside the posted call. If the worker held a strong
            // one, it could be the last owner and would tear down State and its widgets on the
            // wrong thread.
            post(
                [self, context, taken_generation, taken_store, outcome = std::move(outcome), done] {
                    if (auto s = self.lock()) {
                        s->finish_poll(context, taken_generation, taken_store, outcome, done);
                    }
                });
        });
    }

    void finish_poll(const std::shared_ptr<signin::MerchantAppContext>& context,
                     std::uint64_t taken_generation, std::optional<std::int64_t> taken_store,
                     const std::optional<StoreActivitySnapshot>& outcome,
                     const components::PollDone& done) {
        // A reset or a newer poll has overtaken this one, so the outcome is neither shown nor
        // allowed to end the round through done().
        if (!generation.is_current(taken_generation)) {
            // A shell built meanwhile has scheduled its own first poll.
            if (options.on_poll_done) options.on_poll_done(false);
            return;
        }
        // Both must match: the session may have been replaced, or the same session may have moved
        // to another store while the worker was loading. Counts of the earlier store are then
        // discarded.
        const bool current = host.context() == context && context->store_id() == taken_store;
        if (outcome && current) {
            std::set<std::string> keys;
            for (const StoreActivityItem& item : outcome->items()) keys.insert(item.key);
            // Rings once if at least one key is new. With a and b known, an answer of b and c
            // rings for c, while an answer of a alone is silent.
            if (known_keys && std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                    return known_keys->count(k) == 0;
                })) {
                // A bell that fails must not keep the new counts from being stored and painted.
                try {
                    options.ring_bell();
                } catch (const tk::TclError&) {
                }
            }
            // The set is replaced, not added to, so an item that disappears and later returns
            // rings again.
            known_keys = std::move(keys);
            snapshot = *outcome;
            paint_counts();
        }
        // Called after a failed load or a mismatched store as well, so that one bad answer does
        // not end the polling.
        done();
        if (!may_poll()) poller.set_active(false);
        // Reports whether session and store still matched, not whether the load succeeded: a
        // failed load for the current store reports true.
        if (options.on_poll_done) options.on_poll_done(current);
    }

    void show_badge(tk::Widget& badge, long long count, double relx, double rely) {
        if (!badge.valid() || !badge.exists()) return;
        if (count == 0) {
            // A count of zero hides the badge and forgets its text; the widget remains for the
            // next count.
            badge.place_forget();
            badge_texts.erase(badge.path());
            return;
        }
        const std::string text = badge_text(count);
        int side = 0;
        const std::vector<std::uint8_t> pixels = render_notification_badge(text, side);
        auto photo = tk::Photo::from_rgba(side, side, pixels.data());
        badge.configure("image", photo);
        // Tk blanks a label whose image is deleted, so the badge holds on to the photo it shows;
        // the fixed name lets the next photo take its place.
        badge.keep("_badge_image", photo);
        // Positions are fractions of the parent, measured to the badge's centre, so they hold when
        // the row or the bell frame changes size.
        badge.place({{"relx", relx}, {"rely", rely}, {"anchor", "center"}});
        badge.lift();
        badge_texts[badge.path()] = text;
    }

    void paint_counts() {
        for (auto& [key, badge] : nav_badges) {
            show_badge(badge, snapshot.count(key), mirror::across(0.92), 0.5);
        }
        show_badge(bell_badge, snapshot.attention_total(), mirror::across(0.76), 0.24);
    }

    void show_notification_center() {
        // One window at a time: a second click on the bell raises the open one instead of building
        // another.
        if (notification && notification->exists()) {
            tk::Widget(*notification).lift();
            return;
        }
        auto self = weak();
        // The first callback opens a page as a sidebar click would; the second asks for a poll
        // after one millisecond, which schedule() ignores when no store is open.
        notification.emplace(
            host.root(), snapshot,
            [self](const std::string& page) {
                if (auto s = self.lock()) s->show_from_sidebar(page);
            },
            [self] {
                if (auto s = self.lock()) s->schedule(1);
            });
    }

    // ---- clearing ----

    void reset() {
        // Invalidated first, so an answer still on its way from a worker fails the generation
        // check, whatever follows here.
        generation.invalidate();
        poller.reset();
        // Forgotten so that the next build starts silently; the keys of one store would make every
        // item of another look new.
        known_keys.reset();
        if (notification) {
            try {
                // The window may already be gone, for instance after the host has cleared the
                // screen, and an error from closing it must not stop the rest of the reset.
                notification->close();
            } catch (const tk::TclError&) {
            }
            notification.reset();
        }
        // Pages are told they are inactive while all of them still exist, and only then destroyed.
        for (auto& [key, page] : pages) page->set_active(false);
        pages.clear();
        table.clear();
        nav_buttons.clear();
        nav_badges.clear();
        footer_buttons.clear();
        badge_texts.clear();
        active.reset();
        // The handles are emptied so that valid() fails on them; reset() itself makes no destroy
        // call, as build() has the host clear the screen beforehand.
        frame = sidebar = content = bell_button = bell_badge = store_name = tk::Widget();
    }
};

Shell::Shell(ShellHost& host, ShellOptions options)
    : state_(std::make_shared<State>(host, std::move(options))) {}

Shell::~Shell() {
    // Late poll outcomes find no state; the pending timer goes with it.
    state_->poller.reset();
}

void Shell::build_shell() { state_->build(); }
void Shell::show_page(const std::string& key) { state_->show_page(key); }
void Shell::reset() { state_->reset(); }
std::optional<std::string> Shell::active_page() const { return state_->active; }
std::optional<tk::Widget> Shell::active_page_widget() const {
    if (!state_->active) return std::nullopt;
    auto found = state_->pages.find(*state_->active);
    if (found == state_->pages.end()) return std::nullopt;
    return found->second->frame();
}
void Shell::schedule_activity_refresh(int delay_ms) { state_->schedule(delay_ms); }
void Shell::show_notification_center() { state_->show_notification_center(); }
void Shell::refresh_page_if_created(const std::string& key) {
    state_->refresh_page_if_created(key);
}
void Shell::store_profile_changed(const Record& profile) { state_->store_profile_changed(profile); }
const StoreActivitySnapshot& Shell::activity_snapshot() const { return state_->snapshot; }
// The shell keeps ownership: the pointer is null for a page not yet opened and dangles after a
// drop or a reset, so callers should not store it.
Page* Shell::page(const std::string& key) const {
    auto found = state_->pages.find(key);
    return found == state_->pages.end() ? nullptr : found->second.get();
}
tk::Widget Shell::sidebar() const { return state_->sidebar; }
tk::Widget Shell::content() const { return state_->content; }
// Unknown keys, and all keys after a reset, give an empty widget; the other lookups by key below
// do the same.
tk::Widget Shell::nav_button(const std::string& key) const {
    auto found = state_->nav_buttons.find(key);
    return found == state_->nav_buttons.end() ? tk::Widget() : found->second;
}
tk::Widget Shell::nav_badge(const std::string& key) const {
    auto found = state_->nav_badges.find(key);
    return found == state_->nav_badges.end() ? tk::Widget() : found->second;
}
tk::Widget Shell::bell_button() const { return state_->bell_button; }
tk::Widget Shell::bell_badge() const { return state_->bell_badge; }
tk::Widget Shell::store_name_label() const { return state_->store_name; }
tk::Widget Shell::footer_button(const std::string& text) const {
    auto found = state_->footer_buttons.find(text);
    return found == state_->footer_buttons.end() ? tk::Widget() : found->second;
}
// Gives a text only while the badge is really on screen: it must have a recorded text, still exist
// and be managed by "place", which show_badge() undoes for a count of zero.
std::optional<std::string> Shell::badge_shown(const tk::Widget& badge) const {
    auto found = state_->badge_texts.find(badge.path());
    if (found == state_->badge_texts.end() || !badge.exists() || badge.manager() != "place") {
        return std::nullopt;
    }
    return found->second;
}
std::optional<NotificationCenter> Shell::notification_window() const {
    if (state_->notification && state_->notification->exists()) return *state_->notification;
    return std::nullopt;
}
bool Shell::poll_running() const { return state_->poller.in_flight(); }

ShellFactory workspace_shell_factory(ShellOptions options) {
    // The factory keeps its own copy of the options and gives each shell another, so it can be
    // called more than once.
    return [options](ShellHost& host) -> std::unique_ptr<WorkspaceShell> {
        return std::make_unique<Shell>(host, options);
    };
}

std::unique_ptr<WorkspaceShell> make_workspace_shell(ShellHost& host) {
    return std::make_unique<Shell>(host);
}

}  // namespace quilvane::ui
