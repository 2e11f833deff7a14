// The registration, activation, reset-code and password-reset views.
#include <string>
#include <utility>

#include "app/auth/registration_rules.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view.hpp"
#include "app/ui/login_view_parts.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui {

using components::LoadingButton;
namespace parts = login_view_parts;
namespace mirror = components::mirror;

namespace {

// A call of the view's member when the view is still alive.
template <class View>
tk::Callback forward(const std::weak_ptr<View>& weak, void (View::*method)()) {
    // The callback keeps only a weak pointer, so a widget that outlives its view does nothing
    // instead of calling into a destroyed object. The lock also keeps the view alive until the
    // member returns, even when that call replaces the screen.
    return [weak, method] {
        if (auto self = weak.lock()) ((*self).*method)();
    };
}

tk::Callback call_if(std::function<void()> callback) {
    // The handlers in the options may be unset, and calling an empty std::function throws
    // std::bad_function_call. The test happens at click time, so a button without a handler is
    // simply inert.
    return [callback = std::move(callback)] {
        if (callback) callback();
    };
}

void secondary_below(const tk::Widget& body, std::string_view text, tk::Callback command) {
    components::secondary_button(body, text, std::move(command))
        .pack({{"fill", "x"}, {"pady", parts::pair(10, 0)}});
}

// The view's submit button, known to its busy state as "submit".
LoadingButton submit_button(BusyAuthView& view, const tk::Widget& body, std::string_view text,
                            tk::Callback command) {
    // The command normally comes from forward(), so a click reaches the view's own submit(), which
    // then calls the handler from the options.
    LoadingButton button = components::primary_submit(body, text, std::move(command));
    view.set_action_button("submit", button);
    return button;
}

}  // namespace

// Builds in two phases: the object must sit in a shared_ptr before the first widget exists,
// because the widget callbacks capture a weak pointer taken from it. Blocks packed into the body
// appear in the order they are packed, so moving a block here also moves it on screen.
std::shared_ptr<RegistrationView> RegistrationView::create(const tk::Widget& parent,
                                                           RegistrationViewOptions options) {
    auto view = std::make_shared<RegistrationView>();
    // The options move first because everything below reads view->options_; the parameter is
    // moved-from after this line.
    view->options_ = std::move(options);
    std::weak_ptr<RegistrationView> weak = view;
    tk::Widget body = view->build_frame(parent, 620, 790, 44, 28, view->options_.on_language);
    parts::own(*view, view);
    const std::string& surface = color::surface;

    parts::title(body, "Create your Store");
    parts::muted(body,
                 tr("Channels such as Telegram are connected from your workspace after you "
                    "sign in."),
                 520);

    // Puts a caption above its entry and returns the entry for the view to keep. Names written in
    // the merchant's own language take the localized entry, while email and phone take the
    // technical one.
    auto field = [&](std::string_view caption, const tk::Variable& variable, bool natural) {
        components::caption(body, caption);
        AuthInput input =
            natural ? localized_entry(body, variable) : technical_entry(body, variable);
        input.widget.pack({{"fill", "x"}, {"ipady", 6}});
        return input;
    };
    view->full_name_entry = field("Full name", view->full_name_var, true);
    view->email_entry = field("Email", view->email_var, false);
    view->phone_entry = field("Phone with country code", view->phone_var, false);
    view->store_name_entry = field("Store name", view->store_name_var, true);

    components::caption(body, "Country and Store currency");
    tk::Widget country_row = tk::Widget::create(body, "frame", {{"background", surface}});
    country_row.pack({{"fill", "x"}});
    // The records are kept because country_code() later searches them by name. The names come in
    // the locale current at build time, so the box and the lookup must share this one list or a
    // choice would not be found again.
    for (const Record& option : auth::country_options(get_locale())) {
        view->countries.push_back(option);
    }
    // The list holds the logical names; the binding alone turns them into what Tk draws.
    std::vector<std::string> names;
    // The record with code EG supplies the first choice and its currency. If the list had no such
    // record, both strings would stay empty and the form would open with no country chosen and a
    // blank currency.
    std::string initial_name, initial_currency;
    for (const Record& country : view->countries) {
        names.push_back(checked::text(country, "name"));
        if (checked::text(country, "code") == "EG") {
            initial_name = names.back();
            initial_currency = checked::text(country, "currency");
        }
    }
    // The currency is for display only: submit() passes on the country code and not this value.
    // The label is bound to the variable, so country_chosen() only has to set the variable to
    // change what is shown.
    view->currency_var.set(initial_currency);
    view->currency_label = tk::Widget::create(country_row, "label",
                                              {{"textvariable", view->currency_var},
                                               {"width", 8},
                                               {"background", color::surface_alt},
                                               {"foreground", color::text},
                                               {"font", font::body_semibold},
                                               {"padx", 10},
                                               {"pady", 8}});
    // Packed before the country box because the packer hands out space in order: the label
    // reserves its width at the end side, then the expanding box fills what remains.
    view->currency_label.pack({{"side", mirror::end_side()}, {"padx", mirror::pad(8, 0)}});
    view->country_box = tk::Widget::create(country_row, "ttk::combobox",
                                           {{"textvariable", view->country_var},
                                            {"values", names},
                                            {"state", "readonly"},
                                            {"justify", mirror::justify()},
                                            {"font", font::body}});
    view->country_box.pack(
        {{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}, {"ipady", 5}});
    // Setting the box from code does not raise the selection event, so the matching currency had
    // to be set separately above.
    tk::Combobox(view->country_box).set(initial_name);
    view->country_box.bind("<<ComboboxSelected>>", [weak](tk::Event&) {
        if (auto self = weak.lock()) self->country_chosen();
    });

    // Two equal columns; in Arabic "Password" stands on the right.
    tk::Widget passwords = tk::Widget::create(body, "frame", {{"background", surface}});
    passwords.pack({{"fill", "x"}, {"pady", parts::pair(4, 0)}});
    // Equal weights alone share out only the spare width; the common uniform group keeps both
    // columns the same width even when their captions differ in length.
    passwords.grid_columnconfigure(0, {{"weight", 1}, {"uniform", "passwords"}});
    passwords.grid_columnconfigure(1, {{"weight", 1}, {"uniform", "passwords"}});
    auto password_column = [&](int column, std::string_view caption, const tk::Variable& variable) {
        tk::Widget cell = tk::Widget::create(passwords, "frame", {{"background", surface}});
        const bool first = column == 0;
        // The padding follows the physical column and not the field: column 0 gets 6 on its right
        // and column 1 gets 6 on its left. The gap is therefore 12 in both reading directions.
        cell.grid({{"row", 0},
                   {"column", column},
                   {"sticky", "ew"},
                   {"padx", first ? parts::pair(0, 6) : parts::pair(6, 0)}});
        components::caption(cell, caption);
        AuthInput input = technical_entry(cell, variable, true, "left", 240);
        input.widget.pack({{"fill", "x"}, {"ipady", 6}});
        return input;
    };
    // Logical column 0 of 2 becomes physical column 0 when reading left to right and 1 when
    // mirrored. The password cell is created first in both cases, so the Tab key, which follows
    // creation order, still visits it before the confirmation.
    view->password_entry = password_column(mirror::column(0, 2), "Password", view->password_var);
    view->confirm_password_entry =
        password_column(mirror::column(1, 2), "Confirm password", view->confirm_password_var);

    parts::check_box(body, "I accept the Terms and Privacy Policy", view->terms_var, true);
    parts::check_box(body, "Remember me on this device", view->remember_var, true);

    submit_button(*view, body, "Create account and Store",
                  forward(weak, &RegistrationView::submit));
    secondary_below(body, "I already have an account", call_if(view->options_.on_sign_in));

    view->full_name_entry.focus();
    return view;
}

