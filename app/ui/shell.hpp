#pragma once
// The workspace shell over a ShellHost: the sidebar (brand, the ten page buttons with
// their badges, the account footer) on the right in Arabic and on the left in English,
// the activity bar with the bell, and the content area that holds one page at a time.
// Pages are built at their first visit and kept while hidden. Every 10 s a worker loads
// the store activity; its outcome is dropped when the screen, the context or the store
// changed meanwhile, and the bell rings when the new snapshot holds a key the previous
// one lacked (never on the first poll after a build). UI thread only, except the
// poll's worker, which touches no widget.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/common/record.hpp"
#include "app/ui/notification_center.hpp"
#include "app/ui/page.hpp"
#include "app/ui/store_activity.hpp"
#include "app/ui/tk/tk.hpp"
#include "app/ui/workspace_shell.hpp"

namespace quilvane::ui {

inline constexpr int ACTIVITY_REFRESH_MS = 10000;
inline constexpr int NOTIFICATION_BADGE_SIZE = 20;
// The first poll after a build.
inline constexpr int FIRST_ACTIVITY_POLL_MS = 100;

struct ShellOptions {
    // The footer's language button ("ar" or "en"); without it the button is not shown.
    std::function<void(const std::string& locale)> set_language;
    // Replaces the factory of a page key (tests, or a page built elsewhere).
    std::map<std::string, PageFactory> page_factories;
    // Loads a snapshot on the poll's worker; empty: load_store_activity.
    std::function<StoreActivitySnapshot(signin::MerchantAppContext&)> load_activity;
    // Rings when new activity arrives; empty: the toolkit's bell.
    std::function<void()> ring_bell;
    // Told on the UI thread after each poll outcome: false when it was dropped as stale
    // (another screen, context or store), true otherwise (kept, or failed).
    std::function<void(bool taken)> on_poll_done;
};

// "99+" above 99, else the count in decimals.
std::string badge_text(long long count);
// The badge text's font size at four times the badge size: 44, 36 or 28 pixels.
int badge_font_pixels(const std::string& text);
// The badge image: a `danger` circle with the text in white, drawn at four times
// NOTIFICATION_BADGE_SIZE and reduced with Lanczos resampling; RGBA rows.
std::vector<std::uint8_t> render_notification_badge(const std::string& text, int& side);

class Shell : public WorkspaceShell {
  public:
    Shell(ShellHost& host, ShellOptions options = {});
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    void build_shell() override;
    // Throws InvalidValue "An authenticated Store context is required." without a
    // context or an active store (nothing changes), InvalidValue for an unknown key.
    void show_page(const std::string& key) override;
    void reset() override;
    std::optional<std::string> active_page() const override;
    std::optional<tk::Widget> active_page_widget() const override;

    // A poll `delay_ms` from now, replacing the pending one; nothing without a context
    // or an active store.
    void schedule_activity_refresh(int delay_ms = ACTIVITY_REFRESH_MS);
    // Opens the notification center, or raises the open one.
    void show_notification_center();
    // Refreshes the page of `key` when it has been created.
    void refresh_page_if_created(const std::string& key);
    // After a saved store profile: the footer's store name, and Products, Orders, Sales
    // Policies and Accounting dropped so they are built anew at their next visit.
    void store_profile_changed(const Record& profile);

    // For tests and the main window: what the shell shows.
    const StoreActivitySnapshot& activity_snapshot() const;
    Page* page(const std::string& key) const;
    tk::Widget sidebar() const;
    tk::Widget content() const;
    tk::Widget nav_button(const std::string& key) const;
    tk::Widget nav_badge(const std::string& key) const;
    tk::Widget bell_button() const;
    tk::Widget bell_badge() const;
    tk::Widget store_name_label() const;
    // The footer's buttons by their English text ("Switch Store", "Sign out", "English"
    // or the Arabic language name); an empty handle when absent.
    tk::Widget footer_button(const std::string& text) const;
    // The text a badge shows, or nothing while it is hidden.
    std::optional<std::string> badge_shown(const tk::Widget& badge) const;
    std::optional<NotificationCenter> notification_window() const;
    bool poll_running() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A ShellFactory with the given options.
ShellFactory workspace_shell_factory(ShellOptions options = {});
// The shell with default options (no language button), usable as a ShellFactory.
std::unique_ptr<WorkspaceShell> make_workspace_shell(ShellHost& host);

}  // namespace quilvane::ui
