// The delivery region selector in a real Tk window.
#include "app/ui/components/delivery_region_selector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {
namespace {

using ui::ARAB_COUNTRY_REGIONS;
using ui::canonical_delivery_region;
using ui::components::DeliveryRegionSelector;
namespace tk = ui::tk;

constexpr std::size_t kEgypt = 4;
constexpr std::size_t kAlgeria = 3;
constexpr std::size_t kJordan = 6;
constexpr std::size_t kComoros = 7;

// What a widget shows and does, by its options, its packing and its binding tags, with
// its own path and the names of its variable and command left out (each widget has its
// own); `mark` is the variable the widget must hold, if any.
std::string look_of(const tk::Widget& widget, const std::string& mark = "") {
    auto& ip = tk::interp();
    std::string out = widget.widget_class() +
                      " text=" + (widget.has_option("text") ? widget.cget("text") : "") + "\n";
    for (const std::string& option : ip.split_list(widget.call({"configure"}))) {
        const std::vector<std::string> words = ip.split_list(option);
        if (words.size() != 5) continue;  // an alias such as -bg
        std::string value = words[4];
        if (words[0] == "-variable") value = value == mark ? "<the row's mark>" : "<another>";
        if (words[0] == "-command") value = value.empty() ? "" : "<command>";
        out += words[0] + "=" + value + "\n";
    }
    std::string pack = ip.call({"pack", "info", widget.path()});
    pack.erase(0, pack.find(' ', pack.find("-in ") + 4));  // "-in <parent> ..."
    out += "pack" + pack + "\n";
    std::string tags;
    for (const std::string& tag : ip.split_list(ip.call({"bindtags", widget.path()}))) {
        tags += (tag == widget.path() ? std::string("<self>") : tag) + " ";
    }
    return out + "bindtags " + tags + "\n";
}

class RegionSelector : public KitTest {
  protected:
    void build() {
        selector_ = DeliveryRegionSelector::create(top_, [this] { ++changes_; });
        selector_->widget().pack({{"fill", "x"}});
        top_.geometry("640x600");
        tk::interp().update();
    }
    // The list as the merchant sees it: a line of what it holds, then each row with its
    // widgets in packing order, their looks and the mark they show.
    static std::vector<std::string> list_look(const DeliveryRegionSelector& s) {
        const std::string view = s.list_canvas().call({"yview"});
        std::vector<std::string> out{"rows " + std::to_string(s.rows().size()) + ", children " +
                                     std::to_string(s.list_inner().children().size()) +
                                     ", view from " + view.substr(0, view.find(' ')) +
                                     ", summary " + s.summary()};
        auto& ip = tk::interp();
        for (const auto& row : s.rows()) {
            std::string look = look_of(row.frame) + "mark " + row.mark.get() + "\n";
            for (const std::string& slave :
                 ip.split_list(ip.call({"pack", "slaves", row.frame.path()}))) {
                look += look_of(tk::Widget(slave), row.mark.name());
            }
            out.push_back(std::move(look));
        }
        return out;
    }
    // The first line where two lists differ, or "" when they show the same.
    static std::string first_difference(const std::vector<std::string>& kept,
                                        const std::vector<std::string>& fresh) {
        for (std::size_t i = 0; i < std::max(kept.size(), fresh.size()); ++i) {
            const std::string a = i < kept.size() ? kept[i] : "(none)";
            const std::string b = i < fresh.size() ? fresh[i] : "(none)";
            if (a != b) return "line " + std::to_string(i) + ":\n" + a + "\nfresh:\n" + b;
        }
        return "";
    }
    std::vector<std::string> shown_names() const {
        std::vector<std::string> out;
        for (const auto& row : selector_->rows()) out.push_back(row.name.cget("text"));
        return out;
    }
    static std::string key(std::size_t country, const std::string& name) {
        return canonical_delivery_region(ARAB_COUNTRY_REGIONS[country].country, name);
    }
    static void click(const tk::Widget& box) { box.call({"invoke"}); }

