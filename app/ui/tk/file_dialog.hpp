#pragma once
// The toolkit's file choosers (tk_getOpenFile, tk_getSaveFile). UI thread only; each
// call runs a nested event loop until the user closes the dialog, so callers re-check
// their own state afterwards. Texts are given already translated (through `tr`) and are
// shown through the display layer; the dialog's own captions come from
// `set_file_dialog_translations`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::tk {

// One entry of the "Files of type" list: a name and its patterns (".png", "*").
struct FileType {
    std::string name;
    std::vector<std::string> patterns;
};

struct FileDialogOptions {
    std::string title;
    std::vector<FileType> filetypes;
    std::string initial_dir;
    std::string initial_file;
    std::string default_extension;  // e.g. ".pdf", added to a saved name without one
    Widget parent;                  // empty: the root window
    bool confirm_overwrite = true;  // save only
};

// The patterns that the chooser is given for `patterns`. Tk's chooser on X11 matches
// names with case, so every "*.ext" also comes in upper case ("*.jpg" gives "*.jpg",
// "*.JPG"): a camera's "DSC_0001.JPG" is listed. Each of the choosers below applies it.
std::vector<std::string> chooser_patterns(const std::vector<std::string>& patterns);

// The chosen file's path, or nothing when the user cancelled.
std::optional<std::string> ask_open_file(const FileDialogOptions& options);
std::optional<std::string> ask_save_file(const FileDialogOptions& options);
// Several files at once (the chooser's -multiple): the chosen paths, none when cancelled.
std::vector<std::string> ask_open_files(const FileDialogOptions& options);

// Sets the dialog's own captions and buttons for the current toolkit locale: each is
// passed to `translate` in English without its "&" marker ("Open", "File name:") and
// the answer is shown through the display layer. An answer equal to the English keeps
// the English caption with its keyboard marker. Call again after a language change.
void set_file_dialog_translations(const std::function<std::string(const std::string&)>& translate);

// The English captions that `set_file_dialog_translations` asks about (for tests and the
// translation table).
const std::vector<std::string>& file_dialog_captions();

}  // namespace quilvane::ui::tk
