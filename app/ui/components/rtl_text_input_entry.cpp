// The kit's standard one-line input: an input on the platform's editor for free text, the
// toolkit's plain entry for passwords and Latin-only fields.
#include <algorithm>
#include <string>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

// Only the listed words and the empty string count as false, in either letter case: "Off" gives
// false, while "2" or "maybe" gives true.
bool tcl_true(std::string t) {
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return !(t == "0" || t == "false" || t == "no" || t == "off" || t.empty());
}

// Searches from the back, so the last of several entries with one name wins. The pointer leads
// into `options` and holds only until that list changes; null means the name is absent.
const tk::Value* find_option(const tk::Options& options, std::string_view name) {
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        if (it->first == name) return &it->second;
    }
    return nullptr;
}

}  // namespace

TextEntry text_entry(const tk::Widget& parent, std::optional<tk::Variable> textvariable,
                     const tk::Options& options) {
    // Brings both spellings of an option to the one the defaults below use. Without it a caller's
    // "bg" would stand beside the default "background" instead of replacing it.
    auto canonical = [](const std::string& name) {
        if (name == "bg") return std::string("background");
        if (name == "fg") return std::string("foreground");
        if (name == "borderwidth") return std::string("bd");
        return name;
    };
    tk::Options merged = with_input_outline({{"background", color::surface_alt},
                                             {"foreground", color::text},
                                             {"insertbackground", color::text},
                                             {"font", font::body},
                                             {"relief", "flat"},
                                             {"bd", 0}});
    bool bidi = true;
    bool technical = false;
    for (const auto& [name, value] : options) {
        // "bidi" and "textkind" steer this function alone and are kept out of `merged`, since Tk's
        // entry knows no such options and would raise an error.
        if (name == "bidi") {
            bidi = tcl_true(value.text());
            continue;
        }
        if (name == "textkind") {
            technical = value.text() == "technical";
            continue;
        }
        const std::string key = canonical(name);
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const auto& entry) { return entry.first == key; });
        // A caller's value takes the default's place, and a repeated name keeps its last value;
        // new names go to the end in the caller's order.
        if (it != merged.end()) {
            it->second = value;
        } else {
            merged.emplace_back(key, value);
        }
    }
    const tk::Value* show = find_option(merged, "show");
    // An empty "show" masks nothing in Tk, so such a field may still get the editor.
    const bool masked = show != nullptr && !show->text().empty();
    const bool rtl = ui::is_rtl();
    if ((rtl || EDITOR_IN_EVERY_LANGUAGE) && bidi && !masked) {
        RtlTextInputOptions input;
        input.textvariable = std::move(textvariable);
        input.multiline = false;
        input.rtl = rtl;
        input.native = true;
        int chars = 28;
        for (auto& [name, value] : merged) {
            if (name == "width") {
                try {
                    // "30.7" gives 30; text that is no number throws, becomes 0 and so ends as 28,
                    // as does a plain 0.
                    chars = static_cast<int>(std::stod(value.text()));
                } catch (const std::exception&) {
                    chars = 0;
                }
                if (chars == 0) chars = 28;
            } else if (name == "font") {
                // A font held as anything but a FontToken is passed over, and the input keeps its
                // own default.
                if (auto* font = std::get_if<tk::FontToken>(&value.storage())) input.font = *font;
            } else if (name == "justify") {
                input.justify = value.text();
            } else if (name == "state") {
                input.state = value.text();
            } else if (name == "value") {
                input.value = value.text();
            } else if (name == "textvariable" || name == "show" || name == "height") {
                // On this path the variable comes only from the parameter, and the height is fixed
                // below.
                continue;
            } else {
                input.frame.emplace_back(name, value);
            }
        }
        // 28 characters give 252; 15 give 135, which is raised to 140, as is any negative count.
        input.width = std::max(140, 9 * chars);
        input.height = 34;
        if (technical) {
            // Typed and shown left to right in both languages, as the account screens'
            // e-mail and phone fields are: "+20 100 555 7788" never reads "7788 555 100 20+".
            input.rtl = false;
            input.justify = "left";
        }
        auto made = RtlTextInput::create(parent, std::move(input));
        if (technical) made->widget().set_marker("_preserve_alignment", true);
        return TextEntry{made, made->widget()};
    }
    // The editor path, which moves `textvariable` away, has returned by now. The insert may move
    // the entries, so `show` must not be read after it.
    if (textvariable) merged.insert(merged.begin(), {"textvariable", tk::Value(*textvariable)});
    if (technical) {
        for (auto& [name, value] : merged) {
            // Rewrites a "justify" already in the list and adds none where it is missing.
            if (name == "justify") value = "left";
        }
    }
    tk::Widget entry = tk::Widget::create(parent, "entry", merged);
    if (technical) entry.set_marker("_preserve_alignment", true);
    return TextEntry{nullptr, entry};
}

}  // namespace quilvane::ui::components
