// The seven policy category forms in a real Tk window.
#include "app/ui/components/policy_category_forms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {
namespace {

using ui::components::PolicyCategoryForms;
using ui::components::RtlTextInput;
namespace tk = ui::tk;

// Builds the policy category forms in a Tk window, checks them against tables of expected fields
// and hints, then drives edits, category moves and clicks. The first test walks kFields once per
// language, looks each key up in the form's maps and afterwards compares the key sets, so a
// missing entry fails and so does an extra one. The tests share a fixture whose build() must run
// before forms_ is used and whose changes_ counts the form's change callbacks. Tables hold English
// texts, which go through ui::tr before they are compared with widgets, so a test picks its
// language before it builds.
enum class Kind { Switch, Line, Choice, Text };
// One expected field. The kind decides which map holds the key: section_enabled for a Switch, vars
// for a Line or Choice, texts for a Text. A key may therefore appear twice under different kinds,
// as "promises" does.
struct Field {
    std::size_t category;
    Kind kind;
    std::string key;
    std::string label;
    int height = 0;                    // lines, for a text
    // Order matters: the combo must list the options in this order and start on the first.
    std::vector<std::string> options;  // for a choice
};

const std::vector<std::string> kState{"Not confirmed", "Available", "Unavailable"};
// Tests pick from this list by index, counted from 0: index 3 is "Approved promotions only".
const std::vector<std::string> kDiscount{"Not configured", "No discretionary discount",
                                         "Approved response only", "Approved promotions only",
                                         "Human confirmation required"};
const std::vector<std::string> kWarranty{"No warranty", "Store warranty", "Manufacturer warranty"};

// A new switch, variable or text box in the form needs a row here, or the key sets stop matching.
// Choice rows pass 0 as height only to reach the options that follow it. Payment boxes and proof
// rows live in containers of their own and are checked apart from this table.
const std::vector<Field> kFields{
    {0, Kind::Switch, "delivery", "Configure delivery"},
    {0, Kind::Text, "delivery_regions_custom", "Additional delivery areas — one per line", 3},
    {0, Kind::Text, "delivery_excluded_custom", "Additional unavailable areas — one per line", 3},
    {0, Kind::Line, "delivery_fee", "Delivery fee"},
    {0, Kind::Line, "delivery_window", "Estimated delivery window"},
    {0, Kind::Line, "delivery_free", "Free delivery threshold"},
    {0, Kind::Choice, "delivery_cod", "Cash on Delivery", 0, kState},
    {0, Kind::Choice, "delivery_pickup", "Pickup", 0, kState},
    {1, Kind::Switch, "returns", "Configure returns"},
    {1, Kind::Choice, "returns_allowed", "Returns availability", 0, kState},
    {1, Kind::Line, "returns_days", "Returns window in days"},
    {1, Kind::Text, "returns_conditions", "Returns conditions — one per line", 6},
    {1, Kind::Text, "returns_exclusions", "Returns exclusions — one per line", 5},
    {1, Kind::Switch, "exchanges", "Configure exchanges"},
    {1, Kind::Choice, "exchanges_allowed", "Exchanges availability", 0, kState},
    {1, Kind::Line, "exchanges_days", "Exchanges window in days"},
    {1, Kind::Text, "exchanges_conditions", "Exchanges conditions — one per line", 6},
    {1, Kind::Text, "exchanges_exclusions", "Exchanges exclusions — one per line", 5},
    {2, Kind::Switch, "warranty", "Configure warranty"},
    {2, Kind::Choice, "warranty_type", "Warranty type", 0, kWarranty},
    {2, Kind::Line, "warranty_duration", "Duration"},
    {2, Kind::Text, "warranty_conditions", "Conditions — one per line", 6},
    {3, Kind::Switch, "payment", "Configure payments"},
    {3, Kind::Text, "payment_other", "Other approved methods — one per line", 5},
    {4, Kind::Switch, "offers", "Configure offers & discounts"},
    {4, Kind::Text, "promotions", "Active informational offers — one per line", 6},
    {4, Kind::Choice, "discount_mode", "How should discount requests be handled?", 0, kDiscount},
    {4, Kind::Text, "discount_response", "Approved response (only for “Approved response only”)",
     5},
    {5, Kind::Switch, "proof", "Configure proof / customer trust"},
    {6, Kind::Switch, "promises", "Configure service promises"},
    {6, Kind::Text, "promises", "Approved service commitments — one per line", 6},
};

// Each hint is tied to the category whose frame must show it. Only its presence is checked, so
// further descriptions in a frame do not fail the test.
const std::vector<std::pair<std::size_t, std::string>> kHints{
    {0, "Leave this off when delivery details have not been confirmed."},
    {0, "Use these fields for cities, districts, or areas not listed above."},
    {1,
     "Write the full conditions clearly. Press Enter after every separate condition; long text "
     "and multiple lines are supported."},
    {2, "Only confirmed warranty terms should be entered."},
    {3, "Select only payment methods the Store currently accepts."},
    {4, "Offers are approved wording only. They do not calculate or apply a discount."},
    {5, "These are claims the AI may repeat. Every claim needs documented evidence."},
    {6, "Add only concise commitments the Store can consistently keep."},
};

// Tk paths spell out the parents, so a prefix test is enough. The added dot keeps ".a.bc" from
// counting as inside ".a.b", and a widget is not inside itself.
bool inside(const tk::Widget& widget, const tk::Widget& frame) {
    return widget.path().rfind(frame.path() + ".", 0) == 0;
}

// Every widget below `root`, depth first.
void walk(const tk::Widget& root, std::vector<tk::Widget>& out) {
    for (const tk::Widget& child : root.children()) {
        // A parent is added before its own children and siblings keep their order. Checks that
        // compare a whole list of texts rely on that order.
        out.push_back(child);
        walk(child, out);
    }
}

// Matches the exact Tk class name, so "Label" does not pick up a ttk "TLabel". Only matching
// widgets are asked for their text, since other classes may lack that option. Duplicates stay in
// the result.
std::vector<std::string> texts_of(const tk::Widget& root, const std::string& klass) {
    std::vector<tk::Widget> all;
    walk(root, all);
    std::vector<std::string> out;
    for (const tk::Widget& w : all) {
        if (w.widget_class() == klass) out.push_back(w.cget("text"));
    }
    return out;
}

class PolicyForms : public KitTest {
  protected:
    // Fixes the window size and runs an update, so that sizes and mapping are real when a test
    // reads them. A test that builds twice destroys the first form before the second call, because
    // both would be packed into the same window.
    void build() {
        // The callback only counts: a test learns that a change was reported, not which field it
        // came from.
        forms_ = PolicyCategoryForms::create(top_, [this] { ++changes_; });
        forms_->widget().pack({{"fill", "both"}, {"expand", 1}});
        top_.geometry("900x700");
        tk::interp().update();
    }
    bool contains(const std::vector<std::string>& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
    std::shared_ptr<PolicyCategoryForms> forms_;
    // Set to zero just before the step under test, so reports from building or filling the form
    // are not counted with it.
    int changes_ = 0;
};

TEST_F(PolicyForms, TheBuiltFormMatchesTheCategoriesTable) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        build();
        const auto& frames = forms_->category_frames();
        // Stops the test on a wrong count, because the tables below index these frames from 0 to
        // 6.
        ASSERT_EQ(frames.size(), 7u);
        ASSERT_EQ(forms_->nav_buttons().size(), 7u);
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(forms_->nav_buttons()[i].cget("text"),
                      ui::tr(PolicyCategoryForms::CATEGORY_TITLES[i]));
        }
        // The loop above compares the buttons with this same constant and would accept any
        // wording, so the English titles and their order are spelled out here.
        EXPECT_EQ(PolicyCategoryForms::CATEGORY_TITLES,
                  (std::vector<std::string>{"Delivery", "Returns & Exchanges", "Warranty",
                                            "Payments", "Offers & Discounts",
                                            "Proof / Customer Trust", "Service Promises"}));
        // The keys met in the table, gathered by kind for the set comparisons after the loop.
        std::set<std::string> switches, lines, choices, multi;
        for (const Field& f : kFields) {
            SCOPED_TRACE(f.key);
            const tk::Widget frame = frames[f.category];
            // Read from the field's own category frame, so the right label in the wrong category
            // does not pass.
            const auto labels = texts_of(frame, "Label");
            switch (f.kind) {
                case Kind::Switch: {
                    switches.insert(f.key);
                    // A key missing from the map makes at() throw, which fails the test. Tk
                    // variables hold text, so off is "0".
                    EXPECT_EQ(forms_->section_enabled.at(f.key).get(), "0");
                    EXPECT_TRUE(contains(texts_of(frame, "Checkbutton"), ui::tr(f.label)));
                    break;
                }
                case Kind::Line: {
                    lines.insert(f.key);
                    const auto& field = forms_->vars.at(f.key);
                    // Lines and choices share one map, so a field built as the wrong kind is found
                    // here.
                    EXPECT_FALSE(field.is_choice());
                    EXPECT_EQ(field.get(), "");
                    EXPECT_TRUE(contains(labels, ui::tr(f.label)));
                    break;
                }
                case Kind::Choice: {
                    choices.insert(f.key);
                    const auto& field = forms_->vars.at(f.key);
                    // The checks that follow all work on the combo, so there is no point in going
                    // on without one.
                    ASSERT_TRUE(field.is_choice());
                    EXPECT_TRUE(inside(field.combo(), frame));
                    std::vector<std::string> shown;
                    for (const auto& o : f.options) shown.push_back(ui::tr(o));
                    EXPECT_EQ(field.combo().values(), shown);
                    EXPECT_EQ(field.combo().current(), 0);
                    EXPECT_EQ(field.combo().cget("state"), "readonly");
                    // The list is as tall as its number of options, 5 for the discount modes, so
                    // it opens without a need to scroll.
                    EXPECT_EQ(field.combo().cget("height"), std::to_string(f.options.size()));
                    // Whatever language is shown, the form must give back the English option.
                    EXPECT_EQ(forms_->english_option(f.key), f.options.front());
                    for (const auto& o : f.options) {
                        // The map goes from the shown text back to the English option. Two options
                        // of one field therefore need different translations, as one key cannot
                        // lead to both.
                        EXPECT_EQ(forms_->combo_codes.at(f.key).at(ui::tr(o)), o);
                    }
                    EXPECT_TRUE(contains(labels, ui::tr(f.label)));
                    break;
                }
                case Kind::Text: {
                    multi.insert(f.key);
                    const auto& input = forms_->texts.at(f.key);
                    EXPECT_TRUE(inside(input->widget(), frame));
                    EXPECT_TRUE(input->multiline());
                    // The direction follows the interface language even while the box is empty.
                    EXPECT_EQ(input->is_rtl(), std::string(locale) == "ar");
                    // 24 for each line with a floor of 72: 3 lines give 72, 5 give 120 and 6 give
                    // 144.
                    EXPECT_EQ(input->widget().cget("height"),
                              std::to_string(std::max(72, 24 * f.height)));
                    EXPECT_EQ(input->get(), "");
                    EXPECT_TRUE(contains(labels, ui::tr(f.label)));
                    break;
                }
            }
        }
        for (const auto& [category, hint] : kHints) {
            EXPECT_TRUE(contains(texts_of(frames[category], "Label"), ui::tr(hint))) << hint;
        }
        // Generic because the maps hold different value types. The set drops the map's own order,
        // so only the keys are compared.
        auto keys = [](const auto& map) {
            std::set<std::string> out;
            for (const auto& [key, value] : map) out.insert(key);
            return out;
        };
        EXPECT_EQ(keys(forms_->section_enabled), switches);
        EXPECT_EQ(keys(forms_->texts), multi);
        // Lines and choices live together in vars, so their keys are joined before the comparison.
        std::set<std::string> var_keys = lines;
        var_keys.insert(choices.begin(), choices.end());
        EXPECT_EQ(keys(forms_->vars), var_keys);
        // Payments: five boxes in method order, all off.
        EXPECT_EQ(texts_of(frames[3], "Checkbutton"),
                  (std::vector<std::string>{
                      ui::tr("Configure payments"), ui::tr("Cash on Delivery"), ui::tr("Card"),
                      ui::tr("Bank Transfer"), ui::tr("Wallet"), ui::tr("Other approved method")}));
        // The boxes are stored by method code, which stays the same in both languages.
        for (const char* code : {"COD", "CARD", "BANK_TRANSFER", "WALLET", "OTHER"}) {
            EXPECT_EQ(forms_->payment_vars.at(code).get(), "0");
        }
        // Proof: three rows of caption, claim and evidence (first option chosen).
        ASSERT_EQ(forms_->proof_rows.size(), 3u);
        // Captions count from 1 and the rows from 0: "Approved claim 2" belongs to proof_rows[1].
        for (int n = 1; n <= 3; ++n) {
            const auto& row = forms_->proof_rows[n - 1];
            EXPECT_TRUE(
                contains(texts_of(frames[5], "Label"), ui::tr("Approved claim {n}", {{"n", n}})));
            EXPECT_EQ(row.claim.get(), "");
            EXPECT_EQ(row.evidence.current(), 0);
            EXPECT_EQ(row.evidence.values().size(), 5u);
        }
        // The region selector sits in the Delivery form.
        EXPECT_TRUE(inside(forms_->regions->widget(), frames[0]));
        EXPECT_EQ(forms_->shown_category(), 0u);
        // The next language builds its form in the same window, so this one has to go first.
        forms_->widget().destroy();
        changes_ = 0;
    }
}

