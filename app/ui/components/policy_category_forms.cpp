/*
 * Builds a form of policy categories: a column of buttons and, beside it, a scrolling area in
 * which one category's frame is packed at a time. Helpers create labelled entries, choice lists,
 * text boxes and switches and register them by key in vars, texts or section_enabled, where the
 * reading and writing methods look them up. Choice lists show translated text, which combo_codes
 * maps back to English. Edits reach the owner through changed(), by callbacks that hold the object
 * weakly. values() and restore() carry the form's contents out and back as a flat map of strings.
 */
#include "app/ui/components/policy_category_forms.hpp"

#include <algorithm>
#include <utility>

#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view_parts.hpp"

namespace quilvane::ui::components {

namespace parts = login_view_parts;

namespace {

constexpr const char* kFormsKey = "policy_category_forms";
// Used both for the column and for the wrap width of its buttons, so that titles stay inside it.
// With 8 of padding on each side of the column and 10 on each side of a button, a title wraps at
// 176 - 16 - 20 = 140.
constexpr int kNavWidth = 176;

}  // namespace

const std::vector<std::string> PolicyCategoryForms::CATEGORY_TITLES{
    "Delivery",           "Returns & Exchanges",    "Warranty",        "Payments",
    "Offers & Discounts", "Proof / Customer Trust", "Service Promises"};

// The text as shown: for a choice list that is the translated option, which english_option turns
// back into English.
std::string PolicyField::get() const { return is_choice_ ? combo_.get() : variable_.get(); }

void PolicyField::set(std::string_view shown) {
    if (is_choice_) {
        combo_.set(shown);
    } else {
        variable_.set(shown);
    }
}

std::shared_ptr<PolicyCategoryForms> PolicyCategoryForms::create(const tk::Widget& parent,
                                                                 std::function<void()> on_change) {
    std::shared_ptr<PolicyCategoryForms> self(new PolicyCategoryForms());
    self->on_change_ = std::move(on_change);
    // build calls shared_from_this, which needs a shared_ptr to own the object already, so it runs
    // here and not in the constructor.
    self->build(parent);
    return self;
}

void PolicyCategoryForms::changed() const {
    // The callback is optional, and calling an empty std::function would throw.
    if (on_change_) on_change_();
}

void PolicyCategoryForms::build(const tk::Widget& parent) {
    const std::string& surface = color::surface;
    frame_ = tk::Widget::create(parent, "frame", {{"background", surface}});
    // The frame is handed a shared reference under this key. The widget callbacks take weak ones
    // instead and do nothing once the object is gone, so that none of them prolongs its life.
    frame_.keep(kFormsKey, shared_from_this());
    nav_ = tk::Widget::create(
        frame_, "frame",
        {{"background", color::surface_alt}, {"width", kNavWidth}, {"padx", 8}, {"pady", 8}});
    // Without this Tk would size the column to its buttons, and its width would follow the longest
    // title instead of kNavWidth.
    nav_.pack_propagate(false);
    nav_.pack({{"side", "left"}, {"fill", "y"}, {"padx", parts::pair(0, 14)}});
    scroll_ = ScrollableFrame(frame_, {.bg = surface});
    scroll_.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});

    build_delivery();
    build_returns();
    build_warranty();
    build_payments();
    build_offers();
    build_proof();
    build_promises();
    // Comes last because show_category ignores an index that has no frame yet: before the builders
    // have run, this call would do nothing.
    show_category(0);
}

// Makes one category's frame with its switch on top and the hint below it; fields the caller adds
// later go underneath, since pack stacks them in call order. The frame itself stays unpacked until
// show_category chooses it. `key` is the section name that enabled and set_enabled take.
tk::Widget PolicyCategoryForms::tab(std::string_view title, const std::string& key,
                                    std::string_view hint) {
    tk::Widget frame = tk::Widget::create(
        scroll_.inner(), "frame", {{"background", color::surface}, {"padx", 4}, {"pady", 4}});
    add_category(title, frame);
    switch_box(frame, key, title);
    description(frame, hint);
    return frame;
}

