// The Sales Policies components beside the same widgets built bare, in one Tk process
// (needs a display, Xvfb):
//   policies_choose_algeria    the selector going from Egypt's 27 areas to Algeria's 58,
//                              beside 58 rows of a label and two check boxes sharing a
//                              variable built in place of 27 in a scrolling list of the
//                              same size, timed in turn round by round (medians,
//                              bench/interleaved.hpp); Algeria shown again is printed
//                              for information (the selector keeps its rows)
//   policy_forms_build/L       the seven category forms with Egypt's 27 region rows, built
//                              and destroyed, in English (0) and Arabic (1)
//   bare_policy_widgets/L      the same widgets with the same options, without the forms'
//                              registration, traces and bindings
// The forms' verdicts are the medians of the two timed in turn, round by round.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/arab_country_regions.hpp"
#include "app/ui/components/delivery_region_selector.hpp"
#include "app/ui/components/policy_category_forms.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using namespace quilvane::ui;
using components::PolicyCategoryForms;

// Both constants are positions in ARAB_COUNTRY_REGIONS, used for choose_country(),
// BareRows::show() and the bare country list alike. They have to follow that table's order: the
// check in choose_algeria() compares both sides with the same entry, so a shifted table would pass
// it and another country would be timed.
constexpr std::size_t kAlgeria = 3;
constexpr std::size_t kEgypt = 4;

// Parent of everything both sides build. main() assigns it once the interpreter is up, so no
// builder here may run before that.
tk::Widget g_top;

// Call this before building. The builders ask tr() and is_rtl() while they create each widget, and
// BareRows does not move or translate the check boxes of a row it keeps.
void use_language(int arabic) {
    set_locale(arabic ? "ar" : "en");
    tk::set_display_direction(arabic ? tk::BaseDirection::Rtl : tk::BaseDirection::Ltr);
}

// `bg` is a finished colour value, while `fg` and `font` are keys looked up in COLORS and FONTS.
tk::Options label_options(const std::string& text, const std::string& bg, const char* fg,
                          const char* font) {
    return {{"text", text},
            {"background", bg},
            {"foreground", COLORS.at(fg)},
            {"font", FONTS.at(font)},
            {"anchor", is_rtl() ? "e" : "w"},
            {"justify", is_rtl() ? "right" : "left"}};
}

// A row's two boxes share `v` and differ in `on`. Tk draws a box ticked when the variable equals
// its onvalue, so ticking the "1" box unticks the "-1" box without any code here, and unticking
// either one writes "0", which leaves both clear.
tk::Widget bare_box(const tk::Widget& parent, const std::string& text, const tk::Variable& v,
                    const char* on, int width, const std::string& bg) {
    return tk::Widget::create(parent, "checkbutton",
                              {{"text", text},
                               {"variable", v},
                               {"onvalue", on},
                               {"offvalue", "0"},
                               {"width", width},
                               {"background", bg},
                               {"activebackground", bg},
                               {"foreground", COLORS.at("text")},
                               {"activeforeground", COLORS.at("text")},
                               {"selectcolor", COLORS.at("surface")},
                               {"font", FONTS.at("body")},
                               {"borderwidth", 0},
                               {"highlightthickness", 0},
                               {"command", [] {}}});
}

// The rows a hand-written selector would show for one country, kept from one country to
// the next as the selector keeps its own: a row that stays gets only its new area's name
// and a cleared mark, missing rows are built and surplus ones destroyed.
struct BareRows {
    // `area` repeats the label's text on the C++ side, so show() can tell whether a row needs a
    // new name without asking Tk.
    struct Row {
        tk::Widget frame;
        tk::Widget label;
        std::string area;
    };
    // rows[i] and marks[i] belong together: show() appends to both and removes from the end of
    // both, so the two stay equally long.
    std::vector<Row> rows;
    std::vector<tk::Variable> marks;

