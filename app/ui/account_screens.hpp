#pragma once
// The account screens (sign-in, registration, activation, reset) and the flows behind
// them, run against the main window through AccountHost. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::api {
class MerchantClient;
}
namespace quilvane::signin {
class MerchantAppContext;
class RememberedSessionStore;
}  // namespace quilvane::signin

namespace quilvane::ui {

// What the account screens need of the main window.
class AccountHost {
  public:
    virtual ~AccountHost() = default;
    virtual tk::Widget root() const = 0;
    // The main window's clearing step.
    virtual void clear_screen() = 0;
    // app_context becomes none.
    virtual void drop_context() = 0;
    // Becomes the main window's auth view, packed to fill.
    virtual void show_auth_view(const tk::Widget& view) = 0;
    virtual void continue_authenticated(std::shared_ptr<signin::MerchantAppContext> context,
                                        const std::string& first_page) = 0;
    virtual void set_language(const std::string& locale) = 0;
    virtual std::shared_ptr<api::MerchantClient> api_client() const = 0;
    virtual const signin::RememberedSessionStore& remembered_sessions() const = 0;
    virtual bool& auth_operation_running() = 0;
};

// The screens and flows; the main window owns one and forwards show_login & co.
class AccountScreens {
  public:
    explicit AccountScreens(AccountHost& host);
    ~AccountScreens();
    AccountScreens(const AccountScreens&) = delete;
    AccountScreens& operator=(const AccountScreens&) = delete;

    void show_login(const std::string& initial_email = "", bool remember = false);
    void show_registration();
    void show_email_verification(const std::string& email, bool remember = true,
                                 bool delivery_accepted = true);
    void show_forgot_password(const std::string& initial_email = "");
    void show_reset_password(const std::string& email);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The store choice, built by the main window's store selector step: a frame packed to
// fill `parent` with one row per store in the given order (no busy state).
tk::Widget build_store_selector_view(const tk::Widget& parent, const Record& merchant,
                                     const Record& stores,
                                     std::function<void(std::int64_t)> on_select,
                                     std::function<void()> on_logout,
                                     std::function<void(const std::string&)> on_language);

}  // namespace quilvane::ui
