#include "app/ui/tk/layout.hpp"

#include <set>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {

std::string pack_side(std::string_view side, bool rtl) {
    if (rtl && side == "left") return "right";
    if (rtl && side == "right") return "left";
    return std::string(side);
}

std::string mirrored_sticky(std::string_view sticky, bool rtl) {
    std::string out(sticky);
    if (!rtl || sticky == "center") return out;
    for (char& c : out) {
        if (c == 'e') {
            c = 'w';
        } else if (c == 'w') {
            c = 'e';
        }
    }
    return out;
}

int mirrored_column(int column, int count, bool rtl) { return rtl ? count - 1 - column : column; }

namespace {

// A ttk layout spec ("element -option value ... element ...") with every -side
// left/right and every -sticky swapped, children included.
std::string mirror_layout(const std::string& spec) {
    auto& ip = interp();
    auto words = ip.split_list(spec);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.empty() || word[0] != '-') continue;
        std::string& value = words[i + 1];
        if (word == "-side") {
            value = pack_side(value, true);
        } else if (word == "-sticky") {
            value = mirrored_sticky(value, true);
        } else if (word == "-children") {
            value = mirror_layout(value);
        }
        ++i;  // the value is not an element name
    }
    return ip.join_list(words);
}

}  // namespace

std::string box_right_style(std::string_view base_style) {
    static std::set<std::string, std::less<>> made;
    const std::string name = "BoxRight." + std::string(base_style);
    if (made.count(name)) return name;
    // A dotted style inherits its settings from the part after the first dot; only the
    // layout is its own.
    const std::string layout = interp().style("layout", base_style);
    detail::run({detail::to_obj("ttk::style"), detail::to_obj("layout"), detail::to_obj(name),
                 detail::to_obj(mirror_layout(layout))});
    made.insert(name);
    return name;
}

Widget check_button(const Widget& parent, const Options& options, bool box_right) {
    Options opts;
    std::string base = "TCheckbutton";
    for (const auto& [k, v] : options) {
        if (k == "style") {
            base = v.text();
        } else {
            opts.emplace_back(k, v);
        }
    }
    opts.emplace_back("style", box_right ? box_right_style(base) : base);
    return Widget::create(parent, "ttk::checkbutton", opts);
}

}  // namespace quilvane::ui::tk
