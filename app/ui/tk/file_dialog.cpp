/*
 * Asks the user for files through Tk's own choosers and gives those choosers their captions in the
 * interface's language. A question's options become one Tcl command of words, and the answer comes
 * back as a path, a list of paths, or nothing when the user cancels. The captions rest on one
 * shared list of catalog keys: file_dialog_captions hands out their plain English for translating,
 * and set_file_dialog_translations files the results under the same keys. Run the latter again
 * after a language change, since choosers already built keep old captions.
 */
#include "app/ui/tk/file_dialog.hpp"

#include <algorithm>
#include <cctype>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {

using detail::run;
using detail::to_obj;

namespace {

// The toolkit's catalog keys, with "&" before the letter of the keyboard shortcut.
const std::vector<std::string>& catalog_keys() {
    // A lookup in the message catalog is by exact text, so the place of the "&" counts: "Open" and
    // "&Open" are separate entries and both must be here.
    static const std::vector<std::string> keys{"Open",
                                               "Save As",
                                               "&Open",
                                               "&Save",
                                               "&OK",
                                               "&Cancel",
                                               "&Directory:",
                                               "File &name:",
                                               "File &names:",
                                               "Files of &type:",
                                               "&Selection:",
                                               "Show &Hidden Files and Directories",
                                               "Show &Hidden Directories",
                                               "Choose Directory",
                                               "All Files"};
    return keys;
}

// "File &name:" becomes "File name:". There is no escape for a literal ampersand; every one is
// dropped.
std::string without_marker(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c != '&') out.push_back(c);
    }
    return out;
}

// Builds the nested list -filetypes expects, one {name {pattern ...}} entry per type. The name
// goes through detail::shown, unlike the dialog's title, while the patterns stay as they are
// because they are matched against file names.
Tcl_Obj* filetypes_obj(const std::vector<FileType>& types) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& type : types) {
        Tcl_Obj* patterns = Tcl_NewListObj(0, nullptr);
        for (const auto& p : chooser_patterns(type.patterns)) {
            Tcl_ListObjAppendElement(nullptr, patterns, to_obj(p));
        }
        Tcl_Obj* entry = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, entry, to_obj(detail::shown(type.name)));
        Tcl_ListObjAppendElement(nullptr, entry, patterns);
        Tcl_ListObjAppendElement(nullptr, list, entry);
    }
    return list;
}

// Returns Tk's raw answer, empty on cancel. With `multiple` it is a Tcl list and must be split
// before use; otherwise it is the path itself.
std::string ask_file_words(const char* command, const FileDialogOptions& options, bool save,
                           bool multiple) {
    std::vector<Tcl_Obj*> words{to_obj(command)};
    auto option = [&](const char* name, Tcl_Obj* value) {
        words.push_back(to_obj(name));
        words.push_back(value);
    };
    option("-parent", to_obj(options.parent.valid() ? options.parent.path() : "."));
    // The title goes to the window manager, which shapes and orders it itself.
    if (!options.title.empty()) option("-title", to_obj(options.title));
    // Options left empty are not passed at all, so the toolkit's defaults apply.
    if (!options.filetypes.empty()) option("-filetypes", filetypes_obj(options.filetypes));
    if (!options.initial_dir.empty()) option("-initialdir", to_obj(options.initial_dir));
    if (!options.initial_file.empty()) option("-initialfile", to_obj(options.initial_file));
    if (!options.default_extension.empty()) {
        option("-defaultextension", to_obj(options.default_extension));
    }
    // Tk accepts -confirmoverwrite only for the save dialog and -multiple only for the open one;
    // the wrong pairing is a Tcl error.
    if (save) option("-confirmoverwrite", Tcl_NewBooleanObj(options.confirm_overwrite));
    if (multiple) option("-multiple", Tcl_NewBooleanObj(1));
    const std::string chosen = run(std::move(words));
    detail::reap_destroyed();
    return chosen;
}

