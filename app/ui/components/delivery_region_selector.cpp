/*
 * Lets a merchant mark delivery regions as available (1), unavailable (-1) or unset (0), one
 * country at a time. marks_ holds the state of every region of every country by flat index, and
 * the rows on screen are a reusable window onto it. A change of country or search goes through
 * render(), which finds the matching regions and refits the rows to them. Ticks and bulk buttons
 * write to marks_, refresh the summary and report the change, while load() and set_mark() change
 * marks without reporting. Row widgets know their slot, not their region, so a slot's region must
 * be current whenever its boxes can be clicked.
 */
#include "app/ui/components/delivery_region_selector.hpp"

#include <algorithm>
#include <utility>

#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view_parts.hpp"
#include "app/ui/tk/layout.hpp"

namespace quilvane::ui::components {

namespace parts = login_view_parts;

namespace {

constexpr const char* kSelectorKey = "delivery_region_selector";
constexpr const char* kWheelTag = "QuilvaneRegionWheel";

// Scrolls the list holding the widget by the wheel delta over 120 in whole units, cut
// toward zero (X11 sends Button-4 and Button-5 for +120 and -120), and ends the event
// there so that the form around the list does not scroll too.
void define_wheel_tag() {
    // The procedures and bindings belong to the interpreter and not to one selector, so the first
    // selector built defines them for all later ones.
    static bool defined = false;
    if (defined) return;
    tk::interp().eval_trusted(R"(proc ::quilvane_region_wheel {w delta} {
    while {$w ne "" && [winfo exists $w] && [winfo class $w] ne "Canvas"} {
        set w [winfo parent $w]
    }
    if {$w eq "" || ![winfo exists $w]} return
    set units [expr {int(-$delta / 120.0)}]
    if {$units != 0} { $w yview scroll $units units }
}
proc ::quilvane_region_tags {top pairs} {
    foreach {w klass} $pairs { bindtags $w [list QuilvaneRegionWheel $w $klass $top all] }
}
bind QuilvaneRegionWheel <MouseWheel> {::quilvane_region_wheel %W %D; break}
bind QuilvaneRegionWheel <Button-4> {::quilvane_region_wheel %W 120; break}
bind QuilvaneRegionWheel <Button-5> {::quilvane_region_wheel %W -120; break})");
    defined = true;
}

tk::Value pair(int first, int second) { return parts::pair(first, second); }

tk::Widget label(const tk::Widget& parent, std::string_view shown, const std::string& bg,
                 const char* fg, const char* font, tk::Options extra = {}) {
    tk::Options options{{"text", std::string(shown)},  {"background", bg},
                        {"foreground", COLORS.at(fg)}, {"font", FONTS.at(font)},
                        {"anchor", mirror::anchor()},  {"justify", mirror::justify()}};
    // The extras come after the defaults, and Tk lets the later of two equal options win, so a
    // caller can override a default.
    for (auto& option : extra) options.push_back(std::move(option));
    return tk::Widget::create(parent, "label", options);
}

// `text` is already translated.
tk::Widget box(const tk::Widget& parent, const std::string& text, const tk::Variable& mark,
               const char* on_value, int width, const std::string& bg, tk::Callback command) {
    // The two boxes of a row share one variable with different on-values and the same off-value.
    // Ticking one therefore unticks the other, and unticking the ticked one writes 0, which gives
    // three states without any code to keep the boxes apart.
    return tk::Widget::create(parent, "checkbutton",
                              with_focus_outline({{"text", text},
                                                  {"variable", mark},
                                                  {"onvalue", on_value},
                                                  {"offvalue", "0"},
                                                  {"width", width},
                                                  {"background", bg},
                                                  {"activebackground", bg},
                                                  {"foreground", color::text},
                                                  {"activeforeground", color::text},
                                                  {"selectcolor", color::surface},
                                                  {"font", font::body},
                                                  {"borderwidth", 0},
                                                  {"command", std::move(command)}},
                                                 bg));
}

// A width in characters of `font` (Tk counts them in its "0") that holds `pixels`, and
// never less than `at_least`: a longer translation widens its column instead of being
// clipped.
int chars_for(const char* font, int pixels, int at_least) {
    const std::string described = tk::font_description(FONTS.at(font));
    // At least 1, as the width is divided by it below.
    const int zero = std::max(1, tk::font_measure(described, "0"));
    // Rounds up so the text is never short of room: 75 pixels with a "0" of 8 give (75 + 7) / 8 =
    // 10 characters, which stands when `at_least` is 9.
    return std::max(at_least, (pixels + zero - 1) / zero);
}
int text_pixels(const char* font, std::string_view text) {
    return tk::font_measure(tk::font_description(FONTS.at(font)), text);
}
// What a check box adds beside its text: the indicator and its gap.
constexpr int kIndicatorPixels = 24;

}  // namespace