    std::shared_ptr<DeliveryRegionSelector> selector_;
    int changes_ = 0;
};

TEST_F(RegionSelector, OpensOnEgyptWithAllMarksClear) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        build();
        EXPECT_EQ(selector_->country_list().values().size(), 22u);
        EXPECT_EQ(selector_->country_list().values()[kEgypt], "مصر (Egypt)");
        EXPECT_EQ(selector_->country_list().get(), "مصر (Egypt)");
        EXPECT_EQ(selector_->chosen_country(), kEgypt);
        EXPECT_EQ(shown_names(), ARAB_COUNTRY_REGIONS[kEgypt].regions);
        for (std::size_t i = 0; i < ui::region_count(); ++i) ASSERT_EQ(selector_->mark(i), 0);
        EXPECT_EQ(selector_->summary(), std::string(locale) == "en" ? "0 available · 0 unavailable"
                                                                    : "0 متاح · 0 غير متاح");
        selector_->widget().destroy();
    }
}

TEST_F(RegionSelector, TwoBoxesShareOneMark) {
    build();
    const auto& cairo = selector_->rows()[0];
    click(cairo.available);
    EXPECT_EQ(selector_->mark(cairo.region), 1);
    EXPECT_EQ(cairo.mark.get(), "1");
    click(cairo.unavailable);
    EXPECT_EQ(selector_->mark(cairo.region), -1);
    EXPECT_EQ(cairo.mark.get(), "-1");  // so the available box shows unticked
    EXPECT_EQ(selector_->summary(), "0 available · 1 unavailable");
    click(cairo.unavailable);
    EXPECT_EQ(selector_->mark(cairo.region), 0);
    EXPECT_EQ(changes_, 3);
}

TEST_F(RegionSelector, ChoosingACountryOrSearchingChangesNoMark) {
    build();
    click(selector_->rows()[1].available);  // Giza
    changes_ = 0;
    selector_->country_list().current(static_cast<int>(kAlgeria));
    selector_->country_list().event_generate("<<ComboboxSelected>>");
    EXPECT_EQ(selector_->rows().size(), 58u);
    selector_->set_search("  وهران ");
    EXPECT_EQ(shown_names(), std::vector<std::string>{"وهران"});
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(selector_->selected(1), std::vector<std::string>{key(kEgypt, "الجيزة")});
    EXPECT_EQ(selector_->summary(), "1 available · 0 unavailable");
}

TEST_F(RegionSelector, BulkButtonsActOnTheShownAreasOnly) {
    build();
    selector_->set_search("سيناء");
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"جنوب سيناء", "شمال سيناء"}));
    click(selector_->bulk_button(1));
    EXPECT_EQ(selector_->selected(-1),
              (std::vector<std::string>{key(kEgypt, "جنوب سيناء"), key(kEgypt, "شمال سيناء")}));
    EXPECT_EQ(changes_, 1);
    for (const auto& row : selector_->rows()) EXPECT_EQ(row.mark.get(), "-1");
    selector_->set_search("");
    click(selector_->bulk_button(0));
    EXPECT_EQ(selector_->selected(1).size(), 27u);
    EXPECT_TRUE(selector_->selected(-1).empty());
    click(selector_->bulk_button(2));
    EXPECT_TRUE(selector_->selected(1).empty());
    EXPECT_EQ(changes_, 3);
}

TEST_F(RegionSelector, ASearchMatchingNothingShowsTheHeaderAndBulkChangesNothing) {
    build();
    selector_->set_search("no such area");
    EXPECT_TRUE(selector_->rows().empty());
    EXPECT_EQ(selector_->list_inner().children().size(), 1u);  // the header
    for (int b = 0; b < 3; ++b) click(selector_->bulk_button(b));
    EXPECT_TRUE(selector_->selected(1).empty());
    EXPECT_TRUE(selector_->selected(-1).empty());
    EXPECT_EQ(changes_, 3);  // the page is still marked as changed
}

TEST_F(RegionSelector, MarksInOtherCountriesStayAndCountInTheSummary) {
    build();
    click(selector_->rows()[0].available);  // Cairo
    selector_->choose_country(kJordan);
    click(selector_->rows()[1].unavailable);  // Irbid
    selector_->choose_country(kAlgeria);
    EXPECT_EQ(selector_->summary(), "1 available · 1 unavailable");
    selector_->choose_country(kEgypt);
    EXPECT_EQ(selector_->rows()[0].mark.get(), "1");
    EXPECT_EQ(selector_->selected(1), std::vector<std::string>{key(kEgypt, "القاهرة")});
    EXPECT_EQ(selector_->selected(-1), std::vector<std::string>{key(kJordan, "إربد")});
}