void PolicyCategoryForms::add_category(std::string_view title, const tk::Widget& frame) {
    // The position the new pair will take, read before the pushes below. nav_buttons_ and frames_
    // must grow together, because show_category uses one index for both: the third category gets
    // index 2 in each.
    const std::size_t index = nav_buttons_.size();
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    tk::Widget button = tk::Widget::create(
        nav_, "button",
        with_focus_outline({{"text", tr(title)},
                            {"font", font::small_semibold},
                            {"foreground", color::muted},
                            {"background", color::surface_alt},
                            {"activebackground", color::primary_soft},
                            {"activeforeground", color::primary},
                            {"relief", "flat"},
                            {"borderwidth", 0},
                            {"anchor", mirror::anchor()},
                            {"justify", mirror::justify()},
                            {"padx", 10},
                            {"pady", 9},
                            // The chosen look's larger font must not cut a title.
                            {"wraplength", kNavWidth - 2 * 8 - 2 * 10},
                            {"cursor", "hand2"},
                            {"command",
                             [weak, index] {
                                 if (auto self = weak.lock()) self->show_category(index);
                             }}},
                           color::surface_alt));
    button.pack({{"fill", "x"}, {"pady", parts::pair(2, 2)}});
    nav_buttons_.push_back(button);
    frames_.push_back(frame);
}

void PolicyCategoryForms::show_category(std::size_t index) {
    if (index >= frames_.size() || !frame_.exists()) return;
    shown_ = index;
    // Every frame is unpacked first, so that only the chosen one fills the scroll area, whichever
    // was shown before.
    for (tk::Widget frame : frames_) frame.pack_forget();
    for (std::size_t i = 0; i < nav_buttons_.size(); ++i) {
        const bool chosen = i == index;
        nav_buttons_[i].configure(
            {{"background", COLORS.at(chosen ? "primary_soft" : "surface_alt")},
             {"foreground", COLORS.at(chosen ? "primary" : "muted")},
             {"font", FONTS.at(chosen ? "body_semibold" : "small_semibold")}});
        nav_buttons_[i].configure(
            focus_outline(COLORS.at(chosen ? "primary_soft" : "surface_alt")));
    }
    frames_[index].pack({{"side", "top"}, {"fill", "x"}, {"anchor", "nw"}});
    // A category opens at its top; otherwise the scroll offset of the one before would carry over.
    scroll_.canvas().call({"yview", "moveto", 0});
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    // Tk works out the geometry of newly packed widgets when idle, so the scroll region is matched
    // to the new frame only then. The frame is checked again because it may be destroyed in the
    // meantime.
    scroll_task_ = tk::after_idle([weak] {
        auto self = weak.lock();
        if (self && self->frame_.exists()) self->scroll_.sync_scrollregion();
    });
}

tk::Widget PolicyCategoryForms::description(const tk::Widget& parent, std::string_view text,
                                            int bottom) {
    tk::Widget label = tk::Widget::create(parent, "label",
                                          {{"text", tr(text)},
                                           {"font", font::small},
                                           {"foreground", color::muted},
                                           {"background", parent.cget("background")},
                                           {"anchor", mirror::anchor()},
                                           {"justify", mirror::justify()},
                                           {"wraplength", 300}});
    label.pack({{"fill", "x"}, {"pady", parts::pair(3, bottom)}});
    wrap_to_width(label, parent, own_insets(parent), 180);
    descriptions_.push_back(label);
    return label;
}

tk::Widget PolicyCategoryForms::caption(const tk::Widget& parent, std::string_view label,
                                        int above) {
    tk::Widget caption = tk::Widget::create(parent, "label",
                                            {{"text", tr(label)},
                                             {"font", font::small_semibold},
                                             {"foreground", color::text},
                                             {"background", parent.cget("background")},
                                             {"anchor", mirror::anchor()},
                                             {"justify", mirror::justify()}});
    caption.pack({{"fill", "x"}, {"pady", parts::pair(above, 4)}});
    return caption;
}