// An index past the table, or a country without an English name, throws from at(). The build loop
// adds these texts in table order, which is why a list position can serve as a country index.
std::string country_choice(std::size_t country) {
    const std::string& arabic = ARAB_COUNTRY_REGIONS.at(country).country;
    return arabic + " (" + COUNTRY_ENGLISH_NAMES.at(arabic) + ")";
}

std::shared_ptr<DeliveryRegionSelector> DeliveryRegionSelector::create(
    const tk::Widget& parent, std::function<void()> on_change) {
    // The object must already belong to a shared_ptr when build() runs, because build() takes
    // shared and weak references to itself; a constructor could not do that.
    std::shared_ptr<DeliveryRegionSelector> self(new DeliveryRegionSelector());
    self->on_change_ = std::move(on_change);
    // Sized before build(), whose first render already reads the mark of each region it shows.
    self->marks_.assign(region_count(), 0);
    self->build(parent);
    return self;
}

void DeliveryRegionSelector::build(const tk::Widget& parent) {
    const std::string& alt = color::surface_alt;
    const std::string& surface = color::surface;
    frame_ = tk::Widget::create(parent, "frame",
                                {{"background", alt},
                                 {"highlightthickness", 1},
                                 {"highlightbackground", color::border},
                                 {"highlightcolor", color::border},
                                 {"padx", 12},
                                 {"pady", 12}});
    frame_.keep(kSelectorKey, shared_from_this());
    // The callbacks below hold the selector weakly: they do not keep it alive, and one that fires
    // after it is gone does nothing.
    std::weak_ptr<DeliveryRegionSelector> weak = weak_from_this();

    tk::Widget instruction = label(
        frame_,
        tr("Choose an Arab country, then mark each governorate or primary region as available "
           "or unavailable."),
        alt, "muted", "small", {{"wraplength", 560}});
    instruction.pack({{"fill", "x"}, {"pady", pair(0, 8)}});
    // The form pane is often narrower than the usual wrap.
    components::wrap_to_width(instruction, frame_, own_insets(frame_), 180);

    tk::Widget country_row = tk::Widget::create(frame_, "frame", {{"background", alt}});
    country_row.pack({{"fill", "x"}});
    label(country_row, tr("Country"), alt, "text", "small_semibold")
        .pack({{"side", mirror::start_side()}, {"padx", pair(0, 0)}});
    std::vector<std::string> choices;
    for (std::size_t c = 0; c < ARAB_COUNTRY_REGIONS.size(); ++c) {
        choices.push_back(country_choice(c));
    }
    country_list_ = tk::Combobox(tk::Widget::create(
        country_row, "ttk::combobox",
        {{"state", "readonly"}, {"font", font::body}, {"justify", mirror::justify()}}));
    country_list_.values(choices);
    country_list_.current(static_cast<int>(DEFAULT_DELIVERY_COUNTRY));
    country_list_.pack({{"side", mirror::start_side()},
                        {"fill", "x"},
                        {"expand", 1},
                        {"padx", is_rtl() ? pair(0, 8) : pair(8, 0)}});
    country_list_.bind("<<ComboboxSelected>>", [weak](tk::Event&) {
        if (auto self = weak.lock()) self->render();
    });

    tk::Widget search_row = tk::Widget::create(frame_, "frame", {{"background", alt}});
    search_row.pack({{"fill", "x"}, {"pady", pair(8, 8)}});
    label(search_row, tr("Search governorates and regions"), alt, "text", "small_semibold")
        .pack({{"side", mirror::start_side()}});
    search_ = text_entry(
        search_row, search_var_,
        {{"relief", "solid"}, {"bd", 1}, {"highlightthickness", 0}, {"font", font::body}});
    search_.widget().pack({{"side", mirror::start_side()},
                           {"fill", "x"},
                           {"expand", 1},
                           {"ipady", 5},
                           {"padx", is_rtl() ? pair(0, 8) : pair(8, 0)}});
    // A write that leaves the text as it was last drawn is ignored, so it neither rebuilds the
    // rows nor scrolls the list back to its top.
    search_trace_ = search_var_.on_write([weak] {
        auto self = weak.lock();
        if (!self || !self->frame_.exists()) return;
        const std::string now = self->search_var_.get();
        if (now == self->last_search_) return;
        self->render();
    });

    tk::Widget buttons = tk::Widget::create(frame_, "frame", {{"background", alt}});
    buttons.pack({{"fill", "x"}, {"pady", pair(0, 8)}});
    const std::pair<const char*, int> bulk[] = {{"Mark displayed available", 1},
                                                {"Mark displayed unavailable", -1},
                                                {"Clear displayed", 0}};
    // The three buttons share one handler that differs only in the mark it sets: 1, -1 or 0.
    for (int i = 0; i < 3; ++i) {
        const int value = bulk[i].second;
        tk::Widget button = tk::Widget::create(buttons, "button",
                                               {{"text", tr(bulk[i].first)},
                                                {"relief", "flat"},
                                                {"borderwidth", 0},
                                                {"background", surface},
                                                {"activebackground", surface},
                                                {"foreground", color::text},
                                                {"activeforeground", color::text},
                                                {"font", font::small_semibold},
                                                {"cursor", "hand2"},
                                                {"command", [weak, value] {
                                                     if (auto self = weak.lock()) {
                                                         self->mark_displayed(value);
                                                     }
                                                 }}});
        // A third of a narrow pane is less than the usual wrap: the label takes more lines.
        components::wrap_button(button, 120);
        const int column = tk::mirrored_column(i, 3, is_rtl());
        // The padding goes by the final column and not by `i`, so in both reading directions the
        // outer edges stay flush and neighbours stand 3 + 3 = 6 pixels apart.
        button.grid({{"row", 0},
                     {"column", column},
                     {"sticky", "nsew"},
                     {"padx", column == 0   ? pair(0, 3)
                              : column == 2 ? pair(3, 0)
                                            : pair(3, 3)}});
        buttons.grid_columnconfigure(column, {{"weight", 1}, {"uniform", "bulk"}});
        buttons_.push_back(button);
    }

    list_frame_ = tk::Widget::create(frame_, "frame",
                                     {{"height", 240},
                                      {"background", surface},
                                      {"highlightthickness", 1},
                                      {"highlightbackground", color::border},
                                      {"highlightcolor", color::border}});
    // Without this the frame would shrink or grow to fit its children, and the fixed height of 240
    // would be lost.
    list_frame_.pack_propagate(false);
    list_frame_.pack({{"fill", "x"}});
    tk::Scrollbar bar(tk::Widget::create(list_frame_, "scrollbar",
                                         {{"orient", "vertical"},
                                          {"width", 10},
                                          {"relief", "flat"},
                                          {"borderwidth", 0},
                                          {"takefocus", 0}}));
    // Packed before the canvas, so the canvas takes the remaining width and cannot squeeze the bar
    // out of a narrow pane.
    bar.pack({{"side", "right"}, {"fill", "y"}});
    canvas_ = tk::Canvas(tk::Widget::create(
        list_frame_, "canvas",
        {{"background", surface}, {"highlightthickness", 0}, {"borderwidth", 0}}));
    canvas_.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    bar.attach(canvas_);
    inner_ = tk::Widget::create(canvas_, "frame", {{"background", surface}});
    // Tk frames do not scroll by themselves, so the rows sit in a frame that the canvas carries as
    // a window item anchored at its top left corner.
    window_id_ = canvas_.create("window", {0, 0}, {{"window", inner_.path()}, {"anchor", "nw"}});
    follow_focus(canvas_, inner_);
    // The inner frame's size follows its rows, so the scrollable area is measured again each time
    // they come, go or wrap onto more lines.
    inner_.bind("<Configure>", [weak](tk::Event&) {
        auto self = weak.lock();
        if (!self || !self->canvas_.exists()) return;
        if (auto box = self->canvas_.bbox_all()) {
            self->canvas_.configure("scrollregion",
                                    tk::Value(std::vector<std::string>{
                                        std::to_string((*box)[0]), std::to_string((*box)[1]),
                                        std::to_string((*box)[2]), std::to_string((*box)[3])}));
        }
    });
    // Width flows the other way, from the canvas to the inner frame: a window item would otherwise
    // keep the width its content asks for, and the rows would not fill the list.
    canvas_.bind("<Configure>", [weak](tk::Event& e) {
        auto self = weak.lock();
        if (!self || !self->canvas_.exists()) return;
        self->canvas_.itemconfigure(self->window_id_, {{"width", e.width}});
        self->wrap_names(e.width);
    });
    // These come before the first render: bind_wheel() and show_rows() use the toplevel's path,
    // and add_rows() calls a procedure that define_wheel_tag() creates.
    toplevel_ = frame_.toplevel().path();
    define_wheel_tag();
    bind_wheel(canvas_, "Canvas");
    bind_wheel(inner_, "Frame");

    tk::Widget summary_label = label(frame_, "", alt, "muted", "small");
    summary_label.pack({{"fill", "x"}, {"pady", pair(7, 0)}});
    summary_label.configure("textvariable", summary_var_);
    // Comes last, as it fills the list and the summary and needs all the widgets above.
    render();
}

