/*
 * Opens the toolkit's file chooser for real and works it from inside its own event loop, checking
 * its captions, the names it lists and the path it hands back. A test that opens the chooser first
 * arms a poll with when_shown, then calls an ask function, which blocks until a button in the
 * dialog is pressed. The armed callback therefore has to read what it needs and then invoke OK or
 * Cancel, or the ask call would not return. Results travel through locals captured by reference
 * and are compared after that call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/file_dialog.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

// The fixture gives each test its own parent window and a folder holding one file, photo.png. It
// also owns the poll, so a callback can still be reached while the ask call blocks the test body.
class FileDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        top = Widget::create(Widget::root(), "toplevel");
        // The process id keeps test programs running side by side apart. Tests in one process
        // reuse the same path, which is why TearDown removes the folder.
        dir = std::filesystem::temp_directory_path() /
              ("quilvane-dialog-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "photo.png") << "x";
    }
    void TearDown() override {
        set_file_dialog_translations(nullptr);  // back to the toolkit's English
        // TearDown also runs when SetUp stopped early, and then there is no window to destroy.
        if (top.valid()) top.destroy();
        std::filesystem::remove_all(dir);
    }
    // Runs `act` on the dialog once it is on screen (polled while the dialog's own event
    // loop runs).
    void when_shown(std::function<void(const std::string& dialog)> act) {
        // The path follows from the parent's path and the toolkit's fixed window name, so it is
        // known before the dialog exists.
        const std::string dialog = top.path() + ".__tk_filedialog";
        // The fixture owns the poll; the poll only refers back to itself weakly.
        poller = std::make_shared<std::function<void()>>();
        // Capturing the shared pointer itself would make the function own itself, and it would not
        // be freed.
        std::weak_ptr<std::function<void()>> self = poller;
        *poller = [this, dialog, act, self] {
            // Existing is not enough: a chooser kept from an earlier call still has its OK button
            // while it is hidden. Being viewable as well shows that this call has brought it up.
            if (Widget(dialog + ".contents.f2.ok").exists() && Widget(dialog).viewable()) {
                act(dialog);
                // Returning without a new timer makes the poll one-shot, so each dialog needs its
                // own when_shown.
                return;
            }
            // The lock fails once the fixture has dropped or replaced the poll, and the chain of
            // timers ends there.
            if (auto again = self.lock()) pending = after(20, *again);
        };
        // Nothing runs yet: the first check waits for an event loop, which the ask call provides.
        // That is why when_shown comes before it.
        pending = after(20, *poller);
    }
    // The toolkit builds the dialog's inner widgets itself, so their options are read by path
    // through the interpreter.
    static std::string cget(const std::string& path, const char* option) {
        return interp().call({path, "cget", option});
    }
    Widget top;
    std::filesystem::path dir;
    Timer pending;
    // The one lasting owner of the poll function; arming again replaces it.
    std::shared_ptr<std::function<void()>> poller;
};

TEST_F(FileDialog, ButtonsAndCaptionsComeFromTheTranslateHook) {
    const std::map<std::string, std::string> arabic{
        {"Open", "فتح"}, {"Cancel", "إلغاء"}, {"File name:", "اسم الملف:"}};
    std::vector<std::string> asked;
    // The hook refers to locals of this test. TearDown removes it after they are gone, and no
    // dialog opens in between.
    set_file_dialog_translations([&](const std::string& english) {
        asked.push_back(english);
        auto it = arabic.find(english);
        // A caption missing from the map goes back unchanged, which is how "Files of type:" stays
        // English below.
        return it == arabic.end() ? english : it->second;
    });
    // No dialog has been opened yet, so the captions are asked for while the hook is being
    // installed. The toolkit marks shortcut letters with an ampersand; the marker has to go before
    // the lookup, since "&Cancel" would miss the "Cancel" entry.
    EXPECT_NE(std::find(asked.begin(), asked.end(), "Cancel"), asked.end());
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "&Cancel"), asked.end());

    std::map<std::string, std::string> seen;
    when_shown([&](const std::string& dialog) {
        seen["ok"] = cget(dialog + ".contents.f2.ok", "-text");
        seen["cancel"] = cget(dialog + ".contents.f2.cancel", "-text");
        seen["name"] = cget(dialog + ".contents.f2.lab", "-text");
        seen["types"] = cget(dialog + ".contents.f2.lab2", "-text");
        seen["title"] = interp().call({"wm", "title", dialog});
        seen["filter"] = interp().call({dialog + ".contents.f2.menu", "cget", "-text"});
        interp().call({dialog + ".contents.f2.cancel", "invoke"});
    });
    const auto chosen = ask_open_file({.title = "اختر صورة",
                                       .filetypes = {{"صور", {".png", ".jpg"}}, {"All", {"*"}}},
                                       .initial_dir = dir.string(),
                                       .parent = top});
    EXPECT_FALSE(chosen.has_value());
    EXPECT_EQ(seen["ok"], display_text("فتح"));
    EXPECT_EQ(seen["cancel"], display_text("إلغاء"));
    EXPECT_EQ(seen["name"], display_text("اسم الملف:"));
    EXPECT_EQ(seen["types"], "Files of type:");  // untranslated: English with its marker gone
    EXPECT_EQ(seen["title"], "اختر صورة") << "the window manager shapes the title itself";
    // Only containment is checked, so the filter button may show more than the type's name, such
    // as its patterns.
    EXPECT_NE(seen["filter"].find(display_text("صور")), std::string::npos);
}

// The captions as the main window sets them, from the program's own table: Arabic in
// the Arabic interface, the toolkit's English again in the English one, also when the
// chooser built in the first language is still kept under the same parent. With
// QUILVANE_SHOT_DIR set, the open dialog is saved in each language.
TEST_F(FileDialog, CaptionsComeFromTheTableOfTheInterfaceLanguage) {
    // The language is stored in a settings file: keep it beside the dialog's folder (out
    // of its list), and leave the language unread again afterwards.
    const std::filesystem::path settings = dir.string() + "-settings";
    ui::set_settings_base(settings);
    // A destructor does the undoing, so an exception in the loop also leaves later tests with
    // automatic direction and an unread language.
    struct Restore {
        std::filesystem::path settings;
        ~Restore() {
            set_display_direction(BaseDirection::Auto);
            ui::reset_locale_state();
            ui::set_settings_base(std::nullopt);
            std::filesystem::remove_all(settings);
        }
    } restore{settings};
    // Arabic goes first so that the English pass has Arabic captions to replace in the kept
    // chooser. The other way round, the return to English would go unproved.
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        ui::set_locale(locale);
        // Read after set_locale, because the direction follows from the language just chosen.
        const BaseDirection direction = ui::is_rtl() ? BaseDirection::Rtl : BaseDirection::Ltr;
        set_display_direction(direction);
        // Installed again in each pass, after the language is set: captions are asked for at
        // installation, so tr must already answer in the new language.
        set_file_dialog_translations([](const std::string& text) { return ui::tr(text); });

        std::map<std::string, std::string> seen;
        bool saved = false;
        when_shown([&](const std::string& dialog) {
            seen["cancel"] = cget(dialog + ".contents.f2.cancel", "-text");
            seen["name"] = cget(dialog + ".contents.f2.lab", "-text");
            // Without a window manager the parent may lie over the dialog.
            interp().call({"raise", dialog});
            const std::string id = interp().call({"winfo", "id", dialog});
            // The picture has to be taken before Cancel is invoked, which takes the dialog off the
            // screen.
            saved = testing::save_screenshot("file_dialog_" + locale + ".png", id);
            interp().call({dialog + ".contents.f2.cancel", "invoke"});
        });
        const auto chosen =
            ask_open_file({.title = ui::tr("Open"), .initial_dir = dir.string(), .parent = top});
        EXPECT_FALSE(chosen.has_value());
        if (locale == "ar") {
            EXPECT_EQ(seen["cancel"], display_text("إلغاء", direction));
            EXPECT_EQ(seen["name"], display_text("اسم الملف:", direction));
        } else {
            EXPECT_EQ(seen["cancel"], "Cancel");
            EXPECT_EQ(seen["name"], "File name:");
        }
        // Saving counts as a requirement only when a screenshot folder is configured.
        if (!testing::screenshot_dir().empty()) {
            EXPECT_TRUE(saved);
        }
    }
}

TEST_F(FileDialog, ChosenFileComesBackAndCancelGivesNothing) {
    when_shown([&](const std::string& dialog) {
        // The entry is emptied first because insert keeps the text already there, and any leftover
        // would become part of the name.
        interp().call({dialog + ".contents.f2.ent", "delete", 0, "end"});
        // An open chooser accepts only a file that exists; this one was written by SetUp.
        interp().call({dialog + ".contents.f2.ent", "insert", 0, "photo.png"});
        interp().call({dialog + ".contents.f2.ok", "invoke"});
    });
    const auto opened =
        ask_open_file({.title = "Open", .initial_dir = dir.string(), .parent = top});
    // A fatal check, since the next line dereferences the result.
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::filesystem::path(*opened), dir / "photo.png");

    // The first poll ended with the first dialog, so the save dialog needs a new one.
    when_shown([&](const std::string& dialog) {
        interp().call({dialog + ".contents.f2.ent", "delete", 0, "end"});
        // Typed without an extension: ".pdf" is added from default_extension, giving invoice.pdf.
        // No such file is in the folder, so no overwrite question appears that the callback would
        // not answer.
        interp().call({dialog + ".contents.f2.ent", "insert", 0, "invoice"});
        interp().call({dialog + ".contents.f2.ok", "invoke"});
    });
    const auto saved = ask_save_file({.title = "Save",
                                      .filetypes = {{"PDF", {".pdf"}}},
                                      .initial_dir = dir.string(),
                                      .default_extension = ".pdf",
                                      .parent = top});
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(std::filesystem::path(*saved), dir / "invoice.pdf");
}

// Needs no window: each "*.ext" pattern is followed by its upper-case twin, in the order given.
TEST(FileDialogPatterns, ExtensionsMatchInEitherCase) {
    EXPECT_EQ(chooser_patterns({"*.jpg", "*.jpeg", "*.png"}),
              (std::vector<std::string>{"*.jpg", "*.JPG", "*.jpeg", "*.JPEG", "*.png", "*.PNG"}));
    // Nothing is added here: "*.JPG" is already upper case, the twin of "*.jpg" is already in the
    // list, "*" has no letters, and ".pdf" without a star passes through as it is.
    EXPECT_EQ(chooser_patterns({"*.JPG", "*.jpg", "*", ".pdf"}),
              (std::vector<std::string>{"*.JPG", "*.jpg", "*", ".pdf"}));
    EXPECT_TRUE(chooser_patterns({}).empty());
}

// The toolkit's chooser lists what its patterns match: a camera's upper-case name too.
TEST_F(FileDialog, ACameraFileNameInUpperCaseIsListed) {
    std::ofstream(dir / "DSC_0001.JPG") << "x";
    std::ofstream(dir / "notes.txt") << "x";
    std::vector<std::string> listed;
    // The names are the text items of the canvas somewhere inside the dialog's icon list.
    std::function<void(const std::string&)> read_names = [&](const std::string& path) {
        // Every widget below the start is visited, but names are taken only from canvases, and
        // there only from text items, which leaves out the icons.
        if (interp().call({"winfo", "class", path}) == "Canvas") {
            for (const std::string& item : interp().call_list({path, "find", "all"})) {
                if (interp().call({path, "type", item}) == "text") {
                    listed.push_back(interp().call({path, "itemcget", item, "-text"}));
                }
            }
        }
        for (const std::string& child : interp().call_list({"winfo", "children", path})) {
            read_names(child);
        }
    };
    when_shown([&](const std::string& dialog) {
        // An exception leaving the callback would skip the Cancel below and leave the ask call
        // waiting. It is recorded as a test failure instead, and the dialog still closes.
        try {
            // The icon list may still have drawing queued as idle work when the window appears;
            // running it first puts the names on the canvas.
            interp().call({"update", "idletasks"});
            read_names(dialog + ".contents.icons");
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        interp().call({dialog + ".contents.f2.cancel", "invoke"});
    });
    const auto chosen = ask_open_files({.title = "Open",
                                        .filetypes = {{"Images", {"*.jpg", "*.jpeg", "*.png"}}},
                                        .initial_dir = dir.string(),
                                        .parent = top});
    // The multi-file call reports a cancel as an empty list, not as an empty optional.
    EXPECT_TRUE(chosen.empty());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "DSC_0001.JPG"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "photo.png"), listed.end());
    // The control case: a chooser that ignored its patterns would list the two pictures as well,
    // but also this text file.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "notes.txt"), listed.end());
}

}  // namespace
}  // namespace quilvane::ui::tk
