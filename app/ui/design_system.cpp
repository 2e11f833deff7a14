/*
 * Defines the colour, font and channel tables, sets the look of the themed widgets, and turns raw
 * codes and timestamps into short display text. The tables are filled during static
 * initialisation, and the outline and channel helpers read them later. Channel lookups share one
 * finder, so colour and label agree on which codes are known. configure_ttk works on the
 * interpreter's style database and picks the theme before it sets any style. The formatting
 * helpers return a fallback for input they do not recognise.
 */
#include "app/ui/design_system.hpp"

#include <cstdio>
#include <regex>

#include "app/common/loose_values.hpp"
#include "app/common/text.hpp"
#include "app/ui/components/reading_order.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui {

// A token added to the header needs a row here too: lookups by key use at(), which throws for a
// missing key. focus_color depends on the "text" and "surface" rows.
const std::map<std::string, std::string> COLORS{
    {"app_bg", color::app_bg},
    {"surface", color::surface},
    {"surface_alt", color::surface_alt},
    {"sidebar", color::sidebar},
    {"sidebar_hover", color::sidebar_hover},
    {"sidebar_active", color::sidebar_active},
    {"primary", color::primary},
    {"primary_hover", color::primary_hover},
    {"primary_soft", color::primary_soft},
    {"text", color::text},
    {"muted", color::muted},
    {"subtle", color::subtle},
    {"border", color::border},
    {"success", color::success},
    {"success_soft", color::success_soft},
    {"warning", color::warning},
    {"warning_soft", color::warning_soft},
    {"danger", color::danger},
    {"danger_soft", color::danger_soft},
    {"bubble_in", color::bubble_in},
    {"bubble_out", color::bubble_out},
    {"selected", color::selected},
};

const std::map<std::string, tk::FontToken> FONTS{
    {"brand", font::brand},
    {"nav", font::nav},
    {"nav_active", font::nav_active},
    {"page_title", font::page_title},
    {"page_subtitle", font::page_subtitle},
    {"section", font::section},
    {"body", font::body},
    {"body_semibold", font::body_semibold},
    {"small", font::small},
    {"small_semibold", font::small_semibold},
    {"message", font::message},
};

// The codes must stay in lower case, because find_channel lowers only the text it is given.
const std::vector<ChannelInfo> CHANNELS{
    {"facebook", "#1877F2", "Facebook"},
    {"instagram", "#C13584", "Instagram"},
    {"telegram", "#229ED9", "Telegram"},
    {"whatsapp", "#25D366", "WhatsApp"},
};