// Maps the name shown in the box back to its code by exact comparison with the stored records. The
// first match wins, so the preselected name gives EG; a text that matches no record gives an empty
// string.
std::string RegistrationView::country_code() const {
    const std::string chosen = tk::Combobox(country_box).get();
    for (const Record& country : countries) {
        if (checked::text(country, "name") == chosen) return checked::text(country, "code");
    }
    return "";
}

void RegistrationView::country_chosen() {
    const std::string code = country_code();
    // Without a match the label keeps the previous currency, rather than asking for the default of
    // an empty code.
    if (!code.empty()) currency_var.set(auth::default_currency(code));
}

// Copies the form into a plain struct before calling the handler, so the handler does not depend
// on the widgets. Values go out as typed, without trimming or comparing the two passwords; such
// checks belong to the receiver.
void RegistrationView::submit() {
    RegistrationFields fields{.full_name = full_name_var.get(),
                              .email = email_var.get(),
                              .phone = phone_var.get(),
                              .store_name = store_name_var.get(),
                              .country_code = country_code(),
                              .password = password_var.get(),
                              .confirm_password = confirm_password_var.get(),
                              .accepted_terms = parts::flag(terms_var),
                              .remember_me = parts::flag(remember_var)};
    if (options_.on_submit) options_.on_submit(fields);
    // The handler may have replaced this screen, so the variables are touched only while the frame
    // still exists. If it does, the passwords are emptied and must be typed again for another
    // attempt, while the other fields keep their text.
    if (!frame_.exists()) return;
    password_var.set("");
    confirm_password_var.set("");
}

