#pragma once
// Interface language and translation. Screens are written in English; the English
// texts are the keys of the Arabic table, and composed texts are translated by a
// fixed list of pattern rules.
//
// Threads: tr, is_rtl and get_locale may be called from any thread (the table and
// the rules are immutable once built, the language is an atomic). set_locale and
// translate_widget_tree belong to the interface thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane::ui {

namespace tk {
class Widget;
}

inline constexpr std::array<std::string_view, 2> SUPPORTED_LOCALES{"ar", "en"};
inline constexpr std::string_view DEFAULT_LOCALE = "ar";

// Writing the language file failed; what() names the path and the cause.
QUILVANE_ERROR_KIND(SettingsFileError, Error);

// One value that fills a placeholder: a text, an integer or a number. Shown by its
// ordinary text form unless the placeholder carries a format code.
class TrValue {
  public:
    TrValue(std::string v) : v_(std::move(v)) {}
    TrValue(std::string_view v) : v_(std::string(v)) {}
    TrValue(const char* v) : v_(std::string(v)) {}
    TrValue(double v) : v_(v) {}
    TrValue(float v) : v_(static_cast<double>(v)) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
        TrValue(I v)
        : v_(static_cast<std::int64_t>(v)) {}

    // The text for a replacement field with format code `spec` ("" for none).
    std::string format(std::string_view spec) const;

  private:
    std::variant<std::string, std::int64_t, double> v_;
};

// Named values for the placeholders of a text, e.g. {{"email", address}}.
using TrValues = std::vector<std::pair<std::string, TrValue>>;

// The current language, "ar" or "en". The settings file is read on the first call
// only; a missing or unusable file gives "ar" and is never rewritten.
std::string get_locale();

// Makes `locale` the language, then stores it in the settings file (written to a
// temporary file in the same folder, then renamed over it). Throws InvalidValue
// "Unsupported locale: {locale}" for anything but "ar"/"en", changing nothing; throws
// SettingsFileError when the folder or file cannot be written, after the new language
// has taken effect (the stored file is then left as it was).
void set_locale(std::string_view locale);

// True exactly when the language is Arabic; screens mirror their layouts by it.
bool is_rtl();

// The text to show for an English text: in Arabic the table row, else the splitting
// and pattern rules, else the text itself. Named values then fill the placeholders
// (after translation, so the Arabic row receives them too). Never throws for a
// well-formed call; a placeholder without a value stays as written.
std::string tr(std::string_view text);
std::string tr(std::string_view text, const TrValues& values);

// Fills replacement fields: "{name}", "{name:.0f}", "{}" by position, "{{"/"}}" as
// literal braces. Fields without a value are kept as written.
std::string fill_placeholders(std::string_view text, const TrValues& named,
                              const std::vector<TrValue>& positional = {});

// Re-translates (and in Arabic right-aligns) every widget below `root`, depth first,
// ignoring per-widget toolkit errors. Texts, text variables of labels, tree headings,
// menu-button entries, anchors and justifications are all read on every pass, so a widget
// set back to "w" is aligned again. Interface thread only.
void translate_widget_tree(tk::Widget& root);

// The path of "ui-settings.json": <base>/Brinmoor/ui-settings.json, where base is
// LOCALAPPDATA, else ~/AppData/Local (or the folder set by set_settings_base).
std::filesystem::path settings_path();

// Test hooks: replaces the base folder (nullopt restores the environment rule) and
// forgets the language so that the next get_locale reads the file again.
void set_settings_base(std::optional<std::filesystem::path> base);
void reset_locale_state();

namespace detail {
// The splitting steps and the pattern rules applied to a text the table lacks.
std::string translate_dynamic(std::string_view source);
// Every row of the table, in table order (for tests and the benchmark).
const std::vector<std::pair<std::string, std::string>>& table_rows();
// True when one of the pattern rules matches the whole text.
bool matches_pattern_rule(std::string_view text);
// Title case: a letter at the start or after a non-letter upper, every other lower.
std::string title_case(std::string_view text);
}  // namespace detail

}  // namespace quilvane::ui
