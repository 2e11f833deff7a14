#pragma once
// Form pieces shared by screens that gather input: a caption above a field, the one-line
// inputs for technical values (e-mail, phone, codes, passwords) and for natural-language
// text (names), and the full-width submit button. Captions and fields take the reading
// side from `mirror`. Interface thread only.
#include <functional>
#include <memory>
#include <string_view>

#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// Marker of a widget that keeps its own anchor and justification when the Arabic
// re-alignment walks the screen; the form's inputs carry it.
inline constexpr std::string_view PRESERVE_ALIGNMENT_MARKER = "_preserve_alignment";

// One input field: an RtlTextInput (the editor) or a plain toolkit entry. Both stay
// bound to the variable given at creation.
struct FormInput {
    std::shared_ptr<RtlTextInput> input;  // null for a plain entry
    tk::Widget widget;                    // the entry, or the input's frame
    void focus() const;
    // Return in the field runs `callback` (in place of the form's default).
    void on_return(std::function<void()> callback) const;
};

// E-mail, phone, code and password fields: left to right in both languages; the editor
// in Arabic, the toolkit's entry in English. `width` is the editor's natural width in
// pixels (packed to fill, it grows with its row). The caller packs the widget.
FormInput technical_entry(const tk::Widget& parent, const tk::Variable& variable,
                          bool secret = false, std::string_view justify = "left", int width = 300);
// Names and other free text: right to left in Arabic; in English the editor where the
// toolkit's entry would show Arabic unjoined, else the toolkit's entry.
FormInput localized_entry(const tk::Widget& parent, const tk::Variable& variable);

// A field caption (field_label: tr(text), muted, small semibold, on `surface`) on the
// reading side, packed across its parent with 6 pixels above and 4 below.
tk::Widget caption(const tk::Widget& parent, std::string_view text);

// The form's submit button: primary_button(text, command) packed across its parent with
// `space_above` pixels above it, and the default of the form `parent` (Return on any of
// its fields or check boxes presses it; see tk::set_default_button).
LoadingButton primary_submit(const tk::Widget& parent, std::string_view text, tk::Callback command,
                             int space_above = 16);

}  // namespace quilvane::ui::components