// The variable holds the field's value: the entry edits it, a write trace on it reports changes,
// and the handle in vars is what get and set go through. `key` must be new, since emplace keeps
// the first field under a repeated key.
void PolicyCategoryForms::entry(const tk::Widget& parent, const std::string& key,
                                std::string_view label) {
    caption(parent, label);
    tk::Variable variable;
    TextEntry field = text_entry(
        parent, variable,
        {{"relief", "solid"}, {"bd", 1}, {"highlightthickness", 0}, {"font", font::body}});
    field.widget().pack({{"fill", "x"}, {"ipady", 7}});
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    traces_.push_back(variable.on_write([weak] {
        if (auto self = weak.lock()) self->changed();
    }));
    vars.emplace(key, PolicyField(variable));
}

// Shows the options translated, in the order given. `english` needs at least one option, because
// the first is selected at once.
tk::Combobox PolicyCategoryForms::choice_list(const tk::Widget& parent,
                                              const std::vector<std::string>& english) {
    std::vector<std::string> shown;
    for (const std::string& option : english) shown.push_back(tr(option));
    tk::Combobox list(tk::Widget::create(parent, "ttk::combobox",
                                         {{"state", "readonly"},
                                          {"font", font::body},
                                          {"justify", mirror::justify()},
                                          {"height", static_cast<int>(english.size())}}));
    list.values(shown);
    list.current(0);
    list.pack({{"fill", "x"}});
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    // Tk sends this event when the user picks an option, not when code sets the value, so filling
    // the form through choose_option does not report a change by this route.
    list.bind("<<ComboboxSelected>>", [weak](tk::Event&) {
        if (auto self = weak.lock()) self->changed();
    });
    return list;
}

void PolicyCategoryForms::combo(const tk::Widget& parent, const std::string& key,
                                std::string_view label, const std::vector<std::string>& values) {
    caption(parent, label);
    tk::Combobox list = choice_list(parent, values);
    auto& codes = combo_codes[key];
    // Keyed by what the list shows, so that english_option can go back. If two options shared a
    // translation, emplace would keep the first, and both would read as that one.
    for (const std::string& option : values) codes.emplace(tr(option), option);
    open_on_click(list);
    vars.emplace(key, PolicyField(list));
}

// Makes a click on the field open its list. The handler leaves the opening to an idle task, which
// runs after the toolkit has dealt with the click and looks again whether the list is open.
// open_tasks_ has one slot per widget path, so a later click on a field replaces its earlier task.
void PolicyCategoryForms::open_on_click(const tk::Combobox& field) {
    click_open_.push_back(field);
    const std::string path = field.path();
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    auto showing = [](const std::string& combo) {
        tk::Interp& ip = tk::interp();
        const std::string popdown = combo + ".popdown";
        // ttk creates the popdown window on first use, and asking `ismapped` of a window that does
        // not exist is a Tcl error, so existence is tested first.
        return ip.call({"winfo", "exists", popdown}) == "1" &&
               ip.call({"winfo", "ismapped", popdown}) == "1";
    };
    tk::Combobox clicked = field;
    clicked.bind(
        "<Button-1>",
        [weak, path, showing](tk::Event&) {
            auto self = weak.lock();
            if (!self) return;
            try {
                // A click while the list is open is left to the toolkit; posting again could
                // reopen a list the user is closing.
                if (showing(path)) return;
            } catch (const tk::TclError&) {
                return;
            }
            self->open_tasks_[path] = tk::after_idle([path, showing] {
                try {
                    tk::Widget combo(path);
                    // The field may have been destroyed or disabled since the click, or its list
                    // opened by the toolkit itself. The `readonly` state that choice_list gives
                    // its fields passes this test.
                    if (!combo.exists() || combo.cget("state") == "disabled" || showing(path)) {
                        return;
                    }
                    tk::interp().call({"ttk::combobox::Post", path});
                    tk::interp().call({"raise", path + ".popdown"});
                } catch (const tk::TclError&) {
                    // The field went or the toolkit refused: the click simply opens nothing.
                }
            });
        },
        true);
}