TEST_F(PolicyForms, ArabicChoicesReadBackAsTheirEnglishOptions) {
    use_language("ar");
    build();
    // Takes the English option although the field shows Arabic. The checks below read the same
    // choice as shown text, as index and as English.
    forms_->choose_option("delivery_cod", "Available");
    EXPECT_EQ(forms_->vars.at("delivery_cod").get(), "متاح");
    EXPECT_EQ(forms_->vars.at("delivery_cod").combo().current(), 1);
    EXPECT_EQ(forms_->english_option("delivery_cod"), "Available");
    // Moves the combo itself instead of calling choose_option, so the English option has to follow
    // what the combo now shows.
    tk::Combobox(forms_->vars.at("discount_mode").combo()).current(3);
    EXPECT_EQ(forms_->english_option("discount_mode"), "Approved promotions only");
}

TEST_F(PolicyForms, TheWarrantyListLacksNotConfiguredAndTheDiscountListStartsWithIt) {
    build();
    // Compared without ui::tr, so this test depends on the form being shown in English.
    EXPECT_EQ(forms_->vars.at("warranty_type").combo().values(), kWarranty);
    EXPECT_EQ(forms_->vars.at("warranty_type").get(), "No warranty");
    EXPECT_EQ(forms_->vars.at("discount_mode").combo().values().front(), "Not configured");
}

