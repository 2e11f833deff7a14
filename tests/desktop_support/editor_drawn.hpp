#pragma once
// What an input shows when it hosts the Linux editor: the strings the editor drew in its
// last redraw, joined left to right and top to bottom. UI thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ui/components/linux_text_editor.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::testing {

// nullopt when the input has the toolkit's fallback (or another editor) instead.
inline std::optional<std::string> editor_drawn(const ui::components::RtlTextInput& input) {
    const auto* editor =
        dynamic_cast<const ui::components::LinuxTextEditor*>(input.native_control());
    if (editor == nullptr) return std::nullopt;
    std::string out;
    for (const std::string& piece : editor->drawn_texts()) out += piece;
    return out;
}

// "" when `input` hosts the Linux editor and draws each of an Arabic name, a Latin name
// and a mixed line shaped and in the order of its direction (display_text's form);
// otherwise what is wrong. The input's text is put back after. A field that is not on
// screen is only asked for its editor: it lays text out at a pixel's width.
inline std::string free_text_fault(ui::components::RtlTextInput& input) {
    if (!editor_drawn(input)) return "the toolkit's widget, not the editor";
    if (!input.widget().viewable()) return "";
    static const std::vector<std::string> samples{
        "\u0647\u0628\u0629 \u0627\u0644\u0644\u0647 \u0645\u0635\u0637\u0641\u0649", "Mona Adel",
        "\u0645\u0642\u0627\u0633 4-5Y \u0644\u0648\u0646\u064A\u0646"};
    const std::string before = input.get();
    std::string fault;
    for (const std::string& sample : samples) {
        input.set(sample);
        const std::string drawn = editor_drawn(input).value_or("");
        const std::string wanted = ui::tk::display_text(
            sample, input.is_rtl() ? ui::tk::BaseDirection::Rtl : ui::tk::BaseDirection::Ltr);
        if (drawn != wanted) fault += "drew \"" + drawn + "\" for \"" + sample + "\"; ";
    }
    input.set(before);
    return fault;
}

// Every input in the tree under `top`, in the toolkit's order of children.
inline std::vector<ui::components::RtlTextInput*> inputs_under(const ui::tk::Widget& top) {
    std::vector<ui::components::RtlTextInput*> out;
    if (auto* input = ui::components::rtl_text_input_at(top)) {
        out.push_back(input);
        return out;
    }
    for (const ui::tk::Widget& child : top.children()) {
        for (auto* input : inputs_under(child)) out.push_back(input);
    }
    return out;
}

}  // namespace quilvane::testing
