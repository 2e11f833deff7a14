// quilvane: the release's entry point. It fixes the release configuration (the remote
// client on the production API, no extra CA, updates on), lets only one instance run
// in the user's session and runs the main window until it closes.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "app/release/release_identity.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/message_dialogs.hpp"

int main() {
    using namespace quilvane;
    // Before anything reads them: the release never runs in local mode.
    ::setenv("MERCHANT_CLIENT_MODE", "remote", 1);
    ::setenv("MERCHANT_API_BASE_URL", std::string(release::PRODUCTION_API_BASE_URL).c_str(), 1);
    ::setenv("MERCHANT_API_CA_CERT", "", 1);
    ::setenv("QUILVANE_DESKTOP_UPDATES", "1", 1);
    int code = 0;
    try {
        ui::install_message_dialogs();
        std::optional<platform::SingleInstanceLock> lock =
            ui::acquire_single_instance(ui::tk::message_boxes());
        if (lock) {
            ui::MerchantApp app;
            app.mainloop();
        }
    } catch (const std::exception& e) {
        std::cerr << "quilvane: " << e.what() << "\n";
        code = 1;
    }
    // The lock is gone with the process; the kernel frees it however the process ends.
    ui::exit_process(code);
}