TEST_F(PolicyForms, EveryEditReportsAChange) {
    // The toolkit's own text widget stands in for the editor, so a test can type.
    auto previous = ui::components::set_native_text_control_factory(
        [](const std::string&, const ui::components::NativeTextOptions&,
           ui::components::NativeTextQueues&,
           ui::components::HasCallbacks) -> std::unique_ptr<ui::components::NativeTextControl> {
            throw tk::TclError("no editor");
        });
    // The replacement factory is installed before this call, because the text inputs are created
    // here.
    build();
    // A named action that imitates one kind of user edit. The name goes into the trace, so a
    // failure tells which edit went unreported.
    struct Edit {
        const char* name;
        std::function<void()> run;
    };
    auto& f = *forms_;
    const std::vector<Edit> edits{
        {"switch",
         [&] {
             // Writes the Tcl variable by name, as a click on the box does, so the form must
             // notice the variable itself changing.
             tk::interp().call({"set", f.section_enabled.at("warranty").name(), "1"});
         }},
        {"payment box",
         [&] {
             tk::interp().call({"set", f.payment_vars.at("CARD").name(), "1"});
         }},
        {"line",
         [&] {
             tk::interp().call({"set", f.vars.at("delivery_fee").variable().name(), "25"});
         }},
        {"choice",
         [&] {
             tk::Combobox c = f.vars.at("delivery_cod").combo();
             c.current(1);
             // ttk sends this event when a user picks from the list, not when code sets the index,
             // so the test has to send it.
             c.event_generate("<<ComboboxSelected>>");
         }},
        {"multi-line",
         [&] {
             f.texts.at("promises")->fallback_widget().call({"insert", "end", "Same-day replies"});
             // Typed text is noticed by a poll, so the clock must move one interval before the
             // change can be counted.
             clock_->advance(ui::components::TEXT_INPUT_POLL_MS);
         }},
        {"region box", [&] { f.regions->rows()[0].available.call({"invoke"}); }},
        {"bulk region button", [&] { f.regions->bulk_button(2).call({"invoke"}); }},
        {"proof claim",
         [&] {
             tk::interp().call({"set", f.proof_rows[0].claim.name(), "Rated 4.8 by buyers"});
         }},
        {"proof evidence",
         [&] {
             tk::Combobox c = f.proof_rows[0].evidence;
             c.current(2);
             c.event_generate("<<ComboboxSelected>>");
         }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        changes_ = 0;
        edit.run();
        // At least one, not exactly one: a single action may touch several values, as a bulk
        // region button can.
        EXPECT_GE(changes_, 1);
    }
    changes_ = 0;
    // Picking a country, searching and changing category only move the view. None of them may
    // count as an edit of the policy.
    f.regions->choose_country(3);
    f.regions->set_search("وهران");
    f.show_category(4);
    EXPECT_EQ(changes_, 0);
    // The factory is shared by all inputs in the process, so the earlier one is put back for the
    // tests that follow.
    ui::components::set_native_text_control_factory(previous);
}

TEST_F(PolicyForms, FillingFromCodeLeavesNoLateChangeBehind) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        build();
        forms_->set_enabled("delivery", true);
        forms_->vars.at("delivery_fee").set("25.0");
        forms_->choose_option("delivery_cod", "Unavailable");
        forms_->set_lines("promises", {"Same-day replies", "Gift wrapping"});
        // One region is known to the selector and one is not. The check on
        // "delivery_regions_custom" below expects only "Zamalek" in the free text, so the Cairo
        // entry must not be repeated there.
        forms_->load_delivery_regions(Record::array({"مصر — القاهرة", "Zamalek"}), Record::array());
        forms_->proof_rows[1].claim.set("Rated 4.8");
        // Reports made while filling are dropped here. What is tested is that no poll afterwards
        // takes the filled text for a user's edit.
        changes_ = 0;
        clock_->advance(200);  // past several polls of every input
        EXPECT_EQ(changes_, 0);
        EXPECT_EQ(forms_->lines("promises"),
                  (std::vector<std::string>{"Same-day replies", "Gift wrapping"}));
        EXPECT_EQ(forms_->lines("delivery_regions_custom"), std::vector<std::string>{"Zamalek"});
        EXPECT_EQ(forms_->vars.at("delivery_fee").get(), "25.0");
        forms_->widget().destroy();
    }
}

