// The region table and the reading of stored region lists, without the toolkit.
#include "app/ui/arab_country_regions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quilvane::ui {
namespace {

// Expected table order and area counts. A position here is used directly as an index into
// ARAB_COUNTRY_REGIONS, so moving a row breaks every lookup by name, not just the order test. The
// counts add up to the 343 that the tests below repeat, so a changed count has to be carried there
// too.
const std::vector<std::pair<std::string, std::size_t>> kCountries{{"United Arab Emirates", 7},
                                                                  {"Bahrain", 4},
                                                                  {"Djibouti", 6},
                                                                  {"Algeria", 58},
                                                                  {"Egypt", 27},
                                                                  {"Iraq", 19},
                                                                  {"Jordan", 12},
                                                                  {"Comoros", 3},
                                                                  {"Kuwait", 6},
                                                                  {"Lebanon", 8},
                                                                  {"Libya", 22},
                                                                  {"Morocco", 12},
                                                                  {"Mauritania", 15},
                                                                  {"Oman", 11},
                                                                  {"Palestine", 16},
                                                                  {"Qatar", 8},
                                                                  {"Saudi Arabia", 13},
                                                                  {"Sudan", 18},
                                                                  {"Somalia", 18},
                                                                  {"Syria", 14},
                                                                  {"Tunisia", 24},
                                                                  {"Yemen", 22}};

// Turns an English name into its table position, e.g. "Egypt" into 4. An unknown name records a
// non-fatal failure and returns 0, a valid index, so the caller runs on inside the table while the
// test is already marked failed.
std::size_t country(const std::string& english) {
    for (std::size_t c = 0; c < kCountries.size(); ++c) {
        if (kCountries[c].first == english) return c;
    }
    ADD_FAILURE() << english;
    return 0;
}

// Finds the area by its exact bytes within one country's row, then lets region_index turn the
// (country, position) pair into the single number that marks are indexed by. As in country(), a
// miss reports a failure and returns 0, so further mismatches after such a failure may only be its
// echo.
std::size_t area(const std::string& english, const std::string& name) {
    const std::size_t c = country(english);
    const auto& regions = ARAB_COUNTRY_REGIONS.at(c).regions;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        if (regions[r] == name) return region_index({c, r});
    }
    ADD_FAILURE() << name;
    return 0;
}

TEST(RegionTable, TwentyTwoCountriesInOrderWith343Areas) {
    // Fatal on purpose of the unchecked indexing below: with fewer than 22 rows, [c], [13] and
    // [21] would read past the end.
    ASSERT_EQ(ARAB_COUNTRY_REGIONS.size(), 22u);
    std::size_t total = 0;
    for (std::size_t c = 0; c < kCountries.size(); ++c) {
        const auto& row = ARAB_COUNTRY_REGIONS[c];
        // Rows carry the Arabic name, and the English one is looked up through it, so this checks
        // the row order and the name map together.
        EXPECT_EQ(COUNTRY_ENGLISH_NAMES.at(row.country), kCountries[c].first);
        EXPECT_EQ(row.regions.size(), kCountries[c].second) << kCountries[c].first;
        total += row.regions.size();
    }
    // The sum taken row by row and region_count() must agree, since the loops over flat indices
    // rely on the latter.
    EXPECT_EQ(total, 343u);
    EXPECT_EQ(region_count(), 343u);
    EXPECT_EQ(COUNTRY_ENGLISH_NAMES.size(), 22u);
    // Compared byte by byte: without the mark the name would be a different string, and so would
    // each key built from it.
    EXPECT_EQ(ARAB_COUNTRY_REGIONS[13].country,
              "\u0639\u064F\u0645\u0627\u0646");  // with its damma
    EXPECT_EQ(ARAB_COUNTRY_REGIONS[4].regions.front(), "القاهرة");
    EXPECT_EQ(ARAB_COUNTRY_REGIONS[21].regions.back(), "أرخبيل سقطرى");
}

TEST(RegionTable, KeysAreCountrySeparatorAreaAndAllDistinct) {
    // A blank, the three UTF-8 bytes of an em dash, and a blank. Stored keys contain these exact
    // bytes, so a hyphen or an en dash does not match.
    EXPECT_EQ(REGION_SEPARATOR, " \xE2\x80\x94 ");
    EXPECT_EQ(canonical_delivery_region("مصر", "القاهرة"), "مصر \xE2\x80\x94 القاهرة");
    // A set drops repeats, so its final size equals the area count only if no two keys are alike.
    // The loop also checks that key and index, and pair and index, convert back to where they
    // started.
    std::set<std::string> keys;
    for (std::size_t i = 0; i < region_count(); ++i) {
        keys.insert(region_key(i));
        EXPECT_EQ(find_region_key(region_key(i)), i);
        EXPECT_EQ(region_index(region_at(i)), i);
    }
    EXPECT_EQ(keys.size(), 343u);
    // These countries have an area bearing the country's own name, so the key repeats it on both
    // sides of the separator and must still be found.
    for (const char* own : {"Djibouti", "Algeria", "Tunisia"}) {
        const std::string& name = ARAB_COUNTRY_REGIONS[country(own)].country;
        const std::string key = canonical_delivery_region(name, name);
        EXPECT_TRUE(find_region_key(key)) << own;
    }
}