std::optional<std::string> ask_file(const char* command, const FileDialogOptions& options,
                                    bool save) {
    std::string chosen = ask_file_words(command, options, save, false);
    if (chosen.empty()) return std::nullopt;
    return chosen;
}

}  // namespace

// Off Windows, a pattern starting with "*." is followed by its upper-case twin, as matching there
// heeds case. Duplicates are dropped and first-seen order is kept: {"*.png", "*.PNG", "*.txt"}
// gives {"*.png", "*.PNG", "*.txt", "*.TXT"}.
std::vector<std::string> chooser_patterns(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    for (const std::string& p : patterns) {
        add(p);
#ifndef _WIN32
        if (p.starts_with("*.")) {
            std::string upper = p;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
                // Bytes from 0x80 up are left alone, so multi-byte UTF-8 characters stay whole.
                return static_cast<char>(c < 0x80 ? std::toupper(c) : c);
            });
            add(upper);
        }
#endif
    }
    return out;
}

std::optional<std::string> ask_open_file(const FileDialogOptions& options) {
    return ask_file("tk_getOpenFile", options, false);
}

std::optional<std::string> ask_save_file(const FileDialogOptions& options) {
    return ask_file("tk_getSaveFile", options, true);
}

std::vector<std::string> ask_open_files(const FileDialogOptions& options) {
    // With -multiple the answer is a Tcl list: a path with blanks comes braced.
    const std::string chosen = ask_file_words("tk_getOpenFile", options, false, true);
    if (chosen.empty()) return {};
    return interp().split_list(chosen);
}

const std::vector<std::string>& file_dialog_captions() {
    static const std::vector<std::string> captions = [] {
        std::vector<std::string> out;
        for (const auto& key : catalog_keys()) {
            std::string plain = without_marker(key);
            // "Open" and "&Open" are the same once the marker is gone, so the 15 keys give 14
            // captions.
            if (std::find(out.begin(), out.end(), plain) == out.end()) out.push_back(plain);
        }
        return out;
    }();
    return captions;
}

// `translate` receives the plain English without "&"; an empty function puts the English captions
// back.
void set_file_dialog_translations(const std::function<std::string(const std::string&)>& translate) {
    run({to_obj("package"), to_obj("require"), to_obj("msgcat")});
    const std::string locale = run({to_obj("::msgcat::mclocale")});
    for (const auto& key : catalog_keys()) {
        const std::string english = without_marker(key);
        const std::string translated = translate ? translate(english) : english;
        // An untranslated caption is filed as its key, marker included, which keeps the keyboard
        // shortcut and also overwrites a translation set earlier.
        const std::string value = translated == english ? key : detail::shown(translated);
        // mcset files the entry under the namespace it runs in; the dialog looks its
        // captions up in ::tk. The script is a list, so no word is substituted.
        Tcl_Obj* script = Tcl_NewListObj(0, nullptr);
        for (Tcl_Obj* w : {to_obj("::msgcat::mcset"), to_obj(locale), to_obj(key), to_obj(value)}) {
            Tcl_ListObjAppendElement(nullptr, script, w);
        }
        run({to_obj("namespace"), to_obj("eval"), to_obj("::tk"), script});
    }
    // The toolkit keeps a built chooser under its parent and sets only some captions
    // again when it reuses one: a kept chooser would mix the old language with the new.
    for (const char* pattern : {"*.__tk_filedialog", "*.__tk_choosedir"}) {
        // A Tk widget's path is also a command name, so this finds choosers under whatever parent
        // they were built: ".__tk_filedialog" as well as ".main.__tk_filedialog".
        for (const std::string& kept :
             detail::run_list({to_obj("info"), to_obj("commands"), to_obj(pattern)})) {
            run({to_obj("destroy"), to_obj(kept)});
        }
    }
}

}  // namespace quilvane::ui::tk
