/*
 * Turns the release manifest's JSON into an UpdateInfo, or throws UpdateError with one fixed
 * message. parse_update_manifest checks the encoding, the JSON, the schema, the version, the
 * numbers, the checksum, the address and then the optional fields, so the first fault met decides
 * the message. validated_https_url holds the address rule for the parser and for
 * require_valid_release, which tests a finished UpdateInfo again. The functions share no mutable
 * state; notes_for only reads the notes that parsing stored.
 */
#include "app/desktop_updater/update_info.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "app/common/peer_json.hpp"
#include "app/common/record.hpp"
#include "app/common/text.hpp"

namespace quilvane::desktop_updater {
namespace {

// Serves two cases: a payload that cannot be read as JSON, and each refusal by
// require_valid_release.
constexpr const char* INVALID = "The update information is invalid.";
constexpr const char* UNSUPPORTED = "The update information uses an unsupported format.";
constexpr const char* BAD_VERSION = "The update version is invalid.";
constexpr const char* BAD_NUMBERS = "The update size or version is invalid.";
constexpr const char* OUT_OF_RANGE = "The update size or version is outside the allowed range.";
constexpr const char* BAD_CHECKSUM = "The update checksum is invalid.";
constexpr const char* UNTRUSTED = "The update address is not trusted.";
constexpr const char* NOT_INSTALLER = "The update package is not a Windows installer.";
constexpr const char* BAD_NOTES = "The update notes are invalid.";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F can be.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The suffix must be given in lower case, since only the end of s is lowered. The size test comes
// first so that the subtraction cannot wrap around.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && ascii_lower(s.substr(s.size() - suffix.size())) == suffix;
}

// True when a segment of `path` is "." or "..", written plainly or with its
// dots percent-encoded ("%2e", "%2E").
bool has_dot_segment(std::string_view path) {
    while (true) {
        const std::size_t slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        // Strips leading dots and counts them. "%2e." leaves nothing and counts 2, so it is
        // refused; "..." counts 3 and "..a" leaves "a", so both are ordinary names.
        int dots = 0;
        while (!segment.empty()) {
            if (segment.front() == '.')
                segment.remove_prefix(1);
            else if (segment.starts_with("%2e") || segment.starts_with("%2E"))
                segment.remove_prefix(3);
            else
                break;
            ++dots;
        }
        if (segment.empty() && (dots == 1 || dots == 2)) return true;
        // Without a further slash this was the last segment; substr had already taken all that
        // remained.
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

// "Falsy" as the manifest's optional fields count it: null, false, 0, "", [] and {}.
bool is_empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number_float()) return value.get<double>() == 0.0;
    if (value.is_number()) return value.get<std::int64_t>() == 0;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    // Arrays and objects are left at this point, and they count as empty when they have no
    // elements.
    return value.empty();
}

// A scalar as text: strings as they are, numbers in their JSON form.
std::optional<std::string> scalar_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // An unquoted 2.5 becomes the text "2.5". An unquoted 2.50 gives the same text, so a version
    // whose last zero matters must be a string in the manifest.
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

// A whole number as the manifest allows it: an integer, a fraction cut toward
// zero, or a text holding a whole number. Nothing for anything else; values
// beyond 64 bits come back as the extreme, which every range check refuses.
std::optional<std::int64_t> whole_number(const Json& value) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Tested before the general integer case, which is also true for unsigned values; reading a
    // large one as signed would turn it negative.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 1.9 becomes 1 and -0.5 becomes 0. Infinity and NaN have no whole part and give nothing.
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d)) return std::nullopt;
        // The limit lies slightly below 2^63, about 9.223e18, so the cast further down stays in
        // range; casting a double outside the range is undefined.
        if (d >= 9.2e18) return max;
        if (d <= -9.2e18) return min;
        return static_cast<std::int64_t>(d);
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view s = value.get_ref<const std::string&>();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // The sign is taken off by hand because std::from_chars does not accept a leading plus. The
    // digit test that follows then refuses a second sign, so "+5" gives 5 and "--5" gives nothing.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
    // With only digits left, too many of them is a range error and the sign picks the extreme.
    // Otherwise n lies between 0 and the maximum, so negating it cannot overflow.
    if (error == std::errc::result_out_of_range) return negative ? min : max;
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return negative ? -n : n;
}

// A missing key and a value of the wrong kind give the same message. The range is left to the
// caller.
std::int64_t required_whole_number(const Json& manifest, const char* key) {
    const auto found = manifest.find(key);
    if (found == manifest.end()) throw UpdateError(BAD_NUMBERS);
    const std::optional<std::int64_t> value = whole_number(*found);
    if (!value) throw UpdateError(BAD_NUMBERS);
    return *value;
}

