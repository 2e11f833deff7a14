#pragma once
// The account screens' views: sign-in, registration, activation, reset-code request,
// password reset and the store choice. Each view is a frame on `app_bg` that the caller
// packs; the frame owns the view object (Widget::keep), so a view lives exactly as long
// as its frame. Views only gather input and call their callbacks; the flows behind them
// live in account_screens. Interface thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/form.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

// Named on the activation screen when the service could not hand the code to a mailer.
inline constexpr std::string_view ACCOUNT_SUPPORT_EMAIL = "support@quilvane.example";
// Marker of the account screens' input fields: they keep their own alignment.
inline constexpr std::string_view PRESERVE_ALIGNMENT_MARKER = components::PRESERVE_ALIGNMENT_MARKER;

using LanguageCallback = std::function<void(const std::string&)>;

// One input field of an account screen (the kit's form input): an RtlTextInput in
// Arabic, a plain toolkit entry in English for technical fields.
using AuthInput = components::FormInput;
using components::localized_entry;
using components::technical_entry;

// The busy state of a view's action buttons ("submit", and "resend" on activation).
class BusyAuthView {
  public:
    virtual ~BusyAuthView() = default;
    const tk::Widget& widget() const { return frame_; }
    // busy: start_loading(text) of the action's button (false when there is none or it is
    // already busy); not busy: stop_loading(), true. False when the view has no such button.
    bool set_busy(bool busy, std::string_view text = "Loading...",
                  std::string_view action = "submit");
    void set_action_button(const std::string& name, components::LoadingButton button);
    std::optional<components::LoadingButton> action_button(std::string_view name) const;

  protected:
    // Makes the view's frame under `parent` and the centred fixed-size card with its
    // padded body (returned) and the brand header at its top. While the window is shorter
    // than the card, the card scrolls instead of being cut off.
    tk::Widget build_frame(const tk::Widget& parent, int card_width, int card_height, int margin_x,
                           int margin_y, const LanguageCallback& on_language);
    tk::Widget frame_;

  private:
    std::map<std::string, components::LoadingButton, std::less<>> buttons_;
};

struct LoginViewOptions {
    std::function<void(const std::string& email, const std::string& password, bool remember)>
        on_sign_in;
    std::function<void()> on_register;
    std::function<void(const std::string& email)> on_forgot_password;
    LanguageCallback on_language;
    std::string initial_email;
    bool remember = false;
};

class LoginView : public BusyAuthView {
  public:
    static std::shared_ptr<LoginView> create(const tk::Widget& parent, LoginViewOptions options);
    // Calls on_sign_in with the trimmed e-mail, the password and the flag, then empties
    // the password field.
    void submit();

    tk::Variable email_var, password_var, remember_var;
    AuthInput email_entry, password_entry;

  private:
    LoginViewOptions options_;
};

// What the registration screen hands its callback; texts as typed, not trimmed.
struct RegistrationFields {
    std::string full_name, email, phone, store_name, country_code, password, confirm_password;
    bool accepted_terms = false;
    bool remember_me = false;
};

struct RegistrationViewOptions {
    std::function<void(const RegistrationFields&)> on_submit;
    std::function<void()> on_sign_in;
    LanguageCallback on_language;
};

class RegistrationView : public BusyAuthView {
  public:
    static std::shared_ptr<RegistrationView> create(const tk::Widget& parent,
                                                    RegistrationViewOptions options);
    // Calls on_submit, then empties both password fields whatever the outcome.
    void submit();
    // The country the list shows now becomes the choice.
    void country_chosen();
    // The code of the chosen country ("" when the list shows no known name).
    std::string country_code() const;

    tk::Variable full_name_var, email_var, phone_var, store_name_var, password_var,
        confirm_password_var, remember_var{"1"}, terms_var{"0"}, country_var, currency_var;
    AuthInput full_name_entry, email_entry, phone_entry, store_name_entry, password_entry,
        confirm_password_entry;
    tk::Widget country_box, currency_label;
    // Countries in list order: {code, name, currency}. The list's values are their
    // logical names; `country_var`, the box's own variable, holds the chosen one as Tk
    // draws it (its display form), so read the choice through country_code().
    std::vector<Record> countries;

  private:
    RegistrationViewOptions options_;
};

struct EmailVerificationViewOptions {
    std::string email;
    std::function<void(const std::string& email, const std::string& code, bool remember)> on_verify;
    std::function<void(const std::string& email)> on_resend;
    std::function<void()> on_sign_in;
    LanguageCallback on_language;
    bool remember = true;
    bool delivery_accepted = true;
};

class EmailVerificationView : public BusyAuthView {
  public:
    static std::shared_ptr<EmailVerificationView> create(const tk::Widget& parent,
                                                         EmailVerificationViewOptions options);
    // Calls on_verify with the e-mail, the code as typed and the flag; keeps the code.
    void submit();
    void resend();

    std::string email;
    tk::Variable code_var, remember_var;
    AuthInput code_entry;
    tk::Widget message_label;

  private:
    EmailVerificationViewOptions options_;
};

struct ForgotPasswordViewOptions {
    std::string initial_email;
    std::function<void(const std::string& email)> on_submit;
    std::function<void()> on_sign_in;
    LanguageCallback on_language;
};

class ForgotPasswordView : public BusyAuthView {
  public:
    static std::shared_ptr<ForgotPasswordView> create(const tk::Widget& parent,
                                                      ForgotPasswordViewOptions options);
    // Calls on_submit with the trimmed e-mail.
    void submit();

    tk::Variable email_var;
    AuthInput email_entry;

  private:
    ForgotPasswordViewOptions options_;
};

struct ResetPasswordViewOptions {
    std::string email;
    std::function<void(const std::string& email, const std::string& code,
                       const std::string& password, const std::string& confirm)>
        on_submit;
    std::function<void()> on_sign_in;
    LanguageCallback on_language;
};

class ResetPasswordView : public BusyAuthView {
  public:
    static std::shared_ptr<ResetPasswordView> create(const tk::Widget& parent,
                                                     ResetPasswordViewOptions options);
    // Calls on_submit with everything as typed; empties nothing.
    void submit();

    std::string email;
    tk::Variable code_var, password_var, confirm_var;
    AuthInput code_entry, password_entry, confirm_password_entry;

  private:
    ResetPasswordViewOptions options_;
};

// The view object that `frame` owns, or null.
BusyAuthView* auth_view_at(const tk::Widget& frame);

// The store choice: a frame on `app_bg` (not packed) holding a 560-pixel card with one row
// per store in the given order, each with an "Open" button that calls on_select(id). The
// card scrolls while the window is shorter than it.
tk::Widget store_selector_view(const tk::Widget& parent, const Record& merchant,
                               const Record& stores, std::function<void(std::int64_t)> on_select,
                               std::function<void()> on_logout, LanguageCallback on_language);

}  // namespace quilvane::ui
