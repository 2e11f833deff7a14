#include "app/ui/components/dialog_keys.hpp"

#include <memory>
#include <string>
#include <utility>

namespace quilvane::ui::components {

void close_on_escape(const tk::Widget& dialog, tk::Callback cancel) {
    auto shared = std::make_shared<tk::Callback>(std::move(cancel));
    tk::Widget window = dialog;
    window.protocol("WM_DELETE_WINDOW", [shared] {
        if (*shared) (*shared)();
    });
    const std::string path = dialog.path();
    // Bound on the toplevel's own tag, which every widget inside it carries after its class.
    window.bind("<Escape>", [shared, path](tk::Event& event) {
        tk::Widget target(event.widget);
        if (!target.exists() || target.toplevel().path() != path) return;
        event.stop = true;
        if (*shared) (*shared)();
    });
}

}  // namespace quilvane::ui::components
