#pragma once
// The shell over a small host of the test's own: a real signed-in context on the
// in-process client and a SQLite file, a fresh toplevel as the main window, a manual
// clock, recording pages and a counting bell. Polls run on real worker threads; a test
// waits for their outcome through the shell's poll hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/shell.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/order_service_fixture.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

// Records the protocol calls of every page it builds, e.g. "Inbox+", "Inbox:on",
// "Inbox:off", "Inbox:refresh", "Inbox-" (destroyed).
struct PageLog {
    std::vector<std::string> calls;
    std::map<std::string, int> built;
};

class RecordingPage : public ui::Page {
  public:
    RecordingPage(const ui::tk::Widget& content, std::string key, std::shared_ptr<PageLog> log)
        : key_(std::move(key)), log_(std::move(log)) {
        frame_ = ui::tk::Widget::create(content, "frame", {{"bg", "#FFFFFF"}});
        ui::tk::Widget::create(frame_, "label", {{"text", key_}}).pack();
        log_->calls.push_back(key_ + "+");
        ++log_->built[key_];
    }
    ~RecordingPage() override { log_->calls.push_back(key_ + "-"); }
    ui::tk::Widget frame() const override { return frame_; }
    void set_active(bool active) override {
        log_->calls.push_back(key_ + (active ? ":on" : ":off"));
    }
    void refresh() override { log_->calls.push_back(key_ + ":refresh"); }

  private:
    std::string key_;
    std::shared_ptr<PageLog> log_;
    ui::tk::Widget frame_;
};

// Whether a label at any depth under `w` reads `text` (its logical text).
inline bool shows_label(const ui::tk::Widget& w, const std::string& text) {
    if (w.widget_class() == "Label" && w.cget("text") == text) return true;
    for (const ui::tk::Widget& child : w.children()) {
        if (shows_label(child, text)) return true;
    }
    return false;
}

// The title a page shows for its sidebar key: the key itself, but for the pages whose
// heading says more.
inline std::string page_title(const std::string& key) {
    if (key == "Store Settings") return "Store settings";
    if (key == "Accounting") return "Accounting & reports";
    return key;
}

class TestHost : public ui::ShellHost {
  public:
    ui::tk::Widget window;
    std::shared_ptr<signin::MerchantAppContext> current;
    ui::Shell* shell = nullptr;
    int logouts = 0, selectors = 0, refreshes = 0, clears = 0;

    ui::tk::Widget root() const override { return window; }
    std::shared_ptr<signin::MerchantAppContext> context() const override { return current; }
    void clear_screen() override {
        ++clears;
        if (shell) shell->reset();
        for (ui::tk::Widget child : window.children()) child.destroy();
    }
    void logout() override { ++logouts; }
    void show_store_selector() override { ++selectors; }
    void refresh_authorization_async() override { ++refreshes; }
};

class ShellTest : public OrderServiceTest {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        OrderServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        env_.emplace(UiEnvironmentOptions{.record_boxes = false, .toplevel = false});
        clock = env_->clock();
        host.window = ui::tk::Widget::create(ui::tk::Widget::root(), "toplevel");
        host.window.geometry("1280x800+0+0");
        host.current = sign_in_context(token);
    }
    void TearDown() override {
        wait_for_workers();
        shell.reset();
        if (host.window.valid() && host.window.exists()) host.window.destroy();
        env_.reset();
        host.current.reset();
        OrderServiceTest::TearDown();
    }

    void use_language(const std::string& locale) { env_->use_language(locale); }
    std::shared_ptr<signin::MerchantAppContext> sign_in_context(const std::string& session) {
        return std::make_shared<signin::MerchantAppContext>(
            std::shared_ptr<const auth::MerchantAuthService>(auth), session);
    }

    // Options with recording pages for every key, a counting bell and the poll hook;
    // `load` wraps the real load when given.
    ui::ShellOptions recording_options() {
        ui::ShellOptions options;
        for (const ui::PageEntry& entry : ui::page_table()) {
            const std::string key = entry.key;
            auto pages = log;
            options.page_factories[key] = [key, pages](const ui::PageContext& page) {
                last_callbacks() = page.callbacks;
                return std::make_unique<RecordingPage>(page.content, key, pages);
            };
        }
        options.ring_bell = [this] { ++rings; };
        options.on_poll_done = [this](bool taken) {
            std::lock_guard lock(poll_mutex_);
            (taken ? taken_polls : dropped_polls)++;
        };
        options.load_activity = [this](signin::MerchantAppContext& context) {
            {
                std::lock_guard lock(poll_mutex_);
                ++loads_started;
            }
            std::unique_lock lock(gate_mutex_);
            gate_cv_.wait(lock, [this] { return gate_open_; });
            lock.unlock();
            auto snapshot = ui::load_store_activity(context);
            return snapshot;
        };
        return options;
    }
    static ui::PageCallbacks& last_callbacks() {
        static ui::PageCallbacks callbacks;
        return callbacks;
    }

    ui::Shell& make_shell(ui::ShellOptions options) {
        shell = std::make_unique<ui::Shell>(host, std::move(options));
        host.shell = shell.get();
        return *shell;
    }
    ui::Shell& build(ui::ShellOptions options) {
        ui::Shell& made = make_shell(std::move(options));
        made.build_shell();
        return made;
    }

    // Holds the next loads on their worker until release().
    void hold_loads() {
        std::lock_guard lock(gate_mutex_);
        gate_open_ = false;
    }
    void release_loads() {
        {
            std::lock_guard lock(gate_mutex_);
            gate_open_ = true;
        }
        gate_cv_.notify_all();
    }
    int polls_done() {
        std::lock_guard lock(poll_mutex_);
        return taken_polls + dropped_polls;
    }
    int started() {
        std::lock_guard lock(poll_mutex_);
        return loads_started;
    }
    // Lets the polls under way hand their outcomes back; true when `count` have been
    // handled in total.
    bool wait_polls(int count) {
        ui::components::wait_for_workers();
        return polls_done() >= count;
    }
    // Moves the clock to the next poll and waits for its outcome.
    void run_poll(int advance_ms) {
        const int before = polls_done();
        clock->advance(advance_ms);
        ASSERT_TRUE(wait_polls(before + 1)) << "the poll did not come back";
    }
    void wait_for_workers() {
        release_loads();
        ui::components::wait_for_workers();
    }

    std::optional<UiEnvironment> env_;
    std::shared_ptr<ui::tk::ManualScheduler> clock;
    TestHost host;
    std::unique_ptr<ui::Shell> shell;
    std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
    int rings = 0;
    int taken_polls = 0, dropped_polls = 0, loads_started = 0;

  private:
    std::mutex poll_mutex_;
    std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
    bool gate_open_ = true;
};

}  // namespace quilvane::testing
