// quilvane-desktop: the main window without the launcher, in the mode the environment
// names (local by default), with no single-instance lock. With
// QUILVANE_EXIT_AFTER_FIRST_SCREEN=1 it ends as soon as its first screen is on the
// display, with QUILVANE_EXIT_AFTER_FIRST_SCREEN=shell once the workspace shell has
// answered its first activity poll, with =page once the shell's first page is drawn (the
// start-up benchmark times and weighs them).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/database/postgres_backend.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/message_dialogs.hpp"

int main() {
    using namespace quilvane;
    int code = 0;
    try {
        // The desktop's database file: DB_PATH when set, else data/sales_agent.db.
        if (const char* path = std::getenv("DB_PATH"); path != nullptr && *path != '\0') {
            database::configure_database({.path = std::string(path)});
        }
        ui::install_message_dialogs();
        const char* probe_setting = std::getenv("QUILVANE_EXIT_AFTER_FIRST_SCREEN");
        const std::string_view probe = probe_setting ? probe_setting : "";
        int polls = 0;
        ui::MerchantAppOptions options;
        if (probe == "shell") {
            options.shell_factory = ui::default_shell_factory([&polls](bool) { ++polls; });
        }
        ui::MerchantApp app(std::move(options));
        if (probe == "1") {
            ui::tk::Widget view = app.auth_view().value_or(app.root());
            code = ui::tk::interp().run_until([&] { return view.viewable(); }, 30000) ? 0 : 2;
            ui::tk::interp().update_idletasks();
        } else if (probe == "page") {
            const bool drawn = ui::tk::interp().run_until(
                [&] {
                    if (app.screen() != "shell") return false;
                    const auto page = app.shell().active_page_widget();
                    return page && page->viewable();
                },
                60000);
            ui::tk::interp().update_idletasks();
            code = drawn ? 0 : 2;
        } else if (probe == "shell") {
            const bool polled = ui::tk::interp().run_until(
                [&] { return app.screen() == "shell" && polls > 0; }, 60000);
            ui::tk::interp().update_idletasks();
            code = polled ? 0 : 2;
        } else {
            app.mainloop();
        }
    } catch (const std::exception& e) {
        std::cerr << "quilvane-desktop: " << e.what() << "\n";
        code = 1;
    }
    ui::exit_process(code);
}