    // From Egypt to Algeria nothing is destroyed, the 27 rows at hand are renamed where the name
    // differs, and 31 are built. On the way back the last 31 are destroyed and the first 27
    // renamed. `side` is where reading starts and `outer` the opposite edge.
    void show(const tk::Widget& inner, std::size_t country) {
        const std::string side = is_rtl() ? "right" : "left";
        const std::string outer = is_rtl() ? "left" : "right";
        const auto& regions = ARAB_COUNTRY_REGIONS[country].regions;
        // Surplus rows go from the end, so a kept row never changes its index. The frame is
        // destroyed first and takes its check boxes with it; only then is the mark they were tied
        // to dropped.
        while (rows.size() > regions.size()) {
            rows.back().frame.destroy();
            rows.pop_back();
            marks.pop_back();
        }
        for (std::size_t r = 0; r < regions.size(); ++r) {
            if (r < rows.size()) {
                // When the same country is shown again no label is configured, and a mark is read
                // but written only if it was ticked. That makes a repeated show() nearly free,
                // which is the floor for the "shown again" figure.
                if (rows[r].area != regions[r]) {
                    rows[r].label.configure("text", regions[r]);
                    rows[r].area = regions[r];
                }
                if (marks[r].get() != "0") marks[r].set("0");
                continue;
            }
            // The stripe depends on the index alone (row 0 surface, row 1 surface_alt), so kept
            // rows need no new colour when the country changes.
            const std::string& bg = COLORS.at(r % 2 == 0 ? "surface" : "surface_alt");
            // The mark has to exist before the boxes, which are handed marks.back(). It starts at
            // "0", neither available nor unavailable.
            marks.emplace_back("0");
            tk::Widget row =
                tk::Widget::create(inner, "frame", {{"background", bg}, {"padx", 8}, {"pady", 5}});
            row.pack({{"fill", "x"}});
            // The packer hands out space in packing order. The boxes come first and keep their
            // width, and the label takes what is left, so a long area name cannot push them out.
            // In English the row reads name, Available, Unavailable from the left; in Arabic it is
            // mirrored.
            bare_box(row, tr("Unavailable"), marks.back(), "-1", 9, bg).pack({{"side", outer}});
            bare_box(row, tr("Available"), marks.back(), "1", 7, bg).pack({{"side", outer}});
            tk::Widget label =
                tk::Widget::create(row, "label", label_options(regions[r], bg, "text", "body"));
            label.pack({{"side", side}, {"fill", "x"}, {"expand", 1}});
            rows.push_back({row, label, regions[r]});
        }
    }
};

// Counts direct children only. A row's own label and boxes lie one level deeper and do not add to
// the number.
std::size_t mapped_children(const tk::Widget& parent) {
    std::size_t n = 0;
    for (const tk::Widget& child : parent.children()) n += child.ismapped() ? 1 : 0;
    return n;
}

