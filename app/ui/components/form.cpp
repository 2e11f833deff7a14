/*
 * Builds the caption, input and submit pieces of a form. Each input function picks between the
 * RtlTextInput editor and the toolkit's entry by the reading direction, and for free text also by
 * EDITOR_IN_EVERY_LANGUAGE; either way the result passes through finish and comes back as a
 * FormInput. FormInput's methods then act on the editor when there is one, else on the plain
 * entry, so callers needn't know which they got.
 */
#include "app/ui/components/form.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {

void FormInput::focus() const {
    if (input) {
        input->focus_set();
    } else if (widget.exists()) {
        // The member is const here, so the call goes through a copy of the handle, which names the
        // same widget.
        tk::Widget(widget).focus_set();
    }
}

void FormInput::on_return(std::function<void()> callback) const {
    // The field's own Return: the form's default does not run as well.
    auto handler = [callback = std::move(callback)](tk::Event& event) {
        event.stop = true;
        // With an empty callback Return is still bound and stopped, so it does nothing in this
        // field.
        if (callback) callback();
    };
    if (input) {
        input->bind("<Return>", handler);
    } else {
        tk::Widget(widget).bind("<Return>", handler);
    }
}

namespace {

constexpr const char* kMaskCharacter = "\u2022";

// A two-sided padding, before and after: pair(6, 4) under pady leaves 6 pixels above and 4 below.
tk::Value pair(int first, int second) {
    return tk::Value(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

FormInput native_input(const tk::Widget& parent, const tk::Variable& variable, bool rtl,
                       bool secret, std::string_view justify, int width) {
    RtlTextInputOptions options;
    options.rtl = rtl;
    options.native = true;
    options.justify = std::string(justify);
    if (secret) options.show = kMaskCharacter;
    options.width = width;
    options.height = 22;
    options.font = font::body;
    options.textvariable = variable;
    // The same 1 px outline as the kit's entries, which turns primary with the focus.
    options.frame = with_input_outline(
        {{"bg", color::surface_alt}, {"takefocus", 1}, {"relief", "flat"}, {"bd", 0}});
    auto input = RtlTextInput::create(parent, std::move(options));
    return FormInput{input, input->widget()};
}

// The marker keeps the Arabic re-alignment from undoing the side chosen at creation, such as
// "left" for an e-mail field.
FormInput finish(FormInput entry) {
    entry.widget.set_marker(PRESERVE_ALIGNMENT_MARKER, true);
    return entry;
}

}  // namespace

FormInput technical_entry(const tk::Widget& parent, const tk::Variable& variable, bool secret,
                          std::string_view justify, int width) {
    // The first false keeps the editor left to right on a right-to-left screen. `width` counts
    // only here: the plain entry below is not given it.
    if (is_rtl()) return finish(native_input(parent, variable, false, secret, justify, width));
    tk::Options options{
        {"bidi", 0}, {"justify", std::string(justify)}, {"state", "normal"}, {"takefocus", 1}};
    if (secret) options.emplace_back("show", kMaskCharacter);
    TextEntry entry = text_entry(parent, variable, options);
    return finish(FormInput{entry.input, entry.entry});
}

FormInput localized_entry(const tk::Widget& parent, const tk::Variable& variable) {
    // Tested first, so Arabic gets the right-to-left editor even where EDITOR_IN_EVERY_LANGUAGE is
    // set.
    if (is_rtl()) return finish(native_input(parent, variable, true, false, "right", 300));
    // Where the toolkit's entry would show Arabic unjoined: the editor, left to right, as
    // tall as the plain entries beside it.
    if (EDITOR_IN_EVERY_LANGUAGE)
        return finish(native_input(parent, variable, false, false, "left", 300));
    TextEntry entry = text_entry(parent, variable, {{"state", "normal"}, {"takefocus", 1}});
    return finish(FormInput{entry.input, entry.entry});
}

tk::Widget caption(const tk::Widget& parent, std::string_view text) {
    tk::Widget label = field_label(parent, text);
    label.configure({{"anchor", mirror::anchor()}, {"justify", mirror::justify()}});
    label.pack({{"fill", "x"}, {"pady", pair(6, 4)}});
    return label;
}

LoadingButton primary_submit(const tk::Widget& parent, std::string_view text, tk::Callback command,
                             int space_above) {
    LoadingButton button = primary_button(parent, text, std::move(command));
    button.pack({{"fill", "x"}, {"pady", pair(space_above, 0)}});
    tk::set_default_button(parent, button);
    return button;
}

}  // namespace quilvane::ui::components