TEST_F(PolicyForms, MovingBetweenCategoriesKeepsEditsAndShowsOneForm) {
    build();
    forms_->vars.at("delivery_fee").set("50.0");
    forms_->set_lines("warranty_conditions", {"Keep the receipt"});
    // Category 2 comes twice, so a form that was hidden is also shown again.
    for (std::size_t i : {2u, 5u, 0u, 2u}) {
        forms_->show_category(i);
        tk::interp().update();
        for (std::size_t j = 0; j < 7; ++j) {
            // The hidden forms are unpacked, not destroyed: an empty manager means Tk does not lay
            // the frame out, while its widgets and their values remain.
            EXPECT_EQ(forms_->category_frames()[j].manager(), j == i ? "pack" : "");
            EXPECT_EQ(forms_->nav_buttons()[j].cget("background"),
                      ui::COLORS.at(j == i ? "primary_soft" : "surface_alt"));
        }
    }
    EXPECT_EQ(forms_->vars.at("delivery_fee").get(), "50.0");
    EXPECT_EQ(forms_->lines("warranty_conditions"), std::vector<std::string>{"Keep the receipt"});
    // Goes through the button's own command, where the loop above called show_category directly.
    forms_->nav_buttons()[6].call({"invoke"});
    EXPECT_EQ(forms_->shown_category(), 6u);
}