// The selector and the bare rows side by side, each side timed in turn.
quilvane::bench::Interleaved choose_algeria() {
    // Builds both sides, shows Algeria once on each so that their 58 rows exist, checks that they
    // show the same, and only then times them. If a check refuses, the default-constructed result
    // is returned and nothing is timed.
    use_language(1);
    auto selector = components::DeliveryRegionSelector::create(g_top, {});
    selector->widget().pack({{"fill", "x"}});
    // The bare rows go where ours go: a list frame of 240 px holding a canvas whose window
    // item, as wide as our list, holds the rows. Both sides then map and draw every row;
    // packed straight into the toplevel, the rows below its bottom were never mapped.
    tk::Widget list = tk::Widget::create(g_top, "frame", {{"height", 240}});
    // A frame normally shrinks or grows to fit what is packed in it. Without this the canvas's own
    // requested height would replace the 240 px.
    list.pack_propagate(false);
    list.pack({{"fill", "x"}});
    tk::Canvas canvas(tk::Widget::create(
        list, "canvas",
        {{"background", COLORS.at("surface")}, {"highlightthickness", 0}, {"borderwidth", 0}}));
    canvas.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget inner = tk::Widget::create(canvas, "frame", {{"background", COLORS.at("surface")}});
    const int window =
        canvas.create("window", {0, 0}, {{"window", inner.path()}, {"anchor", "nw"}});
    // Has to come before the width is read: Tk reports a width of 1 for a window that has not been
    // laid out yet, and the bare rows would be squeezed into that.
    tk::interp().update();
    // A canvas window item takes its window's requested width unless told otherwise, so the bare
    // rows would not stretch to the width of the selector's list by themselves.
    canvas.itemconfigure(window, {{"width", selector->list_canvas().width()}});
    const std::size_t expected = ARAB_COUNTRY_REGIONS[kAlgeria].regions.size();
    selector->choose_country(kAlgeria);
    BareRows bare;
    bare.show(inner, kAlgeria);
    tk::interp().update_idletasks();
    quilvane::bench::Interleaved result;
    // An empty table entry would let both sides agree on showing nothing, hence the test for zero.
    // The mapping test after it allows for the selector's list holding one mapped child besides
    // its rows: 59 there against 58 on the bare side.
    if (expected == 0 || selector->rows().size() != expected) {
        quilvane::bench::refuse("policies_choose_algeria",
                                "the selector did not show Algeria's areas");
    } else if (mapped_children(selector->list_inner()) != expected + 1 ||
               mapped_children(inner) != expected) {
        quilvane::bench::refuse("policies_choose_algeria",
                                "the two sides do not map the same rows");
    } else {
        // Each side shows a country's areas: the selector chooses it, the floor shows them
        // in the rows it keeps.
        const auto ours_shows = [&](std::size_t country) {
            // `country` is copied because the returned lambda outlives the call that made it; the
            // selector and the bare rows are locals of the whole function and can be held by
            // reference.
            return [&, country] {
                selector->choose_country(country);
                // Tk puts off geometry and redrawing until idle time. Running that here bills it
                // to the side that caused it, not to whichever side runs next.
                tk::interp().update_idletasks();
            };
        };
        const auto floor_shows = [&](std::size_t country) {
            return [&, country] {
                bare.show(inner, country);
                tk::interp().update_idletasks();
            };
        };
        // With no second step, each run finds Algeria already on show. The figure is only printed;
        // the returned result comes from the call below.
        const quilvane::bench::Interleaved again =
            quilvane::bench::interleave({ours_shows(kAlgeria)}, {floor_shows(kAlgeria)}, 21, 3);
        std::printf("ratio policies_algeria_shown_again (information): %.2f\n", again.ratio);
        // The second step of each pair runs untimed before every timed one. It puts Egypt back, so
        // each timed run is the full change from 27 areas to 58; without it, only the first run
        // would change anything.
        result = quilvane::bench::interleave({ours_shows(kAlgeria), ours_shows(kEgypt)},
                                             {floor_shows(kAlgeria), floor_shows(kEgypt)}, 21, 3);
    }
    // Leaves the toplevel clear for the form rounds that follow. The marks in `bare` are released
    // when the function returns, after their check boxes are gone.
    selector->widget().destroy();
    list.destroy();
    return result;
}

// One complete run: create, pack, lay out, destroy. build_bare_policy_widgets() goes through the
// same stages, and as destruction is part of both, neither leaves widgets behind for the next run.
void build_forms() {
    auto forms = PolicyCategoryForms::create(g_top, [] {});
    forms->widget().pack({{"fill", "both"}, {"expand", 1}});
    tk::interp().update_idletasks();
    forms->widget().destroy();
}

// The language is set outside the loop, so switching it is not timed.
void policy_forms_build(benchmark::State& state) {
    use_language(static_cast<int>(state.range(0)));
    for (auto _ : state) build_forms();
}

// What one category holds, for the bare build.
struct BareField {
    // bare_field() has a branch for each kind. Switch and Box differ only in their font. Switch,
    // Line and Box each add a variable to the caller's list; the other kinds add none, and the
    // placing of the region box relies on that.
    enum Kind { Switch, Line, Choice, Text, Box, Hint } kind;
    std::string text;
    int size = 0;  // lines of a text, options of a choice
};

