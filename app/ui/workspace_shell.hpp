#pragma once
// The seam between the main window and the workspace shell: the main window decides
// which screen fills it and owns the session context; the shell builds the sidebar,
// the activity bar and the content area, keeps the page table and runs the activity
// poll. UI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/tk/tk.hpp"

namespace quilvane::signin {
class MerchantAppContext;
}  // namespace quilvane::signin

namespace quilvane::ui {

// What the shell needs of the main window.
class ShellHost {
  public:
    virtual ~ShellHost() = default;
    // The root window the screens fill.
    virtual tk::Widget root() const = 0;
    // The signed-in session context (null while signed out).
    virtual std::shared_ptr<signin::MerchantAppContext> context() const = 0;
    // The main window's clearing step, run before the shell builds itself.
    virtual void clear_screen() = 0;
    // The sidebar's "Sign out" and "Switch Store" buttons.
    virtual void logout() = 0;
    virtual void show_store_selector() = 0;
    // Started by show_page before it changes the page.
    virtual void refresh_authorization_async() = 0;
};

// The shell as the main window drives it.
class WorkspaceShell {
  public:
    virtual ~WorkspaceShell() = default;
    // Clears the screen through the host, then builds the sidebar, the activity bar and
    // the content area and fills the page table (no page is created yet).
    virtual void build_shell() = 0;
    // Shows the page of `key` ("Inbox", "Orders", ...), creating it at its first visit.
    virtual void show_page(const std::string& key) = 0;
    // The shell's part of the clearing step: a new activity generation, the poll's timer
    // cancelled and its known keys forgotten, the notification center closed, every
    // created page told set_active(false), and the page table, buttons, badges, active
    // page and content area forgotten. The host destroys the windows itself.
    virtual void reset() = 0;
    // The key of the page on show, when one is.
    virtual std::optional<std::string> active_page() const = 0;
    // The frame of the page on show, for the periodic re-translation.
    virtual std::optional<tk::Widget> active_page_widget() const = 0;
};

using ShellFactory = std::function<std::unique_ptr<WorkspaceShell>(ShellHost& host)>;

}  // namespace quilvane::ui