// `klass` must be the widget's real Tk class. The list replaces Tk's default tags, so a wrong
// class would take away the built-in behaviour, such as a check box reacting to a click.
void DeliveryRegionSelector::bind_wheel(const tk::Widget& widget, const char* klass) {
    // The wheel tag runs first for every widget of the list: one tag call per widget
    // rather than three bindings with commands of their own.
    tk::interp().call(
        {"bindtags", widget.path(),
         std::vector<std::string>{kWheelTag, widget.path(), klass, toplevel_, "all"}});
}

// Tk reports -1 when the shown text matches none of the choices; that and any index past the table
// fall back to the default country, so callers can index the table directly.
std::size_t DeliveryRegionSelector::chosen_country() const {
    const int current = country_list_.current();
    if (current < 0 || static_cast<std::size_t>(current) >= ARAB_COUNTRY_REGIONS.size()) {
        return DEFAULT_DELIVERY_COUNTRY;
    }
    return static_cast<std::size_t>(current);
}

// Setting the choice from code does not raise the <<ComboboxSelected>> event, so the redraw has to
// be asked for here.
void DeliveryRegionSelector::choose_country(std::size_t country) {
    country_list_.current(static_cast<int>(country));
    render();
}

void DeliveryRegionSelector::set_search(std::string_view text) {
    search_var_.set(text);
    // The write trace may have drawn the new text already, in which case render() has set
    // last_search_ and this comparison prevents a second draw.
    if (search_var_.get() != last_search_) render();
}

