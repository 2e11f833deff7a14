/*
 * Builds a small window for a secret, waits in a nested event loop until it is gone, and hands
 * back what was typed. The buttons, Return and Escape all run one closure, which stores the answer
 * on OK, empties the entry and destroys the window; that destruction ends the wait. The answer
 * starts empty, so a window closed in some other way counts as cancelled.
 */
#include "app/ui/components/secret_prompt.hpp"

#include <memory>

#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {

std::optional<std::string> ask_secret(const tk::Widget& parent, std::string_view title,
                                      std::string_view message) {
    const tk::Widget owner = parent.valid() ? parent.toplevel() : tk::Widget::root();
    tk::Widget window = tk::Widget::create(owner, "toplevel", {{"bg", color::surface}});
    window.title(title);
    window.transient(owner);
    window.resizable(false, false);
    tk::Widget::create(window, "label",
                       {{"text", message},
                        {"bg", color::surface},
                        {"fg", color::text},
                        {"font", font::body},
                        {"wraplength", 380},
                        {"justify", mirror::justify()},
                        {"anchor", mirror::anchor()}})
        .pack({{"fill", "x"}, {"padx", 18}, {"pady", std::vector<std::string>{"16", "8"}}});
    // A password field: the toolkit's plain entry, never the editor.
    tk::Widget entry = tk::Widget::create(window, "entry",
                                          with_input_outline({{"show", SECRET_MASK},
                                                              {"width", 44},
                                                              {"font", font::body},
                                                              {"bg", color::surface_alt},
                                                              {"fg", color::text},
                                                              {"relief", "flat"}}));
    entry.pack({{"fill", "x"}, {"padx", 18}, {"ipady", 6}});
    tk::Widget buttons = tk::Widget::create(window, "frame", {{"bg", color::surface}});
    buttons.pack({{"fill", "x"}, {"padx", 18}, {"pady", 14}});

    // Shared because each handler holds its own copy of `close`, and all of them must write to the
    // one answer read after the wait.
    auto answer = std::make_shared<std::optional<std::string>>();
    auto close = [window, entry, answer](bool ok) mutable {
        // The order matters: the text is read before it is deleted, and both need the entry alive.
        // A second call finds no window and does nothing. OK on an empty entry yields an empty
        // string, which differs from the nullopt of Cancel.
        if (!window.exists()) return;
        if (ok) *answer = entry.call({"get"});
        entry.call({"delete", 0, "end"});
        window.grab_release();
        window.destroy();
    };
    // Both buttons pack toward the same side, so OK, packed first, stands outermost and Cancel
    // beside it.
    const std::string side = mirror::end_side();
    LoadingButton ok = primary_button(buttons, "OK", [close]() mutable { close(true); });
    ok.pack({{"side", side}});
    LoadingButton cancel = secondary_button(buttons, "Cancel", [close]() mutable { close(false); });
    cancel.pack({{"side", side}, {"padx", 8}});
    entry.bind("<Return>", [close](tk::Event& event) mutable {
        event.stop = true;
        close(true);
    });
    close_on_escape(window, [close]() mutable { close(false); });

    window.update_idletasks();
    try {
        window.grab_set();
    } catch (const tk::TclError&) {
        // Not viewable yet under some window managers; the prompt still works.
    }
    entry.focus_set();
    tk::wait_window(window);
    std::optional<std::string> out = std::move(*answer);
    // Moving from an optional leaves it engaged, and handlers may still share it, so it is emptied
    // explicitly.
    answer->reset();
    return out;
}

}  // namespace quilvane::ui::components
