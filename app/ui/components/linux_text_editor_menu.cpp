// The editor's context menu: the model's entries with their shortcut hints, mirrored
// when its labels read right to left (declared with the editor).
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <memory>

#include "app/ui/components/linux_text_editor.hpp"
#include "app/ui/tk/display_text.hpp"

namespace quilvane::ui::components {
namespace {

std::string label_of(const NativeContextMenu& menu, const std::string& key) {
    auto it = menu.labels.find(key);
    return it == menu.labels.end() ? key : it->second;
}

// The hints the menu shows beside its entries, as the toolkit fields' menu does.
std::string hint_of(const std::string& key) {
    static const std::array<std::pair<const char*, const char*>, 6> hints{
        {{"Undo", "Ctrl+Z"},
         {"Redo", "Ctrl+Y"},
         {"Cut", "Ctrl+X"},
         {"Copy", "Ctrl+C"},
         {"Paste", "Ctrl+V"},
         {"Select all", "Ctrl+A"}}};
    for (const auto& [k, hint] : hints)
        if (key == k) return hint;
    return "";
}

// Whether a label reads right to left, by its first strong character.
bool reads_rtl(std::string_view text) {
    for (char32_t c : to_code_points(text)) {
        const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return true;
        if (d == U_LEFT_TO_RIGHT) return false;
    }
    return false;
}

// Tk draws a menu's labels from the left and its hints in a column on the right. A
// right-to-left menu is laid out the other way round inside the label itself: the label
// (logical) followed by blanks and the hint, which the display transform turns into the
// hint at the left edge and the label ending at one right edge for every entry. Blanks
// and hair spaces (a pixel or so each) make up the widths.
class MirroredLabels {
  public:
    explicit MirroredLabels(std::string font) : font_(std::move(font)) {
        space_ = std::max(1, tk::font_measure(font_, " "));
        hair_ = std::max(1, tk::font_measure(font_, "\u200A"));
    }
    void add(const std::string& label, const std::string& hint) {
        const int width = shown_width(label) + (hint.empty() ? 0 : shown_width(hint));
        rows_.push_back({label, hint, width});
        const int gap = hint.empty() ? 0 : 3 * space_;
        widest_ = std::max(widest_, width + gap);
    }
    // The label of row `i`, padded to the widest row.
    std::string padded(std::size_t i) const {
        const Row& row = rows_[i];
        int missing = widest_ - row.width;
        std::string pad(static_cast<std::size_t>(std::max(0, missing / space_)), ' ');
        missing -= static_cast<int>(pad.size()) * space_;
        for (int n = 0; n < missing / hair_; ++n) pad += "\u200A";
        return row.label + pad + row.hint;
    }

  private:
    struct Row {
        std::string label, hint;
        int width = 0;
    };
    int shown_width(const std::string& text) const {
        return tk::font_measure(font_, tk::display_text(text));
    }
    std::string font_;
    int space_ = 1, hair_ = 1;
    int widest_ = 0;
    std::vector<Row> rows_;
};

}  // namespace

void LinuxTextEditor::show_context_menu(int screen_x, int screen_y, const NativeContextMenu& model,
                                        std::function<void(NativeMenuChoice)> on_choice) {
    if (menu_.valid() && menu_.exists()) menu_.destroy();
    struct Pending {
        std::function<void(NativeMenuChoice)> call;
        bool done = false;
        tk::Timer idle;
    };
    auto pending = std::make_shared<Pending>();
    pending->call = std::move(on_choice);
    auto choose = [pending](NativeMenuChoice c) {
        if (pending->done) return;
        pending->done = true;
        if (pending->call) pending->call(c);
    };
    menu_ = tk::Menu::create(canvas_, {{"tearoff", 0}});
    // The menu reads in the direction of its labels: an Arabic one is mirrored.
    const bool mirrored = reads_rtl(label_of(model, "Text direction"));
    struct Item {
        const char* key;
        NativeMenuChoice id;
        bool enabled;
    };
    const std::vector<std::vector<Item>> groups{
        {{"Undo", NativeMenuChoice::undo, model.can_undo},
         {"Redo", NativeMenuChoice::redo, model.can_redo}},
        {{"Cut", NativeMenuChoice::cut, model.cut},
         {"Copy", NativeMenuChoice::copy, model.copy},
         {"Paste", NativeMenuChoice::paste, model.paste}},
        {{"Select all", NativeMenuChoice::select_all, model.select_all},
         {"Clear field", NativeMenuChoice::clear, model.clear}}};
    MirroredLabels shown(menu_.cget("font"));
    if (mirrored) {
        for (const auto& group : groups)
            for (const Item& item : group) shown.add(label_of(model, item.key), hint_of(item.key));
        if (model.direction_submenu) shown.add(label_of(model, "Text direction"), "");
    }
    std::size_t row = 0;
    for (const auto& group : groups) {
        if (&group != &groups.front()) menu_.add("separator");
        for (const Item& item : group) {
            const NativeMenuChoice id = item.id;
            tk::Options options{{"state", item.enabled ? "normal" : "disabled"},
                                {"command", [choose, id] { choose(id); }}};
            if (mirrored) {
                options.emplace_back("label", shown.padded(row++));
            } else {
                options.emplace_back("label", label_of(model, item.key));
                const std::string hint = hint_of(item.key);
                if (!hint.empty()) options.emplace_back("accelerator", hint);
            }
            menu_.add("command", options);
        }
    }
    if (model.direction_submenu) {
        menu_.add("separator");
        tk::Menu sub = tk::Menu::create(menu_, {{"tearoff", 0}});
        auto mode = std::make_shared<tk::Variable>(model.direction_mode);
        sub.keep("direction", mode);
        const std::pair<const char*, NativeMenuChoice> modes[] = {
            {"Automatic direction", NativeMenuChoice::direction_auto},
            {"Right to left", NativeMenuChoice::direction_rtl},
            {"Left to right", NativeMenuChoice::direction_ltr}};
        const char* values[] = {"auto", "rtl", "ltr"};
        MirroredLabels sub_shown(sub.cget("font"));
        if (mirrored)
            for (const auto& m : modes) sub_shown.add(label_of(model, m.first), "");
        for (std::size_t i = 0; i < 3; ++i) {
            const NativeMenuChoice id = modes[i].second;
            sub.add("radiobutton",
                    {{"label", mirrored ? sub_shown.padded(i) : label_of(model, modes[i].first)},
                     {"variable", *mode},
                     {"value", values[i]},
                     {"command", [choose, id] { choose(id); }}});
        }
        menu_.add("cascade",
                  {{"label", mirrored ? shown.padded(row) : label_of(model, "Text direction")},
                   {"menu", sub.path()}});
    }
    // Tk unposts a menu before it runs the chosen command, so a dismissal is only known
    // once the event that unmapped it has been handled.
    std::weak_ptr<Pending> weak = pending;
    menu_.bind("<Unmap>", [weak, choose](tk::Event&) {
        auto p = weak.lock();
        if (!p || p->done) return;
        p->idle = tk::after_idle([choose] { choose(NativeMenuChoice::none); });
    });
    menu_.keep("pending", pending);
    if (mirrored) {
        // A mirrored menu opens towards the reading side: its right edge at the pointer.
        menu_.call({"yposition", 0});  // makes Tk lay the menu out, so its width is known
        screen_x = std::max(0, screen_x - menu_.reqwidth());
    }
    tk::interp().call({"tk_popup", menu_.path(), screen_x, screen_y});
}

}  // namespace quilvane::ui::components
