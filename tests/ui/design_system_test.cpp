/*
 * Checks the colour and font tokens, the helpers that turn times, status codes and channel names
 * into short display text, and the ttk styles as a live Tk interpreter reports them. The tests
 * that expect fixed English words run in a fixture that redirects the settings folder before
 * choosing the language, because that choice is written to disk. The remaining text tests either
 * involve no wording or compare with the translation in force. The style test needs Tk and reads
 * each option back through the interpreter instead of trusting the tables.
 */
#include "app/ui/design_system.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/ui/i18n.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui {
namespace {

// Runs the helpers in the English interface, where tr gives the text itself.
class EnglishInterface : public ::testing::Test {
  protected:
    // The base is redirected before set_locale, which writes the settings file under it; in the
    // other order the choice would land in whatever folder was in force before. The process id
    // keeps parallel runs apart.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quilvane-design-" + std::to_string(::getpid()));
        set_settings_base(dir_);
        set_locale("en");
    }
    // Drops the folder override and the language held in memory, so later tests in this process do
    // not inherit English.
    void TearDown() override {
        set_settings_base(std::nullopt);
        reset_locale_state();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST(DesignTokens, TablesHoldEveryToken) {
    EXPECT_EQ(COLORS.size(), 22u);
    EXPECT_EQ(FONTS.size(), 11u);
    EXPECT_EQ(COLORS.at("app_bg"), "#F5F7FB");
    EXPECT_EQ(COLORS.at("selected"), "#EEF4FF");
    EXPECT_EQ(COLORS.at("bubble_out"), "#EAF2FF");
    EXPECT_EQ(FONTS.at("page_title"), (tk::FontToken{"Segoe UI Semibold", 22}));
    EXPECT_EQ(FONTS.at("small"), (tk::FontToken{"Segoe UI", 8}));
    EXPECT_EQ(CHANNELS.size(), 4u);
}

// The named tokens and the tables by key are one set of values: every key has its
// constant and every constant its key.
TEST(DesignTokens, NamedTokensAreTheTablesValues) {
    const std::vector<std::pair<std::string, const std::string*>> colors{
        {"app_bg", &color::app_bg},
        {"surface", &color::surface},
        {"surface_alt", &color::surface_alt},
        {"sidebar", &color::sidebar},
        {"sidebar_hover", &color::sidebar_hover},
        {"sidebar_active", &color::sidebar_active},
        {"primary", &color::primary},
        {"primary_hover", &color::primary_hover},
        {"primary_soft", &color::primary_soft},
        {"text", &color::text},
        {"muted", &color::muted},
        {"subtle", &color::subtle},
        {"border", &color::border},
        {"success", &color::success},
        {"success_soft", &color::success_soft},
        {"warning", &color::warning},
        {"warning_soft", &color::warning_soft},
        {"danger", &color::danger},
        {"danger_soft", &color::danger_soft},
        {"bubble_in", &color::bubble_in},
        {"bubble_out", &color::bubble_out},
        {"selected", &color::selected},
    };
    // Equal counts plus a match for each listed key mean that no table entry is left without a
    // constant. The assert stops the test early, since comparing values says little once the two
    // sets differ in size.
    ASSERT_EQ(colors.size(), COLORS.size());
    for (const auto& [key, value] : colors) EXPECT_EQ(COLORS.at(key), *value) << key;
    EXPECT_EQ(color::text, "#0F172A");
    EXPECT_EQ(color::danger, "#DC2626");
    const std::vector<std::pair<std::string, const tk::FontToken*>> fonts{
        {"brand", &font::brand},
        {"nav", &font::nav},
        {"nav_active", &font::nav_active},
        {"page_title", &font::page_title},
        {"page_subtitle", &font::page_subtitle},
        {"section", &font::section},
        {"body", &font::body},
        {"body_semibold", &font::body_semibold},
        {"small", &font::small},
        {"small_semibold", &font::small_semibold},
        {"message", &font::message},
    };
    ASSERT_EQ(fonts.size(), FONTS.size());
    for (const auto& [key, value] : fonts) EXPECT_EQ(FONTS.at(key), *value) << key;
    EXPECT_EQ(font::nav_active, (tk::FontToken{"Segoe UI Semibold", 10}));
}

// An input and its expected text. The status and channel tests below use it too, not only the time
// tests.
struct TimeCase {
    std::string value;
    std::string expected;
};

TEST(CompactTime, ReadsDateTimesThenFallsBackToCharacters) {
    // For a full date and time both routes give the same five characters, so the alphabet row is
    // the one that shows the fallback plainly: counting from one, its characters 12 to 16 are
    // "lmnop". Hour 25 is no valid time, so "25:05" comes from the characters as well.
    const std::vector<TimeCase> cases{
        {"2025-03-04T17:05:09Z", "17:05"},
        {"2025-03-04 17:05:09.123456+00:00", "17:05"},
        {"2025-03-04 07:05:09", "07:05"},
        {"2025-03-04 17:05", "17:05"},  // no seconds: the character rule
        {"17:05", "17:05"},             // short text unchanged
        {"", ""},
        {"2025-02-30T17:05:09", "17:05"},  // not a date: characters 12 to 16
        {"2025-03-04T25:05:09", "25:05"},
        {"abcdefghijklmnopqrstu", "lmnop"},
        {"2024-02-29T23:59:59", "23:59"},  // leap day reads as a date
    };
    for (const auto& c : cases) EXPECT_EQ(compact_time(c.value), c.expected) << c.value;
    // A null record gives empty text, while a record holding a string is read like the string
    // itself.
    EXPECT_EQ(compact_time(Record(nullptr)), "");
    EXPECT_EQ(compact_time(Record("2025-03-04T09:10:00Z")), "09:10");
}

TEST_F(EnglishInterface, CompactStatusNamesCodesForPeople) {
    // Case and outer spaces do not matter. A code without a name of its own has its underscores
    // turned into spaces and is title-cased, so "  ready_to_ship " gives "Ready To Ship".
    const std::vector<TimeCase> cases{
        {"delivered_pending_collection", "Cash collection"},
        {"DELIVERED_PENDING_COLLECTION", "Cash collection"},
        {"PARTIALLY_PAID", "Partially Paid"},
        {"  ready_to_ship ", "Ready To Ship"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compact_status(c.value), c.expected) << c.value;
    EXPECT_EQ(compact_status(Record(nullptr)), "");
}

TEST(CompactStatus, PassesThroughTheTranslation) {
    // No fixture fixes the language here, so the expected side goes through tr as well and the
    // test holds in either language.
    EXPECT_EQ(compact_status("delivered_pending_collection"), tr("Cash collection"));
    EXPECT_EQ(compact_status("PARTIALLY_PAID"), tr("Partially Paid"));
}

TEST_F(EnglishInterface, ChannelLabelsAndColours) {
    // Known channels match in any case. Unknown ones are title-cased with their underscores kept,
    // unlike status codes, and a letter after a digit is raised too: "web2shop" gives "Web2Shop".
    // Empty input gets the generic word.
    const std::vector<TimeCase> labels{
        {"whatsapp", "WhatsApp"}, {"WHATSAPP", "WhatsApp"}, {"WhatsApp", "WhatsApp"},
        {"telegram", "Telegram"}, {"my_shop", "My_Shop"},   {"web2shop", "Web2Shop"},
        {"", "Channel"},
    };
    for (const auto& c : labels) EXPECT_EQ(channel_label(c.value), c.expected) << c.value;

    EXPECT_EQ(channel_color("FACEBOOK"), "#1877F2");
    EXPECT_EQ(channel_color("instagram"), "#C13584");
    EXPECT_EQ(channel_color("whatsapp"), "#25D366");
    EXPECT_EQ(channel_color("telegram"), "#229ED9");
    // Unknown and empty channels share the subtle colour, so a caller always has something to draw
    // with.
    EXPECT_EQ(channel_color("sms"), COLORS.at("subtle"));
    EXPECT_EQ(channel_color(""), COLORS.at("subtle"));
}

TEST(ConfigureTtk, AppliesTheModernStylesOnClam) {
    QUILVANE_REQUIRE_TK();
    auto& ip = tk::interp();
    // Style settings in ttk belong to the current theme, so the lookups below depend on clam being
    // the one in use.
    EXPECT_EQ(configure_ttk(tk::Widget::root()), "clam");
    auto lookup = [&](const char* style, const char* option) {
        return ip.call({"ttk::style", "lookup", style, std::string("-") + option});
    };
    EXPECT_EQ(lookup("TFrame", "background"), "#F5F7FB");
    EXPECT_EQ(lookup("TLabel", "foreground"), "#0F172A");
    EXPECT_EQ(lookup("TButton", "padding"), "10 7");
    EXPECT_EQ(lookup("Modern.Treeview", "rowheight"), "34");
    EXPECT_EQ(lookup("Modern.Treeview", "fieldbackground"), "#FFFFFF");
    EXPECT_EQ(lookup("Modern.Treeview", "borderwidth"), "0");
    EXPECT_EQ(lookup("Modern.Treeview.Heading", "background"), "#F8FAFC");
    EXPECT_EQ(lookup("Modern.Treeview.Heading", "relief"), "flat");
    // A style map is a list of state and value pairs; this one changes the row background only
    // while the row is selected.
    EXPECT_EQ(ip.call({"ttk::style", "map", "Modern.Treeview", "-background"}), "selected #EEF4FF");

    // Tk reports the family it really uses, which depends on the installed fonts, so the expected
    // name goes through map_family as well.
    const std::string heading_font = lookup("Modern.Treeview.Heading", "font");
    EXPECT_EQ(tk::font_actual(heading_font, "family"), tk::map_family("Segoe UI"));
    EXPECT_EQ(tk::font_actual(heading_font, "weight"), "bold");
    EXPECT_EQ(tk::font_actual(heading_font, "size"), "8");

    // A real widget has to accept the style name too. It is destroyed afterwards so that the root
    // keeps no extra child.
    tk::Widget tree =
        tk::Widget::create(tk::Widget::root(), "ttk::treeview", {{"style", "Modern.Treeview"}});
    EXPECT_EQ(tree.cget("style"), "Modern.Treeview");
    tree.destroy();
}

}  // namespace
}  // namespace quilvane::ui