namespace {

// The result points into CHANNELS, which never changes, so it stays valid while the program runs.
// An empty or unknown code gives null, which callers must test.
const ChannelInfo* find_channel(std::string_view channel) {
    if (channel.empty()) return nullptr;
    const std::string code = text::lower(channel);
    for (const auto& c : CHANNELS) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; read_date_time's pattern ensures that. February
// gives 29 for 2024 and 28 for 2023.
int days_in(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// The lenient digit forms of the C/Python date parser: one- or two-digit fields.
bool read_date_time(const std::string& s, int& hour, int& minute) {
    // Compiled once, on first use. A day may be padded with a blank instead of a zero, which
    // std::stoi skips. Seconds are required and may reach 61, but are not captured for use.
    static const std::regex form(
        R"((\d{4})-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\d|0[1-9]|[1-9]| [1-9])[ T])"
        R"((2[0-3]|[01]\d|\d):([0-5]\d|\d):(6[01]|[0-5]\d|\d))");
    std::smatch m;
    if (!std::regex_match(s, m, form)) return false;
    const int year = std::stoi(m[1].str());
    const int month = std::stoi(m[2].str());
    const int day = std::stoi(m[3].str());
    // The pattern lets any month have 31 days, so 2023-02-29 is turned down only here. `hour` and
    // `minute` are written after this test and keep their old values on failure.
    if (year < 1 || day > days_in(year, month)) return false;
    hour = std::stoi(m[4].str());
    minute = std::stoi(m[5].str());
    return true;
}

}  // namespace

std::string configure_ttk(const tk::Widget& root) {
    auto& ip = tk::interp();
    (void)root;  // one style database per interpreter
    // The theme comes first because ttk stores style settings in the theme in use; switching
    // afterwards would leave the settings below behind. Without "clam" the current theme stays and
    // receives them.
    const auto themes = ip.call_list({"ttk::style", "theme", "names"});
    for (const auto& t : themes) {
        if (t == "clam") {
            ip.call({"ttk::style", "theme", "use", "clam"});
            break;
        }
    }
    ip.style("configure", "TFrame", {{"background", color::app_bg}});
    ip.style("configure", "TLabel",
             {{"background", color::app_bg}, {"foreground", color::text}, {"font", font::body}});
    ip.style("configure", "TButton",
             {{"font", font::body}, {"padding", std::vector<std::string>{"10", "7"}}});
    // `fieldbackground` colours the area that no row covers, so a short table keeps one surface
    // colour.
    ip.style("configure", "Modern.Treeview",
             {{"background", color::surface},
              {"fieldbackground", color::surface},
              {"foreground", color::text},
              {"borderwidth", 0},
              {"rowheight", 34},
              {"font", font::body}});
    // A table with the keyboard focus rings its border in primary, as the kit's inputs do.
    const std::vector<std::string> focus_ring{"focus", color::primary};
    // Each list pairs a state with its value, which overrides the configured one while the state
    // holds. The border takes three options because clam draws an outer line and an inner bevel.
    ip.style("map", "Modern.Treeview",
             {{"background", std::vector<std::string>{"selected", color::selected}},
              {"foreground", std::vector<std::string>{"selected", color::text}},
              {"bordercolor", focus_ring},
              {"lightcolor", focus_ring},
              {"darkcolor", focus_ring}});
    ip.style("configure", "Modern.Treeview.Heading",
             {{"background", color::surface_alt},
              {"foreground", color::muted},
              {"relief", "flat"},
              {"font", font::small_semibold}});
    // Set up with the looks, before any screen: Tab takes every screen in reading order.
    components::install_reading_order();
    return ip.theme();
}

std::string focus_color(const std::string& background) {
    unsigned rgb = 0;
    // Colour names such as "white" fail the length test and take the token for light backgrounds.
    if (background.size() != 7 || background[0] != '#' ||
        std::sscanf(background.c_str() + 1, "%6x", &rgb) != 1) {
        return COLORS.at(FOCUS_OUTLINE_TOKEN);
    }
    // For "#2563EB" the channels are 37, 99 and 235, which weigh in at about 96; that is below
    // 140, so the ring takes the "surface" colour.
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Perceived lightness (ITU-R BT.601 weights): below the middle a dark ring would vanish.
    const bool dark = 0.299 * r + 0.587 * g + 0.114 * b < 140;
    return COLORS.at(dark ? FOCUS_OUTLINE_ON_DARK_TOKEN : FOCUS_OUTLINE_TOKEN);
}

tk::Options focus_outline(const std::string& background) {
    return {{"highlightthickness", 1},
            {"highlightbackground", background},
            {"highlightcolor", focus_color(background)}};
}

// The outline is appended without looking for entries of the same name already in `options`.
tk::Options with_focus_outline(tk::Options options, const std::string& background) {
    tk::Options outline = focus_outline(background);
    options.insert(options.end(), std::make_move_iterator(outline.begin()),
                   std::make_move_iterator(outline.end()));
    return options;
}

tk::Options with_input_outline(tk::Options options) {
    options.insert(options.end(), {{"highlightthickness", 1},
                                   {"highlightbackground", color::border},
                                   {"highlightcolor", color::primary}});
    return options;
}

std::string channel_color(std::string_view channel) {
    if (const ChannelInfo* c = find_channel(channel)) return c->color;
    return color::subtle;
}

std::string channel_label(std::string_view channel) {
    if (channel.empty()) return tr("Channel");
    // Translation happens at each call, so the table keeps the untranslated name.
    if (const ChannelInfo* c = find_channel(channel)) return tr(c->name);
    return tr(text::title(channel));
}

std::string compact_time(std::string_view value) {
    if (value.empty()) return "";
    // Nineteen characters hold a full date and time, so the fraction and zone of
    // "2024-03-05T14:07:09.123Z" do not spoil the whole-text match.
    const std::string head = text::cut(value, 19);
    int hour = 0;
    int minute = 0;
    if (read_date_time(head, hour, minute)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
        return buf;
    }
    // Catches texts the pattern refuses, such as "2024-03-05 14:07" without seconds, where offsets
    // 11 to 15 give "14:07". Sixteen characters are the least that fill the slice, and UTF-32
    // makes the offsets count characters, not bytes.
    if (text::length(value) >= 16) {
        const std::u32string cps = text::to_u32(value);
        return text::from_u32(std::u32string_view(cps).substr(11, 5));
    }
    return std::string(value);
}

std::string compact_time(const Record& value) { return compact_time(loose::to_text(value)); }

std::string compact_status(std::string_view value) {
    if (value.empty()) return "";
    // Trimmed and upper-cased first, so the comparison below ignores case and surrounding blanks.
    // It must also run before underscores become blanks.
    const std::string code = text::upper(text::trim(value));
    if (code == "DELIVERED_PENDING_COLLECTION") return tr("Cash collection");
    std::string spaced = code;
    for (char& c : spaced) {
        if (c == '_') c = ' ';
    }
    return tr(text::title(spaced));
}

std::string compact_status(const Record& value) { return compact_status(loose::to_text(value)); }

}  // namespace quilvane::ui
