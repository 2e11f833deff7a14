// The binding's handles may be dropped on a worker thread: the Tcl work their release
// needs must still happen on the UI thread.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/ui/tk/post.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

// Notes whether it was destroyed on the UI thread.
struct ReleaseProbe {
    explicit ReleaseProbe(std::optional<bool>* on_ui) : on_ui_(on_ui) {}
    ~ReleaseProbe() { *on_ui_ = Interp::on_ui_thread(); }
    std::optional<bool>* on_ui_;
};

// Drops `handle` on a worker thread and waits for it.
template <typename Handle>
void drop_on_worker(Handle handle) {
    std::thread([h = std::move(handle)]() mutable { Handle dropped = std::move(h); }).join();
}

class UiThreadHandoff : public ::testing::Test {
  protected:
    void SetUp() override { QUILVANE_REQUIRE_TK(); }
    // Runs the event loop until what a worker handed over before now has run: the hand-offs
    // are run in the order posted, so a marker posted after them comes last.
    static void run_hand_offs() {
        auto done = std::make_shared<bool>(false);
        ui::post([done] { *done = true; });
        EXPECT_TRUE(interp().run_until([&] { return *done; }, 5000));
    }
    // Runs the event loop until a timer of `ms` made now has fired (an idle call for -1):
    // one made before with no more delay would have fired by then.
    static void run_past_timer(int ms) {
        bool fired = false;
        Timer marker =
            ms < 0 ? after_idle([&] { fired = true; }) : after(ms, [&] { fired = true; });
        EXPECT_TRUE(interp().run_until([&] { return fired; }, 5000));
    }
};

TEST_F(UiThreadHandoff, TimerDroppedOnAWorkerNeverFiresAndReleasesItsCallbackOnTheUiThread) {
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle call" : "timer");
        bool fired = false;
        std::optional<bool> released_on_ui;
        auto probe = std::make_shared<ReleaseProbe>(&released_on_ui);
        auto callback = [&fired, probe] { fired = true; };
        Timer timer = idle ? after_idle(std::move(callback)) : after(20, std::move(callback));
        probe.reset();
        drop_on_worker(std::move(timer));
        run_hand_offs();
        run_past_timer(idle ? -1 : 20);
        EXPECT_FALSE(fired);
        EXPECT_EQ(released_on_ui, std::optional<bool>(true));
    }
}

TEST_F(UiThreadHandoff, TimerCancelledOnAWorkerStopsAtOnce) {
    bool fired = false;
    Timer timer = after(0, [&] { fired = true; });
    std::thread([&] { timer.cancel(); }).join();
    EXPECT_FALSE(timer.pending());
    run_hand_offs();
    run_past_timer(0);
    EXPECT_FALSE(fired);
}

TEST_F(UiThreadHandoff, VariableDroppedOnAWorkerIsUnsetOnTheUiThread) {
    Variable variable("value");
    const std::string name = variable.name();
    std::optional<bool> unset_on_ui;
    interp().call({"trace", "add", "variable", name, "unset",
                   [&unset_on_ui] { unset_on_ui = Interp::on_ui_thread(); }});
    drop_on_worker(std::move(variable));
    run_hand_offs();
    EXPECT_EQ(unset_on_ui, std::optional<bool>(true));
    EXPECT_FALSE(interp().get_var(name).has_value());
}

TEST_F(UiThreadHandoff, TraceDroppedOnAWorkerStopsAtOnceAndIsRemovedOnTheUiThread) {
    Variable variable("a");
    int writes = 0;
    std::optional<bool> released_on_ui;
    auto probe = std::make_shared<ReleaseProbe>(&released_on_ui);
    Variable::Trace trace = variable.on_write([&writes, probe] { ++writes; });
    probe.reset();
    drop_on_worker(std::move(trace));
    variable.set("b");  // before the hand-off has run
    run_hand_offs();
    variable.set("c");
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(released_on_ui, std::optional<bool>(true));
}

TEST_F(UiThreadHandoff, PhotoDroppedOnAWorkerIsDeletedOnTheUiThread) {
    const std::vector<std::uint8_t> pixels(2 * 2 * 4, 255);
    auto photo = Photo::from_rgba(2, 2, pixels.data());
    const std::string name = photo->name();
    std::vector<bool> image_calls_on_ui;
    interp().call({"trace", "add", "execution", "image", "enter",
                   [&image_calls_on_ui] { image_calls_on_ui.push_back(Interp::on_ui_thread()); }});
    const auto traces = interp().split_list(interp().call({"trace", "info", "execution", "image"}));
    drop_on_worker(std::move(photo));
    run_hand_offs();
    for (const auto& t : traces) {
        auto ops_and_command = interp().split_list(t);
        interp().call({"trace", "remove", "execution", "image", ops_and_command.at(0),
                       ops_and_command.at(1)});
    }
    EXPECT_EQ(image_calls_on_ui, std::vector<bool>{true});
    EXPECT_EQ(interp().call({"image", "names"}).find(name), std::string::npos);
}

}  // namespace
}  // namespace quilvane::ui::tk