TEST_F(RegionSelector, LoadingOpensOnTheFirstMeantCountryAndShowsItsMarks) {
    build();
    const auto custom = selector_->load(Record::array({"Zamalek", "الأردن — إربد", "القاهرة"}),
                                        Record::array({"العاصمة"}));
    EXPECT_EQ(selector_->chosen_country(), kJordan);
    EXPECT_EQ(selector_->rows()[1].mark.get(), "1");
    EXPECT_EQ(custom.supported, std::vector<std::string>{"Zamalek"});
    EXPECT_EQ(custom.unsupported, std::vector<std::string>{"العاصمة"});
    // A bare name is written back as its full key.
    EXPECT_EQ(selector_->selected(1),
              (std::vector<std::string>{key(kEgypt, "القاهرة"), key(kJordan, "إربد")}));
    EXPECT_EQ(changes_, 0);
}

TEST_F(RegionSelector, LoadingNoDeliveryClearsMarksAndKeepsTheCountry) {
    build();
    click(selector_->rows()[0].available);
    selector_->choose_country(kAlgeria);
    const auto custom = selector_->load(Record(nullptr), Record(nullptr));
    EXPECT_TRUE(selector_->selected(1).empty());
    EXPECT_TRUE(custom.supported.empty());
    EXPECT_TRUE(custom.unsupported.empty());
    EXPECT_EQ(selector_->chosen_country(), kAlgeria);
    EXPECT_EQ(selector_->summary(), "0 available · 0 unavailable");
}

TEST_F(RegionSelector, ALoadKeepingTheShownCountryShowsWhatAFreshOneShows) {
    build();
    click(selector_->rows()[0].available);
    selector_->load(Record::array({key(kEgypt, "القاهرة")}), Record::array({key(kEgypt, "أسوان")}));
    auto marks_of = [](const DeliveryRegionSelector& s) {
        std::vector<std::string> out;
        for (const auto& row : s.rows()) out.push_back(row.mark.get());
        return out;
    };
    const std::vector<std::string> kept = marks_of(*selector_);
    const std::vector<std::string> names = shown_names();
    const std::string summary = selector_->summary();
    auto fresh = DeliveryRegionSelector::create(top_, {});
    fresh->load(Record::array({key(kEgypt, "القاهرة")}), Record::array({key(kEgypt, "أسوان")}));
    EXPECT_EQ(kept, marks_of(*fresh));
    EXPECT_EQ(names, [&] {
        std::vector<std::string> out;
        for (const auto& row : fresh->rows()) out.push_back(row.name.cget("text"));
        return out;
    }());
    EXPECT_EQ(summary, fresh->summary());
    for (std::size_t i = 0; i < ui::region_count(); ++i)
        ASSERT_EQ(selector_->mark(i), fresh->mark(i));
    EXPECT_EQ(changes_, 1) << "only the click counted";
    fresh->widget().destroy();
}

TEST_F(RegionSelector, TheWheelScrollsTheListAndEndsThere) {
    build();
    selector_->choose_country(kAlgeria);
    tk::interp().update();
    int outer = 0;
    tk::interp().bind_all("<MouseWheel>", [&](tk::Event&) { ++outer; });
    tk::interp().bind_all("<Button-4>", [&](tk::Event&) { ++outer; });
    tk::interp().bind_all("<Button-5>", [&](tk::Event&) { ++outer; });
    auto top = [&] {
        const std::string view = selector_->list_canvas().call({"yview"});
        return std::stod(view.substr(0, view.find(' ')));
    };
    ASSERT_EQ(top(), 0.0);
    tk::Widget(selector_->rows()[3].name).event_generate("<MouseWheel>", {{"delta", -240}});
    const double two_down = top();
    EXPECT_GT(two_down, 0.0);
    tk::Widget(selector_->rows()[3].available).event_generate("<Button-5>");
    const double three_down = top();
    EXPECT_GT(three_down, two_down);
    selector_->header().event_generate("<Button-4>");
    const double back_up = top();
    EXPECT_LT(back_up, three_down);
    // Tk rounds a unit to whole pixels, so one unit back is near, not exactly, where it was.
    EXPECT_NEAR(back_up, two_down, 0.002);
    selector_->list_canvas().event_generate("<MouseWheel>", {{"delta", 60}});  // under one unit
    EXPECT_DOUBLE_EQ(top(), back_up);
    selector_->list_canvas().event_generate("<MouseWheel>", {{"delta", 1200}});
    EXPECT_EQ(top(), 0.0);
    EXPECT_EQ(outer, 0);
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
        tk::interp().unbind_all(seq);
}