TEST_F(PolicyForms, ASwitchedOffCategoryStillShowsAndAcceptsItsFields) {
    build();
    forms_->set_enabled("warranty", true);
    // Switched on first, so that the off state comes from a real change and not from the initial
    // value.
    forms_->set_enabled("warranty", false);
    forms_->show_category(2);
    // A widget counts as mapped only once its category is packed and Tk has handled the layout, so
    // both steps come before the checks.
    tk::interp().update();
    const auto& type = forms_->vars.at("warranty_type").combo();
    EXPECT_EQ(type.cget("state"), "readonly");
    EXPECT_TRUE(type.ismapped());
    EXPECT_TRUE(forms_->texts.at("warranty_conditions")->editable());
    EXPECT_TRUE(forms_->texts.at("warranty_conditions")->widget().ismapped());
    forms_->vars.at("warranty_duration").set("12 months");
    EXPECT_EQ(forms_->vars.at("warranty_duration").get(), "12 months");
}

TEST_F(PolicyForms, ReturnsAndExchangesIsOneCategoryWithTwoSwitches) {
    build();
    const tk::Widget frame = forms_->category_frames()[1];
    // Compares the whole list, so the two switches must come in this order and with no other
    // checkbox in the frame.
    EXPECT_EQ(
        texts_of(frame, "Checkbutton"),
        (std::vector<std::string>{ui::tr("Configure returns"), ui::tr("Configure exchanges")}));
    EXPECT_EQ(forms_->nav_buttons()[1].cget("text"), "Returns & Exchanges");
}

