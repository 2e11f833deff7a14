/*
 * Turns one table of countries and areas into two exported constants and a lookup index, and uses
 * that index to read stored region lists back into marks. The index numbers the areas
 * consecutively across the countries, and this flat number ties keys, pairs and marks together. It
 * is built from ARAB_COUNTRY_REGIONS on the first lookup and then kept, so that lookup must come
 * after the constant has been initialised.
 */
#include "app/ui/arab_country_regions.hpp"

#include <unordered_map>

#include "app/common/text.hpp"

namespace quilvane::ui {

namespace {

struct TableRow {
    const char* country;
    const char* english;
    std::vector<std::string> regions;
};

const std::vector<TableRow>& table() {
    static const std::vector<TableRow> rows{
#include "app/ui/arab_country_regions_table.inc"
    };
    return rows;
}

// Keys, their flat indexes and the countries of every area name, built once.
struct Index {
    // keys and refs run in parallel: position i in both describes the same area.
    std::vector<std::string> keys;
    std::vector<RegionRef> refs;
    // Flat index at which each country starts. If the first two countries had 3 and 2 areas, this
    // would begin 0, 3, and the pair (1, 1) would be 3 + 1 = 4.
    std::vector<std::size_t> first_of_country;
    std::unordered_map<std::string, std::size_t> by_key;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;  // flat indexes
    std::unordered_map<std::string, std::size_t> countries;
};

const Index& index() {
    static const Index built = [] {
        Index ix;
        const auto& countries = ARAB_COUNTRY_REGIONS;
        for (std::size_t c = 0; c < countries.size(); ++c) {
            ix.countries.emplace(countries[c].country, c);
            ix.first_of_country.push_back(ix.keys.size());
            for (std::size_t r = 0; r < countries[c].regions.size(); ++r) {
                const std::string& name = countries[c].regions[r];
                // Both maps take keys.size() before the push_back below, which is exactly the flat
                // index the new area is about to get.
                ix.by_key.emplace(canonical_delivery_region(countries[c].country, name),
                                  ix.keys.size());
                ix.by_name[name].push_back(ix.keys.size());
                ix.keys.push_back(canonical_delivery_region(countries[c].country, name));
                ix.refs.push_back({c, r});
            }
        }
        return ix;
    }();
    return built;
}

std::string entry_text(const Record& entry) {
    if (entry.is_null()) return "";
    if (entry.is_string()) return text::trim(entry.get_ref<const std::string&>());
    // A number or other JSON value is read as its JSON text, so 12 becomes "12".
    return text::trim(entry.dump());
}

}  // namespace

const std::vector<CountryRegions> ARAB_COUNTRY_REGIONS = [] {
    std::vector<CountryRegions> out;
    for (const TableRow& row : table()) out.push_back({row.country, row.regions});
    return out;
}();

const std::map<std::string, std::string> COUNTRY_ENGLISH_NAMES = [] {
    std::map<std::string, std::string> out;
    for (const TableRow& row : table()) out.emplace(row.country, row.english);
    return out;
}();

std::string canonical_delivery_region(std::string_view country, std::string_view region) {
    std::string key;
    key.reserve(country.size() + REGION_SEPARATOR.size() + region.size());
    key.append(country).append(REGION_SEPARATOR).append(region);
    return key;
}

std::size_t region_count() { return index().keys.size(); }

std::size_t region_index(RegionRef ref) {
    // An unknown country throws from at(), but the area is not checked: it must lie within its
    // country, or the sum names a different area or none.
    return index().first_of_country.at(ref.country) + ref.region;
}

RegionRef region_at(std::size_t i) { return index().refs.at(i); }

const std::string& region_key(std::size_t i) { return index().keys.at(i); }

std::optional<std::size_t> find_region_key(std::string_view key) {
    const auto& by_key = index().by_key;
    auto it = by_key.find(std::string(key));
    if (it == by_key.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> find_country(std::string_view country) {
    const auto& countries = index().countries;
    auto it = countries.find(std::string(country));
    if (it == countries.end()) return std::nullopt;
    return it->second;
}

StoredRegions read_stored_regions(const Record& supported, const Record& unsupported) {
    const Index& ix = index();
    StoredRegions out;
    out.marks.assign(ix.keys.size(), 0);
    auto read = [&](const Record& list, int mark, std::vector<std::string>& custom) {
        if (!list.is_array()) return;
        for (const Record& entry : list) {
            const std::string value = entry_text(entry);
            std::optional<std::size_t> meant = find_region_key(value);
            if (!meant) {
                auto named = ix.by_name.find(value);
                // A bare name that several areas share is ambiguous, so it becomes a custom line
                // instead of picking one of them.
                if (named != ix.by_name.end() && named->second.size() == 1) {
                    meant = named->second.front();
                }
            }
            if (meant) {
                out.marks[*meant] = mark;
                if (!out.first_country) out.first_country = ix.refs[*meant].country;
            } else if (!value.empty()) {
                custom.push_back(value);
            }
        }
    };
    read(supported, 1, out.supported_custom);
    // Read second so that its -1 overwrites a 1 left by the supported list.
    read(unsupported, -1, out.unsupported_custom);
    return out;
}

}  // namespace quilvane::ui