// The order matters. The outer index also picks the title from CATEGORY_TITLES, and entry 0 must
// stay the delivery category, with its switch directly followed by a hint, because the region box
// is inserted there. The texts are handed to tr(), so they have to match its keys. The table is
// static and is built only by the first call.
const std::vector<std::vector<BareField>>& bare_categories() {
    using K = BareField::Kind;
    static const std::vector<std::vector<BareField>> all{
        {{K::Switch, "Configure delivery"},
         {K::Hint, "Leave this off when delivery details have not been confirmed."},
         {K::Hint, "Use these fields for cities, districts, or areas not listed above."},
         {K::Text, "Additional delivery areas — one per line", 3},
         {K::Text, "Additional unavailable areas — one per line", 3},
         {K::Line, "Delivery fee"},
         {K::Line, "Estimated delivery window"},
         {K::Line, "Free delivery threshold"},
         {K::Choice, "Cash on Delivery", 3},
         {K::Choice, "Pickup", 3}},
        {{K::Hint, "Write the full conditions clearly."},
         {K::Switch, "Configure returns"},
         {K::Choice, "Returns availability", 3},
         {K::Line, "Returns window in days"},
         {K::Text, "Returns conditions — one per line", 6},
         {K::Text, "Returns exclusions — one per line", 5},
         {K::Switch, "Configure exchanges"},
         {K::Choice, "Exchanges availability", 3},
         {K::Line, "Exchanges window in days"},
         {K::Text, "Exchanges conditions — one per line", 6},
         {K::Text, "Exchanges exclusions — one per line", 5}},
        {{K::Switch, "Configure warranty"},
         {K::Hint, "Only confirmed warranty terms should be entered."},
         {K::Choice, "Warranty type", 3},
         {K::Line, "Duration"},
         {K::Text, "Conditions — one per line", 6}},
        {{K::Switch, "Configure payments"},
         {K::Hint, "Select only payment methods the Store currently accepts."},
         {K::Box, "Cash on Delivery"},
         {K::Box, "Card"},
         {K::Box, "Bank Transfer"},
         {K::Box, "Wallet"},
         {K::Box, "Other approved method"},
         {K::Text, "Other approved methods — one per line", 5}},
        {{K::Switch, "Configure offers & discounts"},
         {K::Hint, "Offers are approved wording only. They do not calculate or apply a discount."},
         {K::Text, "Active informational offers — one per line", 6},
         {K::Choice, "How should discount requests be handled?", 5},
         {K::Text, "Approved response (only for “Approved response only”)", 5}},
        {{K::Switch, "Configure proof / customer trust"},
         {K::Hint, "These are claims the AI may repeat. Every claim needs documented evidence."},
         {K::Line, "Approved claim 1"},
         {K::Choice, "", 5},
         {K::Line, "Approved claim 2"},
         {K::Choice, "", 5},
         {K::Line, "Approved claim 3"},
         {K::Choice, "", 5}},
        {{K::Switch, "Configure service promises"},
         {K::Hint, "Add only concise commitments the Store can consistently keep."},
         {K::Text, "Approved service commitments — one per line", 6}},
    };
    return all;
}

// Builds one field at the bottom of `frame`. Variables go into the caller's `vars` so that they
// last as long as the widgets tied to them, which outlive this call.
void bare_field(const tk::Widget& frame, const BareField& f, std::vector<tk::Variable>& vars) {
    const std::string& surface = COLORS.at("surface");
    auto caption = [&] {
        // A choice with an empty text, as under each approved claim, gets no label and sits
        // directly below the line before it.
        if (f.text.empty()) return;
        tk::Widget::create(frame, "label",
                           label_options(tr(f.text), surface, "text", "small_semibold"))
            .pack({{"fill", "x"}, {"pady", {std::vector<std::string>{"8", "4"}}}});
    };
    switch (f.kind) {
        case BareField::Switch:
        case BareField::Box: {
            vars.emplace_back("0");
            tk::Widget::create(
                frame, "checkbutton",
                {{"text", tr(f.text)},
                 {"variable", vars.back()},
                 {"font", FONTS.at(f.kind == BareField::Box ? "body" : "body_semibold")},
                 {"background", surface},
                 {"activebackground", surface},
                 {"selectcolor", surface},
                 {"borderwidth", 0},
                 {"highlightthickness", 0},
                 {"anchor", is_rtl() ? "e" : "w"}})
                .pack({{"fill", "x"}});
            break;
        }
        case BareField::Hint:
            tk::Widget::create(frame, "label",
                               [&] {
                                   // Starts from the common label options and adds a wrap width,
                                   // so that a long hint breaks into lines at 300 pixels.
                                   auto o = label_options(tr(f.text), surface, "muted", "small");
                                   o.emplace_back("wraplength", 300);
                                   return o;
                               }())
                .pack({{"fill", "x"}});
            break;
        case BareField::Line: {
            caption();
            vars.emplace_back("");
            components::text_entry(frame, vars.back(),
                                   {{"relief", "solid"},
                                    {"bd", 1},
                                    {"highlightthickness", 0},
                                    {"font", FONTS.at("body")}})
                .widget()
                .pack({{"fill", "x"}, {"ipady", 7}});
            break;
        }
        case BareField::Choice: {
            caption();
            std::vector<std::string> values;
            // Every choice borrows its entries from EVIDENCE_OPTIONS, whatever its caption says: a
            // size of 3 takes the first three. A size must not exceed the length of that list; the
            // largest used here is 5.
            for (int i = 0; i < f.size; ++i) values.push_back(tr(components::EVIDENCE_OPTIONS[i]));
            tk::Combobox list(tk::Widget::create(
                frame, "ttk::combobox",
                {{"state", "readonly"}, {"font", FONTS.at("body")}, {"height", f.size}}));
            list.values(values);
            // Selecting by index works only once the values are set.
            list.current(0);
            list.pack({{"fill", "x"}});
            break;
        }
        case BareField::Text: {
            caption();
            tk::Widget border = tk::Widget::create(
                frame, "frame",
                {{"highlightthickness", 1}, {"highlightbackground", COLORS.at("border")}});
            border.pack({{"fill", "x"}});
            components::RtlTextInputOptions o;
            o.multiline = true;
            o.rtl = is_rtl();
            o.width = 200;
            // 24 px per line with a floor of 72: 3 lines give 72, 5 give 120 and 6 give 144. Only
            // a text of fewer than 3 lines would meet the floor.
            o.height = std::max(72, 24 * f.size);
            o.font = FONTS.at("body");
            components::RtlTextInput::create(border, std::move(o))->widget().pack({{"fill", "x"}});
            break;
        }
    }
}

