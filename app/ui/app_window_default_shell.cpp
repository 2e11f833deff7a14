// The shell the main window builds by default: the workspace shell, whose footer's
// language button switches the main window's language.
#include <functional>
#include <memory>
#include <string>

#include "app/ui/app_window.hpp"
#include "app/ui/shell.hpp"

namespace quilvane::ui {

ShellFactory default_shell_factory(std::function<void(bool taken)> on_poll_done) {
    return [on_poll_done](ShellHost& host) -> std::unique_ptr<WorkspaceShell> {
        auto& app = static_cast<MerchantApp&>(host);
        ShellOptions options;
        options.set_language = [&app](const std::string& locale) { app.set_language(locale); };
        options.on_poll_done = on_poll_done;
        return std::make_unique<Shell>(host, std::move(options));
    };
}

}  // namespace quilvane::ui
