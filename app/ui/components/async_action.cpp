#include "app/ui/components/async_action.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/ui/tk/post.hpp"

namespace quilvane::ui::components {

namespace {

// Threads still running, and workers whose last hand-back has not yet run on the
// interface thread. The second falls to zero only after the first has.
struct WorkerCount {
    std::mutex mutex;
    std::condition_variable idle;
    int threads = 0;
    std::atomic<int> unsettled{0};
};

WorkerCount& workers() {
    // Never destroyed: detached workers may still end after static destruction began.
    static auto* count = new WorkerCount;
    return *count;
}

bool g_inline = false;  // interface thread only

void run_counted(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        std::cerr << "A worker failed: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "A worker failed.\n";
    }
}

void thread_done() {
    WorkerCount& count = workers();
    // The thread is counted out first, so that once the UI thread sees the worker
    // settled, no thread is still counted.
    {
        std::lock_guard lock(count.mutex);
        --count.threads;
    }
    count.idle.notify_all();
    // Posted after everything the work posted, so it runs after those on the UI thread.
    post([] { workers().unsettled.fetch_sub(1); });
}

}  // namespace

std::string error_message(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

void launch_worker(std::function<void()> work) {
    WorkerCount& count = workers();
    {
        std::lock_guard lock(count.mutex);
        ++count.threads;
    }
    count.unsettled.fetch_add(1);
    if (g_inline) {
        run_counted(work);
        work = nullptr;
        thread_done();
        return;
    }
    try {
        std::thread([work = std::move(work)]() mutable {
            run_counted(work);
            // Its captures go here, on the worker, before it counts as done.
            work = nullptr;
            thread_done();
            release_thread_toolkit_state();
        }).detach();
    } catch (...) {
        {
            std::lock_guard lock(count.mutex);
            --count.threads;
        }
        count.unsettled.fetch_sub(1);
        throw;
    }
}

int running_workers() {
    WorkerCount& count = workers();
    std::lock_guard lock(count.mutex);
    return count.threads;
}

bool wait_for_workers(int guard_ms) {
    WorkerCount& count = workers();
    if (!tk::Interp::alive()) {
        std::unique_lock lock(count.mutex);
        return count.idle.wait_for(lock, std::chrono::milliseconds(guard_ms),
                                   [&] { return count.threads == 0; });
    }
    return tk::interp().run_until([&] { return count.unsettled.load() == 0; }, guard_ms);
}

InlineWorkers::InlineWorkers() : previous_(g_inline) { g_inline = true; }
InlineWorkers::~InlineWorkers() { g_inline = previous_; }

namespace detail {

bool start_background(std::function<std::function<void()>()> work, BackgroundOptions options) {
    if (options.button && !options.button->start_loading(options.loading_text)) return false;
    auto shared = std::make_shared<BackgroundOptions>(std::move(options));
    launch_worker([work = std::move(work), shared]() mutable {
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
    });
    return true;
}

}  // namespace detail
}  // namespace quilvane::ui::components