// Builds the navigation column, a scrolling area and one frame per category, lays them out and
// destroys them. `vars` holds the variables until after pane.destroy(), and its length also tells
// the loop where the region box belongs.
void build_bare_policy_widgets() {
    const std::string& surface = COLORS.at("surface");
    const std::string& alt = COLORS.at("surface_alt");
    std::vector<tk::Variable> vars;
    tk::Widget pane = tk::Widget::create(g_top, "frame", {{"background", surface}});
    pane.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget nav = tk::Widget::create(pane, "frame", {{"background", alt}, {"width", 176}});
    // Keeps the column at 176 px; otherwise it would shrink to its widest button.
    nav.pack_propagate(false);
    nav.pack({{"side", "left"}, {"fill", "y"}});
    components::ScrollableFrame scroll(pane, {.bg = surface});
    scroll.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    const auto& categories = bare_categories();
    for (std::size_t c = 0; c < categories.size(); ++c) {
        tk::Widget::create(nav, "button",
                           {{"text", tr(PolicyCategoryForms::CATEGORY_TITLES[c])},
                            {"font", FONTS.at("small_semibold")},
                            {"background", alt},
                            {"relief", "flat"},
                            {"borderwidth", 0},
                            {"padx", 10},
                            {"pady", 9},
                            {"command", [] {}}})
            .pack({{"fill", "x"}});
        // Every category's widgets are created, but only the first frame is packed further down.
        // The other six cost their creation and destruction, not a place in the layout.
        tk::Widget frame = tk::Widget::create(scroll.inner(), "frame", {{"background", surface}});
        for (const BareField& f : categories[c]) {
            bare_field(frame, f, vars);
            // True exactly once. The delivery switch adds the first variable, so at the first hint
            // the count is 1. The region box then adds one for its search line and 27 marks, so at
            // the second hint the count is 29 and no second box is built. A variable added ahead
            // of that first hint would keep the box from being built at all.
            if (c == 0 && f.kind == BareField::Hint && vars.size() == 1) {
                // The region box: its controls and Egypt's rows.
                tk::Widget box = tk::Widget::create(frame, "frame", {{"background", alt}});
                box.pack({{"fill", "x"}});
                tk::Widget::create(box, "label", label_options(tr("Country"), alt, "text", "small"))
                    .pack();
                std::vector<std::string> choices;
                for (std::size_t k = 0; k < ARAB_COUNTRY_REGIONS.size(); ++k) {
                    choices.push_back(components::country_choice(k));
                }
                tk::Combobox list(
                    tk::Widget::create(box, "ttk::combobox", {{"state", "readonly"}}));
                list.values(choices);
                // The choices were added in table order, so the table index is also the position
                // in the list.
                list.current(static_cast<int>(kEgypt));
                list.pack({{"fill", "x"}});
                vars.emplace_back("");
                components::text_entry(box, vars.back(), {{"relief", "solid"}, {"bd", 1}})
                    .widget()
                    .pack({{"fill", "x"}});
                for (const char* b : {"Mark displayed available", "Mark displayed unavailable",
                                      "Clear displayed"}) {
                    tk::Widget::create(box, "button",
                                       {{"text", tr(b)}, {"wraplength", 120}, {"command", [] {}}})
                        .pack({{"side", "left"}});
                }
                tk::Widget list_frame = tk::Widget::create(box, "frame", {{"height", 240}});
                list_frame.pack_propagate(false);
                list_frame.pack({{"fill", "x"}});
                tk::Canvas canvas(tk::Widget::create(list_frame, "canvas", {}));
                canvas.pack({{"fill", "both"}, {"expand", 1}});
                tk::Widget inner = tk::Widget::create(canvas, "frame", {});
                canvas.create("window", {0, 0}, {{"window", inner.path()}, {"anchor", "nw"}});
                // New for each build, so nothing is reused: Egypt's 27 rows of a frame, a label
                // and two boxes make 108 widgets every time.
                BareRows bare;
                bare.show(inner, kEgypt);
                // `bare` ends with this block, but its check boxes live until the pane is
                // destroyed, so their marks are handed to `vars`.
                for (auto& m : bare.marks) vars.push_back(m);
                tk::Widget::create(box, "label", label_options("0 · 0", alt, "muted", "small"))
                    .pack();
            }
        }
        if (c == 0) frame.pack({{"fill", "x"}});
    }
    // Has to come before the destroy. Geometry work still pending would vanish with the widgets
    // and never be timed.
    tk::interp().update_idletasks();
    pane.destroy();
}