void PolicyCategoryForms::text(const tk::Widget& parent, const std::string& key,
                               std::string_view label, int height) {
    caption(parent, label);
    tk::Widget border = tk::Widget::create(parent, "frame",
                                           {{"background", color::surface},
                                            {"highlightthickness", 1},
                                            {"highlightbackground", color::border},
                                            {"highlightcolor", color::border}});
    border.pack({{"fill", "x"}});
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    RtlTextInputOptions options;
    options.multiline = true;
    options.rtl = is_rtl();
    options.width = 200;
    // Counts 24 for each line but never less than 72: a height of 2 gives 48 and is raised to 72,
    // while 5 gives 120.
    options.height = std::max(72, 24 * height);
    options.font = font::body;
    options.frame = {{"bg", color::surface}, {"bd", 0}, {"relief", "flat"}};
    options.on_change = [weak] {
        if (auto self = weak.lock()) self->changed();
    };
    auto input = RtlTextInput::create(border, std::move(options));
    input->widget().pack({{"fill", "x"}, {"expand", 1}});
    texts.emplace(key, std::move(input));
}

tk::Widget PolicyCategoryForms::switch_box(const tk::Widget& parent, const std::string& key,
                                           std::string_view title_word) {
    // Switches start off. The strings "1" and "0" must agree with onvalue and offvalue below and
    // with enabled and set_enabled, which compare and write the same two.
    tk::Variable on("0");
    const std::string bg = parent.cget("background");
    // The translation key is put together from the title: "Warranty" asks tr for "Configure
    // warranty", so a new title needs an entry of that form to be translated.
    tk::Widget box =
        tk::Widget::create(parent, "checkbutton",
                           with_focus_outline({{"text", tr("Configure " + text::lower(title_word))},
                                               {"variable", on},
                                               {"onvalue", "1"},
                                               {"offvalue", "0"},
                                               {"font", font::body_semibold},
                                               {"foreground", color::text},
                                               {"activeforeground", color::text},
                                               {"background", bg},
                                               {"activebackground", bg},
                                               {"selectcolor", color::surface},
                                               {"borderwidth", 0},
                                               {"anchor", mirror::anchor()},
                                               {"cursor", "hand2"}},
                                              bg));
    box.pack({{"fill", "x"}, {"anchor", mirror::anchor()}});
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    traces_.push_back(on.on_write([weak] {
        if (auto self = weak.lock()) self->changed();
    }));
    section_enabled.emplace(key, on);
    return box;
}

// Reads a field as its English option. A key without a code map, such as a plain entry, and a
// shown text that matches no option both give the text as it stands. An unknown key throws from
// vars.at.
std::string PolicyCategoryForms::english_option(const std::string& key) const {
    const std::string shown = vars.at(key).get();
    auto codes = combo_codes.find(key);
    if (codes != combo_codes.end()) {
        auto it = codes->second.find(shown);
        if (it != codes->second.end()) return it->second;
    }
    return shown;
}

void PolicyCategoryForms::choose_option(const std::string& key, std::string_view english) {
    // The list holds translated texts, so the option goes through the same tr as in choice_list
    // for the two to match.
    vars.at(key).set(tr(english));
}

bool PolicyCategoryForms::enabled(const std::string& section) const {
    return section_enabled.at(section).get() == "1";
}

void PolicyCategoryForms::set_enabled(const std::string& section, bool on) {
    section_enabled.at(section).set(on ? "1" : "0");
}