// In a pane too narrow for a long name beside the two boxes the name takes more lines,
// whole; where there is room each name keeps one line. Countries chosen later keep it.
TEST_F(RegionSelector, ANameTooLongForANarrowPaneWrapsAndIsNeverCut) {
    build();
    auto names_whole = [&](const char* where) {
        SCOPED_TRACE(where);
        tk::interp().update();
        int wrapped = 0;
        for (const auto& row : selector_->rows()) {
            tk::Widget name = row.name;
            EXPECT_GE(name.width(), name.reqwidth()) << name.cget("text");
            if (name.reqheight() > row.available.reqheight()) ++wrapped;
        }
        return wrapped;
    };
    EXPECT_EQ(names_whole("wide"), 0);
    top_.geometry("330x600");
    EXPECT_GT(names_whole("narrow"), 0);
    selector_->choose_country(kAlgeria);
    names_whole("narrow, another country");
    top_.geometry("640x600");
    EXPECT_EQ(names_whole("wide again"), 0);
}

// A redraw keeps the header and makes the rows again: after any sequence of choices the
// list holds the header and the shown rows in order, as a fresh selector shows them,
// and every widget of it takes the wheel first.
TEST_F(RegionSelector, EveryRedrawShowsWhatAFreshSelectorShows) {
    build();
    const tk::Widget header = selector_->header();
    const std::vector<std::pair<std::size_t, std::string>> steps{
        {kAlgeria, ""}, {kAlgeria, ""}, {kJordan, ""}, {kJordan, "no such area"},
        {kEgypt, ""},   {kAlgeria, ""}, {kEgypt, ""}};
    for (const auto& [country, search] : steps) {
        SCOPED_TRACE(std::to_string(country) + " " + search);
        selector_->choose_country(country);
        selector_->set_search(search);
        tk::interp().update();
        EXPECT_EQ(selector_->header().path(), header.path());
        std::vector<std::string> expected{header.path()};
        for (const auto& row : selector_->rows()) expected.push_back(row.frame.path());
        std::vector<std::string> children;
        for (const tk::Widget& child : selector_->list_inner().children()) {
            children.push_back(child.path());
        }
        EXPECT_EQ(children, expected);
        auto fresh = DeliveryRegionSelector::create(top_, {});
        fresh->choose_country(country);
        fresh->set_search(search);
        std::vector<std::string> fresh_names;
        for (const auto& row : fresh->rows()) fresh_names.push_back(row.name.cget("text"));
        EXPECT_EQ(shown_names(), fresh_names);
        fresh->widget().destroy();
        for (const auto& row : selector_->rows()) {
            for (const tk::Widget& widget : {row.frame, row.name, row.available, row.unavailable}) {
                const auto tags =
                    tk::interp().split_list(tk::interp().call({"bindtags", widget.path()}));
                ASSERT_FALSE(tags.empty());
                EXPECT_EQ(tags.front(), "QuilvaneRegionWheel") << widget.path();
            }
        }
    }
}

