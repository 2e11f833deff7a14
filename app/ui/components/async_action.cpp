#include "app/ui/components/async_action.hpp"

#include <thread>

#include "app/ui/tk/post.hpp"

namespace quilvane::ui::components {

std::string error_message(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

namespace detail {

bool start_background(std::function<std::function<void()>()> work, BackgroundOptions options) {
    if (options.button && !options.button->start_loading(options.loading_text)) return false;
    auto shared = std::make_shared<BackgroundOptions>(std::move(options));
    std::thread([work = std::move(work), shared]() mutable {
        std::function<void()> finish;
        std::exception_ptr error;
        try {
            finish = work();
        } catch (...) {
            error = std::current_exception();
        }
        // The operation and its captures go here, on the worker; the callbacks and the
        // error travel on, so the worker keeps no share of the exception to free later.
        work = nullptr;
        post([shared = std::move(shared), finish = std::move(finish), error = std::move(error)]() {
            if (shared->button && shared->button->exists()) {
                try {
                    shared->button->stop_loading();
                } catch (const tk::TclError&) {
                }
            }
            if (error) {
                if (shared->on_error) shared->on_error(error);
            } else if (finish) {
                finish();
            }
        });
    }).detach();
    return true;
}

}  // namespace detail
}  // namespace quilvane::ui::components
