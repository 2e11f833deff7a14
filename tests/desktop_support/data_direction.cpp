#include "tests/desktop_support/data_direction.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string_view>

#include "app/ui/tk/display_text.hpp"

namespace quilvane::testing {
namespace {

namespace tk = ui::tk;

const MixedText* mixed_for(std::string_view key) {
    for (const MixedText& m : mixed_texts()) {
        if (key == m.key) return &m;
    }
    return nullptr;
}

void replace_texts(Record& value) {
    if (value.is_array()) {
        for (Record& item : value) replace_texts(item);
        return;
    }
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const MixedText* m = mixed_for(it.key());
        if (m != nullptr && it.value().is_string() && !it.value().get<std::string>().empty()) {
            it.value() = m->value;
        } else {
            replace_texts(it.value());
        }
    }
}

std::string shown_in_own_order(const MixedText& m) {
    const tk::BaseDirection own = m.technical
                                      ? tk::BaseDirection::Ltr
                                      : tk::first_strong_direction(m.value, tk::BaseDirection::Ltr);
    return tk::display_text(m.value, own);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Whether one drawn line holds every plain word of the value: else the value was broken
// across lines and its order cannot be judged from the drawn text.
bool drawn_whole(const MixedText& m, const std::string& drawn) {
    std::vector<std::string> words;
    for (std::string_view rest = m.value; !rest.empty();) {
        const std::size_t blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        // Punctuation at a word's end moves with the direction it is laid out in.
        while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.back()))) {
            word.remove_suffix(1);
        }
        while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.front()))) {
            word.remove_prefix(1);
        }
        // A word of digits with letters or inner punctuation ("4-5Y") is itself reordered
        // by a wrong direction: only plain words tell where the value stands.
        const bool plain =
            std::none_of(word.begin(), word.end(),
                         [](char c) { return std::ispunct(static_cast<unsigned char>(c)); }) &&
            !(std::any_of(word.begin(), word.end(),
                          [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
              std::any_of(word.begin(), word.end(),
                          [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }));
        if (!word.empty() && plain) words.push_back(tk::display_text(word));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    for (const std::string& line : lines_of(drawn)) {
        bool all = true;
        for (const std::string& word : words) all = all && line.find(word) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// The text items tagged "drawn" of a canvas, line by line from the top and each line's
// items from the left: what the canvas shows.
std::string canvas_lines(const std::string& path) {
    auto& ip = tk::interp();
    std::map<int, std::map<double, std::string>> lines;
    std::istringstream ids(ip.call({path, "find", "withtag", "drawn"}));
    for (std::string id; ids >> id;) {
        if (ip.call({path, "type", id}) != "text") continue;
        std::istringstream at(ip.call({path, "coords", id}));
        double x = 0;
        double y = 0;
        at >> x >> y;
        lines[static_cast<int>(y)][x] += ip.call({path, "itemcget", id, "-text"});
    }
    std::string out;
    for (const auto& [y, items] : lines) {
        if (!out.empty()) out += '\n';
        for (const auto& [x, text] : items) out += text;
    }
    return out;
}

// `logical` is what the widget holds (null: not known, as for the editor's canvas).
void judge(const std::string& where, const std::string& values, const std::string* logical,
           const std::string& drawn, DirectionLook& out) {
    if (drawn.find(tk::TEXT_GOES_ON) != std::string::npos) return;
    // Only a widget that broke its text into more lines than it holds can have broken a
    // value apart; elsewhere a value not drawn whole is drawn out of order.
    const bool wrapped =
        logical == nullptr || std::count(drawn.begin(), drawn.end(), '\n') >
                                  std::count(logical->begin(), logical->end(), '\n');
    std::vector<std::string_view> done;
    for (const MixedText& m : mixed_texts()) {
        if (values.find(m.value) == std::string::npos) continue;
        if (std::find(done.begin(), done.end(), m.value) != done.end()) continue;
        done.push_back(m.value);
        ++out.judged;
        if (drawn.find(shown_in_own_order(m)) != std::string::npos) continue;
        if (wrapped && !drawn_whole(m, drawn)) continue;
        out.faults.push_back(where + ": \"" + m.value + "\" drawn as \"" + drawn + "\"");
    }
}

bool holds_mixed(const std::string& logical) {
    for (const MixedText& m : mixed_texts()) {
        if (logical.find(m.value) != std::string::npos) return true;
    }
    return false;
}

void look(const tk::Widget& w, DirectionLook& out) {
    auto& ip = tk::interp();
    const std::string path = w.path();
    const tk::WidgetLook widget(path.c_str());
    if (!widget.alive()) return;
    const std::string klass(widget.klass());
    if (const std::string* logical = widget.logical_text();
        logical != nullptr && holds_mixed(*logical)) {
        judge(path, *logical, logical, ip.call({path, "cget", "-text"}), out);
    } else if (klass == "Text") {
        const std::string logical = tk::readonly_text(w);
        if (holds_mixed(logical))
            judge(path, logical, &logical, ip.call({path, "get", "1.0", "end-1c"}), out);
    } else if (klass == "Treeview") {
        const tk::Treeview table(w);
        const std::vector<std::string> columns = table.columns();
        for (const std::string& item : table.item_children()) {
            for (const std::string& column : columns) {
                const std::string logical = table.set(item, column);
                if (!holds_mixed(logical)) continue;
                judge(path + " " + item + " " + column, logical, &logical,
                      ip.call({path, "set", item, column}), out);
            }
        }
    } else if (klass == "Canvas") {
        // The Linux editor draws its lines as text items of the canvas; its logical text
        // is its own, so a value counts as shown when one drawn line holds all its words.
        const std::string drawn = canvas_lines(path);
        std::string shown;
        for (const MixedText& m : mixed_texts()) {
            if (drawn_whole(m, drawn)) shown += std::string(m.value) + '\n';
        }
        if (!shown.empty()) judge(path, shown, nullptr, drawn, out);
    }
    for (const tk::Widget& child : w.children()) look(child, out);
}

}  // namespace

const std::vector<MixedText>& mixed_texts() {
    // Each value is wrong when laid out in the other direction: a Latin name ending in a
    // full stop, Arabic around a Latin size and digits, Latin before Arabic and a year,
    // and a phone whose groups an Arabic line would turn around.
    static const std::vector<MixedText> texts{
        {"customer_name", "Omar K.", false},
        {"display_name", "Omar K.", false},
        {"account_display_name", "Omar K.", false},
        {"name", "فستان مقاس 4-5Y لونين", false},
        {"product_name", "فستان مقاس 4-5Y لونين", false},
        {"last_message", "ممكن أبدل المقاس؟ اشتريت M وطلع صغير", false},
        {"triggering_message", "ممكن أبدل المقاس؟ اشتريت M وطلع صغير", false},
        {"text", "ممكن أبدل المقاس؟ اشتريت M وطلع صغير", false},
        {"address", "12 شارع التحرير، Dokki", false},
        {"title", "Eid Sale عرض العيد 2026", false},
        {"label", "Eid Sale عرض العيد 2026", false},
        {"phone", "+20 122 333 4444", true},
        {"customer_phone", "+20 122 333 4444", true},
    };
    return texts;
}

Record with_mixed_texts(Record answer) {
    replace_texts(answer);
    return answer;
}

std::vector<std::string> wrapped_lines_as_read(std::string_view logical,
                                               const std::vector<std::string>& drawn,
                                               tk::BaseDirection base) {
    const auto words_of = [](std::string_view text) {
        std::vector<std::string_view> words;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            if (end > at) words.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return words;
    };
    const std::vector<std::string_view> words = words_of(logical);
    // The opener that reads as each isolate of `logical` does, by where it opens.
    const std::string_view lri = "\u2066", rli = "\u2067", fsi = "\u2068", pdi = "\u2069";
    std::map<std::size_t, std::string> opener;
    std::vector<std::size_t> open;
    for (std::size_t at = 0; at < logical.size(); ++at) {
        const std::string_view rest = logical.substr(at);
        if (rest.starts_with(lri) || rest.starts_with(rli) || rest.starts_with(fsi)) {
            open.push_back(at);
        } else if (rest.starts_with(pdi) && !open.empty()) {
            const std::size_t from = open.back();
            open.pop_back();
            std::string_view kind = logical.substr(from, 3);
            if (kind == fsi) {
                const std::string_view inside = logical.substr(from + 3, at - from - 3);
                kind = tk::first_strong_direction(inside, tk::BaseDirection::Ltr) ==
                               tk::BaseDirection::Rtl
                           ? rli
                           : lri;
            }
            opener[from] = std::string(kind);
        }
    }
    std::vector<std::string> out;
    std::vector<std::size_t> stack;  // the isolates open where the next line starts
    std::size_t next = 0;
    for (const std::string& line : drawn) {
        std::string text;
        for (const std::size_t from : stack) text += opener[from];
        const std::size_t count = words_of(line).size();
        for (std::size_t k = 0; k < count && next < words.size(); ++k, ++next) {
            const std::string_view word = words[next];
            if (k > 0) text += ' ';
            const auto base_at = static_cast<std::size_t>(word.data() - logical.data());
            for (std::size_t at = 0; at < word.size(); ++at) {
                const std::string_view rest = word.substr(at);
                if (rest.starts_with(lri) || rest.starts_with(rli) || rest.starts_with(fsi)) {
                    // Written as it reads in the whole text, should the line cut it short.
                    stack.push_back(base_at + at);
                    text += opener.count(base_at + at) ? opener[base_at + at] : rest.substr(0, 3);
                    at += 2;
                    continue;
                }
                if (rest.starts_with(pdi) && !stack.empty()) stack.pop_back();
                text += word[at];
            }
        }
        for (std::size_t k = 0; k < stack.size(); ++k) text += pdi;
        out.push_back(tk::display_text(text, base));
    }
    return out;
}

std::string canvas_drawn_text(const tk::Widget& w) {
    if (std::string(tk::WidgetLook(w.path().c_str()).klass()) == "Canvas") {
        return canvas_lines(w.path());
    }
    for (const tk::Widget& child : w.children()) {
        std::string drawn = canvas_drawn_text(child);
        if (!drawn.empty()) return drawn;
    }
    return "";
}

DirectionLook look_at_data_direction(const tk::Widget& top) {
    DirectionLook out;
    look(top, out);
    return out;
}

}  // namespace quilvane::testing