// Upper-case digits fail here, so the parser lowers the checksum before it calls this.
bool is_hex64(std::string_view s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Numbers, booleans and nested values are kept as their JSON text instead of failing the manifest.
std::string note_text(const Json& item) {
    if (item.is_string()) return item.get<std::string>();
    if (item.is_null()) return "";  // dropped later as an empty note
    return item.dump();
}

std::vector<std::string> parse_note_list(const Json& value) {
    std::vector<std::string> notes;
    // A single text counts as a list of one note.
    if (value.is_string()) {
        notes.push_back(text::cut(value.get<std::string>(), MAX_NOTE_CHARS));
        return notes;
    }
    // Too many notes refuse the whole manifest, while a note that is too long is only cut. Null
    // items still count toward the limit.
    if (!value.is_array() || value.size() > MAX_NOTES_PER_LANGUAGE) throw UpdateError(BAD_NOTES);
    for (const Json& item : value) notes.push_back(text::cut(note_text(item), MAX_NOTE_CHARS));
    return notes;
}

std::map<std::string, std::vector<std::string>> parse_notes(const Json& manifest) {
    std::map<std::string, std::vector<std::string>> notes;
    const auto found = manifest.find("release_notes");
    // An empty value of any type means no notes, so even [] passes here although a filled array is
    // refused below.
    if (found == manifest.end() || is_empty_value(*found)) return notes;
    if (!found->is_object()) throw UpdateError(BAD_NOTES);
    // Other languages in the manifest are ignored without an error.
    for (const char* language : {"ar", "en"}) {
        const auto entry = found->find(language);
        // A null entry is treated as absent. An entry of another unsuitable type makes
        // parse_note_list throw.
        if (entry == found->end() || entry->is_null()) continue;
        notes[language] = parse_note_list(*entry);
    }
    return notes;
}

}  // namespace

// "1.4.0-beta" passes; ".1" fails on its first character and "1_0" on the underscore.
bool is_valid_version(std::string_view version) noexcept {
    if (version.empty() || version.size() > 40) return false;
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (!alnum(version.front())) return false;
    for (char c : version)
        if (!alnum(c) && c != '.' && c != '-') return false;
    return true;
}

// Works from left to right: scheme, authority, port, host, then path. The entries of allowed_hosts
// must be in lower case, because the host is lowered before the lookup. The result is trimmed and
// has a lower-case scheme; the authority and what follows keep their spelling.
std::string validated_https_url(std::string_view url, const std::set<std::string>& allowed_hosts,
                                std::string_view path_prefix) {
    if (!text::is_valid_utf8(url)) throw UpdateError(UNTRUSTED);
    const std::string trimmed = text::trim(url);
    std::string_view rest = trimmed;
    // Nothing that a URL parser might read one way and libcurl another.
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\')
            throw UpdateError(UNTRUSTED);
    const std::size_t colon = rest.find("://");
    if (colon == std::string_view::npos || ascii_lower(rest.substr(0, colon)) != "https")
        throw UpdateError(UNTRUSTED);
    rest.remove_prefix(colon + 3);
    // The authority ends at the first slash, question mark or hash. For
    // "host:443/downloads/a.exe?x=1" it is "host:443" and the tail is "/downloads/a.exe?x=1".
    const std::size_t authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    // substr with npos as its start would throw std::out_of_range, so an address without a path
    // gets an empty tail.
    const std::string_view tail =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // Any "@" is user information, even an empty one.
    if (authority.find('@') != std::string_view::npos) throw UpdateError(UNTRUSTED);
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    // A bracketed IPv6 host contains colons of its own, so a port is looked for only after the
    // closing bracket. The brackets are dropped, and allowed_hosts is searched for the bare form.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) throw UpdateError(UNTRUSTED);
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && after.front() != ':') throw UpdateError(UNTRUSTED);
        has_port = !after.empty();
        if (has_port) port = after.substr(1);
        host = host.substr(1, close - 1);
    } else if (const std::size_t port_colon = host.rfind(':');
               port_colon != std::string_view::npos) {
        has_port = true;
        port = host.substr(port_colon + 1);
        host = host.substr(0, port_colon);
    }
    // Leaving the port out is allowed; writing one requires 443. A colon with nothing after it
    // sets has_port with an empty port and is refused, and the end test refuses "443x".
    if (has_port) {
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() ||
            number != 443)
            throw UpdateError(UNTRUSTED);
    }
    if (host.empty() || !allowed_hosts.contains(ascii_lower(host))) throw UpdateError(UNTRUSTED);
    // The query and fragment are cut off first, so a prefix that appears only in them does not
    // count.
    const std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    // substr shortens itself to a path that is too short, which then compares unequal instead of
    // throwing.
    if (path.substr(0, path_prefix.size()) != path_prefix) throw UpdateError(UNTRUSTED);
    // libcurl resolves dot segments before it sends the path, which would step
    // out of the prefix that was just checked.
    if (has_dot_segment(path)) throw UpdateError(UNTRUSTED);
    return "https://" + std::string(authority) + std::string(tail);
}