// Splits a text box into trimmed lines and drops the blank ones: "a", an empty line and " b " give
// {"a", "b"}.
std::vector<std::string> PolicyCategoryForms::lines(const std::string& key) const {
    std::vector<std::string> out;
    const std::string all = texts.at(key)->get();
    std::size_t start = 0;
    // The test is <= because start may equal the size, for an empty text or one ending in a
    // newline. That pass reads an empty line, drops it and moves start past the end, which stops
    // the loop.
    while (start <= all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = text::trim(std::string_view(all).substr(start, end - start));
        if (!line.empty()) out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// The counterpart of lines(): one item per line, replacing what the box held, and an empty list
// clears it. An item that itself contains a newline would come back as two.
void PolicyCategoryForms::set_lines(const std::string& key, const std::vector<std::string>& items) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += items[i];
    }
    texts.at(key)->set(joined);
}

// Takes a snapshot whose keys are a kind, a colon and a name, so that fields of different kinds
// may share a name. Choice lists are kept by their shown text, not their English option. Proof
// rows and regions have no names and are kept by position.
PolicyCategoryForms::Values PolicyCategoryForms::values() const {
    Values out;
    for (const auto& [key, field] : vars) out["var:" + key] = field.get();
    for (const auto& [key, input] : texts) out["text:" + key] = input->get();
    for (const auto& [key, on] : section_enabled) out["switch:" + key] = on.get();
    for (const auto& [code, on] : payment_vars) out["payment:" + code] = on.get();
    for (std::size_t i = 0; i < proof_rows.size(); ++i) {
        out["proof-claim:" + std::to_string(i)] = proof_rows[i].claim.get();
        out["proof-evidence:" + std::to_string(i)] = proof_rows[i].evidence.get();
    }
    if (regions) {
        for (std::size_t r = 0; r < region_count(); ++r) {
            out["region:" + std::to_string(r)] = std::to_string(regions->mark(r));
        }
    }
    return out;
}

// Writes a snapshot from values() back. Named entries whose field does not exist are skipped, and
// fields the snapshot does not mention keep what they hold.
void PolicyCategoryForms::restore(const Values& kept) {
    for (const auto& [key, value] : kept) {
        // Only the first colon separates, so a name may contain more of them: "payment:a:b" is
        // kind "payment" and name "a:b".
        const std::size_t colon = key.find(':');
        if (colon == std::string::npos) continue;
        const std::string kind = key.substr(0, colon);
        const std::string name = key.substr(colon + 1);
        if (kind == "var" && vars.count(name)) {
            vars.at(name).set(value);
        } else if (kind == "text" && texts.count(name)) {
            texts.at(name)->set(value);
        } else if (kind == "switch" && section_enabled.count(name)) {
            section_enabled.at(name).set(value);
        } else if (kind == "payment" && payment_vars.count(name)) {
            payment_vars.at(name).set(value);
        } else if (kind == "proof-claim" || kind == "proof-evidence" || kind == "region") {
            // These kinds are numbered, so the name must be the index values() wrote; stoul throws
            // when it does not start with a number. A proof index past the present rows is skipped
            // below.
            const std::size_t index = std::stoul(name);
            if (kind == "region") {
                if (regions) regions->set_mark(index, std::stoi(value));
            } else if (index < proof_rows.size()) {
                if (kind == "proof-claim") {
                    proof_rows[index].claim.set(value);
                } else {
                    proof_rows[index].evidence.set(value);
                }
            }
        }
    }
}

// Gives both records to the region selector and puts the custom lines it returns into the two text
// boxes, replacing their contents. The selector and both boxes must have been built before:
// `regions` is used without a test here, and set_lines throws on a missing key.
void PolicyCategoryForms::load_delivery_regions(const Record& supported,
                                                const Record& unsupported) {
    DeliveryRegionSelector::CustomLines custom = regions->load(supported, unsupported);
    set_lines("delivery_regions_custom", custom.supported);
    set_lines("delivery_excluded_custom", custom.unsupported);
}

}  // namespace quilvane::ui::components