std::shared_ptr<EmailVerificationView> EmailVerificationView::create(
    const tk::Widget& parent, EmailVerificationViewOptions options) {
    auto view = std::make_shared<EmailVerificationView>();
    view->options_ = std::move(options);
    // Trimmed once here because the address cannot be edited on this screen; the message, submit()
    // and resend() all use this same value.
    view->email = text::trim(view->options_.email);
    std::weak_ptr<EmailVerificationView> weak = view;
    tk::Widget body = view->build_frame(parent, 460, 470, 42, 30, view->options_.on_language);
    parts::own(*view, view);
    // The flag is stored as the text 1 or 0, the values a Tk check button uses, and is set before
    // the box is made so that it is drawn in the right state.
    view->remember_var.set(view->options_.remember ? "1" : "0");

    parts::title(body, "Verify your email");
    const std::string line =
        view->options_.delivery_accepted
            ? tr("Enter the 6-digit code sent to {email}.", {{"email", view->email}})
            : tr("Your account was created, but email delivery is not configured. Contact "
                 "{support}.",
                 {{"support", std::string(ACCOUNT_SUPPORT_EMAIL)}});
    view->message_label = parts::muted(body, line, 370);

    components::caption(body, "Verification code");
    view->code_entry = technical_entry(body, view->code_var, false, "center");
    view->code_entry.widget.pack({{"fill", "x"}, {"ipady", 9}});

    parts::check_box(body, "Remember me on this device", view->remember_var, false);

    submit_button(*view, body, "Activate account", forward(weak, &EmailVerificationView::submit));
    // Built directly instead of through secondary_below(), which does not return its button,
    // because the handle is needed to register it under its own busy-state key.
    LoadingButton resend = components::secondary_button(
        body, "Resend code", forward(weak, &EmailVerificationView::resend));
    resend.pack({{"fill", "x"}, {"pady", parts::pair(10, 0)}});
    view->set_action_button("resend", resend);
    parts::link(body, "Back to sign in", call_if(view->options_.on_sign_in), false)
        .pack({{"pady", parts::pair(12, 0)}});

    view->code_entry.focus();
    return view;
}

// The code goes out exactly as typed; its length and digits are not checked here. The address is
// the one fixed at build time.
void EmailVerificationView::submit() {
    if (options_.on_verify) options_.on_verify(email, code_var.get(), parts::flag(remember_var));
}

void EmailVerificationView::resend() {
    if (options_.on_resend) options_.on_resend(email);
}

std::shared_ptr<ForgotPasswordView> ForgotPasswordView::create(const tk::Widget& parent,
                                                               ForgotPasswordViewOptions options) {
    auto view = std::make_shared<ForgotPasswordView>();
    view->options_ = std::move(options);
    std::weak_ptr<ForgotPasswordView> weak = view;
    tk::Widget body = view->build_frame(parent, 440, 390, 42, 30, view->options_.on_language);
    parts::own(*view, view);
    // Carries over an address given by the caller, so it need not be typed again; it stays
    // editable.
    view->email_var.set(view->options_.initial_email);

    parts::title(body, "Reset your password");
    parts::muted(body, tr("We will send a 6-digit reset code if the account is eligible."), 350);
    components::caption(body, "Email");
    view->email_entry = technical_entry(body, view->email_var);
    view->email_entry.widget.pack({{"fill", "x"}, {"ipady", 8}});

    submit_button(*view, body, "Send reset code", forward(weak, &ForgotPasswordView::submit));
    secondary_below(body, "Back to sign in", call_if(view->options_.on_sign_in));

    view->email_entry.focus();
    return view;
}

void ForgotPasswordView::submit() {
    // Trimming waits until submission because the merchant can still edit the address, unlike on
    // the activation screen.
    if (options_.on_submit) options_.on_submit(text::trim(email_var.get()));
}

std::shared_ptr<ResetPasswordView> ResetPasswordView::create(const tk::Widget& parent,
                                                             ResetPasswordViewOptions options) {
    auto view = std::make_shared<ResetPasswordView>();
    view->options_ = std::move(options);
    // Shown below as plain text and not as an entry, so the reset code is always submitted with
    // the address this screen was opened for.
    view->email = text::trim(view->options_.email);
    std::weak_ptr<ResetPasswordView> weak = view;
    tk::Widget body = view->build_frame(parent, 460, 570, 42, 28, view->options_.on_language);
    parts::own(*view, view);

    parts::title(body, "Choose a new password");
    parts::muted(body, view->email);

    // The secret argument separates the two password entries from the reset code, which is shown
    // centred. All three take the technical entry, since none of them is text in the merchant's
    // language.
    auto field = [&](std::string_view caption, const tk::Variable& variable, bool secret,
                     std::string_view justify) {
        components::caption(body, caption);
        AuthInput input = technical_entry(body, variable, secret, justify);
        input.widget.pack({{"fill", "x"}, {"ipady", 8}});
        return input;
    };
    view->code_entry = field("Reset code", view->code_var, false, "center");
    view->password_entry = field("New password", view->password_var, true, "left");
    view->confirm_password_entry = field("Confirm password", view->confirm_var, true, "left");

    submit_button(*view, body, "Save new password", forward(weak, &ResetPasswordView::submit));
    secondary_below(body, "Back to sign in", call_if(view->options_.on_sign_in));

    view->code_entry.focus();
    return view;
}

// Hands over both passwords without comparing them, leaving a mismatch to the handler. The entries
// are not cleared afterwards, so a screen that stays open keeps what was typed.
void ResetPasswordView::submit() {
    if (options_.on_submit) {
        options_.on_submit(email, code_var.get(), password_var.get(), confirm_var.get());
    }
}

}  // namespace quilvane::ui
