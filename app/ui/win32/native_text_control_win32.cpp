// The Windows editor of a native text input: the Rich Edit control as a child of the
// frame's own window, kept to the frame's size and torn down with it.
#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/ui/components/native_text_control.hpp"
#include "app/ui/tk/tk.hpp"
#include "app/ui/win32/rich_edit_control.hpp"

namespace quilvane::ui::components {
namespace {

class FramedRichEdit final : public win32::RichEditControl {
  public:
    FramedRichEdit(tk::Widget frame, HWND parent, const NativeTextOptions& options,
                   NativeTextQueues& queues, HasCallbacks has_callbacks)
        : RichEditControl(parent, frame.width(), frame.height(), options, queues,
                          std::move(has_callbacks)),
          frame_(std::move(frame)) {
        // The frame's bindings may outlive this object: they check `alive` first.
        std::weak_ptr<bool> alive = alive_;
        frame_.bind(
            "<Configure>",
            [this, alive](tk::Event&) {
                if (!alive.expired()) fit();
            },
            true);
        frame_.bind(
            "<Destroy>",
            [this, alive](tk::Event& event) {
                if (!alive.expired() && event.widget == frame_.path()) destroy();
            },
            true);
        first_fit_ = tk::after_idle([this, alive] {
            if (!alive.expired()) fit();
        });
    }

  private:
    void fit() {
        if (frame_.exists()) resize(frame_.width(), frame_.height());
    }

    tk::Widget frame_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    tk::Timer first_fit_;
};

}  // namespace

std::unique_ptr<NativeTextControl> create_native_text_control(const std::string& frame_path,
                                                              const NativeTextOptions& options,
                                                              NativeTextQueues& queues,
                                                              HasCallbacks has_callbacks) {
    tk::Widget frame(frame_path);
    // Pending geometry work first, so the frame has its size.
    tk::Interp::instance().update_idletasks();
    std::string id = tk::Interp::instance().call({"winfo", "id", frame_path});
    auto parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(id, nullptr, 0)));
    if (!parent) throw std::runtime_error("The frame has no native window.");
    return std::make_unique<FramedRichEdit>(std::move(frame), parent, options, queues,
                                            std::move(has_callbacks));
}

}  // namespace quilvane::ui::components

#endif  // _WIN32