TEST(RegionTable, SharedAreaNamesAreExactlyTheKnownOnes) {
    // Countries are appended in table order, which is why the expected lists below follow it:
    // Bahrain (1), Jordan (6), Kuwait (8). A name listed twice within one country would show up
    // here too, as that country repeated.
    std::map<std::string, std::vector<std::string>> owners;
    for (const auto& row : ARAB_COUNTRY_REGIONS) {
        for (const auto& name : row.regions) {
            owners[name].push_back(COUNTRY_ENGLISH_NAMES.at(row.country));
        }
    }
    std::map<std::string, std::vector<std::string>> shared;
    for (auto& [name, countries] : owners) {
        if (countries.size() > 1) shared[name] = countries;
    }
    // A bare stored name can be tied to a country only while it has one owner. A new shared name
    // therefore changes how old entries are read, from a mark to a custom line.
    const std::map<std::string, std::vector<std::string>> expected{
        {"العاصمة", {"Bahrain", "Jordan", "Kuwait"}},
        {"الشمالية", {"Bahrain", "Sudan"}},
        {"أدرار", {"Algeria", "Mauritania"}},
        {"البحر الأحمر", {"Egypt", "Sudan"}},
        {"الشمال", {"Lebanon", "Qatar"}},
        {"الوسطى", {"Oman", "Palestine"}},
        {"الجوف", {"Saudi Arabia", "Yemen"}}};
    EXPECT_EQ(shared, expected);
}

struct StoredCase {
    const char* name;
    Record supported;
    Record unsupported;
    // Pairs of flat area index and mark, 1 for supported and -1 for unsupported, in any order.
    std::vector<std::pair<std::size_t, int>> marks;  // every non-zero mark
    std::vector<std::string> supported_custom;
    std::vector<std::string> unsupported_custom;
    std::optional<std::string> first_country;  // English
};

TEST(StoredRegions, ReadsKeysBareNamesAndCustomLines) {
    const std::size_t cairo = area("Egypt", "القاهرة");
    const std::size_t giza = area("Egypt", "الجيزة");
    const std::size_t irbid = area("Jordan", "إربد");
    const std::size_t beirut = area("Lebanon", "بيروت");
    // Two rules interact in these cases. Marks come from both lists, with unsupported winning:
    // Cairo as a full key in one and as a bare name in the other ends at -1. The country comes
    // from the first recognised entry, supported list first: "Zamalek" is passed over, Irbid gives
    // Jordan, and Cairo and Beirut are still marked.
    const std::vector<StoredCase> cases{
        {"a key marks its area",
         Record::array({"مصر — القاهرة"}),
         Record::array(),
         {{cairo, 1}},
         {},
         {},
         "Egypt"},
        {"a bare name of one country is that country's area",
         Record::array({"القاهرة"}),
         Record::array(),
         {{cairo, 1}},
         {},
         {},
         "Egypt"},
        {"a bare name of three countries is a custom line",
         Record::array({"العاصمة"}),
         Record::array(),
         {},
         {"العاصمة"},
         {},
         std::nullopt},
        {"another dash is a custom line",
         Record::array({"مصر - القاهرة", "مصر – القاهرة"}),
         Record::array(),
         {},
         {"مصر - القاهرة", "مصر – القاهرة"},
         {},
         std::nullopt},
        {"no blanks around the dash is a custom line",
         Record::array({"مصر—القاهرة"}),
         Record::array(),
         {},
         {"مصر—القاهرة"},
         {},
         std::nullopt},
        {"entries are trimmed; blanks and nulls are dropped",
         Record::array({"  مصر — الجيزة  ", "", nullptr, "   ", " Zamalek "}),
         Record::array(),
         {{giza, 1}},
         {"Zamalek"},
         {},
         "Egypt"},
        {"the first recognised supported entry chooses the country",
         Record::array({"Zamalek", "الأردن — إربد", "مصر — القاهرة"}),
         Record::array({"لبنان — بيروت"}),
         {{irbid, 1}, {cairo, 1}, {beirut, -1}},
         {"Zamalek"},
         {},
         "Jordan"},
        {"with none recognised the first unsupported one does",
         Record::array({"Zamalek"}),
         Record::array({"Maadi", "لبنان — بيروت", "القاهرة"}),
         {{beirut, -1}, {cairo, -1}},
         {"Zamalek"},
         {"Maadi"},
         "Lebanon"},
        {"an area in both lists ends unavailable",
         Record::array({"مصر — القاهرة"}),
         Record::array({"القاهرة"}),
         {{cairo, -1}},
         {},
         {},
         "Egypt"},
        {"lists that are not arrays count as empty",
         Record(nullptr),
         Record("مصر — القاهرة"),
         {},
         {},
         {},
         std::nullopt},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredRegions read = read_stored_regions(c.supported, c.unsupported);
        std::vector<std::pair<std::size_t, int>> marks;
        // Walking up the indices yields the non-zero marks in ascending order, so the expected
        // pairs are sorted to match; the cases list them in reading order.
        for (std::size_t i = 0; i < read.marks.size(); ++i) {
            if (read.marks[i] != 0) marks.emplace_back(i, read.marks[i]);
        }
        auto expected = c.marks;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(marks, expected);
        // There is a slot for each area even when both lists are empty or not arrays.
        EXPECT_EQ(read.marks.size(), 343u);
        EXPECT_EQ(read.supported_custom, c.supported_custom);
        EXPECT_EQ(read.unsupported_custom, c.unsupported_custom);
        if (c.first_country) {
            // Guards the dereference below; a failure here ends the test, leaving later cases
            // unrun.
            ASSERT_TRUE(read.first_country);
            EXPECT_EQ(*read.first_country, country(*c.first_country));
        } else {
            EXPECT_FALSE(read.first_country);
        }
    }
}

}  // namespace
}  // namespace quilvane::ui
