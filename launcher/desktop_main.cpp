// quilvane-desktop: the main window without the launcher, in the mode the environment
// names (local by default), with no single-instance lock. With
// QUILVANE_EXIT_AFTER_FIRST_SCREEN=1 it ends as soon as its first screen is on the
// display (the start-up benchmark times that).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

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
        ui::MerchantApp app;
        const char* probe = std::getenv("QUILVANE_EXIT_AFTER_FIRST_SCREEN");
        if (probe != nullptr && std::string_view(probe) == "1") {
            ui::tk::Widget view = app.auth_view().value_or(app.root());
            code = ui::tk::interp().run_until([&] { return view.viewable(); }, 30000) ? 0 : 2;
            ui::tk::interp().update_idletasks();
        } else {
            app.mainloop();
        }
    } catch (const std::exception& e) {
        std::cerr << "quilvane-desktop: " << e.what() << "\n";
        code = 1;
    }
    ui::exit_process(code);
}