// Rows are kept across redraws: after going from many areas to few and back, or
// narrowing and widening a search, with marks in several countries, the list shows
// exactly what a fresh selector shows for the same country, search and marks, with no
// row left over, in both languages.
TEST_F(RegionSelector, KeptRowsShowWhatAFreshSelectorShows) {
    const Record supported = Record::array({key(kAlgeria, "الشلف"), key(kComoros, "موهيلي"),
                                            key(kEgypt, "الجيزة"), key(kJordan, "إربد")});
    const Record unsupported = Record::array({key(kAlgeria, "بجاية"), key(kEgypt, "القاهرة")});
    const std::vector<std::vector<std::pair<std::size_t, std::string>>> walks{
        {{kAlgeria, ""}, {kComoros, ""}, {kAlgeria, ""}},
        {{kAlgeria, ""}, {kAlgeria, "ت"}, {kAlgeria, "no such area"}, {kAlgeria, ""}},
        {{kEgypt, "ال"}, {kJordan, ""}, {kAlgeria, "ب"}, {kEgypt, ""}},
    };
    for (const char* locale : {"ar", "en"}) {
        use_language(locale);
        for (const auto& walk : walks) {
            build();
            selector_->load(supported, unsupported);
            for (const auto& [country, search] : walk) {
                SCOPED_TRACE(std::string(locale) + " " + std::to_string(country) + " \"" + search +
                             "\"");
                selector_->choose_country(country);
                selector_->set_search(search);
                tk::interp().update();
                auto fresh = DeliveryRegionSelector::create(top_, {});
                fresh->widget().pack({{"fill", "x"}});
                fresh->load(supported, unsupported);
                fresh->choose_country(country);
                fresh->set_search(search);
                tk::interp().update();
                EXPECT_EQ(first_difference(list_look(*selector_), list_look(*fresh)), "");
                for (std::size_t i = 0; i < ui::region_count(); ++i)
                    ASSERT_EQ(selector_->mark(i), fresh->mark(i));
                fresh->widget().destroy();
            }
            EXPECT_EQ(changes_, 0);
            selector_->widget().destroy();
        }
    }
}

// A kept row answers for the area it now shows: its box marks that area from the mouse
// and from the keyboard, the wheel over it scrolls the list, and the focus a redraw takes
// from it goes back to the window, as when the row was made anew.
TEST_F(RegionSelector, AKeptRowActsForItsNewArea) {
    build();
    selector_->choose_country(kAlgeria);
    tk::interp().update();
    const std::string kept_path = selector_->rows()[1].available.path();
    selector_->choose_country(kComoros);
    tk::interp().update();
    ASSERT_EQ(selector_->rows().size(), 3u);
    ASSERT_EQ(selector_->rows()[1].available.path(), kept_path);
    const std::size_t grande = ui::region_index({kComoros, 1});
    testing::press_key(selector_->rows()[1].available, "<space>");
    EXPECT_EQ(selector_->mark(grande), 1);
    EXPECT_EQ(selector_->mark(ui::region_index({kAlgeria, 1})), 0);
    click(selector_->rows()[2].unavailable);
    EXPECT_EQ(selector_->selected(-1), std::vector<std::string>{key(kComoros, "موهيلي")});
    EXPECT_EQ(changes_, 2);
    EXPECT_EQ(selector_->summary(), "1 available · 1 unavailable");

    // The focus on a box of a row goes back to the window at a redraw.
    quilvane::testing::force_focus(kept_path);
    tk::interp().update();
    selector_->choose_country(kAlgeria);
    tk::interp().update();
    EXPECT_EQ(tk::interp().call({"focus", "-lastfor", top_.path()}), top_.path());
    EXPECT_EQ(selector_->rows()[1].available.path(), kept_path);
    EXPECT_EQ(selector_->rows()[1].mark.get(), "0");

    int outer = 0;
    tk::interp().bind_all("<Button-5>", [&](tk::Event&) { ++outer; });
    auto top = [&] {
        const std::string view = selector_->list_canvas().call({"yview"});
        return std::stod(view.substr(0, view.find(' ')));
    };
    tk::Widget(selector_->rows()[1].name).event_generate("<Button-5>");  // kept
    const double once = top();
    EXPECT_GT(once, 0.0);
    tk::Widget(selector_->rows()[40].available).event_generate("<Button-5>");  // new
    EXPECT_GT(top(), once);
    EXPECT_EQ(outer, 0);
    tk::interp().unbind_all("<Button-5>");
    // Back to a country with fewer areas: the rows past them are gone.
    const tk::Widget past = selector_->rows()[40].frame;
    selector_->choose_country(kComoros);
    EXPECT_FALSE(past.exists());
    EXPECT_EQ(selector_->list_inner().children().size(), 4u);
    EXPECT_EQ(top(), 0.0);
    EXPECT_EQ(selector_->rows()[1].mark.get(), "1");
}

}  // namespace
}  // namespace quilvane::test