std::string DeliveryRegionSelector::search_text() const { return search_var_.get(); }

std::vector<std::size_t> DeliveryRegionSelector::visible_regions() const {
    std::vector<std::size_t> out;
    out.reserve(rows_.size());
    for (const Row& row : rows_) out.push_back(row.region);
    return out;
}

// The search text is recorded first, so later checks compare against what is really on show. The
// header comes before the rows because it is packed above them and works out the check box widths
// they use.
void DeliveryRegionSelector::render() {
    if (!frame_.exists()) return;
    last_search_ = search_var_.get();
    if (!header_.exists()) build_header();
    show_rows(matching_regions());
    canvas_.call({"yview", "moveto", 0});
    update_summary();
}

// Case and outer spaces of the search do not matter, and a blank search matches the whole country.
// The match may lie anywhere in the name, and the result keeps the table's order.
std::vector<std::size_t> DeliveryRegionSelector::matching_regions() const {
    const std::size_t country = chosen_country();
    const std::string needle = text::casefold(text::trim(search_var_.get()));
    const CountryRegions& regions = ARAB_COUNTRY_REGIONS[country];
    const std::size_t first = region_index({country, 0});
    std::vector<std::size_t> out;
    out.reserve(regions.regions.size());
    for (std::size_t r = 0; r < regions.regions.size(); ++r) {
        if (!needle.empty() && text::casefold(regions.regions[r]).find(needle) == std::string::npos)
            continue;
        // The regions of one country have consecutive flat indexes, so with a first index of 20
        // the region at r = 3 is number 23.
        out.push_back(first + r);
    }
    return out;
}

