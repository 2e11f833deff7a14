#pragma once
// The Arab League's 22 countries with their first-level delivery areas (343 in all),
// the region keys written into the sales policy, and the reading of stored region lists
// back into marks. Names are Arabic in both interface languages and are the stored
// keys, so they are used exactly as the table spells them. Immutable tables: any thread
// may read them.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::ui {

struct CountryRegions {
    std::string country;               // Arabic name
    std::vector<std::string> regions;  // Arabic area names in table order
};

// The countries in table order, each with its areas in table order.
extern const std::vector<CountryRegions> ARAB_COUNTRY_REGIONS;
// Arabic country name -> English name.
extern const std::map<std::string, std::string> COUNTRY_ENGLISH_NAMES;
// A blank, an em dash (U+2014) and a blank.
inline constexpr std::string_view REGION_SEPARATOR = " \u2014 ";

// The key of one area: country, separator, area (e.g. "مصر — القاهرة").
std::string canonical_delivery_region(std::string_view country, std::string_view region);

// One (country, area) pair of the table by its place in table order (0 .. 342).
struct RegionRef {
    std::size_t country = 0;  // index into ARAB_COUNTRY_REGIONS
    std::size_t region = 0;   // index into that country's regions
    bool operator==(const RegionRef&) const = default;
};
// Count of areas over all countries (343).
std::size_t region_count();
// The flat index of a pair in table order, and back.
std::size_t region_index(RegionRef ref);
RegionRef region_at(std::size_t index);
// The key of the flat index `index`.
const std::string& region_key(std::size_t index);
// The flat index of a region key, or nothing when the text is not one.
std::optional<std::size_t> find_region_key(std::string_view key);
// The index of an Arabic country name, or nothing.
std::optional<std::size_t> find_country(std::string_view country);

// What stored supported and unsupported lists mean for the selector.
struct StoredRegions {
    // Per flat index: 1 available, -1 unavailable, 0 not marked.
    std::vector<int> marks;
    // Entries that name no single area, trimmed, in list order.
    std::vector<std::string> supported_custom;
    std::vector<std::string> unsupported_custom;
    // The country of the first area meant by either list (supported read first).
    std::optional<std::size_t> first_country;
};
// Reads the lists (JSON arrays; anything else counts as empty): each entry trimmed (a
// null gives ""); a region key means its area, a bare area name of exactly one country
// means that area, any other non-empty text is a custom line. Unsupported wins for an
// area named in both.
StoredRegions read_stored_regions(const Record& supported, const Record& unsupported);

}  // namespace quilvane::ui