void bare_policy_widgets(benchmark::State& state) {
    use_language(static_cast<int>(state.range(0)));
    for (auto _ : state) build_bare_policy_widgets();
}

// The forms beside the bare widgets in `language` (0 English, 1 Arabic), timed in turn
// round by round: separate runs minutes apart wandered with the machine's load.
quilvane::bench::Interleaved forms_beside_bare(int language) {
    use_language(language);
    // Neither side needs an untimed step in between, since each run removes all it built.
    return quilvane::bench::interleave({build_forms}, {build_bare_policy_widgets}, 15);
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first so that the directory outlasts everything else in main(). The settings base
    // is moved there before any locale is set.
    quilvane::testing::TempDir dir{"quilvane-policies-bench"};
    set_settings_base(dir.path());
    // The first use of the interpreter fails here when there is no display. That ends the program
    // with 0, so a machine without one is reported as not measured, not as a failed run.
    try {
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the policy components are not measured (%s)\n", e.what());
        return 0;
    }
    configure_ttk(tk::Widget::root());
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("1100x800");
    // Tk opens its default font for every new widget before the widget's own font replaces
    // it; the shell always shows widgets in that font, so it stays open. Without one here
    // each widget of either side would open it anew.
    tk::Widget::create(g_top, "label", {{"text", ""}});
    // First, on a fresh toolkit: the forms benchmarks make and destroy thousands of
    // widgets, which slows the toolkit down for whatever comes after.
    const quilvane::bench::Interleaved algeria = choose_algeria();
    // These rounds run right here, outside the benchmark library, so a filter on the command line
    // does not skip them. The report at the end only prints the stored results.
    const quilvane::bench::Interleaved forms_en = forms_beside_bare(0);
    const quilvane::bench::Interleaved forms_ar = forms_beside_bare(1);
    // The library appends the argument to the name, giving "policy_forms_build/0" for English and
    // "/1" for Arabic. The print_ratio() calls below look the runs up by those exact names, so a
    // rename has to be made in both places.
    benchmark::RegisterBenchmark("policy_forms_build", policy_forms_build)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_policy_widgets", bare_policy_widgets)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    return quilvane::bench::run_benchmarks(
        argc, argv, [&](const quilvane::bench::RatioReporter& r) {
            // The last argument is the limit for the ratio. Capturing the results by reference
            // works because this callback is used inside run_benchmarks(), while main()'s locals
            // still exist.
            quilvane::bench::print_interleaved_target("policies_choose_algeria", algeria, 1.5);
            // The separate runs' ratios for the report; the verdicts are the rounds' medians.
            r.print_ratio("policies_forms_build_en (separate runs)", "policy_forms_build/0",
                          "bare_policy_widgets/0");
            r.print_ratio("policies_forms_build_ar (separate runs)", "policy_forms_build/1",
                          "bare_policy_widgets/1");
            quilvane::bench::print_interleaved_target("policies_forms_build_en", forms_en, 1.5);
            quilvane::bench::print_interleaved_target("policies_forms_build_ar", forms_ar, 1.5);
        });
}