// Fits the existing rows to `regions` instead of building all of them anew. Going from 14 regions
// to 6 rewrites 6 rows and destroys 8; going back to 14 rewrites those 6 and adds 8.
void DeliveryRegionSelector::show_rows(const std::vector<std::size_t>& regions) {
    // Focus in a row goes back to the window, as the destruction of its widget would move
    // it: a kept row shows another area and must not look like the one the merchant left.
    const std::string focused = tk::interp().call({"focus", "-lastfor", toplevel_});
    // The dot after the prefix matters: ".f.list2" begins with ".f.list" but is not inside it.
    auto within = [&focused](const std::string& path) {
        return focused.size() > path.size() && focused.compare(0, path.size(), path) == 0 &&
               focused[path.size()] == '.';
    };
    // The header is left out because it survives a redraw and keeps showing the same thing.
    if (within(inner_.path()) && focused != header_.path() && !within(header_.path())) {
        tk::interp().call({"focus", toplevel_});
    }
    const std::size_t kept = std::min(rows_.size(), regions.size());
    for (std::size_t at = 0; at < kept; ++at) {
        Row& row = rows_[at];
        // The slot takes its new region first. Its check boxes report only their slot, and
        // box_toggled() looks the region up here to know which mark to write.
        row.region = regions[at];
        const RegionRef ref = region_at(row.region);
        const std::string& name = ARAB_COUNTRY_REGIONS[ref.country].regions[ref.region];
        // Comparing first saves Tk the relayout of a label whose text stays the same; the mark
        // below is treated alike.
        if (row.name.cget("text") != name) row.name.configure("text", name);
        const std::string mark = std::to_string(marks_[row.region]);
        if (row.mark.get() != mark) row.mark.set(mark);
    }
    if (rows_.size() > kept) {
        // The rows past the shown ones go in one command.
        std::vector<tk::Value> words{"destroy"};
        words.reserve(rows_.size() - kept + 1);
        for (std::size_t at = kept; at < rows_.size(); ++at) {
            words.emplace_back(rows_[at].frame.path());
        }
        tk::interp().call(words);
        // The entries leave rows_ together with their widgets, so later loops over rows_ never
        // reach a destroyed one.
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end());
    }
    if (regions.size() > kept) add_rows(regions, kept);
}

void DeliveryRegionSelector::build_header() {
    const std::string& alt = color::surface_alt;
    const std::string outer = mirror::end_side();
    header_ = tk::Widget::create(inner_, "frame", {{"background", alt}, {"padx", 8}, {"pady", 6}});
    header_.pack({{"fill", "x"}});
    // Each caption is as wide as the check boxes below it, which are as wide as their text.
    const std::string unavailable = tr("Unavailable"), available = tr("Available");
    // Kept in members because add_rows() gives the same widths to every row, whenever that row is
    // made.
    unavailable_box_ = chars_for("body", text_pixels("body", unavailable), 9);
    available_box_ = chars_for("body", text_pixels("body", available), 7);
    const int zero = text_pixels("body", "0");
    // The captions use another font than the boxes, so the box width is converted through pixels.
    // A box of 11 characters with a "0" of 8 pixels takes 88 + 24 = 112, and in a caption font
    // with a "0" of 7 that is (112 + 6) / 7 = 16 characters. The caption is packed on the outer
    // side before its neighbour, in the same order as the boxes in a row, which keeps the columns
    // aligned.
    label(header_, unavailable, alt, "muted", "small_semibold",
          {{"width", chars_for("small_semibold", unavailable_box_ * zero + kIndicatorPixels, 11)}})
        .pack({{"side", outer}});
    label(header_, available, alt, "muted", "small_semibold",
          {{"width", chars_for("small_semibold", available_box_ * zero + kIndicatorPixels, 9)}})
        .pack({{"side", outer}});
    tk::Widget region_caption =
        label(header_, tr("Governorate / region"), alt, "muted", "small_semibold");
    region_caption.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    // It takes what the two check box captions leave: in a narrow pane it wraps there.
    components::wrap_to_width(region_caption, region_caption, 0, 60);
    bind_wheel(header_, "Frame");
    // The class can be fixed here because the header's children are the three labels made above.
    for (const tk::Widget& child : header_.children()) bind_wheel(child, "Label");
}