TEST_F(PolicyForms, OnlyChoiceFieldsOfTheFormsOpenOnAClick) {
    build();
    // Widget paths are compared as sets, so the order in which the form lists its fields does not
    // matter.
    std::set<std::string> opening;
    for (const auto& c : forms_->click_open_fields()) opening.insert(c.path());
    std::set<std::string> expected;
    // The keys of the Choice rows in kFields. A new choice field belongs in both places.
    for (const char* key : {"delivery_cod", "delivery_pickup", "returns_allowed",
                            "exchanges_allowed", "warranty_type", "discount_mode"}) {
        expected.insert(forms_->vars.at(key).combo().path());
    }
    EXPECT_EQ(opening, expected);
    for (const auto& row : forms_->proof_rows) {
        // Without a script, bind returns the widget's own binding. Empty means the form added
        // none; the bindings of the widget's class are not reported here.
        EXPECT_EQ(tk::interp().call({"bind", row.evidence.path(), "<Button-1>"}), "");
    }
    EXPECT_EQ(tk::interp().call({"bind", forms_->regions->country_list().path(), "<Button-1>"}),
              "");
}

TEST_F(PolicyForms, AClickOpensTheListOnceAndNotASecondTime) {
    build();
    tk::Combobox cod = forms_->vars.at("delivery_cod").combo();
    // ttk names a combobox's dropdown window this way and creates it when first needed. The check
    // below therefore asks whether it exists before asking whether it is mapped, which Tk refuses
    // for an unknown window.
    const std::string popdown = cod.path() + ".popdown";
    auto showing = [&] {
        return tk::interp().call({"winfo", "exists", popdown}) == "1" &&
               tk::interp().call({"winfo", "ismapped", popdown}) == "1";
    };
    ASSERT_NE(tk::interp().call({"bind", cod.path(), "<Button-1>"}), "");
    // Clears idle work left from building, so the count taken next changes only through the click.
    clock_->run_idle();
    const std::size_t before = clock_->pending();
    tk::interp().call({"event", "generate", cod.path(), "<Button-1>", "-x", "5", "-y", "5"});
    // The click does not open the list at once; it schedules one job, which the idle run below
    // carries out.
    EXPECT_EQ(clock_->pending(), before + 1);
    clock_->run_idle();
    tk::interp().update();
    EXPECT_TRUE(showing());
    // While the list holds the grab a click reaches the list, not the field; with the grab
    // let go the field sees the click and must still open nothing more.
    tk::interp().eval_trusted("foreach w [grab current] { grab release $w }");
    tk::interp().call({"event", "generate", cod.path(), "<Button-1>", "-x", "5", "-y", "5"});
    EXPECT_EQ(clock_->pending(), before);  // already open: nothing scheduled
    // Closes the list, so the open dropdown does not outlast the check.
    tk::interp().call({"ttk::combobox::Unpost", cod.path()});
    tk::interp().update();
}

TEST_F(PolicyForms, DescriptionsWrapToTheirFrameNeverBelow180) {
    build();
    const tk::Widget hint = forms_->descriptions().front();
    tk::Widget frame = hint.parent();
    // The frame's padding and the label's own padding and border are not the text's: a
    // wrap at the frame's whole width loses the line's last letters.
    const int insets = ui::components::own_insets(frame) + ui::components::own_insets(hint);
    // Makes sure the insets are more than a token amount; with insets near zero, the width check
    // below could not tell whether they are taken off.
    EXPECT_GT(insets, 8);
    tk::interp().update();
    // The frame must be wide enough for the minimum of 180 to play no part, or the next check
    // would not test the subtraction.
    ASSERT_GT(frame.width(), 180 + insets);
    // With a frame 600 wide and insets of 20, the text wraps at 580.
    EXPECT_EQ(hint.cget("wraplength"), std::to_string(frame.width() - insets));
    // Sends a size event without resizing the frame, so the handler has to use the width in the
    // event. 100 less the insets is under the minimum, which gives 180.
    frame.event_generate("<Configure>", {{"width", 100}, {"height", 500}});
    EXPECT_EQ(hint.cget("wraplength"), "180");
    for (const auto& d : forms_->descriptions()) {
        // Descriptions in other frames received no such event and keep their own wrap, so they are
        // left out.
        if (d.parent() == frame) {
            EXPECT_EQ(d.cget("wraplength"), "180");
        }
    }
}

}  // namespace
}  // namespace quilvane::test