std::vector<std::string> UpdateInfo::notes_for(std::string_view locale) const {
    // "ar-EG" selects Arabic; every locale that does not start with "ar" selects English.
    const std::string language = text::lower(locale).starts_with("ar") ? "ar" : "en";
    auto pick = release_notes.find(language);
    // English steps in when the language has no entry or an empty list. A list holding only blank
    // notes does not fall back and gives an empty result.
    if (pick == release_notes.end() || pick->second.empty()) pick = release_notes.find("en");
    std::vector<std::string> out;
    if (pick == release_notes.end()) return out;
    for (const std::string& note : pick->second) {
        std::string item = text::trim(note);
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

UpdateInfo parse_update_manifest(std::string_view payload,
                                 const std::set<std::string>& allowed_hosts) {
    if (!text::is_valid_utf8(payload)) throw UpdateError(INVALID);
    // Bounded: the notes and the publication text are dumped, which recurses.
    const std::optional<Json> parsed = parse_peer_json(payload);
    if (!parsed) throw UpdateError(INVALID);
    const Json& manifest = *parsed;
    if (!manifest.is_object()) throw UpdateError(UNSUPPORTED);
    const auto schema = manifest.find("schema_version");
    // The value must be a JSON number equal to 1; the text "1" is refused.
    if (schema == manifest.end() || !schema->is_number() || *schema != 1)
        throw UpdateError(UNSUPPORTED);

    // Filled field by field but returned only at the end, so a caller never receives a partly
    // checked release.
    UpdateInfo info;
    const auto version = manifest.find("version");
    const std::optional<std::string> version_text =
        version == manifest.end() ? std::nullopt : scalar_text(*version);
    if (!version_text) throw UpdateError(BAD_VERSION);
    info.version = text::trim(*version_text);
    if (!is_valid_version(info.version)) throw UpdateError(BAD_VERSION);

    info.version_code = required_whole_number(manifest, "version_code");
    info.size_bytes = required_whole_number(manifest, "size_bytes");
    if (info.version_code < 1 || info.size_bytes < MIN_INSTALLER_BYTES ||
        info.size_bytes > MAX_INSTALLER_BYTES)
        throw UpdateError(OUT_OF_RANGE);

    const auto digest = manifest.find("sha256");
    if (digest == manifest.end() || !digest->is_string()) throw UpdateError(BAD_CHECKSUM);
    // Spaces around the checksum and upper-case digits are tolerated; the stored form is trimmed
    // and lower case.
    info.sha256 = ascii_lower(text::trim(digest->get<std::string>()));
    if (!is_hex64(info.sha256)) throw UpdateError(BAD_CHECKSUM);

    const auto url = manifest.find("installer_url");
    if (url == manifest.end() || !url->is_string()) throw UpdateError(UNTRUSTED);
    // The normalised address is stored, not the manifest's text. require_valid_release depends on
    // this, because it accepts only an address that validation leaves unchanged.
    info.installer_url = validated_https_url(url->get<std::string>(), allowed_hosts, "/downloads/");
    // The ending is tested on the path alone: "a.exe?v=2" passes and "a.zip?f=.exe" does not.
    const std::string_view url_view = info.installer_url;
    if (!ends_with_ci(url_view.substr(0, url_view.find_first_of("?#")), ".exe"))
        throw UpdateError(NOT_INSTALLER);

    info.release_notes = parse_notes(manifest);

    const auto mandatory = manifest.find("mandatory");
    // Any value that is not empty counts as true, including the text "false"; only a real false,
    // 0, null or an empty value turns it off.
    info.mandatory = mandatory != manifest.end() && !is_empty_value(*mandatory);
    const auto published = manifest.find("published_at");
    if (published != manifest.end() && !is_empty_value(*published)) {
        // A value that is not text is kept in its JSON form and cut to the same length; it is not
        // checked as a date.
        const std::string value =
            published->is_string() ? published->get<std::string>() : published->dump();
        info.published_at = text::cut(value, MAX_PUBLISHED_AT_CHARS);
    }
    return info;
}

// Covers the version, the numbers, the checksum and the address. The notes, the mandatory flag and
// the publication text are not examined.
void require_valid_release(const UpdateInfo& info, const std::set<std::string>& allowed_hosts) {
    try {
        const std::string_view url = info.installer_url;
        // Stricter than parsing: an upper-case checksum, or an address with outer spaces or an
        // upper-case scheme, is refused here, though the parser would have normalised it.
        if (!is_valid_version(info.version) || info.version_code < 1 ||
            info.size_bytes < MIN_INSTALLER_BYTES || info.size_bytes > MAX_INSTALLER_BYTES ||
            !is_hex64(info.sha256) ||
            validated_https_url(url, allowed_hosts, "/downloads/") != url ||
            !ends_with_ci(url.substr(0, url.find_first_of("?#")), ".exe")) {
            throw UpdateError(INVALID);
        }
    } catch (const UpdateError&) {
        // Also catches the address errors thrown by validated_https_url, so callers see one
        // message whichever check failed.
        throw UpdateError(INVALID);
    }
}

}  // namespace quilvane::desktop_updater