// Appends a row for each of regions[from] onward. `from` must equal rows_.size(), since the slot
// number each row's callback keeps is its index in `regions`.
void DeliveryRegionSelector::add_rows(const std::vector<std::size_t>& regions, std::size_t from) {
    const std::string& alt = color::surface_alt;
    const std::string& surface = color::surface;
    const std::string outer = mirror::end_side();
    const std::string start = mirror::start_side();
    const std::string unavailable = tr("Unavailable");
    const std::string available = tr("Available");
    std::weak_ptr<DeliveryRegionSelector> weak = weak_from_this();
    // The wheel tag of every new widget, set in one command after the loop.
    std::vector<std::string> tagged;
    // Four widgets a row, each with a path and a class, make eight words.
    tagged.reserve(8 * (regions.size() - from));
    for (std::size_t at = from; at < regions.size(); ++at) {
        const std::size_t region = regions[at];
        const RegionRef ref = region_at(region);
        const std::string& name = ARAB_COUNTRY_REGIONS[ref.country].regions[ref.region];
        // The stripe belongs to the slot, so a kept row needs no new colour when it shows another
        // region and the stripes still alternate.
        const std::string& bg = at % 2 == 0 ? surface : alt;
        Row row;
        row.region = region;
        // The variable starts with the stored mark, so the boxes made on it show the right tick
        // from the start.
        row.mark = tk::Variable(std::to_string(marks_[region]));
        row.frame =
            tk::Widget::create(inner_, "frame", {{"background", bg}, {"padx", 8}, {"pady", 5}});
        row.frame.pack({{"fill", "x"}});
        // Captures the slot and not the region: the row may be given another region later, and the
        // callback must then act on that one.
        auto toggled = [weak, at] {
            if (auto self = weak.lock()) self->box_toggled(at);
        };
        row.unavailable =
            box(row.frame, unavailable, row.mark, "-1", unavailable_box_, bg, toggled);
        row.unavailable.pack({{"side", outer}});
        row.available = box(row.frame, available, row.mark, "1", available_box_, bg, toggled);
        row.available.pack({{"side", outer}});
        row.name = label(row.frame, name, bg, "text", "body");
        // A wrap already worked out is applied at once, as wrap_names() returns early for an
        // unchanged width and would pass over new rows.
        if (name_wrap_ > 0) row.name.configure("wraplength", name_wrap_);
        row.name.pack({{"side", start}, {"fill", "x"}, {"expand", 1}});
        for (const auto& [widget, klass] :
             {std::pair{&row.frame, "Frame"}, std::pair{&row.name, "Label"},
              std::pair{&row.available, "Checkbutton"},
              std::pair{&row.unavailable, "Checkbutton"}}) {
            tagged.push_back(widget->path());
            tagged.emplace_back(klass);
        }
        rows_.push_back(std::move(row));
    }
    if (!tagged.empty()) tk::interp().call({"::quilvane_region_tags", toplevel_, tagged});
    // Only for the first rows, which had no wrap to take over. If the canvas has no real size yet,
    // nothing happens here and its <Configure> handler sets the wrap later.
    if (name_wrap_ == 0) wrap_names(canvas_.width());
}

