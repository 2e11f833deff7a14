#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "tests/ui/rtl_input/rtl_input_fixture.hpp"

namespace quilvane::ui::components::testing {
namespace {

class TextEntryTest : public RtlInputTest {
  protected:
    void SetUp() override {
        RtlInputTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("quilvane-text-entry-" + std::to_string(::getpid()));
        set_settings_base(dir_);
    }
    void TearDown() override {
        set_settings_base(std::nullopt);
        reset_locale_state();
        std::filesystem::remove_all(dir_);
        RtlInputTest::TearDown();
    }
    std::filesystem::path dir_;
};

TEST_F(TextEntryTest, ArabicFreeTextGetsAnInputWidthInPixels) {
    set_locale("ar");
    struct Case {
        std::optional<int> width;
        int pixels;
    };
    const std::vector<Case> cases{{std::nullopt, 252}, {0, 252},  {10, 140},
                                  {15, 140},           {16, 144}, {42, 378}};
    for (const auto& c : cases) {
        tk::Options options;
        if (c.width) options.emplace_back("width", *c.width);
        tk::Variable variable("\u0633\u0644\u0627\u0645");
        auto made = text_entry(window_, variable, options);
        ASSERT_TRUE(made.is_rtl_input());
        EXPECT_EQ(made.widget().cget("width"), std::to_string(c.pixels));
        EXPECT_EQ(made.widget().cget("height"), "34");
        EXPECT_FALSE(made.input->multiline());
        EXPECT_TRUE(made.input->is_rtl());
        EXPECT_EQ(made.input->get(), "\u0633\u0644\u0627\u0645");
        EXPECT_EQ(made.input->cget("background"), COLORS.at("surface_alt"));
        EXPECT_EQ(made.input->cget("highlightthickness"), "1");
    }
}

TEST_F(TextEntryTest, PasswordsAndNonBidiFieldsArePlainEntries) {
    struct Case {
        std::string locale;
        tk::Options options;
    };
    const std::vector<Case> cases{
        {"ar", {{"show", "\u2022"}, {"width", 10}}},
        {"ar", {{"bidi", 0}, {"width", 10}}},
        {"ar", {{"bidi", "false"}, {"width", 10}}},
        {"en", {{"width", 10}}},
    };
    for (const auto& c : cases) {
        set_locale(c.locale);
        tk::Variable variable("v");
        auto made = text_entry(window_, variable, c.options);
        EXPECT_FALSE(made.is_rtl_input());
        EXPECT_EQ(made.widget().widget_class(), "Entry");
        EXPECT_EQ(made.widget().cget("width"), "10") << "characters, as given";
        EXPECT_EQ(made.widget().cget("textvariable"), variable.name());
        EXPECT_EQ(made.widget().cget("background"), COLORS.at("surface_alt"));
        EXPECT_EQ(made.widget().cget("highlightcolor"), COLORS.at("primary"));
        EXPECT_EQ(made.widget().cget("highlightbackground"), COLORS.at("border"));
        EXPECT_EQ(made.widget().cget("relief"), "flat");
        EXPECT_EQ(made.widget().call({"get"}), "v");
    }
}

TEST_F(TextEntryTest, CallerOptionsOverrideTheDefaults) {
    set_locale("en");
    auto plain = text_entry(window_, std::nullopt, {{"bg", "#000000"}, {"relief", "solid"}});
    EXPECT_EQ(plain.widget().cget("background"), "#000000");
    EXPECT_EQ(plain.widget().cget("relief"), "solid");
    set_locale("ar");
    auto input = text_entry(window_, std::nullopt,
                            {{"bg", "#000000"}, {"state", "readonly"}, {"justify", "left"}});
    ASSERT_TRUE(input.is_rtl_input());
    EXPECT_EQ(input.input->cget("background"), "#000000");
    EXPECT_EQ(input.input->cget("state"), "readonly");
    EXPECT_EQ(input.input->cget("justify"), "left");
}

}  // namespace
}  // namespace quilvane::ui::components::testing