void DeliveryRegionSelector::wrap_names(int list_width) {
    // The measures come from the first row, so there must be one. Tk gives a window a width of 1
    // until it is laid out, which says nothing about the real room.
    if (rows_.empty() || list_width <= 1) return;
    // A name takes what the two check boxes leave of the row, on more lines in a narrow
    // pane rather than cut.
    const Row& first = rows_.front();
    const int own = own_insets(first.frame) + own_insets(first.name);
    // A list of 400 pixels with 20 of insets and boxes of 90 and 110 leaves 180 for the name. The
    // floor of 40 keeps the wrap positive in a very narrow pane, where Tk would read 0 as no
    // wrapping at all.
    const int wrap =
        std::max(40, list_width - own - first.available.reqwidth() - first.unavailable.reqwidth());
    if (wrap == name_wrap_) return;
    name_wrap_ = wrap;
    for (Row& row : rows_) row.name.configure("wraplength", wrap);
}

// Tk updates the shared variable before it runs the command, so the value read here is the new
// one. A slot past the current rows is ignored.
void DeliveryRegionSelector::box_toggled(std::size_t at) {
    if (at >= rows_.size()) return;
    const std::string value = rows_[at].mark.get();
    marks_[rows_[at].region] = value == "1" ? 1 : value == "-1" ? -1 : 0;
    update_summary();
    if (on_change_) on_change_();
}

// Touches only the rows on show, so regions hidden by the search and those of other countries keep
// their marks.
void DeliveryRegionSelector::mark_displayed(int value) {
    for (Row& row : rows_) {
        marks_[row.region] = value;
        // Setting the variable from code redraws the boxes but does not run their command, so
        // marks_ is written here as well and the change is reported once for the whole batch, even
        // when no mark differs.
        row.mark.set(std::to_string(value));
    }
    update_summary();
    if (on_change_) on_change_();
}

// An unknown region or an unchanged mark does nothing. A region not on show is only stored, and
// its row picks the mark up when it is next drawn.
void DeliveryRegionSelector::set_mark(std::size_t region, int value) {
    if (region >= marks_.size() || marks_[region] == value) return;
    marks_[region] = value;
    for (Row& row : rows_) {
        if (row.region == region) row.mark.set(std::to_string(value));
    }
    update_summary();
}

void DeliveryRegionSelector::update_summary() {
    int available = 0;
    int unavailable = 0;
    // Counts the regions of all countries, so the summary does not depend on the chosen country or
    // the search.
    for (int mark : marks_) {
        if (mark == 1) ++available;
        if (mark == -1) ++unavailable;
    }
    const std::string summary = fill_placeholders(tr("{} available · {} unavailable"), {},
                                                  {TrValue(available), TrValue(unavailable)});
    // An unchanged summary is not written again: the label would be laid out anew.
    if (summary_var_.get() != summary) summary_var_.set(summary);
}

// The keys come in flat index order whatever the order of ticking, and `value` is compared as it
// stands, so 0 gives the unmarked regions.
std::vector<std::string> DeliveryRegionSelector::selected(int value) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        if (marks_[i] == value) out.push_back(region_key(i));
    }
    return out;
}

// Replaces the marks of every country at once, dropping the previous ones. The two lists of custom
// lines have no place in marks_, so they are handed back to the caller.
DeliveryRegionSelector::CustomLines DeliveryRegionSelector::load(const Record& supported,
                                                                 const Record& unsupported) {
    StoredRegions stored = read_stored_regions(supported, unsupported);
    marks_ = std::move(stored.marks);
    // Read before the list moves, to tell below whether the stored regions bring another country
    // into view.
    const std::size_t before = chosen_country();
    if (stored.first_country) country_list_.current(static_cast<int>(*stored.first_country));
    // Keeping the rows is right only if the header has been built and neither the country nor the
    // search differs from what was last drawn; otherwise the rows may stand for other regions and
    // a full render is needed.
    if (header_.valid() && header_.exists() && chosen_country() == before &&
        search_var_.get() == last_search_) {
        // The same areas stay on show: only their marks change, as a full redraw shows.
        for (Row& row : rows_) {
            const std::string mark = std::to_string(marks_[row.region]);
            if (row.mark.get() != mark) row.mark.set(mark);
        }
        canvas_.call({"yview", "moveto", 0});
        update_summary();
    } else {
        render();
    }
    return {std::move(stored.supported_custom), std::move(stored.unsupported_custom)};
}

}  // namespace quilvane::ui::components
